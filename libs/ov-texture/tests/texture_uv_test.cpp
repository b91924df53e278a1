#include "ov-texture/texture_uv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ov::texture {
namespace {

using geometry::Mat4;
using geometry::Point3f;

TEST(ProjectTextureUv, AffineAndPerspective) {
  Mat4 m = Mat4::identity();
  m[12] = 1;
  EXPECT_EQ(project_texture_uv(m, {1, 2, 3}), (Point3f{2, 2, 3}));
  // m3 = 1 and z' = 0.5: everything scaled by 1 / ((1 - 0.5) * 1 + 1) = 1 / 1.5.
  Mat4 persp = Mat4::identity();
  persp[3] = 1;
  const Point3f q = project_texture_uv(persp, {3, 1.5f, 0.5f});
  EXPECT_EQ(q, (Point3f{2, 1, static_cast<float>(0.5 / 1.5)}));
  // Summed as translation + (x term + (y term + z term)): the large terms cancel first.
  Mat4 order = Mat4::identity();
  order[4] = 1e16f;
  order[8] = -1e16f;
  order[12] = 1;
  EXPECT_EQ(project_texture_uv(order, {1, 1, 1}).x, 2.0f);
  persp[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(project_texture_uv(persp, {1, 1, 1}).x));
}

}  // namespace
}  // namespace ov::texture
