// Blocks: the document's swept solids. Closed boundary contours drawn in the plane of two
// coordinate axes are pushed along the third axis by a thickness; each end is flat, round or
// chamfered with one common radius. The generated geometry is not a mesh but cubic B-spline
// control grids (wall and end sections) and closed outline curves (the end faces), in the form
// the curve and surface samplers take, so every consumer samples a Block like the document's own
// surfaces and curves.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ov-geometry/transform.hpp"

namespace ov::modeling {

using geometry::Mat4;
using geometry::Point3f;

enum class BlockEndStyle : std::uint32_t { Flat = 0, Round = 1, Chamfer = 2 };

struct BlockParameters {
  // The first two span the contour plane (0 = X, 1 = Y, 2 = Z); the third is the sweep axis.
  std::array<std::uint32_t, 3> axes{0, 1, 2};
  std::uint32_t far_end_style = 0;   // a BlockEndStyle value; anything else is refused
  std::uint32_t near_end_style = 0;  // the end at depth 0
  float thickness = 0;               // length of the straight wall along the depth axis
  float radius = 0;                  // end radius and the wall's offset from the contour
};

// One closed uniform cubic B-spline boundary (its depth component is ignored).
struct BlockContour {
  std::vector<Point3f> controls;
  std::uint32_t subdivision = 0;
};

// A closed outline curve of one end face.
struct BlockBoundary {
  std::vector<Point3f> controls;
  std::uint32_t start_endpoint_flag = 0;
  std::uint32_t end_endpoint_flag = 0;
  std::uint32_t closed = 1;
  std::uint32_t subdivision = 0;
};

// One cubic B-spline control grid: rows run along the contour, successive rows step along the
// depth axis. The fields after `controls` are those the surface sampler takes as its grid.
struct BlockSurface {
  std::vector<Point3f> controls;  // rows × cols, row-major
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  std::uint32_t row_start_endpoint_flag = 0;
  std::uint32_t row_end_endpoint_flag = 0;
  std::uint32_t col_start_endpoint_flag = 0;
  std::uint32_t col_end_endpoint_flag = 0;
  std::uint32_t rows_closed = 0;
  std::uint32_t cols_closed = 1;
  std::uint32_t row_subdivision = 0;
  std::uint32_t col_subdivision = 0;
  std::uint32_t extra_a = 8;
  std::uint32_t extra_b = 8;
  std::int32_t orientation = -1;
};

struct BlockGeometry {
  std::vector<BlockBoundary> boundaries;  // per contour: near outline, far outline
  std::vector<BlockSurface> surfaces;     // per contour: wall, near end, far end (when present)
};

// The error of Block construction and its end caps.
struct BlockError {
  struct AxisOutOfRange {
    std::uint32_t axis;
  };
  struct UnsupportedEndStyles {
    std::uint32_t far_style;
    std::uint32_t near_style;
  };
  struct Message {
    std::string text;
  };
  std::variant<AxisOutOfRange, UnsupportedEndStyles, Message> kind;

  static BlockError message(std::string text) { return {Message{std::move(text)}}; }
  // "Block axis 3 is outside 0..=2", "unsupported Block end styles 3/0", or the message itself.
  std::string to_text() const;
};

// Most generated controls one Block may produce, over all its contours.
inline constexpr std::uint64_t kBlockControlBudget = 4'000'000;

std::expected<BlockGeometry, BlockError> build_block(const BlockParameters& parameters,
                                                     std::span<const BlockContour> contours);

// build_block, then every surface gets `orientation` and every control point (boundaries first)
// is mapped by `placement`. The placement is not checked here: callers check it with
// block_placement_handedness first.
std::expected<BlockGeometry, BlockError> build_placed_block(const BlockParameters& parameters,
                                                            std::span<const BlockContour> contours,
                                                            const Mat4& placement,
                                                            std::int32_t orientation);

// +1 when the placement mirrors (negative determinant), -1 otherwise.
std::expected<std::int32_t, BlockError> block_placement_handedness(const Mat4& placement);

// Scales each axis image (elements 0-2, 4-6, 8-10) to unit length; an image shorter than 1e-5
// becomes the unit X, Y or Z axis. The other elements are left alone.
void normalize_block_axes(Mat4& matrix);

}  // namespace ov::modeling
