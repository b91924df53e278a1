// Axis-aligned boxes of exchange parts, used to leave parts that cannot meet out of a Boolean.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "ov-production/job/face_provenance.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

// Minimum x, y, z then maximum x, y, z.
using PartBox = std::array<double, 6>;

// The box of the positions; a NaN coordinate never replaces a running bound, and a mesh without
// positions gets +inf minima and -inf maxima, so it touches nothing.
PartBox part_box(std::span<const solid::Point3> positions);

// part_box of every part, in part order.
std::vector<PartBox> item_bounds(std::span<const ExchangePart> parts);

// True when the closed boxes meet on all three axes (touching counts; a NaN bound never meets).
bool boxes_touch(const PartBox& a, const PartBox& b);

}  // namespace ov::production
