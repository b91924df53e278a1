/*
 * Fixes how many threads the CPU image pool may use and turns thread counts from text or the
 * environment into numbers. configure_cpu_image_pool stores a budget at most once, before the pool
 * exists, and cpu_image_budget reads it back. Both share one atomic in which 0 means not
 * configured, so a stored budget is at least 1.
 */
#include "ov-raster/cpu_image_pool.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "ov-platform/system_status.hpp"
#include "pool_setup.hpp"

namespace ov::raster {

std::string_view to_string(CpuImagePoolError error) {
  switch (error) {
    case CpuImagePoolError::already_initialized:
      return "CPU image pool already initialized";
    case CpuImagePoolError::already_configured:
      return "CPU image budget already configured";
  }
  return "CPU image pool error";
}

namespace detail {

std::mutex& pool_setup_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<std::uint64_t>& configured_budget() {
  static std::atomic<std::uint64_t> budget{0};
  return budget;
}

}  // namespace detail

std::expected<void, CpuImagePoolError> configure_cpu_image_pool(std::uint64_t threads) {
  // Holding the lock makes the pool check, the budget check and the store one step for callers
  // that take the same lock.
  std::lock_guard lock(detail::pool_setup_lock());
  if (detail::pool_exists()) return std::unexpected(CpuImagePoolError::already_initialized);
  const std::uint64_t processors = std::max<std::uint32_t>(platform::processor_count(), 1);
  // A request of 0 becomes 1 and larger ones stop at the processor count: 64 on 8 processors gives
  // 8.
  const std::uint64_t budget = threads == 0 ? 1 : std::min(threads, processors);
  if (detail::configured_budget().load() != 0)
    return std::unexpected(CpuImagePoolError::already_configured);
  detail::configured_budget().store(budget);
  return {};
}

std::optional<std::uint64_t> cpu_image_budget() {
  const std::uint64_t budget = detail::configured_budget().load();
  if (budget == 0) return std::nullopt;
  return budget;
}

// One leading + is allowed, so +8 gives 8, while an empty text, a lone + and ++8 give nothing.
std::optional<std::uint64_t> parse_thread_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Just digits reach this point, so what fails here is a value beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t read_thread_count_env(const char* name, std::uint64_t fallback) {
  // Only ASCII digits and '+' are accepted, so a value that is not UTF-8 is invalid anyway.
  const char* value = std::getenv(name);
  std::uint64_t count = fallback;
  if (value != nullptr) count = parse_thread_count(value).value_or(fallback);
  return std::max<std::uint64_t>(count, 1);
}

}  // namespace ov::raster
