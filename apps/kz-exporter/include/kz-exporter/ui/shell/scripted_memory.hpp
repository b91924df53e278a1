// The machine's memory as a file says it is, for the smoke test of the window under memory
// pressure: a resource coordinator of the window's own, over a ledger of this process alone,
// whose machine is the real one except for its memory figures, read from the file at every
// refresh. Writing other figures into the file makes the coordinator's memory budget shrink or
// grow while the window runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "ov-platform/system_status.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::exporter {

// The memory figures of a file holding two decimal numbers of MiB, separated by white space:
// the total physical memory, then what is available (taken for both the physical memory and
// the page file). None when the file cannot be read, holds anything else, or the available
// figure passes the total.
std::optional<platform::MemoryStatus> read_scripted_memory(const std::filesystem::path& file);

// The coordinator over the scripted machine; its memory figures come from `file` (the real
// machine's while the file cannot be read).
class ScriptedMemory {
 public:
  explicit ScriptedMemory(std::filesystem::path file);
  ~ScriptedMemory();
  ScriptedMemory(const ScriptedMemory&) = delete;
  ScriptedMemory& operator=(const ScriptedMemory&) = delete;

  resources::Coordinator& coordinator() { return *coordinator_; }

 private:
  class Probe;
  std::unique_ptr<Probe> probe_;
  std::unique_ptr<resources::Coordinator> coordinator_;
};

// What the coordinator's memory budget leaves free (budget less every reservation), after a
// refresh of its figures when one is due.
std::uint64_t free_memory_budget(resources::Coordinator& coordinator);

}  // namespace ov::exporter
