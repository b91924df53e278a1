#pragma once
// The exact parametric clip shared by prepared clip regions and the one-off polygon clip.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {
namespace clip_region_detail {
// The exact parametric clip of a→b against the counter-clockwise projected polygon `ccw`;
// `edges` holds its edge vectors, or is empty to compute them on the fly.
std::optional<std::pair<ExactPoint3, ExactPoint3>> clip_projected(
    std::span<const ExactPoint2> ccw, std::span<const std::array<Rational, 2>> edges, int axis,
    const ExactPoint3& a, const ExactPoint3& b);
// The vertices projected by `axis`, reversed when the first three turn clockwise.
std::vector<ExactPoint2> project_counter_clockwise(std::span<const ExactPoint3> polygon, int axis);
}  // namespace clip_region_detail
}  // namespace ov::kernel::robust
