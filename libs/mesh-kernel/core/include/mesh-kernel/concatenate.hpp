#pragma once
// The concatenation path of composition (Solid::compose_vec, compose.hpp) for operands without
// the soup flag: every face of every operand put into one solid, geometry never compared. The
// fast Boolean's union of solids whose boxes do not meet takes it directly.

#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::compose {

// Two or more operands, none soup-flagged; see compose.hpp for the result's fields.
Solid concatenate(const std::vector<const Solid*>& solids);

}  // namespace ov::kernel::compose
