#pragma once
// What the coordinator asks of the machine, behind one interface so that its rules can be run
// against a scripted machine in tests.

#include <cstdint>
#include <optional>

#include "ov-platform/process_sample.hpp"
#include "ov-platform/system_status.hpp"

namespace ov::resources {

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  virtual std::uint32_t current_process_id() = 0;
  virtual platform::ProcessQuery query_process(std::uint32_t pid) = 0;
  virtual std::optional<platform::MemoryStatus> query_memory() = 0;
  virtual std::optional<platform::SystemTimes> query_system_times() = 0;
  // The machine-wide tick every process reads alike (ms).
  virtual std::uint64_t tick_ms() = 0;
  // A monotonic clock of this process (ms), for the coordinator clock and the snapshot cache.
  virtual std::uint64_t monotonic_ms() = 0;
  virtual std::uint32_t processor_count() = 0;
};

// The real machine, through ov-platform. Stateless; one instance serves every coordinator.
SystemProbe& machine_probe();

}  // namespace ov::resources
