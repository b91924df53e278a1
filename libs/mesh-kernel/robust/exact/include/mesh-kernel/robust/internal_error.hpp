#pragma once
// The robust engine's internal error: a broken promise between the engine's own functions
// (an impossible geometric case, an index out of range, a zero divisor, exhausted memory).
// It carries a fixed English message, abandons the whole kernel call on whatever thread it is
// raised, and unwinds to the caller, which guards every kernel call and turns it into a failed
// operation. Valid input never raises it; it is never turned into a status.

#include "ov-core/internal_error.hpp"

namespace ov::kernel::robust {

// One exception type for the whole system: the Boolean's guard catches this one type.
using ov::core::InternalError;
// Raises InternalError with the given fixed message.
using ov::core::internal_error;

// The fixed messages shared by several modules.
namespace message {
inline constexpr const char* k_coordinate_not_finite = "robust engine: coordinate must be finite";
inline constexpr const char* k_bad_axis = "axis must be 0, 1, or 2";
inline constexpr const char* k_division_by_zero = "robust engine: division by zero";
inline constexpr const char* k_out_of_memory = "robust engine: out of memory";
inline constexpr const char* k_index_out_of_range = "robust engine: index out of range";
}  // namespace message

}  // namespace ov::kernel::robust
