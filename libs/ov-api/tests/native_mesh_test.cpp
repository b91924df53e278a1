// Native meshes of closed Blocks face outward: whatever the winding of the contour, the
// handedness of the placement, the depth axis, straight or curved edges and the end styles, the
// signed volume of the plain and of the production mesh is positive.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

#include "model_fixtures.hpp"
#include "ov-api/editing/native_mesh.hpp"

namespace ov::api {
namespace {

using namespace testing;
using geometry::Mat4;

// Signed volume of a Facet of triangles, relative to its first point.
double signed_volume(const jcd::JcdObject& object) {
  const auto& facet = std::get<jcd::Facet>(object.kind);
  const auto& o = facet.points.front();
  double volume = 0;
  for (std::size_t i = 0; i + 3 <= facet.polygon_indices.size(); i += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const auto& v = facet.points[facet.polygon_indices[i + static_cast<std::size_t>(k)]];
      p[k][0] = double{v.x} - o.x;
      p[k][1] = double{v.y} - o.y;
      p[k][2] = double{v.z} - o.z;
    }
    volume += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
              p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
              p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return volume / 6;
}

struct Shape {
  bool clockwise;
  bool mirrored;
  bool depth_along_y;  // swept along Y, whose depth runs towards -Y
  std::uint32_t subdivision;
  std::uint32_t end_style;  // 0 flat, 1 round, 2 chamfer (both ends)
};

std::string name_of(const Shape& s) {
  return fmt::format("{} {} depth={} subdivision={} ends={}", s.clockwise ? "cw" : "ccw",
                     s.mirrored ? "mirrored" : "proper", s.depth_along_y ? "Y" : "Z", s.subdivision,
                     s.end_style);
}

// An octagonal contour of radius 2.8 in the plane of the first two axes, swept by 2 mm, placed
// off the origin.
jcd::Block octagon_block(const Shape& s) {
  jcd::Block b;
  b.header = plain_header();
  Mat4 placement = Mat4::identity();
  if (s.mirrored) placement[0] = -1;
  placement[12] = 1.5f;
  placement[13] = 9.8f;
  placement[14] = -0.7f;
  b.aux_matrix = words(placement);
  constexpr int kCorners = 8;
  for (int k = 0; k < kCorners; ++k) {
    const int at = s.clockwise ? kCorners - k : k;
    const double a = 2 * std::numbers::pi * at / kCorners;
    const float u = static_cast<float>(2.8 * std::cos(a));
    const float v = static_cast<float>(2.8 * std::sin(a));
    b.block_points.push_back(s.depth_along_y ? jcd::Point3f{u, 0, v} : jcd::Point3f{u, v, 0});
  }
  b.segments = {{kCorners, s.subdivision}};
  b.segment_count = 1;
  const std::uint32_t depth = s.depth_along_y ? 1 : 2;
  const float radius = s.end_style == 0 ? 0.0f : 0.3f;
  b.block_params = {0,
                    s.depth_along_y ? 2u : 1u,
                    depth,
                    s.end_style,
                    s.end_style,
                    std::bit_cast<std::uint32_t>(2.0f),
                    std::bit_cast<std::uint32_t>(radius)};
  return b;
}

TEST(NativeBlockMesh, EveryClosedBlockHasAPositiveVolume) {
  for (const bool clockwise : {false, true})
    for (const bool mirrored : {false, true})
      for (const bool depth_along_y : {false, true})
        for (const std::uint32_t subdivision : {0u, 4u})
          for (const std::uint32_t end_style : {0u, 1u, 2u}) {
            const Shape shape{clockwise, mirrored, depth_along_y, subdivision, end_style};
            const jcd::JcdObject block = octagon_block(shape);
            const auto plain = native_block_mesh(block);
            ASSERT_TRUE(plain.has_value()) << name_of(shape) << ": " << plain.error().message;
            EXPECT_GT(signed_volume(*plain), 1.0) << "plain " << name_of(shape);
            const auto production = native_block_production_mesh(block);
            ASSERT_TRUE(production.has_value())
                << name_of(shape) << ": " << production.error().message;
            EXPECT_GT(signed_volume(*production), 1.0) << "production " << name_of(shape);
          }
}

// With flat ends the winding only turns the faces: a clockwise contour gives the
// counter-clockwise one's volume, not a different solid. (Rounded and chamfered ends offset the
// wall to one side of the contour, so there the winding also chooses the side.)
TEST(NativeBlockMesh, WindingOfAFlatBlockDoesNotChangeItsVolume) {
  for (const std::uint32_t subdivision : {0u, 4u}) {
    const auto ccw =
        native_block_production_mesh(octagon_block({false, false, true, subdivision, 0}));
    const auto cw =
        native_block_production_mesh(octagon_block({true, false, true, subdivision, 0}));
    ASSERT_TRUE(ccw.has_value() && cw.has_value());
    EXPECT_NEAR(signed_volume(*cw), signed_volume(*ccw), 1e-4 * std::abs(signed_volume(*ccw)));
  }
}

}  // namespace
}  // namespace ov::api
