#pragma once
// Collects the kernel's timing and diagnostic lines of the work run on this thread while alive,
// whatever OV_KERNEL_TIMING says, so tests read them without touching the environment.

#include <string>
#include <string_view>

#include "mesh-kernel/timing.hpp"

namespace ov::kernel::test {

class TimingCapture {
 public:
  TimingCapture() : sink_([this](std::string_view line) { text_.append(line); }) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  ScopedTimingSink sink_;
};

}  // namespace ov::kernel::test
