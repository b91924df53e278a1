#pragma once
// The kernel's broken internal invariants (an index out of range, an impossible geometric
// case) raise ov::core::InternalError, the system's one internal-error type: it abandons the
// whole kernel call on whatever thread it arises (oneTBB carries it out of parallel loops to
// the caller) and is never turned into a status. Valid input never reaches it; the solid
// backend catches it around every kernel call and reports a failed operation.

#include <cstddef>
#include <cstdint>

#include "ov-core/internal_error.hpp"

namespace ov::kernel {

using ov::core::InternalError;
// Throws InternalError with the message, word for word.
using ov::core::internal_error;

// Throws InternalError "index I out of range for length N".
[[noreturn]] void index_out_of_range(std::int64_t index, std::size_t length);

// Returns i as an unsigned position when 0 <= i < length; otherwise throws (see above).
// Used wherever a stored index is followed, so a broken index never reads out of bounds,
// also in release builds.
inline std::size_t checked_index(std::int64_t i, std::size_t length) {
  if (i < 0 || static_cast<std::uint64_t>(i) >= length) [[unlikely]]
    index_out_of_range(i, length);
  return static_cast<std::size_t>(i);
}

// Bounds-checked element access: v[i] when i is in range, else the internal error.
template <class Vector>
inline auto& at(Vector& v, std::int64_t i) {
  return v[checked_index(i, v.size())];
}

}  // namespace ov::kernel
