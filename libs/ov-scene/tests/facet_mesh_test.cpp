/*
 * Pins the byte form of a facet mesh and the inverse placement that is paired with a mode.
 */
#include "ov-scene/facet_mesh.hpp"

#include <gtest/gtest.h>

namespace ov::scene {
namespace {

TEST(FacetMeshBytes, LittleEndianPointsSizesIndices) {
  const FacetMesh triangle{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {3}, {0, 1, 2}};
  const auto bytes = facet_mesh_bytes(triangle);
  // 52 bytes are three points of 12, one polygon size of 4 and three indices of 4, so the size
  // starts at byte 36 and the second index at 44.
  ASSERT_EQ(bytes.size(), 52u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));  // 1.0f
  EXPECT_EQ(bytes[36], 3);
  EXPECT_EQ(bytes[44], 1);
  EXPECT_TRUE(facet_mesh_bytes({}).empty());
}

TEST(PlacementWithInverse, FacetsIncludeTheirFrameAndSingularGivesIdentity) {
  Mat4 placement = Mat4::identity();
  placement[0] = 2;
  Mat4 frame = Mat4::identity();
  frame[5] = 4;
  // Kind 4 takes the frame into the inverse: scales 2 and 4 give 0.5 and 0.25. Kind 3 below
  // ignores the frame, so its element 5 stays 1.
  const auto [facet, facet_mode] = placement_with_inverse(4, 0x23, frame, placement);
  EXPECT_EQ(facet_mode, 0x23);
  EXPECT_EQ(facet[0], 0.5f);
  EXPECT_EQ(facet[5], 0.25f);
  const auto [surface, surface_mode] = placement_with_inverse(3, 7, frame, placement);
  EXPECT_EQ(surface_mode, 7);
  EXPECT_EQ(surface[5], 1.0f);
  // A matrix without an inverse yields identity instead of an error, and the mode still passes
  // through.
  const auto [singular, mode] = placement_with_inverse(3, 9, frame, Mat4{});
  EXPECT_EQ(singular, Mat4::identity());
  EXPECT_EQ(mode, 9);
}

}  // namespace
}  // namespace ov::scene
