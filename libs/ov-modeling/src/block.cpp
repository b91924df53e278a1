/*
 * Builds extruded solids with flat, rounded or chamfered ends from closed contours, as control
 * grids for the sides plus a near and a far boundary outline per contour. build_block checks the
 * parameters and counts the points to be made before it builds geometry, then lines up near
 * section, wall and far section along the third axis so that their end rows meet.
 * build_placed_block runs build_block first and moves the finished points through a matrix. The
 * remaining functions work on the matrix alone and share no state with the builders.
 */
#include "ov-modeling/block.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ov-geometry/contour_offset.hpp"

namespace ov::modeling {
namespace {

// Row fractions and depths of the rounded and chamfered end sections.
struct EndRow {
  double fraction;
  double depth;  // in units of the end radius, added to the section's base depth
};

// Near rows run from the cap outline (fraction 0) out to the wall line (fraction 1); the far
// tables run back the other way. With radius 2, contour x 1 and offset x 3, row {0.75, 0.25} gives
// x 2.5 at depth 0.5.
constexpr std::array<EndRow, 5> kNearRound = {{{0, 0}, {0.25, 0}, {0.75, 0.25}, {1, 0.75}, {1, 1}}};
constexpr std::array<EndRow, 2> kNearChamfer = {{{0, 0}, {1, 1}}};
constexpr std::array<EndRow, 5> kFarRound = {{{1, 0}, {1, 0.25}, {0.75, 0.75}, {0.25, 1}, {0, 1}}};
constexpr std::array<EndRow, 2> kFarChamfer = {{{1, 0}, {0, 1}}};

constexpr double kMinimumLength = 0.001;

// An axis other than 0 or 1 lands on z, so the range check in build_block has to come before this
// is used.
void set_axis(Point3f& p, std::uint32_t axis, float value) {
  (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = value;
}

float axis_of(const Point3f& p, std::uint32_t axis) { return p[axis]; }

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Must agree with the length of the table given to end_section, since the control budget is
// counted from here. A flat end arrives with radius 0 and counts no rows.
std::uint32_t end_rows(BlockEndStyle style, double end_radius) {
  if (end_radius == 0) return 0;
  return style == BlockEndStyle::Round ? 5 : 2;
}

// Whatever depth the points came with is overwritten; just the two in-plane coordinates survive.
std::vector<Point3f> at_depth(std::span<const Point3f> points, std::uint32_t axis, float depth) {
  std::vector<Point3f> out(points.begin(), points.end());
  for (Point3f& p : out) set_axis(p, axis, depth);
  return out;
}

// Reserves room but adds no points: the caller has to append exactly rows * cols controls, one row
// after another.
BlockSurface make_surface(std::uint32_t rows, std::size_t cols, std::uint32_t row_subdivision,
                          std::uint32_t col_subdivision) {
  BlockSurface surface;
  surface.rows = rows;
  surface.cols = static_cast<std::uint32_t>(cols);
  surface.row_subdivision = row_subdivision;
  surface.col_subdivision = col_subdivision;
  surface.controls.reserve(rows * cols);
  return surface;
}

// An end section: each row interpolates between the contour (fraction 0) and its offset
// (fraction 1) in the contour plane, at its own depth.
BlockSurface end_section(std::span<const EndRow> rows, std::span<const Point3f> contour,
                         std::span<const Point3f> offset, const std::array<std::uint32_t, 3>& axes,
                         double sign, double base, double end_radius, std::uint32_t col_subdivision,
                         bool round) {
  BlockSurface surface = make_surface(static_cast<std::uint32_t>(rows.size()), contour.size(),
                                      round ? 4 : 0, col_subdivision);
  for (const EndRow& row : rows) {
    // The base is 0 at the near end and near radius plus thickness at the far end. Sign -1, base
    // 12, row depth 0.25 and radius 2 put the row at -12.5.
    const float depth = static_cast<float>(sign * (base + row.depth * end_radius));
    for (std::size_t i = 0; i < contour.size(); ++i) {
      Point3f p{};
      for (std::uint32_t k = 0; k < 2; ++k) {
        const double c = axis_of(contour[i], axes[k]);
        const double o = axis_of(offset[i], axes[k]);
        set_axis(p, axes[k], static_cast<float>(c + row.fraction * (o - c)));
      }
      set_axis(p, axes[2], depth);
      surface.controls.push_back(p);
    }
  }
  return surface;
}

// A failed build whose error is made in place from its kind. Moving a finished BlockError of
// another kind would have GCC 12 (-O2, sanitizers) read the string of a message it does not hold.
template <class Kind>
std::expected<BlockGeometry, BlockError> failed(Kind kind) {
  return std::expected<BlockGeometry, BlockError>(std::unexpect, std::move(kind));
}

}  // namespace

// The two structured kinds are formatted on demand. What remains must be Message, because std::get
// throws for another alternative.
std::string BlockError::to_text() const {
  if (const auto* a = std::get_if<AxisOutOfRange>(&kind)) {
    return fmt::format("Block axis {} is outside 0..=2", a->axis);
  }
  if (const auto* s = std::get_if<UnsupportedEndStyles>(&kind)) {
    return fmt::format("unsupported Block end styles {}/{}", s->far_style, s->near_style);
  }
  return std::get<Message>(kind).text;
}

std::expected<BlockGeometry, BlockError> build_block(const BlockParameters& parameters,
                                                     std::span<const BlockContour> contours) {
  const auto& axes = parameters.axes;
  for (std::uint32_t axis : axes) {
    // The axes index the frame matrix and pick coordinates below, so their range is tested first.
    // With the distinctness test that follows, just the permutations of 0, 1 and 2 are left.
    if (axis > 2) return failed(BlockError::AxisOutOfRange{axis});
  }
  if (axes[0] == axes[1] || axes[0] == axes[2] || axes[1] == axes[2]) {
    return std::unexpected(BlockError::message("Block axes must be a permutation of X/Y/Z"));
  }
  if (!std::isfinite(parameters.thickness) || !std::isfinite(parameters.radius)) {
    return std::unexpected(BlockError::message("Block thickness and radius must be finite"));
  }
  if (parameters.far_end_style > 2 || parameters.near_end_style > 2) {
    return failed(
        BlockError::UnsupportedEndStyles{parameters.far_end_style, parameters.near_end_style});
  }
  const auto far_style = static_cast<BlockEndStyle>(parameters.far_end_style);
  const auto near_style = static_cast<BlockEndStyle>(parameters.near_end_style);
  const double r = parameters.radius;
  const double thickness = parameters.thickness;
  // The test uses the absolute value, so a negative radius passes and carries its sign into the
  // offset distance and the depths.
  const bool radius_counts = std::fabs(r) >= kMinimumLength;
  const bool any_shaped = far_style != BlockEndStyle::Flat || near_style != BlockEndStyle::Flat;
  // One shaped end is enough to offset the contour for the whole block, so a flat end beside it
  // follows the wall. The per-end radii below stay 0 for a flat end, which adds no depth there.
  const double w = radius_counts && any_shaped ? r : 0;
  const double far_radius = radius_counts && far_style != BlockEndStyle::Flat ? r : 0;
  const double near_radius = radius_counts && near_style != BlockEndStyle::Flat ? r : 0;
  const bool has_wall = std::fabs(thickness) > kMinimumLength;
  const std::uint32_t near_rows = end_rows(near_style, near_radius);
  const std::uint32_t far_rows = end_rows(far_style, far_radius);
  const double sign = axes[2] == 1 ? -1.0 : 1.0;

  // Two boundary outlines, two wall rows and the rows of both end sections. A walled block with
  // two round ends makes 2 + 2 + 5 + 5 = 14 points per control.
  const std::uint64_t per_control = 2 + (has_wall ? 2 : 0) + near_rows + far_rows;
  std::uint64_t generated = 0;
  // The contours are all checked and counted before the first one is built. The sum is compared
  // after each contour, with n at most 1,000,000, so it cannot wrap.
  for (const BlockContour& contour : contours) {
    const std::size_t n = contour.controls.size();
    if (n < 2 || n > 1'000'000) {
      return std::unexpected(BlockError::message("Block contour requires 2..=1,000,000 controls"));
    }
    for (const Point3f& p : contour.controls) {
      if (!finite(p)) return std::unexpected(BlockError::message("Block controls must be finite"));
    }
    generated += n * per_control;
    if (generated > kBlockControlBudget) {
      return std::unexpected(BlockError::message("Block exceeds 4,000,000 generated controls"));
    }
  }

  // Sends model axis axes[0] to local x, axes[1] to y and axes[2], with the sign, to z. Axes {0,
  // 2, 1} set slots 0 and 9 to 1 and slot 6 to -1. The offset routine is given the inverse.
  Mat4 frame{};
  frame[4 * axes[0] + 0] = 1;
  frame[4 * axes[1] + 1] = 1;
  frame[4 * axes[2] + 2] = static_cast<float>(sign);
  frame[15] = 1;
  Mat4 basis{};
  if (!geometry::transform::invert(frame, 4, basis)) {
    return std::unexpected(BlockError::message("invalid Block axis basis"));
  }

  BlockGeometry out;
  for (const BlockContour& contour : contours) {
    std::span<const Point3f> controls = contour.controls;
    // Declared outside the branch because offset may view this storage until the end of the
    // iteration.
    std::vector<Point3f> offset_storage;
    std::span<const Point3f> offset = controls;
    if (w != 0) {
      // The result has to hold one point per control in the same order, because end_section pairs
      // both lists by index.
      auto moved = geometry::contour_offset::offset_contour(
          controls, static_cast<float>(w), geometry::contour_offset::Closure::Closed, basis);
      if (!moved) return std::unexpected(BlockError::message(moved.error().message));
      offset_storage = std::move(*moved);
      offset = offset_storage;
    }
    if (has_wall) {
      BlockSurface wall = make_surface(2, controls.size(), 0, contour.subdivision);
      // Near radius 2 and thickness 10 put the wall rows at depths 2 and 12, exactly where the
      // near section ends and the far section starts.
      for (double depth : {near_radius, thickness + near_radius}) {
        const auto row = at_depth(offset, axes[2], static_cast<float>(sign * depth));
        wall.controls.insert(wall.controls.end(), row.begin(), row.end());
      }
      out.surfaces.push_back(std::move(wall));
    }
    if (near_radius != 0) {
      const bool round = near_style == BlockEndStyle::Round;
      out.surfaces.push_back(end_section(
          round ? std::span<const EndRow>(kNearRound) : std::span<const EndRow>(kNearChamfer),
          controls, offset, axes, sign, 0, near_radius, contour.subdivision, round));
    }
    if (far_radius != 0) {
      const bool round = far_style == BlockEndStyle::Round;
      out.surfaces.push_back(end_section(
          round ? std::span<const EndRow>(kFarRound) : std::span<const EndRow>(kFarChamfer),
          controls, offset, axes, sign, near_radius + thickness, far_radius, contour.subdivision,
          round));
    }
    // A boundary has to coincide with the row next to it. A shaped end finishes on the original
    // contour, a flat end on the wall's outline, which is the offset one when the other end is
    // shaped.
    const auto near_source = near_style == BlockEndStyle::Flat ? offset : controls;
    const auto far_source = far_style == BlockEndStyle::Flat ? offset : controls;
    out.boundaries.push_back(
        BlockBoundary{at_depth(near_source, axes[2], 0.0f), 0, 0, 1, contour.subdivision});
    out.boundaries.push_back(
        BlockBoundary{at_depth(far_source, axes[2],
                               static_cast<float>(sign * (far_radius + near_radius + thickness))),
                      0, 0, 1, contour.subdivision});
  }

  // Finite input can still leave the float range once offsets and depths are added, so the results
  // are tested again.
  auto all_finite = [](const std::vector<Point3f>& points) {
    for (const Point3f& p : points) {
      if (!finite(p)) return false;
    }
    return true;
  };
  for (const BlockBoundary& b : out.boundaries) {
    if (!all_finite(b.controls)) {
      return std::unexpected(
          BlockError::message("Block construction produced non-finite coordinates"));
    }
  }
  for (const BlockSurface& s : out.surfaces) {
    if (!all_finite(s.controls)) {
      return std::unexpected(
          BlockError::message("Block construction produced non-finite coordinates"));
    }
  }
  return out;
}

std::expected<BlockGeometry, BlockError> build_placed_block(const BlockParameters& parameters,
                                                            std::span<const BlockContour> contours,
                                                            const Mat4& placement,
                                                            std::int32_t orientation) {
  auto built = build_block(parameters, contours);
  if (!built) return built;
  for (BlockSurface& surface : built->surfaces) surface.orientation = orientation;
  // Works in place and stops at the first non-finite point; the half-moved geometry is then
  // dropped in favour of the error.
  auto place = [&](std::vector<Point3f>& points) {
    for (Point3f& p : points) {
      p = geometry::transform::transform_point_with_perspective(placement, p);
      if (!finite(p)) return false;
    }
    return true;
  };
  const BlockError non_finite =
      BlockError::message("Block placement produced non-finite coordinates");
  for (BlockBoundary& b : built->boundaries) {
    if (!place(b.controls)) return std::unexpected(non_finite);
  }
  for (BlockSurface& s : built->surfaces) {
    if (!place(s.controls)) return std::unexpected(non_finite);
  }
  return built;
}

// Returns 1 for a mirroring placement (negative determinant) and -1 otherwise: the identity gives
// -1, a scale of -1 along x gives 1. A determinant of exactly 0 also gives -1.
std::expected<std::int32_t, BlockError> block_placement_handedness(const Mat4& placement) {
  for (float v : placement.m) {
    if (!std::isfinite(v)) {
      return std::unexpected(BlockError::message("Block placement must be finite and affine"));
    }
  }
  // Slots 3, 7 and 11 hold the perspective terms and must be exactly 0. Slot 15 may differ from 1
  // but not be 0.
  if (placement[3] != 0 || placement[7] != 0 || placement[11] != 0 || placement[15] == 0) {
    return std::unexpected(BlockError::message("Block placement must be finite and affine"));
  }
  const double det = geometry::transform::determinant(placement, 4);
  if (!std::isfinite(det))
    return std::unexpected(BlockError::message("Block determinant overflow"));
  return det < 0 ? 1 : -1;
}

// Rescales the three axis columns in place and leaves slots 3, 7, 11 and 12 to 15 alone; the axes
// are not made perpendicular. A column (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
void normalize_block_axes(Mat4& matrix) {
  constexpr double kShortest = 9.9999992926314e-6;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::size_t at = 4 * axis;
    const double x = matrix[at], y = matrix[at + 1], z = matrix[at + 2];
    const double length = std::sqrt(x * x + y * y + z * z);
    // The negated comparison also catches a NaN length. The column becomes the coordinate axis of
    // its own index, which avoids dividing by a length near 0.
    if (!(length >= kShortest)) {
      matrix[at] = axis == 0 ? 1.0f : 0.0f;
      matrix[at + 1] = axis == 1 ? 1.0f : 0.0f;
      matrix[at + 2] = axis == 2 ? 1.0f : 0.0f;
      continue;
    }
    matrix[at] = static_cast<float>(x / length);
    matrix[at + 1] = static_cast<float>(y / length);
    matrix[at + 2] = static_cast<float>(z / length);
  }
}

}  // namespace ov::modeling
