/*
 * Decides whether a byte estimate still fits under the shared memory limit, using arithmetic that
 * cannot wrap in either direction.
 */
#include "ov-kernel-adapter/admission.hpp"

namespace ov::kernel_adapter::admission {

bool fits(std::uint64_t in_use, std::uint64_t extra, std::uint64_t estimate) {
  const std::uint64_t available = in_use >= kLimitBytes ? 0 : kLimitBytes - in_use;
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(extra, estimate, &needed)) return false;
  return needed <= available;
}

}  // namespace ov::kernel_adapter::admission
