/*
 * Tests to_backend_solid, which imports a SolidMesh as a kernel solid, patches a small hole when
 * the length budget allows it, or refuses with an exact message. The meshes come from one
 * tetrahedron, alone or repeated, and from loose triangles, while verdict reduces a call to "ok"
 * or its error text. Large operands are run in TBB arenas of several sizes, and the answer must
 * not depend on the size. With OV_STL_DIAGNOSTIC_DIR set, a refused operand is also dumped to a
 * file, and the last tests check that file and that a failed dump leaves the refusal unchanged.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "ov-solid/backend.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

namespace fs = std::filesystem;
using fixtures::tetrahedron;

// The tetrahedron without its last triangle: one three-edge hole (1, 2, 3) of diameter √2.
SolidMesh open_tetrahedron() {
  SolidMesh m = tetrahedron();
  m.triangles.pop_back();
  return m;
}

// After the edge (1, 2) come its number of uses and the sum of their directions, +1 from the lower
// to the higher index and -1 the other way. Here one triangle runs from 2 to 1, giving (1, -1).
// Two uses the same way give (2, -2), as in the same-way case below, while opposite uses cancel
// out.
constexpr const char* kOpenTetrahedronRefusal =
    "open reference Boolean operand: 3 triangles, 3 boundary edges, first Some(((1, 2), (1, "
    "-1))), components [(3, 3, 1.4142135623730951)]";

std::string verdict(const SolidMesh& mesh, double t,
                    std::optional<std::vector<std::uint32_t>> ids = std::nullopt) {
  std::optional<std::span<const std::uint32_t>> view;
  // The span points into the by-value parameter ids, which lives until verdict returns and so
  // outlasts the import call.
  if (ids) view = *ids;
  const auto r = to_backend_solid(mesh, t, view);
  return r ? "ok" : r.error().message;
}

// Separate triangles far apart: three open edges each, nothing to stitch or patch.
SolidMesh loose_triangles(int count) {
  SolidMesh m;
  for (int k = 0; k < count; ++k) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    const double x = 10.0 * k;
    m.positions.insert(m.positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    m.triangles.push_back({base, base + 1, base + 2});
  }
  return m;
}

TEST(OperandImport, ClosedOperandCarriesItsIdsAsRuns) {
  const std::vector<std::uint32_t> ids = {7, 7, 9, 9};
  const auto solid = to_backend_solid(tetrahedron(), 0.0, ids);
  ASSERT_TRUE(solid) << solid.error().message;
  EXPECT_TRUE(solid->face_source);
  const auto km = solid->to_kernel_mesh(0);
  // Run offsets count triangle corners, not triangles: two triangles with id 7 fill 0 to 6 and two
  // with id 9 fill 6 to 12. The closing offset makes this list one longer than the list of ids.
  EXPECT_EQ(km.run_index, (std::vector<std::uint64_t>{0, 6, 12}));
  EXPECT_EQ(km.run_original_id, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_FALSE(to_backend_solid(tetrahedron(), 0.0, std::nullopt)->face_source);
}

TEST(OperandImport, RefusalsInCheckOrder) {
  SolidMesh nan_mesh = tetrahedron();
  nan_mesh.positions[3].z = std::nan("");
  SolidMesh out_of_range = tetrahedron();
  out_of_range.triangles[1][2] = 4;
  SolidMesh same_way = tetrahedron();
  same_way.triangles[3] = {1, 3, 2};  // edge (1, 2) used twice the same way counts as open
  // The first case is an empty mesh as well, yet it gets the message about ids, because their
  // number is compared with the face count before the mesh itself is checked.
  const struct {
    const char* name;
    SolidMesh mesh;
    std::optional<std::vector<std::uint32_t>> ids;
    std::string expected;
  } cases[] = {
      {"ids of the wrong length", SolidMesh{}, std::vector<std::uint32_t>{1},
       "reference source IDs differ from face count"},
      {"empty", SolidMesh{}, std::nullopt, "invalid reference Boolean operand"},
      {"non-finite", nan_mesh, std::nullopt, "invalid reference Boolean operand"},
      {"index", out_of_range, std::nullopt, "reference Boolean vertex index out of range"},
      {"open hole", open_tetrahedron(), std::nullopt, kOpenTetrahedronRefusal},
      {"same-way edge", same_way, std::nullopt,
       "open reference Boolean operand: 4 triangles, 3 boundary edges, first Some(((1, 2), (2, "
       "-2))), components [(3, 3, 1.4142135623730951)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.mesh, 0.0, c.ids), c.expected) << c.name;
}

// `count` tetrahedra side by side: a closed operand of 4 * count triangles.
SolidMesh many_tetrahedra(int count) {
  SolidMesh m;
  const SolidMesh t = tetrahedron();
  for (int k = 0; k < count; ++k) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    // Places 200 tetrahedra per row at a spacing of 3, so that none touch: number 201 lands at x =
    // 3, y = 3.
    const double x = 3.0 * (k % 200), y = 3.0 * (k / 200);
    for (const Point3& p : t.positions) m.positions.push_back({p.x + x, p.y + y, p.z});
    for (const Triangle& tri : t.triangles)
      m.triangles.push_back({tri[0] + base, tri[1] + base, tri[2] + base});
  }
  return m;
}

// Large operands pass or fail their checks as small ones do, wherever the fault lies, and a
// clean one imports with its ids' runs, on one thread and on many.
TEST(OperandImport, LargeOperandsAreCheckedAsSmallOnesOnAnyThreadCount) {
  const SolidMesh clean = many_tetrahedra(21000);  // 84,000 triangles, 7,000 runs
  const std::size_t nt = clean.triangles.size();
  const std::size_t nv = clean.positions.size();
  std::vector<std::uint32_t> ids(nt);
  // Twelve faces, or three tetrahedra, share an id. That makes 84,000 / 12 = 7,000 runs of 36
  // corners each, hence the offsets 36 * r below.
  for (std::size_t t = 0; t < nt; ++t) ids[t] = static_cast<std::uint32_t>(t / 12);
  for (const int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      // A fault at the start, middle or end must be found alike, even when the check splits the
      // array among threads.
      for (const std::size_t at : {std::size_t{0}, nv / 2, nv - 1}) {
        SolidMesh m = clean;
        m.positions[at].y = std::numeric_limits<double>::infinity();
        EXPECT_EQ(verdict(m, 0.0), "invalid reference Boolean operand") << at;
      }
      for (const std::size_t at : {std::size_t{0}, nt / 2, nt - 1}) {
        SolidMesh m = clean;
        m.triangles[at][1] = static_cast<std::uint32_t>(nv);
        EXPECT_EQ(verdict(m, 0.0, ids), "reference Boolean vertex index out of range") << at;
        m.positions[0].x = std::nan("");  // the positions are checked first
        EXPECT_EQ(verdict(m, 0.0, ids), "invalid reference Boolean operand") << at;
      }
      const auto solid = to_backend_solid(clean, 0.0, ids);
      ASSERT_TRUE(solid) << solid.error().message;
      EXPECT_TRUE(solid->face_source);
      EXPECT_EQ(solid->num_faces(), nt);
      const auto km = solid->to_kernel_mesh(0);
      ASSERT_EQ(km.run_original_id.size(), nt / 12);
      for (std::size_t r = 0; r < km.run_original_id.size(); ++r) {
        EXPECT_EQ(km.run_original_id[r], r);
        EXPECT_EQ(km.run_index[r], 36 * r);
      }
    });
  }
}

// The edge check beside the import answers as the check before it: the same solid for a
// closed operand, the same refusal or repair for an open one, on any thread count.
TEST(OperandImport, EdgeCheckBesideTheImportAnswersAsBefore) {
  const SolidMesh clean = many_tetrahedra(21000);  // 84,000 triangles
  const std::size_t nt = clean.triangles.size();
  std::vector<std::uint32_t> ids(nt);
  for (std::size_t t = 0; t < nt; ++t) ids[t] = static_cast<std::uint32_t>(t / 12);
  SolidMesh holed = clean;  // the last tetrahedron's last face gone: one three-edge hole
  holed.triangles.pop_back();
  // The ids must shrink along with the faces, or the operand would be refused for its id count
  // before the hole is examined.
  std::vector<std::uint32_t> holed_ids(ids.begin(), ids.end() - 1);
  SolidMesh flipped = clean;  // one face wound the wrong way: open, nothing to repair
  // Swapping two corners reverses the winding, so the three edges of this face now run the same
  // way as in its neighbours and count as open, although no face is absent.
  std::swap(flipped.triangles[nt / 2][0], flipped.triangles[nt / 2][1]);
  struct Case {
    const char* name;
    const SolidMesh* mesh;
    double t;
    std::optional<std::vector<std::uint32_t>> ids;
  };
  // The hole has diameter √2, about 1.414, so a budget of 1.5 covers it and a budget of 0 does
  // not.
  const std::vector<Case> cases = {{"clean", &clean, 0.0, std::nullopt},
                                   {"clean with ids", &clean, 0.0, ids},
                                   {"hole within the budget", &holed, 1.5, holed_ids},
                                   {"hole beyond the budget", &holed, 0.0, holed_ids},
                                   {"flipped face", &flipped, 0.0, std::nullopt}};
  const auto answer = [](const Case& c, EdgeCheck check) {
    std::optional<std::span<const std::uint32_t>> view;
    if (c.ids) view = *c.ids;
    const auto r = to_backend_solid(*c.mesh, c.t, view, check);
    if (!r) return "refused: " + r.error().message;
    const auto km = r->to_kernel_mesh(0);
    std::string out = fmt::format("{} faces, source {}, runs {}:", r->num_faces(), r->face_source,
                                  km.run_original_id.size());
    auto at = std::back_inserter(out);
    for (const auto i : km.tri_verts) fmt::format_to(at, " {}", i);
    // fmt prints a double with the shortest digits that read back to the same value, so equal text
    // means equal coordinates.
    for (const double p : km.vert_properties) fmt::format_to(at, " {}", p);
    for (const auto i : km.run_index) fmt::format_to(at, " r{}", i);
    // An import without ids takes a fresh id of its own each time.
    if (r->face_source)
      for (const auto i : km.run_original_id) fmt::format_to(at, " o{}", i);
    return out;
  };
  for (const Case& c : cases) {
    const std::string before = answer(c, EdgeCheck::BeforeImport);
    for (const int threads : {1, 4, 32}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      tbb::task_arena arena(threads);
      arena.execute([&] { EXPECT_EQ(answer(c, EdgeCheck::BesideImport), before); });
    }
  }
  // Two identical refusals would also pass the loop above, so the expected outcome is pinned by
  // its prefix. The indices refer to the order of cases: 0 is the clean mesh and 4 the flipped
  // one.
  EXPECT_EQ(answer(cases[0], EdgeCheck::BesideImport).rfind("84000 faces", 0), 0u);
  EXPECT_EQ(answer(cases[4], EdgeCheck::BesideImport).rfind("refused: open reference", 0), 0u);
}

TEST(OperandImport, ThreeEdgeHoleWithinTheBudgetIsPatched) {
  const auto solid = to_backend_solid(open_tetrahedron(), 1.5, std::vector<std::uint32_t>{7, 7, 9});
  ASSERT_TRUE(solid) << solid.error().message;
  EXPECT_EQ(solid->num_faces(), 4u);
  EXPECT_NEAR(solid->volume_or_area(ov::kernel::Measure::Volume), 1.0 / 6.0, 1e-15);
  // The patch takes the id of the first triangle holding its first two corners (0, 2, 1):
  // ids 7, 7, 9, 7 are three runs, grouped by id on export.
  const auto km = solid->to_kernel_mesh(0);
  // Export moves the patch with id 7 ahead of the face with id 9, but keeps it as a run of its
  // own. The runs hold 2, 1 and 1 triangles, hence the offsets 6, 9 and 12.
  EXPECT_EQ(km.run_original_id, (std::vector<std::uint32_t>{7, 7, 9}));
  EXPECT_EQ(km.run_index, (std::vector<std::uint64_t>{0, 6, 9, 12}));
}

TEST(OperandImport, StatisticsListIsEmptyAboveNinetySixOpenEdges) {
  const std::string at_limit = verdict(loose_triangles(32), 0.0);
  EXPECT_NE(at_limit.find("96 boundary edges"), std::string::npos);
  EXPECT_NE(at_limit.find("components [(3, 3, 1.4142135623730951), (3, 3,"), std::string::npos);
  // Three more edges than the 96 above empty the component list, while the edge count and the
  // first open edge are still reported.
  EXPECT_EQ(verdict(loose_triangles(33), 0.0),
            "open reference Boolean operand: 33 triangles, 99 boundary edges, first Some(((0, 1), "
            "(1, 1))), components []");
}

class RejectedDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/ov-solid-dump-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    ::setenv("OV_STL_DIAGNOSTIC_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("OV_STL_DIAGNOSTIC_DIR");
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

TEST_F(RejectedDump, RefusedOperandIsDumpedOnceWithOwnerOnlyAccess) {
  EXPECT_EQ(verdict(open_tetrahedron(), 0.0), kOpenTetrahedronRefusal);
  const fs::path file = dir_ / "rejected-3.mesh";
  ASSERT_TRUE(fs::exists(file));
  const std::string bytes = read(file);
  // The dump holds two 64-bit counts, then three doubles per position, then three 32-bit indices
  // per triangle: 16 + 4 * 24 + 3 * 12 = 148 bytes.
  ASSERT_EQ(bytes.size(), 16u + 24u * 4u + 36u);
  std::uint64_t counts[2];
  std::memcpy(counts, bytes.data(), 16);
  EXPECT_EQ(counts[0], 4u);
  EXPECT_EQ(counts[1], 3u);
  double z3;
  // Skips the counts, three whole positions and the x and y of the fourth, to byte 16 + 72 + 16 =
  // 104.
  std::memcpy(&z3, bytes.data() + 16 + 24 * 3 + 16, 8);
  EXPECT_EQ(z3, 1.0);
  std::uint32_t last[3];
  std::memcpy(last, bytes.data() + 16 + 96 + 24, 12);
  EXPECT_EQ(last[0], 0u);
  EXPECT_EQ(last[1], 3u);
  EXPECT_EQ(last[2], 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another refused operand of 3 triangles leaves the first dump as it was.
  SolidMesh other = open_tetrahedron();
  // The geometry changes but the triangle count does not, so this operand maps to the same file
  // name, rejected-3.mesh, and would show up as changed bytes if it replaced the first dump.
  other.positions[3].z = 2.0;
  EXPECT_NE(verdict(other, 0.0), "ok");
  EXPECT_EQ(read(file), bytes);
  const auto again = dump_rejected_geometry(other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(RejectedDump, MissingFolderWritesNothingAndChangesNothing) {
  ::setenv("OV_STL_DIAGNOSTIC_DIR", (dir_ / "absent").c_str(), 1);
  EXPECT_EQ(verdict(open_tetrahedron(), 0.0), kOpenTetrahedronRefusal);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  ::unsetenv("OV_STL_DIAGNOSTIC_DIR");
  // With the variable unset there is nowhere to write, which is a success holding an empty
  // optional. An error here would make value() throw.
  EXPECT_FALSE(dump_rejected_geometry(open_tetrahedron()).value().has_value());
}

TEST_F(RejectedDump, WriteFailingMidwayLeavesNoFile) {
  // The file size limit stops the write after 64 bytes (EFBIG instead of SIGXFSZ).
  const auto child = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    // A whole dump of this mesh takes 148 bytes, so a limit of 64 lets the write begin and then
    // fail partway.
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto r = dump_rejected_geometry(open_tetrahedron());
    // The exit code carries the result to the parent, and _Exit skips the exit handlers and static
    // destructors of the test program.
    std::_Exit(!r && r.error() == std::errc::file_too_large ? 0 : 1);
  };
  // The statement runs in a child process, so the ignored signal and the file size limit do not
  // reach later tests. The parent then looks in the shared folder for a partial file.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace ov::solid
