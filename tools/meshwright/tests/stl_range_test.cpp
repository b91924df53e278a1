/*
 * Exercises read_stl_part on binary STL files written to a temporary folder, as whole containers
 * and as byte ranges. Flat parts keep three vertices per triangle, while the others weld equal
 * corners and number them by first appearance. Opened containers live in an StlContainerCache
 * passed to each read, so tests share one to reuse a stream and take a new one after rewriting a
 * file. Faults are compared by their exact exception text.
 */
#include "meshwright/stl_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "test_files.hpp"

namespace ov::meshwright {
namespace {

using testing::stl_bytes;
using testing::Tri32;

// Neighbouring triangles share an edge, so nine corners hold five distinct points. The file takes
// 84 + 3 * 50 = 234 bytes, with records at offsets 84, 134 and 184.
const std::vector<Tri32> k_strip = {
    {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
    {{{1, 0, 0}, {2, 0, 0}, {1, 1, 0}}},
};

class StlRange : public testing::TempFolder {
 protected:
  // Without a range the part covers the whole container; with one, the pair is the byte offset of
  // the first record and the number of triangles.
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
    // A fresh cache for each call makes the file be opened anew, which matters where a loop
    // rewrites a.stl under the same path.
    StlContainerCache cache;
    return fault(p, cache);
  }
  std::string fault(const MeshManifestPart& p, StlContainerCache& cache) {
    try {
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
  // The second triangle reuses 1 and 2 and adds (1,1,0) as 3; the third reuses 1 and 3 and adds
  // (2,0,0) as 4. Each face is a quad whose last index repeats.
  EXPECT_EQ(smooth.f, (std::vector<std::int32_t>{0, 1, 2, 2, 1, 3, 2, 2, 1, 4, 3, 3}));
  EXPECT_EQ(cache.size(), 1u);

  // -0.0 welds with +0.0 and is stored as +0.0.
  auto signed_zero = k_strip;
  // This corner is (0,1,0), already vertex 2. Comparing raw bits without normalising the zeros
  // would give a sixth vertex.
  signed_zero[1][2] = {-0.0f, 1, -0.0f};
  file("z.stl", stl_bytes(signed_zero));
  const auto welded = read_stl_part(part(false, {}, "z.stl"), cache);
  EXPECT_EQ(welded.vertex_count(), 5u);
  // Needs signbit, since -0.0 == 0.0 would let an equality check pass.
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
  // Offset 83 lies in the header and 85 and 135 fall inside records; 234 is the end of the file,
  // and 134 with three triangles would need 284 bytes.
  for (const auto& [offset, count] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {83, 1}, {85, 1}, {135, 1}, {234, 1}, {134, 3}, {0, 1}})
    EXPECT_EQ(fault(part(true, {{offset, count}})), outside) << offset << " " << count;
}

TEST_F(StlRange, ContainerAndTriangleFaults) {
  const std::string good = stl_bytes(k_strip);
  // Overwrites one coordinate of the middle triangle: at / 3 picks the corner and at % 3 the axis,
  // so 4 is the y of corner 1.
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
  // A file that can't be opened gives the same message as a header that is too short.
  EXPECT_EQ(fault(part(true, {}, "missing.stl")), "STL header truncated");
}

// A grid of quads, two triangles each, over more records than one read takes; a few corners
// written as -0.0.
std::vector<Tri32> grid(std::uint32_t side) {
  std::vector<Tri32> tris;
  const auto at = [](std::uint32_t i, std::uint32_t j) {
    return std::array<float, 3>{i == 0 ? -0.0f : static_cast<float>(i), static_cast<float>(j),
                                0.25f * static_cast<float>(i + j)};
  };
  for (std::uint32_t q = 0; q < side * side; ++q) {
    // Quads in a scattered order, so vertices are first seen far apart.
    const std::uint32_t s = (q * 7919u) % (side * side);
    const std::uint32_t i = s % side, j = s / side;
    tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
    tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
  }
  return tris;
}

TEST_F(StlRange, LargePartsWeldInFirstSeenOrderAcrossReads) {
  const auto tris = grid(260);  // 135,200 records: three reads
  file("a.stl", stl_bytes(tris));
  StlContainerCache cache;
  // The second range starts at record 1001 and stops before the end, so numbering has to restart
  // at the range's own first corner.
  for (const auto& [offset, count] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {84, static_cast<std::uint32_t>(tris.size())}, {84 + 50 * 1001, 70001}}) {
    const std::size_t first = (offset - 84) / 50;
    // The numbering by first occurrence, from an ordered map of the corners' exact bits.
    std::map<std::array<std::uint32_t, 3>, std::int32_t> seen;
    std::vector<float> v;
    std::vector<std::int32_t> f;
    for (std::size_t t = first; t < first + count; ++t) {
      // Taken by copy, because the zeros are rewritten below and tris must keep its -0.0 for the
      // flat check and the next range.
      for (auto p : tris[t]) {
        for (float& x : p)
          if (x == 0.0f) x = 0.0f;
        std::array<std::uint32_t, 3> key{};
        std::memcpy(key.data(), p.data(), 12);
        // A new key gets the next free index, v.size() / 3; a known key keeps its old one and adds
        // no vertex.
        const auto [it, fresh] = seen.try_emplace(key, static_cast<std::int32_t>(v.size() / 3));
        if (fresh) v.insert(v.end(), p.begin(), p.end());
        f.push_back(it->second);
      }
      f.push_back(f.back());
    }
    const auto smooth = read_stl_part(part(false, {{offset, count}}), cache);
    EXPECT_EQ(smooth.v, v);
    EXPECT_EQ(smooth.f, f);
    for (const float c : smooth.v) EXPECT_FALSE(std::signbit(c));
    const auto flat = read_stl_part(part(true, {{offset, count}}), cache);
    // Stops the test on a wrong count, as the loop below indexes flat.v up to that size.
    ASSERT_EQ(flat.vertex_count(), 3u * count);
    for (std::size_t c = 0; c < 3u * count; ++c) {
      const auto& p = tris[first + c / 3][c % 3];
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(flat.v[3 * c + k], p[k] == 0.0f ? 0.0f : p[k]);
        EXPECT_FALSE(std::signbit(flat.v[3 * c + k]));
      }
      // Corner 4 is corner 1 of triangle 1, so its index sits at f[4 * 1 + 1] and must be 4; every
      // fourth slot is skipped.
      EXPECT_EQ(flat.f[4 * (c / 3) + c % 3], static_cast<std::int32_t>(c));
    }
  }
}

TEST_F(StlRange, ABodyShrunkAfterOpeningIsTruncatedAfterTheRecordsBeforeTheEnd) {
  auto tris = grid(200);  // 80,000 records: the end falls in the second read
  const auto path = file("a.stl", stl_bytes(tris));
  for (const bool flat : {true, false}) {
    StlContainerCache cache;
    // Reading one triangle opens the container at its full length and leaves it in the cache.
    // Opening it after the cut would report an invalid container instead.
    read_stl_part(part(flat, {{84, 1}}), cache);
    // Leaves 70,000 whole records and 20 bytes of the next.
    std::filesystem::resize_file(path, 84 + 50 * 70000 + 20);
    EXPECT_EQ(fault(part(flat), cache), "STL body truncated");
    // A faulty record before the end is the fault reported.
    tris[69999][1] = tris[69999][0];
    file("a.stl", stl_bytes(tris));
    StlContainerCache reopened;
    read_stl_part(part(flat, {{84, 1}}), reopened);
    std::filesystem::resize_file(path, 84 + 50 * 70000);
    EXPECT_EQ(fault(part(flat), reopened), "Degenerate STL triangle");
    // Restores the mesh and the full-length file for the pass with welding.
    tris = grid(200);
    file("a.stl", stl_bytes(tris));
  }
}

}  // namespace
}  // namespace ov::meshwright
