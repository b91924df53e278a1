/*
 * Feeds the resource coordinator memory figures taken from a small text file instead of the
 * machine. Probe asks read_scripted_memory on each memory query, so an edit to the file counts
 * from the next query on, and it falls back to the real machine when the file gives no usable
 * pair. ScriptedMemory owns the probe and a coordinator built on it, and free_memory_budget reads
 * what a coordinator has left.
 */
#include "kz-exporter/ui/shell/scripted_memory.hpp"

#include <charconv>
#include <string_view>

#include "ov-io/bounded_read.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-resources/system_probe.hpp"

namespace ov::exporter {
namespace {

constexpr std::uint64_t kMib = 1024 * 1024;
constexpr std::uint64_t kFileLimit = 256;

// The next decimal number after white space; none when there is none.
std::optional<std::uint64_t> next_number(std::string_view& text) {
  // The prefix is trimmed in the caller's view, so after trailing blanks the text is left empty
  // even though no number is found.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflowing number also gives none and stays in the text, as only a success moves past the
  // digits.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<platform::MemoryStatus> read_scripted_memory(const std::filesystem::path& file) {
  const auto bytes = io::read_bounded(file, kFileLimit);
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto total = next_number(text);
  const auto available = next_number(text);
  // Available may not exceed total, so the one overflow test on total covers both products.
  if (!total || !available || *available > *total || *total > UINT64_MAX / kMib) {
    return std::nullopt;
  }
  // A third number or any leftover text voids the whole file, so "8192 2048 MB" is refused.
  if (next_number(text) || text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  // "8192 2048" gives 8589934592 bytes in total and 2147483648 available, the latter used for the
  // last two fields.
  return platform::MemoryStatus{*total * kMib, *available * kMib, *available * kMib};
}

// The real machine with the file's memory figures.
class ScriptedMemory::Probe final : public resources::SystemProbe {
 public:
  explicit Probe(std::filesystem::path file) : file_(std::move(file)) {}
  std::uint32_t current_process_id() override { return machine_.current_process_id(); }
  platform::ProcessQuery query_process(std::uint32_t pid) override {
    return machine_.query_process(pid);
  }
  std::optional<platform::MemoryStatus> query_memory() override {
    if (auto scripted = read_scripted_memory(file_)) return scripted;
    return machine_.query_memory();
  }
  std::optional<platform::SystemTimes> query_system_times() override {
    return machine_.query_system_times();
  }
  std::uint64_t tick_ms() override { return machine_.tick_ms(); }
  std::uint64_t monotonic_ms() override { return machine_.monotonic_ms(); }
  std::uint32_t processor_count() override { return machine_.processor_count(); }

 private:
  std::filesystem::path file_;
  resources::SystemProbe& machine_ = resources::machine_probe();
};

ScriptedMemory::ScriptedMemory(std::filesystem::path file)
    : probe_(std::make_unique<Probe>(std::move(file))),
      coordinator_(std::make_unique<resources::Coordinator>(resources::make_local_store(), *probe_)) {}

ScriptedMemory::~ScriptedMemory() = default;

std::uint64_t free_memory_budget(resources::Coordinator& coordinator) {
  const resources::ResourceStatus status = coordinator.resource_status();
  // The figures are unsigned, so reservations above the budget must give 0 instead of wrapping
  // round.
  return status.memory_budget > status.reserved ? status.memory_budget - status.reserved : 0;
}

}  // namespace ov::exporter
