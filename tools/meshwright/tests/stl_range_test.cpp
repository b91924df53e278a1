#include "meshwright/stl_range.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "test_files.hpp"

namespace ov::meshwright {
namespace {

using testing::stl_bytes;
using testing::Tri32;

const std::vector<Tri32> k_strip = {
    {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
    {{{1, 0, 0}, {2, 0, 0}, {1, 1, 0}}},
};

class StlRange : public testing::TempFolder {
 protected:
  MeshManifestPart part(bool flat,
                        std::optional<std::pair<std::uint64_t, std::uint32_t>> range = {},
                        const char* name = "a.stl") {
    MeshManifestPart p;
    p.path = dir_ / name;
    p.flat = flat;
    if (range) {
      p.has_range = true;
      p.offset_bytes = range->first;
      p.triangle_count = range->second;
    }
    return p;
  }
  std::string fault(const MeshManifestPart& p) {
    try {
      StlContainerCache cache;
      read_stl_part(p, cache);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(StlRange, FlatAndWeldedVertices) {
  file("a.stl", stl_bytes(k_strip));
  StlContainerCache cache;
  const auto flat = read_stl_part(part(true), cache);
  EXPECT_EQ(flat.vertex_count(), 9u);
  EXPECT_EQ(flat.f, (std::vector<std::int32_t>{0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8}));
  const auto smooth = read_stl_part(part(false), cache);
  EXPECT_EQ(smooth.vertex_count(), 5u);
  EXPECT_EQ(smooth.f, (std::vector<std::int32_t>{0, 1, 2, 2, 1, 3, 2, 2, 1, 4, 3, 3}));
  EXPECT_EQ(cache.size(), 1u);

  // -0.0 welds with +0.0 and is stored as +0.0.
  auto signed_zero = k_strip;
  signed_zero[1][2] = {-0.0f, 1, -0.0f};
  file("z.stl", stl_bytes(signed_zero));
  const auto welded = read_stl_part(part(false, {}, "z.stl"), cache);
  EXPECT_EQ(welded.vertex_count(), 5u);
  for (const float c : welded.v) EXPECT_FALSE(std::signbit(c));
}

TEST_F(StlRange, RangesAlignedInsideTheContainer) {
  file("a.stl", stl_bytes(k_strip));
  StlContainerCache cache;
  // Reverse offset order over one stream reads the right triangles.
  const auto last = read_stl_part(part(true, {{184, 1}}), cache);
  const auto first = read_stl_part(part(true, {{84, 1}}), cache);
  EXPECT_EQ(last.v[3], 2.0f);
  EXPECT_EQ(first.v[3], 1.0f);
  EXPECT_EQ(read_stl_part(part(true, {{134, 2}}), cache).face_count(), 2u);
  constexpr const char* outside = "STL range is unaligned or outside the container";
  for (const auto& [offset, count] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {83, 1}, {85, 1}, {135, 1}, {234, 1}, {134, 3}, {0, 1}})
    EXPECT_EQ(fault(part(true, {{offset, count}})), outside) << offset << " " << count;
}

TEST_F(StlRange, ContainerAndTriangleFaults) {
  const std::string good = stl_bytes(k_strip);
  auto bad_vertex = [&](float value, std::size_t at) {
    auto tris = k_strip;
    tris[1][at / 3][at % 3] = value;
    return stl_bytes(tris);
  };
  const struct {
    std::string bytes;
    bool flat;
    const char* message;
  } cases[] = {
      {good.substr(0, 83), true, "STL header truncated"},
      {stl_bytes({}), true, "Invalid or oversized binary STL container"},
      {good + '\0', true, "Invalid or oversized binary STL container"},
      {good.substr(0, good.size() - 1), true, "Invalid or oversized binary STL container"},
      {bad_vertex(NAN, 4), true, "Non-finite STL vertex"},
      {bad_vertex(-INFINITY, 0), false, "Non-finite STL vertex"},
      {bad_vertex(1.0f, 6), true, "Degenerate STL triangle"},  // corner 2 becomes corner 1
      {bad_vertex(1.0f, 6), false, "Degenerate STL triangle"},
  };
  for (const auto& c : cases) {
    file("a.stl", c.bytes);
    EXPECT_EQ(fault(part(c.flat)), c.message) << c.message << " " << c.flat;
  }
  EXPECT_EQ(fault(part(true, {}, "missing.stl")), "STL header truncated");
}

}  // namespace
}  // namespace ov::meshwright
