#pragma once
// Cooperative cancellation between a caller and the kernel: the system's one token type.
// Kernel operations take a `const CancelFlag*` (null: none), only read it at fixed points,
// never clear it, and on seeing it set return Solid::cancelled().

#include "ov-core/cancel.hpp"

namespace ov::kernel {

using CancelFlag = ov::core::CancelFlag;
using ov::core::is_cancelled;

}  // namespace ov::kernel
