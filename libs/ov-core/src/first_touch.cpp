/*
 * Writes a zero into one byte per 4096-byte step of a large buffer, split among up to eight
 * threads so that page faults are taken in parallel. The calling thread does part 0, then the
 * parts whose thread was refused.
 */
#include "ov-core/first_touch.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "ov-core/thread_start.hpp"

namespace ov::core {

void touch_pages(void* p, std::size_t bytes) {
  if (bytes < kFirstTouchBytes) return;
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kMostThreads = 8;
  // At least 1 MiB per thread (a few hundred faults): below that a thread's start costs more
  // than its share saves.
  const std::size_t threads = std::min(kMostThreads, bytes / (std::size_t{1} << 20));
  auto* base = static_cast<volatile std::uint8_t*>(p);
  // Rounded up, so the parts together cover the range; touch() cuts the last at bytes.
  const std::size_t share = (bytes + threads - 1) / threads;
  const auto touch = [base, bytes, share](std::size_t part) {
    const std::size_t end = std::min(bytes, (part + 1) * share);
    for (std::size_t at = part * share; at < end; at += kPage) base[at] = 0;
  };
  // Its jthreads join on destruction, so no write outlives the call.
  std::vector<std::jthread> started;
  started.reserve(threads - 1);
  std::vector<std::size_t> left;
  for (std::size_t part = 1; part < threads; ++part) {
    auto thread = start_system_thread([touch, part] { touch(part); });
    if (thread) {
      started.push_back(std::move(*thread));
    } else {
      left.push_back(part);
    }
  }
  touch(0);
  for (const std::size_t part : left) touch(part);
}

}  // namespace ov::core
