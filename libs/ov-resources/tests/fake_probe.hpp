#pragma once
// A scripted machine for coordinator tests: processes, memory, processor times and clocks are
// fields the test sets; every coordinator over it speaks for the process id it was given.

#include <map>

#include "ov-resources/system_probe.hpp"

namespace ov::resources::testing {

struct FakeMachine {
  std::map<std::uint32_t, platform::ProcessQuery> processes;  // absent ids have ended
  std::optional<platform::MemoryStatus> memory;
  std::optional<platform::SystemTimes> times;
  std::uint64_t tick = 1'000'000;
  std::uint64_t monotonic = 50'000;
  std::uint32_t processors = 8;

  // Starts a live process with a creation time of its own.
  void start(std::uint32_t pid, std::uint64_t private_bytes = 0) {
    processes[pid] = {platform::ProcessState::alive, {private_bytes, 1000 + pid, 0}};
  }
  void advance(std::uint64_t ms) {
    tick += ms;
    monotonic += ms;
  }
};

class FakeProbe final : public SystemProbe {
 public:
  FakeProbe(FakeMachine& machine, std::uint32_t pid) : machine_(machine), pid_(pid) {}
  std::uint32_t current_process_id() override { return pid_; }
  platform::ProcessQuery query_process(std::uint32_t pid) override {
    const auto it = machine_.processes.find(pid);
    return it == machine_.processes.end()
               ? platform::ProcessQuery{platform::ProcessState::ended, {}}
               : it->second;
  }
  std::optional<platform::MemoryStatus> query_memory() override { return machine_.memory; }
  std::optional<platform::SystemTimes> query_system_times() override { return machine_.times; }
  std::uint64_t tick_ms() override { return machine_.tick; }
  std::uint64_t monotonic_ms() override { return machine_.monotonic; }
  std::uint32_t processor_count() override { return machine_.processors; }

 private:
  FakeMachine& machine_;
  std::uint32_t pid_;
};

}  // namespace ov::resources::testing
