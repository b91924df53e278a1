// The per-axis parameter range test of surface stone layouts.
#pragma once

#include <array>

namespace ov::doc {

// True when, for the first parameter axis i (0 then 1) that fails, lo[i] or hi[i] is not
// finite, lo[i] < 0, hi[i] > 1 or hi[i] - lo[i] < 0.000001. NaN fails.
bool uv_range_invalid(const std::array<double, 2>& lo, const std::array<double, 2>& hi);

}  // namespace ov::doc
