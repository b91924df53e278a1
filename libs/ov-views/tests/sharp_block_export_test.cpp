/*
 * Checks the export of extruded blocks as closed solid meshes with sharp edges. Accepted blocks
 * must give a valid mesh whose faces point outwards, even under a mirroring placement. Everything
 * else must be refused with a specific text, and some cases hold two faults or sit next to a limit
 * to fix the order and bounds of the checks.
 */
#include "ov-views/sharp_block_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ov-solid/representation.hpp"
#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::views::sharp_block_export {
namespace {

// Returns the bare command text, without the "command: " prefix that message() adds. It expects
// any failure to be a Command error.
std::string refusal(const jcd::JcdObject& object) {
  auto mesh = export_block(object);
  if (mesh) return "ok";
  return mesh.error().get_if<session::SessionError::Command>()->text;
}

std::pair<double, double> z_range(const solid::SolidMesh& mesh) {
  const auto [lo, hi] = std::minmax_element(mesh.positions.begin(), mesh.positions.end(),
                                            [](auto& a, auto& b) { return a.z < b.z; });
  return {lo->z, hi->z};
}

TEST(SharpBlockExport, ClosedOutwardMeshAlongTheThirdAxis) {
  auto mesh = export_block(session::test::square_block(3));
  ASSERT_TRUE(mesh) << mesh.error().message();
  // The signed volume is positive only if the faces are wound outwards.
  EXPECT_GT(solid::mesh_signed_volume(*mesh), 0.0);
  EXPECT_TRUE(solid::validate_solid_mesh(*mesh, false));

  // A mirroring placement with a translation and element 15 = 2 still gives an outward mesh,
  // translated unscaled.
  geometry::Mat4 mirrored = session::test::scaled(1, 1, -1);
  mirrored[14] = 10;
  mirrored[15] = 2;
  auto placed = export_block(session::test::square_block(3, mirrored));
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_GT(solid::mesh_signed_volume(*placed), 0.0);
  const auto [near, far] = z_range(*mesh);
  const auto [lo, hi] = z_range(*placed);
  EXPECT_DOUBLE_EQ(hi - lo, far - near);
  // Mirroring turns z into 10 - z, so the old far end becomes the new low end. Dividing by element
  // 15 would have halved the height and the shift.
  EXPECT_DOUBLE_EQ(lo, 10 - far);
}

TEST(SharpBlockExport, Refusals) {
  const auto with = [](auto change) {
    jcd::Block b = session::test::square_block();
    change(b);
    return jcd::JcdObject(b);
  };
  // Builds a block whose two contours claim first and second points over a buffer of the given
  // length. Counts 3 and 4 need exactly 7: 6 is incomplete and 8 leaves one over.
  const auto two_contours = [&](std::int32_t first, std::int32_t second, std::size_t points) {
    return with([&](jcd::Block& b) {
      b.segments = {{first, 4}, {second, 4}};
      b.segment_count = 2;
      b.block_points.resize(points, {0, 0, 0});
    });
  };
  struct Case {
    jcd::JcdObject object;
    std::string text;
  };
  const std::vector<Case> cases = {
      {session::test::tetra(), "导出轮廓填充：仅支持挤出块"},
      {with([](jcd::Block& b) {
         b.block_params[3] = 1;
         // The matrix holds float bit patterns, and this one is a NaN. The expected text is still
         // the one for bevels, so that check comes before the placement check. In the next case
         // 0x3f800000 is 1.0, which makes w depend on x.
         b.aux_matrix[0] = 0x7fc00000;
       }),
       "导出轮廓填充：不能用平直挤出代替倒角或圆角"},
      {with([](jcd::Block& b) { b.aux_matrix[3] = 0x3f800000; }),
       "导出轮廓填充：Block placement must be finite and affine"},
      {two_contours(3, 4, 6), "导出轮廓填充：轮廓点数不完整"},
      {two_contours(3, 4, 8), "导出轮廓填充：轮廓存在多余点"},
      {two_contours(-1, 4, 7), "导出轮廓填充：轮廓点数不完整"},
      {two_contours(3, -1, 7), "导出轮廓填充：轮廓点数溢出"},
      {with([](jcd::Block& b) { b.block_params[5] = 0; }),  // a wall of no length
       "导出轮廓填充：无侧面"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.object), c.text);
  // Three and four points over a buffer of seven pass the split.
  EXPECT_NE(refusal(two_contours(3, 4, 7)).find("轮廓点数"), 0u);
}

}  // namespace
}  // namespace ov::views::sharp_block_export
