// Flat end caps of Blocks: the near and far outlines are sampled into polylines, sorted into
// outer rings and holes, triangulated, checked against the outlines and, when the check fails,
// re-triangulated exactly region by region; then placed. When the exact repair refuses a region
// the first triangulation stays in use (stored documents were drawn that way) and a note says why.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov-geometry/contour_triangulation.hpp"
#include "ov-modeling/block.hpp"

namespace ov::modeling {

using geometry::Triangle3f;
using Polyline = std::vector<Point3f>;  // closed implicitly, first point not repeated

struct SampledCapContours {
  std::vector<Polyline> near;
  std::vector<Polyline> far;
};

enum class CapSource : std::uint8_t {
  Native = 0,      // the first triangulation passed its checks
  Repaired = 1,    // every region was re-triangulated exactly
  NativeKept = 2,  // the repair refused a region; the first triangulation stays, with a note
};

struct CapRegion {
  std::vector<Triangle3f> triangles;
  std::optional<std::string> note;
  std::uint32_t axis = 2;  // the projection axis
  CapSource source = CapSource::Native;
};

struct BlockCaps {
  std::vector<Triangle3f> near;
  std::vector<Triangle3f> far;
  std::vector<std::string> notes;  // "near end: …", "far end: …"
  CapSource near_source = CapSource::Native;
  CapSource far_source = CapSource::Native;
};

inline constexpr std::uint64_t kCapSampleBudget = 1'000'000;
inline constexpr std::uint64_t kCapNestingWork = 100'000'000;

// The sampling every cap sampler uses: the closed curve through padded controls at subdivision s
// (the controls themselves when s is 0), its closing point included.
Polyline sample_closed_cap_curve(std::span<const Point3f> padded, std::uint32_t subdivision);

// Near outlines (even entries) reversed when the orientation is negative, far ones (odd) when
// it is positive; the reversed polyline starts where the unreversed one would.
std::expected<SampledCapContours, BlockError> sample_block_cap_curves(
    std::span<const BlockBoundary> outlines, std::int32_t orientation);
// The same, with the sampled polyline itself reversed (it starts at the last sample).
std::expected<SampledCapContours, BlockError> sample_block_cap_outlines(
    std::span<const BlockBoundary> outlines, std::int32_t orientation);

std::expected<BlockCaps, BlockError> build_block_caps_from_samples(SampledCapContours samples);
std::expected<BlockCaps, BlockError> build_block_caps(std::span<const BlockBoundary> outlines,
                                                      std::int32_t orientation);

// The triangles of one end: the first triangulation when it passes the checks, else the exact
// repair per region (or the first triangulation kept, with a note).
std::expected<CapRegion, std::string> nest_block_cap_contours(std::span<const Polyline> contours);
std::expected<CapRegion, BlockError> nest_owned_cap_contours(std::vector<Polyline> contours);

std::expected<BlockCaps, BlockError> place_block_caps(BlockCaps caps, const Mat4& placement);

// Caps built directly in placed coordinates: every control moved by `a` and then `b`; far
// outlines are always reversed.
std::expected<BlockCaps, BlockError> build_placed_render_caps(
    std::span<const BlockBoundary> outlines, const Mat4& a, const Mat4& b);

}  // namespace ov::modeling
