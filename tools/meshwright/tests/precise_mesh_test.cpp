// Precise meshes read through the 3DM library (its validity and closedness), as the run reads
// them.
#include "meshwright/precise_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "meshwright/appearance_partition.hpp"
#include "test_files.hpp"

namespace ov::meshwright {
namespace {

using testing::kzaf_bytes;
using testing::kzm64_bytes;
using Positions = std::vector<std::array<double, 3>>;
using Triangles = std::vector<std::array<std::uint32_t, 3>>;

// Bit 63 of a sidecar word; the bits below it are the appearance ID.
constexpr std::uint64_t k_flag = std::uint64_t{1} << 63;

// With the faces below this is a closed solid: each of the six edges is used by two faces, once in
// each direction.
const Positions k_tetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Triangles k_tetra_faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
// A unit square in the plane z = 0, cut along the diagonal 0-2. Both faces turn the same way, with
// the normal (0, 0, 1), so smoothing may join them.
const Positions k_square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const Triangles k_square_faces = {{0, 1, 2}, {0, 2, 3}};

class PreciseMesh : public testing::TempFolder {
 protected:
  // One bridge serves the whole suite. MeshCalls is built on it, so teardown deletes in the
  // reverse order.
  static void SetUpTestSuite() {
    bridge_ = new threedm::Bridge();
    calls_ = new threedm::MeshCalls(*bridge_);
  }
  static void TearDownTestSuite() {
    delete calls_;
    delete bridge_;
  }

