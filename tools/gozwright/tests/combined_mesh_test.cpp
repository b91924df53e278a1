/*
 * Tests how ReadStlRanges appends STL parts to a CombinedMesh: welding of equal corners, face
 * layout, range checks, corner checks and the size limit. The tests write small binary STL files
 * into a temporary folder, read them through a mesh with its own file cache and inspect the arrays
 * that result. Offsets follow the binary STL layout, an 84-byte preamble and then 50 bytes per
 * facet. Expected failures are compared by message through ReadError, which leaves the mesh open
 * to inspection afterwards.
 */
#include "gozwright/combined_mesh.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gozwright/errors.hpp"
#include "stl_fixture.hpp"

namespace ov::gozwright {
namespace {

using testing::Facet;
using testing::TempFolder;

GozPart PartOf(const std::filesystem::path& path) {
  GozPart part;
  part.stl_path = path;
  return part;
}

// Returns the exception's message, or an empty string on success, so table rows can use "" to mean
// that the read must work.
std::string ReadError(CombinedMesh& mesh, const GozPart& part) {
  try {
    ReadStlRanges(mesh, part);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(CombinedMesh, CubeWeldsToEightVertices) {
  TempFolder folder;
  GozPart part = PartOf(testing::WriteStl(folder / "cube.stl", testing::CubeFacets()));
  part.has_color = true;
  part.color = 0x0A141E;
  part.has_group = true;
  part.group = 7;
  CombinedMesh mesh(MakeStlFileCache());
  ReadStlRanges(mesh, part);
  // The 12 facets have 36 corners; welding leaves the cube's 8 distinct positions.
  EXPECT_EQ(mesh.vertex_count(), 8u);
  EXPECT_EQ(mesh.triangle_count(), 12u);
  // Corner order kept; vertices numbered by first appearance.
  EXPECT_EQ(std::vector<std::int32_t>(mesh.faces.begin(), mesh.faces.begin() + 8),
            (std::vector<std::int32_t>{0, 1, 2, -1, 0, 3, 1, -1}));
  EXPECT_EQ(std::vector<float>(mesh.vertices.begin(), mesh.vertices.begin() + 6),
            (std::vector<float>{0, 0, 0, 10, 10, 0}));
  // Colours are stored per vertex and groups per triangle, hence 8 entries here and 12 below.
  EXPECT_EQ(mesh.colors, std::vector<std::uint32_t>(8, 0x0A141E));
  EXPECT_EQ(mesh.groups, std::vector<std::uint16_t>(12, 7));

  // The same container again: welded per part, so its corners are new vertices; opened once.
  ReadStlRanges(mesh, part);
  EXPECT_EQ(mesh.vertex_count(), 16u);
  EXPECT_EQ(mesh.triangle_count(), 24u);
  // Each face takes four entries, three indices and -1, so the second copy starts at 12 * 4 = 48.
  // Its first corner is vertex 8, the first one after the 8 already there.
  EXPECT_EQ(mesh.faces[48], 8);
  EXPECT_EQ(mesh.stl_cache->open_count(), 1u);
}

TEST(CombinedMesh, PartsWithoutColourOrGroupAddNone) {
  TempFolder folder;
  CombinedMesh mesh(MakeStlFileCache());
  ReadStlRanges(mesh, PartOf(testing::WriteStl(folder / "t.stl", testing::TetraFacets())));
  EXPECT_EQ(mesh.vertex_count(), 4u);
  EXPECT_TRUE(mesh.colors.empty());
  EXPECT_TRUE(mesh.groups.empty());
}

TEST(CombinedMesh, RangesMustBeAlignedAndInside) {
  TempFolder folder;
  const auto cube = testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  constexpr std::string_view k_outside = "STL range is unaligned or outside the container";
  struct Row {
    std::uint64_t offset;
    std::uint32_t count;
    std::string_view error;
    std::size_t triangles;
  };
  // The cube file is 84 + 50 * 12 = 684 bytes long. Eight facets from offset 284 end exactly at
  // 684, while nine would end at 734. Offsets 83 and 85 miss a facet boundary. With the largest
  // 64-bit offset, adding 50 wraps round to 49, so a plain check of the sum against the file
  // length would let it through.
  const Row rows[] = {
      {84 + 50 * 11, 1, "", 1},  // the last facet
      {84, 12, "", 12},
      {84 + 50 * 4, 8, "", 8},
      {83, 1, k_outside, 0},
      {85, 1, k_outside, 0},
      {0, 1, k_outside, 0},
      {84 + 50 * 12, 1, k_outside, 0},
      {84, 0, k_outside, 0},
      {84 + 50 * 4, 9, k_outside, 0},
      {std::numeric_limits<std::uint64_t>::max(), 1, k_outside, 0},
  };
  for (const Row& row : rows) {
    GozPart part = PartOf(cube);
    part.has_range_offset = part.has_range_count = true;
    part.range_offset = row.offset;
    part.range_count = row.count;
    CombinedMesh mesh(MakeStlFileCache());
    EXPECT_EQ(ReadError(mesh, part), row.error) << row.offset << " " << row.count;
    // A refused range must also leave the mesh without triangles, not just report the error.
    EXPECT_EQ(mesh.triangle_count(), row.triangles);
  }
  // The last facet read alone: its own three corners.
  GozPart last = PartOf(cube);
  last.has_range_offset = last.has_range_count = true;
  last.range_offset = 84 + 50 * 11;
  last.range_count = 1;
  CombinedMesh mesh(MakeStlFileCache());
  ReadStlRanges(mesh, last);
  EXPECT_EQ(mesh.vertices, (std::vector<float>{0, 10, 0, 0, 0, 10, 0, 10, 10}));
  // A range with only one of its two fields reads the whole container.
  GozPart half = PartOf(cube);
  // has_range_count stays false, so the offset set below is not used.
  half.has_range_offset = true;
  half.range_offset = 84 + 50 * 11;
  CombinedMesh whole(MakeStlFileCache());
  ReadStlRanges(whole, half);
  EXPECT_EQ(whole.triangle_count(), 12u);
}

TEST(CombinedMesh, CornerChecks) {
  TempFolder folder;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::string_view what;
    Facet facet;
    std::string_view error;
  };
  // The NaN row also has equal first and third corners, so its expected message fixes the order:
  // finiteness is checked before degeneracy. Degenerate means two equal corners, not zero area,
  // which is why collinear corners pass. The 1e-45f row shows that subnormal values count as
  // finite.
  const Row rows[] = {
      {"first and third corners equal", {0, 0, 0, 1, 0, 0, 0, 0, 0}, "Degenerate triangle"},
      {"corners differ in a zero's sign", {-0.0f, 0, 0, 1, 0, 0, 0, 0, 0}, "Degenerate triangle"},
      {"NaN in a degenerate facet", {0, 0, 0, 1, nan, 0, 0, 0, 0}, "Non-finite vertex"},
      {"infinity", {0, 0, 0, 1, 0, 0, 0, -inf, 0}, "Non-finite vertex"},
      {"collinear corners", {0, 0, 0, 1, 0, 0, 2, 0, 0}, ""},
      {"subnormal", {1e-45f, 0, 0, 1, 0, 0, 0, 1, 0}, ""},
  };
  for (const Row& row : rows) {
    CombinedMesh mesh(MakeStlFileCache());
    EXPECT_EQ(ReadError(mesh, PartOf(testing::WriteStl(folder / "f.stl", {row.facet}))), row.error)
        << row.what;
  }
}

TEST(CombinedMesh, NegativeZeroWeldsWithPositiveZeroAndIsNeverKept) {
  TempFolder folder;
  const std::vector<Facet> facets = {{-0.0f, -0.0f, -0.0f, 1, 0, 0, 0, 1, 0},
                                     {0, 0, 0, 0, 1, 0, -0.0f, 0, 1}};
  CombinedMesh mesh(MakeStlFileCache());
  ReadStlRanges(mesh, PartOf(testing::WriteStl(folder / "z.stl", facets)));
  // Six corners hold four distinct positions once the two zeros are treated as equal.
  EXPECT_EQ(mesh.vertex_count(), 4u);
  EXPECT_EQ(mesh.faces, (std::vector<std::int32_t>{0, 1, 2, -1, 0, 2, 3, -1}));
  // Looks at the sign bit because -0.0f == 0.0f, so an ordinary comparison would not notice a
  // negative zero that was kept.
  for (const float v : mesh.vertices) EXPECT_FALSE(std::signbit(v));
}

TEST(CombinedMesh, FileShrunkAfterOpeningIsTruncated) {
  TempFolder folder;
  const auto cube = testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  CombinedMesh mesh(MakeStlFileCache());
  mesh.stl_cache->Reader(cube);  // opened and checked at full length
  // Cuts the file to 5 facets while its header still announces 12. The cached reader has already
  // passed its opening check, so the error has to come from reading the facets.
  ASSERT_EQ(::truncate(cube.c_str(), 84 + 50 * 5), 0);
  EXPECT_EQ(ReadError(mesh, PartOf(cube)), "STL body truncated");
}

TEST(CombinedMesh, TheMeshHoldsAtMostTwentyMillionTriangles) {
  TempFolder folder;
  // A full-size container, sparse on disk: refused before any of its facets is read.
  const auto big = folder / "big.stl";
  testing::Bytes header;
  header.zeros(80).put<std::uint32_t>(20'000'000);
  testing::WriteFileBytes(big, header.str());
  // Extends the file to the length its header implies, 1,000,000,084 bytes, without writing the
  // facets.
  ASSERT_EQ(::truncate(big.c_str(), 84 + 50ll * 20'000'000), 0);
  CombinedMesh mesh(MakeStlFileCache());
  // Four triangles go in first, so the total would be 20,000,004; the container by itself holds
  // only 20,000,000.
  ReadStlRanges(mesh, PartOf(testing::WriteStl(folder / "t.stl", testing::TetraFacets())));
  EXPECT_EQ(ReadError(mesh, PartOf(big)), "Combined mesh exceeds 20 million triangles");
  EXPECT_EQ(mesh.triangle_count(), 4u);
}

TEST(CombinedMesh, ManyVerticesGrowTheWeldTable) {
  TempFolder folder;
  // A soup: every corner distinct, three vertices per triangle, far beyond the table's sizing.
  std::vector<Facet> facets;
  for (int i = 0; i < 5000; ++i) {
    const auto f = static_cast<float>(i);
    // x differs between facets and the other two coordinates differ within one, so no two corners
    // can weld.
    facets.push_back({f, 0, 0, f, 1, 0, f, 0, 1});
  }
  CombinedMesh mesh(MakeStlFileCache());
  ReadStlRanges(mesh, PartOf(testing::WriteStl(folder / "soup.stl", facets)));
  EXPECT_EQ(mesh.vertex_count(), 15000u);
  // The last triangle's first index: with nothing welded, triangle i starts at vertex 3 * i, here
  // 14997. A table that lost or merged entries while growing would change this number or the count
  // above.
  EXPECT_EQ(mesh.faces[4 * 4999], 3 * 4999);
}

}  // namespace
}  // namespace ov::gozwright
