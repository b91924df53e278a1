/*
 * Answers the coordinator's questions about processes, memory, CPU and time from the platform
 * layer and the steady clock. Behind the interface, other probes can supply scripted readings.
 */
#include "ov-resources/system_probe.hpp"

#include <chrono>

namespace ov::resources {
namespace {

class MachineProbe final : public SystemProbe {
 public:
  std::uint32_t current_process_id() override { return platform::current_process_id(); }
  platform::ProcessQuery query_process(std::uint32_t pid) override {
    return platform::query_process(pid);
  }
  std::optional<platform::MemoryStatus> query_memory() override {
    return platform::query_memory_status();
  }
  std::optional<platform::SystemTimes> query_system_times() override {
    return platform::query_system_times();
  }
  // Ledger timestamps use this clock; monotonic_ms serves intervals measured inside one process.
  std::uint64_t tick_ms() override { return platform::tick_count_ms(); }
  std::uint64_t monotonic_ms() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  std::uint32_t processor_count() override { return platform::processor_count(); }
};

}  // namespace

// The probe has no state of its own, so one instance, built on first call, serves all callers.
SystemProbe& machine_probe() {
  static MachineProbe probe;
  return probe;
}

}  // namespace ov::resources
