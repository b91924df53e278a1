#pragma once
// When the exact engine counts a cell as inside an operand, from the cell's winding number.

namespace ov::kernel::robust {

// Positive: winding number above zero. NonZero: any winding number other than zero.
enum class WindingRule { Positive, NonZero };

}  // namespace ov::kernel::robust
