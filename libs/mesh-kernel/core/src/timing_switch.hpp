#pragma once
// The rule that turns the value of OV_KERNEL_TIMING into the timing switch.

namespace ov::kernel {

// True when the variable is present (value not null), not empty and valid UTF-8.
bool timing_value_enables(const char* value);

}  // namespace ov::kernel