  // Writes the mesh file, and a sidecar when words are given, and returns a manifest part that
  // agrees with them. Unnamed files are numbered by files_, so several parts can exist side by
  // side within one test.
  MeshManifestPart part(const Positions& p, const Triangles& t, bool flat = false,
                        std::optional<std::vector<std::uint64_t>> words = {},
                        std::string name = "") {
    if (name.empty()) name = std::to_string(files_++);
    MeshManifestPart part;
    part.path = file(name + ".bin", kzm64_bytes(p, t));
    part.precise_f64 = true;
    part.has_range = true;
    part.offset_bytes = 0;
    part.triangle_count = static_cast<std::uint32_t>(t.size());
    part.flat = flat;
    if (words) part.sidecar_path = file(name + ".af", kzaf_bytes(*words));
    return part;
  }
  // Reads the whole mesh as one part. Counts go to a local when the caller does not ask for them,
  // and the time must have grown from zero.
  threedm::MeshArrays read(const MeshManifestPart& p, PreciseFaceCounts* counts = nullptr,
                           PreciseSourceInfo* info = nullptr) {
    PreciseFaceCounts local;
    double seconds = 0.0;
    auto built = read_precise_mesh(p, *calls_, seconds, counts ? *counts : local, info);
    EXPECT_GT(seconds, 0.0);
    // Returning a member of a local does not move by itself, so without std::move the arrays would
    // be copied.
    return std::move(built.arrays);
  }
  std::string fault(const MeshManifestPart& p) {
    try {
      read(p);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Reads the one appearance group that the part's face_appearance_id names, going through the
  // source cache.
  threedm::MeshArrays piece(const MeshManifestPart& p, PreciseFaceCounts& counts) {
    double seconds = 0.0;
    return partition_precise_mesh_by_appearance(p, *calls_, seconds, counts).arrays;
  }

  int files_ = 0;
  static inline threedm::Bridge* bridge_ = nullptr;
  static inline threedm::MeshCalls* calls_ = nullptr;
};

TEST_F(PreciseMesh, SmoothSharesOnlyAcrossGentleEdges) {
  PreciseSourceInfo info;
  const auto tetra = read(part(k_tetra, k_tetra_faces), nullptr, &info);
  // Four faces with three corners each and nothing shared: 4 * 3 = 12.
  EXPECT_EQ(tetra.vertex_count(), 12u);  // neighbours are 109 degrees apart
  EXPECT_TRUE(info.closed);
  // A face takes four entries in f, which is why the loops step by 4 * t while using three
  // corners.
  EXPECT_EQ(tetra.f.size(), 16u);
  // Every corner keeps its exact position; singles are the doubles rounded.
  for (std::size_t t = 0; t < 4; ++t)
    for (std::size_t j = 0; j < 3; ++j) {
      const auto vi = static_cast<std::size_t>(tetra.f[4 * t + j]);
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(tetra.dv[3 * vi + c], k_tetra[k_tetra_faces[t][j]][c]);
        EXPECT_EQ(tetra.v[3 * vi + c], static_cast<float>(tetra.dv[3 * vi + c]));
      }
    }

  const auto smooth = read(part(k_square, k_square_faces));
  EXPECT_EQ(smooth.vertex_count(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ((std::array{smooth.n[3 * i], smooth.n[3 * i + 1], smooth.n[3 * i + 2]}),
              (std::array{0.0f, 0.0f, 1.0f}));
  // Flat faces share no vertices: 2 * 3 = 6 instead of the 4 corners of the square.
  EXPECT_EQ(read(part(k_square, k_square_faces, true)).vertex_count(), 6u);
  // The flag bit makes both faces flat although the part asks for smooth; without it, on the next
  // check, the same ID gives 4 vertices.
  EXPECT_EQ(read(part(k_square, k_square_faces, false, {{7 | k_flag, 7 | k_flag}})).vertex_count(),
            6u);
  EXPECT_EQ(read(part(k_square, k_square_faces, false, {{7, 7}})).vertex_count(), 4u);
}

TEST_F(PreciseMesh, CollapsedCollinearAndTinyTriangles) {
  // Positions 1 and 4 are equal under different indices, and the legs of 5 and 6 have a product
  // far below the smallest double.
  const Positions p = {{0, 0, 0}, {1, 0, 0},      {0, 1, 0},     {2, 0, 0},
                       {1, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}};
  const Triangles t = {
      {0, 1, 2},  // ordinary
      {0, 1, 0},  // repeated index: dropped
      {1, 4, 2},  // two equal positions: dropped
      {0, 1, 3},  // collinear: kept with a perpendicular normal
      {0, 5, 6},  // underflows in doubles: recovered exactly
  };
  PreciseFaceCounts counts;
  PreciseSourceInfo info;
  // One word per source face, dropped faces included. Faces 0, 3 and 4 survive, so the words kept
  // are 1, 2 and 2.
  const auto words = std::vector<std::uint64_t>{1, 1, 2, 2, 2};
  const auto mesh = read(part(p, t, false, words), &counts, &info);
  // One normal recovered, one collinear face kept, two faces dropped. The per-group counts below
  // add up to the same: face 1 was dropped from group 1, and face 2 from group 2.
  EXPECT_EQ(counts, (PreciseFaceCounts{1, 1, 2}));
  EXPECT_EQ(info.face_appearance_words, (std::vector<std::uint64_t>{1, 2, 2}));
  EXPECT_EQ(info.counts_by_appearance[1], (PreciseFaceCounts{0, 0, 1}));
  EXPECT_EQ(info.counts_by_appearance[2], (PreciseFaceCounts{1, 1, 1}));
  ASSERT_EQ(mesh.face_count(), 3u);
  // The collinear face's normal is a unit vector perpendicular to its first edge (x).
  EXPECT_EQ(mesh.fn[3], 0.0f);
  // For a unit vector without an x part, the absolute y and z sum to 1 only when it lies along one
  // of those axes.
  EXPECT_EQ(std::fabs(mesh.fn[4]) + std::fabs(mesh.fn[5]), 1.0f);
  // The tiny face points up, as its corner order says.
  EXPECT_EQ((std::array{mesh.fn[6], mesh.fn[7], mesh.fn[8]}), (std::array{0.0f, 0.0f, 1.0f}));
  // Its corners keep positions that single precision cannot tell apart.
  const auto tiny = static_cast<std::size_t>(mesh.f[9]);
  // As a float 1e-200 would be 0, so this position survives in the doubles alone.
  EXPECT_EQ(mesh.dv[3 * tiny + 0], 1e-200);
}

TEST_F(PreciseMesh, FileFaults) {
  const auto good = kzm64_bytes(k_square, k_square_faces);
  // Keeps the manifest part valid and spoils the bytes of its file; with_part does the opposite.
  auto with = [&](const std::string& bytes) {
    auto p = part(k_square, k_square_faces);
    testing::write_file(p.path, bytes);
    return p;
  };
  auto with_part = [&](auto change) {
    auto p = part(k_square, k_square_faces);
    change(p);
    return p;
  };
  // One message covers a wrong size, magic, offset or triangle count.
  constexpr const char* header = "Invalid KZM64V1 header, counts or size";
  const struct {
    MeshManifestPart part;
    const char* message;
  } cases[] = {
      {with(good + '\0'), header},
      {with(good.substr(0, good.size() - 1)), header},
      {with("KZM64V2" + good.substr(7)), header},
      {with_part([](MeshManifestPart& p) { p.offset_bytes = 84; }), header},
      {with_part([](MeshManifestPart& p) { p.triangle_count = 3; }), header},
      {part(k_square, k_square_faces, false, {{1}}), "Invalid exact face appearance sidecar"},
      {part(k_square, {{0, 1, 2}, {0, 2, 4}}), "Precise mesh index out of bounds"},
      {part({{0, 0, 0}, {1.5e308, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), "Invalid precise mesh vertex"},
      {part({{0, 0, 0}, {0, NAN, 0}, {0, 1, 0}}, {{0, 1, 2}}), "Invalid precise mesh vertex"},
      {part(k_square, {{0, 0, 1}, {2, 3, 2}}),
       "Precise mesh has no face with three distinct positions"},
  };
  // The table is built before this loop, so the files of all its rows exist together; their
  // numbered names keep them apart.
  for (const auto& c : cases) EXPECT_EQ(fault(c.part), c.message) << c.message;
}

TEST_F(PreciseMesh, PartitionReadsEachSourceOncePerRun) {
  // Two squares side by side: groups 1 (left) and 2 (right) share the edge x = 1.
  const Positions p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  // Vertices 1 and 2 lie on the shared edge and are used by faces of both groups.
  const Triangles t = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}};
  auto a1 = part(p, t, true, {{1, 1, 2, 2}}, "a");
  // The copy keeps the same mesh and sidecar paths and differs only in the group it asks for.
  auto a2 = a1;
  a2.face_appearance_id = 2;
  a1.face_appearance_id = 1;
  auto b = part(k_square, k_square_faces, false, {{5, 5}}, "b");
  b.face_appearance_id = 5;

  auto& cache = precise_source_cache();
  // Loads are compared with this starting value, because the cache may have been used before.
  const auto loads = cache.loads;
  PreciseFaceCounts counts;
  const auto first = piece(a1, counts);
  const auto second = piece(a2, counts);
  const auto third = piece(a1, counts);
  // Three pieces from one source cost a single load.
  EXPECT_EQ(cache.loads, loads + 1);
  EXPECT_EQ(first.v, third.v);
  EXPECT_EQ(first.dv, third.dv);
  EXPECT_EQ(first.n, third.n);
  EXPECT_EQ(first.f, third.f);
  // The part says flat, but the source is read smooth: 4 vertices per group, and the shared
  // edge's vertices are the same bits in both parts.
  EXPECT_EQ(first.vertex_count(), 4u);
  EXPECT_EQ(second.vertex_count(), 4u);
  for (std::size_t c = 0; c < 3; ++c) {
    // A piece numbers its own vertices: the point (1, 0, 0) is vertex 1 on the left and vertex 0
    // on the right.
    EXPECT_EQ(first.dv[3 * 1 + c], second.dv[3 * 0 + c]);  // (1, 0, 0)
    EXPECT_EQ(first.n[3 * 1 + c], second.n[3 * 0 + c]);
  }
  piece(b, counts);
  piece(a2, counts);
  // The cache holds one source at a time. Reading b displaces a, so going back to a2 loads it
  // again: 1 + 1 + 1 = 3.
  EXPECT_EQ(cache.loads, loads + 3);
  EXPECT_TRUE(same_path(cache.mesh_path, a2.path));

  auto unknown = a1;
  unknown.face_appearance_id = 9;
  try {
    piece(unknown, counts);
    // Reached only when nothing was thrown; without it a missing fault would pass unnoticed.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown source appearance group");
  }
}

}  // namespace
}  // namespace ov::meshwright
