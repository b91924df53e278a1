/*
 * Checks the conversion between the exchange mesh (KernelMesh) and the Solid in both directions.
 * Import tests start from a small or generated mesh, change some of its fields, and look at the
 * status, shape, relations and face references of the solid that from_kernel_mesh returns. Export
 * tests fill a solid's references, relations and properties by hand and look at the rows, merge
 * pairs and runs that to_kernel_mesh writes. The large cases repeat one conversion in task arenas
 * of different sizes and demand equal results, comparing floating-point arrays by their bits where
 * NaN or signed zeros matter.
 */
#include "mesh-kernel/solid_kernel_mesh.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A tetrahedron with outward faces, num_prop 3.
KernelMesh tetra_mesh() {
  KernelMesh m;
  m.vert_properties = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Each edge occurs once in either direction, which is what makes the mesh closed: face 0 runs 2
  // -> 1 and face 2 runs 1 -> 2. Tests that append vertices or rewrite single entries rely on this
  // order, for example entry 11 being the last corner of face 3.
  m.tri_verts = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  return m;
}

// The cube [0, s]^3 in two runs (bottom/top, then the sides), face ids 100 + triangle.
KernelMesh cube_mesh(double s) {
  KernelMesh m;
  for (const auto& c : {std::array{0, 0, 0},
                        {1, 0, 0},
                        {1, 1, 0},
                        {0, 1, 0},
                        {0, 0, 1},
                        {1, 0, 1},
                        {1, 1, 1},
                        {0, 1, 1}})
    for (const int k : c) m.vert_properties.push_back(k * s);
  m.tri_verts = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  // Run bounds count entries of tri_verts, not triangles: the first 4 triangles end at 3 * 4 = 12
  // and all 12 end at 36. The last bound closes the second run, so there is one more bound than
  // there are runs.
  m.run_index = {0, 12, 36};
  m.run_original_id = {10, 20};
  for (std::uint64_t f = 0; f < 12; ++f) m.face_id.push_back(100 + f);
  return m;
}

TEST(Import, StatusesInRuleOrder) {
  struct Case {
    const char* name;
    KernelMesh mesh;
    bool allow_soup;
    SolidStatus want;
  };
  std::vector<Case> cases;
  // Applies one change to a fresh tetrahedron, so the cases do not affect each other. Where a
  // change breaks two rules at once, the wanted status shows which rule is tested first.
  auto add = [&](const char* name, auto change, SolidStatus want, bool soup = false) {
    KernelMesh m = tetra_mesh();
    change(m);
    cases.push_back({name, std::move(m), soup, want});
  };
  add(
      "tetrahedron", [](KernelMesh&) {}, SolidStatus::NoError);
  add(
      "empty", [](KernelMesh& m) { m = KernelMesh{}; }, SolidStatus::NoError);
  add(
      "3 triangles", [](KernelMesh& m) { m.tri_verts.resize(9); }, SolidStatus::NotManifold);
  add(
      "3 triangles, soup", [](KernelMesh& m) { m.tri_verts.resize(9); }, SolidStatus::NotClosed,
      true);
  // Nine values are three vertices, yet the triangles still name vertex 3. The wanted status is
  // NotManifold rather than VertexOutOfBounds, so the count is judged before the indices.
  add(
      "3 vertices", [](KernelMesh& m) { m.vert_properties.resize(9); }, SolidStatus::NotManifold);
  add(
      "num_prop 0", [](KernelMesh& m) { m.num_prop = 0; }, SolidStatus::NotManifold);
  add(
      "num_prop 2", [](KernelMesh& m) { m.num_prop = 2; }, SolidStatus::MissingPositionProperties);
  add(
      "merge lengths", [](KernelMesh& m) { m.merge_from_vert = {1}; },
      SolidStatus::MergeVectorsDifferentLengths);
  // A transform takes 12 values per run, so 11 values for a single run are one short.
  add(
      "transform length",
      [](KernelMesh& m) {
        m.run_original_id = {1};
        m.run_transform.resize(11);
      },
      SolidStatus::TransformWrongLength);
  add(
      "run index length",
      [](KernelMesh& m) {
        m.run_original_id = {1, 2};
        m.run_index = {0};
      },
      SolidStatus::RunIndexWrongLength);
  add(
      "face id length",
      [](KernelMesh& m) {
        m.face_id = {1, 2, 3};
      },
      SolidStatus::FaceIdWrongLength);
  // With num_prop 4 the NaN is the fourth value of the last vertex, outside its position: the
  // extra channels have to be finite too.
  add(
      "NaN extra property",
      [](KernelMesh& m) {
        m.num_prop = 4;
        m.vert_properties = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, kNaN};
      },
      SolidStatus::NonFiniteVertex);
  // The 13th value belongs to no full row of three, but it is still checked.
  add(
      "infinite trailing value", [](KernelMesh& m) { m.vert_properties.push_back(kInf); },
      SolidStatus::NonFiniteVertex);
  add(
      "infinite transform",
      [](KernelMesh& m) {
        m.run_original_id = {1};
        m.run_transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, kInf, 0, 0};
      },
      SolidStatus::InvalidConstruction);
  // Four values are also too few for 12 halfedges, so this status shows that finiteness is tested
  // before the number of tangents. The next case, with 11 finite tangents, reaches the count.
  add(
      "infinite tangent",
      [](KernelMesh& m) {
        m.halfedge_tangent = {0, 0, kInf, 1};
      },
      SolidStatus::InvalidConstruction);
  add(
      "fewer tangents than halfedges",
      [](KernelMesh& m) { m.halfedge_tangent.assign(11 * 4, 0.0); }, SolidStatus::InvalidTangents);
  add(
      "one tangent per halfedge", [](KernelMesh& m) { m.halfedge_tangent.assign(12 * 4, 0.0); },
      SolidStatus::NoError);
  add(
      "merge index",
      [](KernelMesh& m) {
        m.merge_from_vert = {4};
        m.merge_to_vert = {0};
      },
      SolidStatus::MergeIndexOutOfBounds);
  // Cut down to 32 bits, 2^32 + 3 would become 3, a valid vertex. The range test therefore has to
  // see the full 64-bit value before any narrowing; the vertex index case further down does the
  // same for triangles.
  add(
      "64-bit merge index",
      [](KernelMesh& m) {
        m.merge_from_vert = {1};
        m.merge_to_vert = {(std::uint64_t{1} << 32) + 3};
      },
      SolidStatus::MergeIndexOutOfBounds);
  add(
      "vertex index", [](KernelMesh& m) { m.tri_verts[5] = 4; }, SolidStatus::VertexOutOfBounds);
  add(
      "64-bit vertex index", [](KernelMesh& m) { m.tri_verts[5] = (std::uint64_t{1} << 32) + 3; },
      SolidStatus::VertexOutOfBounds);
  // The last face becomes (0, 3, 4) with a vertex that exists, so the index test passes. Edge 2 ->
  // 3 of face 2 and edge 0 -> 2 of face 0 have then lost their partners, and the pairing of edges
  // fails.
  add(
      "boundary edge",
      [](KernelMesh& m) {
        m.vert_properties.insert(m.vert_properties.end(), {5, 5, 5});
        m.tri_verts[11] = 4;
      },
      SolidStatus::NotManifold);
  for (const Case& c : cases) {
    const Solid s = Solid::from_kernel_mesh(
        c.mesh, c.allow_soup ? SoupPolicy::Weld : SoupPolicy::Refuse, SwapPolicy::Swap);
    EXPECT_EQ(s.status, c.want) << c.name;
    if (c.want != SolidStatus::NoError) {
      EXPECT_TRUE(s.halfedge.empty()) << c.name;
    }
  }
}

TEST(Import, TetrahedronIsAFinishedSolid) {
  KernelMesh m = tetra_mesh();
  m.tolerance = 1e-6;
  const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
  EXPECT_TRUE(test::is_whole_solid(s));
  // Epsilon is the larger of the given tolerance and 1e-12 scaled by the size of the mesh. Here
  // that is 1e-6 against 1e-12; the round trip test below has a cube big enough for the other side
  // to win.
  EXPECT_EQ(s.epsilon, 1e-6);
  EXPECT_EQ(s.tolerance, 1e-6);
  EXPECT_EQ(s.original_id, -1);
  ASSERT_EQ(s.relations.size(), 1u);
  const auto& [id, rel] = *s.relations.begin();
  EXPECT_EQ(rel.original_id, id);  // no run table: the run's original id is its mesh id
  for (const TriRef& r : s.tri_ref) {
    EXPECT_EQ(r.mesh_id, id);
    EXPECT_EQ(r.face_id, -1);
  }
  EXPECT_EQ(s.face_normal.size(), 4u);
  EXPECT_EQ(s.vert_normal.size(), 4u);
  EXPECT_FALSE(s.collider.empty());
}

TEST(Import, OneRunFromAStartOnlyRunIndexAndTheSwapFreeCleanUp) {
  for (const SwapPolicy swaps : {SwapPolicy::Swap, SwapPolicy::Skip}) {
    KernelMesh m = tetra_mesh();
    // The index holds a start but no end and there are no original ids. The single run then has to
    // reach to the last triangle, so that the four references share one mesh id.
    m.run_index = {0};
    m.face_id = {7, 8, 9, 10};
    const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, swaps);
    ASSERT_EQ(s.status, SolidStatus::NoError);
    test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
    EXPECT_TRUE(test::is_whole_solid(s));
    ASSERT_EQ(s.relations.size(), 1u);
    // A multiset compares the ids without their order, because the import may sort the faces
    // spatially.
    std::multiset<std::int32_t> face_ids;
    for (const TriRef& r : s.tri_ref) {
      EXPECT_EQ(r.mesh_id, s.relations.begin()->first);
      face_ids.insert(r.face_id);
    }
    EXPECT_EQ(face_ids, (std::multiset<std::int32_t>{7, 8, 9, 10}));
  }
}

TEST(Import, MergePairsAreNotChained) {
  // Vertex 1 of the tetrahedron is written as 1 in two faces and as 4 (same position) in the
  // other; pairs (1 -> 4) then (4 -> 5) with 5 one more copy. 1 becomes 4, 4 becomes 5:
  // the edges no longer match. Without the second pair the tetrahedron closes.
  KernelMesh m = tetra_mesh();
  m.vert_properties.insert(m.vert_properties.end(), {1, 0, 0, 1, 0, 0});
  m.tri_verts = {0, 2, 1, 0, 1, 3, 4, 2, 3, 0, 3, 2};
  m.merge_from_vert = {1, 4};
  m.merge_to_vert = {4, 5};
  // Traced: faces 0 and 1 now use vertex 4 while face 2 uses vertex 5. Face 1 runs 4 -> 3 but face
  // 2 runs 3 -> 5, so that edge has no partner.
  EXPECT_EQ(Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap).status,
            SolidStatus::NotManifold);
  m.merge_from_vert = {1};
  m.merge_to_vert = {4};
  const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
  EXPECT_TRUE(test::is_whole_solid(s));
  EXPECT_EQ(s.vert_pos.size(), 4u);  // the unused copies are dropped
}

TEST(Import, OppositeDuplicateFacesAndCollapsedTrianglesVanish) {
  KernelMesh m = tetra_mesh();
  m.vert_properties.insert(m.vert_properties.end(), {5, 5, 5, 6, 5, 5, 5, 6, 5});
  // The first two triangles have the same corners in opposite directions, so they pair up with
  // each other into a sheet without volume. The third repeats vertex 0 and has no area. Of 7
  // triangles 4 remain, and vertices 4 to 6 go because nothing uses them any longer.
  m.tri_verts.insert(m.tri_verts.end(), {4, 5, 6, 4, 6, 5, 0, 0, 1});
  const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  EXPECT_EQ(s.num_faces(), 4u);
  EXPECT_EQ(s.vert_pos.size(), 4u);
  test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
  EXPECT_TRUE(test::is_whole_solid(s));
}

TEST(Import, SoupInputIsWelded) {
  KernelMesh m;
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int corners[] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  for (std::uint64_t i = 0; i < 12; ++i) {
    // Each corner gets its own copy of the position, and the triangles simply count 0 to 11. No
    // two triangles share an index, so edges can be matched only after equal positions have been
    // welded.
    m.vert_properties.insert(m.vert_properties.end(), p.begin() + 3 * corners[i],
                             p.begin() + 3 * corners[i] + 3);
    m.tri_verts.push_back(i);
  }
  EXPECT_EQ(Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap).status,
            SolidStatus::NotManifold);
  const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Weld, SwapPolicy::Skip);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  EXPECT_TRUE(s.soup);
  EXPECT_EQ(s.num_faces(), 4u);
  EXPECT_EQ(s.epsilon, 1e-12);
  EXPECT_NEAR(s.volume_or_area(Measure::Volume), 1.0 / 6.0, 1e-15);
  // Three real triangles are kept and a collapsed one is added. The count is four again, so it is
  // the missing face, not a low triangle count, that has to be noticed here.
  m.tri_verts.resize(9);
  m.tri_verts.insert(m.tri_verts.end(), {0, 0, 0});
  EXPECT_EQ(Solid::from_kernel_mesh(m, SoupPolicy::Weld, SwapPolicy::Swap).status,
            SolidStatus::NotClosed);
}

TEST(Import, RunFlagsGiveFixedNormalsOnlyWithThreeExtraProperties) {
  // num_prop includes the three position values: 5 leaves two extra channels, 6 leaves three, the
  // fewest that can hold a normal. The flag value 3 asks for back side and fixed normals in both
  // rounds, and only the second request depends on the channels.
  for (const std::uint64_t num_prop : {5u, 6u}) {
    KernelMesh m = tetra_mesh();
    m.num_prop = num_prop;
    m.vert_properties.clear();
    for (int v = 0; v < 4; ++v) {
      const std::vector<double> base = {double(v == 1), double(v == 2), double(v == 3)};
      m.vert_properties.insert(m.vert_properties.end(), base.begin(), base.end());
      m.vert_properties.insert(m.vert_properties.end(), num_prop - 3, 0.5);
    }
    m.run_original_id = {3};
    m.run_flags = {3};
    const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
    ASSERT_EQ(s.status, SolidStatus::NoError);
    ASSERT_EQ(s.relations.size(), 1u);
    EXPECT_TRUE(s.relations.begin()->second.back_side);
    EXPECT_EQ(s.relations.begin()->second.fixed_normals, num_prop == 6);
    EXPECT_EQ(s.relations.begin()->second.original_id, 3);
  }
}

TEST(Import, EqualPropertyRowsOfOneVertexMerge) {
  // Vertex 4 is vertex 1 again with its own property row, merged onto 1 and used by one face.
  for (const double extra : {0.25, 0.75}) {
    KernelMesh m = tetra_mesh();
    m.num_prop = 4;
    m.vert_properties = {0, 0, 0, 0.0, 1, 0, 0, 0.25, 0, 1, 0, 0.5, 0, 0, 1, 0.5, 1, 0, 0, extra};
    m.tri_verts = {0, 2, 1, 0, 4, 3, 1, 2, 3, 0, 3, 2};
    m.merge_from_vert = {4};
    m.merge_to_vert = {1};
    const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
    ASSERT_EQ(s.status, SolidStatus::NoError);
    test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
    EXPECT_TRUE(test::is_whole_solid(s));
    EXPECT_EQ(s.vert_pos.size(), 4u);
    // The solid stores the extra channels alone, here one value per row. With 0.25 the copy's row
    // equals that of vertex 1 and the two merge, leaving 4 rows; with 0.75 they differ and 5 rows
    // stay, although the position is merged in both rounds.
    EXPECT_EQ(s.properties.size(), extra == 0.25 ? 4u : 5u) << extra;
  }
}

TEST(RoundTrip, ImportExportImportKeepsVolumeFaceIdsAndRuns) {
  KernelMesh m = cube_mesh(1e7);
  m.tolerance = 1e-6;
  const Solid a = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(a.status, SolidStatus::NoError);
  EXPECT_EQ(a.epsilon, 1e-12 * 1e7);  // larger than the tolerance given
  const KernelMesh out = a.to_kernel_mesh(-1);
  EXPECT_EQ(out.run_original_id, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(out.run_index, (std::vector<std::uint64_t>{0, 12, 36}));
  EXPECT_EQ(out.run_transform.size(), 24u);
  const Solid b = Solid::from_kernel_mesh(out, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(b.status, SolidStatus::NoError);
  // The volume is (1e7)^3 = 1e21, so the allowed error of 1e6 is a relative 1e-15, as tight as for
  // the unit-sized solids.
  test::expect_closed(b, 1, 1e21, 1e6);
  EXPECT_TRUE(test::is_whole_solid(b));
  EXPECT_EQ(b.volume_or_area(Measure::Volume), a.volume_or_area(Measure::Volume));
  const KernelMesh again = b.to_kernel_mesh(-1);
  EXPECT_EQ(again.run_original_id, out.run_original_id);
  EXPECT_EQ(again.run_index, out.run_index);
  // Face ids stay with their runs (order inside a run may change with the spatial sort).
  auto ids = [](const KernelMesh& k) {
    std::multiset<std::pair<std::uint32_t, std::uint64_t>> s;
    for (std::size_t f = 0; f < k.face_id.size(); ++f) {
      // Finds the run of triangle f as the last one that starts at or before entry 3 * f. For f =
      // 4 and bounds {0, 12, 36}, the first bound above 12 is at position 2, less one gives run 1.
      // Of several runs with the same start, this picks the last.
      const auto run =
          std::upper_bound(k.run_index.begin(), k.run_index.end(), 3 * f) - k.run_index.begin() - 1;
      s.insert({k.run_original_id[static_cast<std::size_t>(run)], k.face_id[f]});
    }
    return s;
  };
  EXPECT_EQ(ids(again), ids(out));
  std::multiset<std::pair<std::uint32_t, std::uint64_t>> want;
  for (std::uint64_t f = 0; f < 12; ++f) want.insert({f < 4 ? 10u : 20u, 100 + f});
  EXPECT_EQ(ids(out), want);
}

TEST(Import, SameResultForAnyThreadCount) {
  // Above the vertex-normal pass's parallel threshold.
  const Solid grid = test::grid_cube(50);
  const KernelMesh m = test::exchange_mesh_of(grid);
  ASSERT_GT(grid.vert_pos.size(), 10000u);
  auto run = [&](int threads) {
    // The arena limits how many threads work on what is executed inside it, so the same call runs
    // once serially and once in parallel within one process. The arrays are then compared exactly,
    // since rounding that depended on how the work was divided would show in the last bits.
    tbb::task_arena arena(threads);
    return arena.execute(
        [&] { return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap); });
  };
  const Solid one = run(1);
  const Solid many = run(8);
  ASSERT_EQ(one.status, SolidStatus::NoError);
  EXPECT_EQ(one.vert_pos, many.vert_pos);
  EXPECT_EQ(one.halfedge, many.halfedge);
  EXPECT_EQ(one.vert_normal, many.vert_normal);
  EXPECT_EQ(one.face_normal, many.face_normal);
  test::expect_closed(one, 1, 50.0 * 50.0 * 50.0, 1e-6);
  EXPECT_TRUE(test::is_whole_solid(one));
}

// Bit patterns, so that NaN positions of unused vertices compare too.
template <class T>
std::vector<std::uint64_t> bits_of(const std::vector<T>& v) {
  // Works for element types whose size is a multiple of 8 and that may be copied as raw bytes; the
  // division would drop a remainder from the comparison. Comparing bits also tells -0.0 from 0.0,
  // which == on doubles does not.
  std::vector<std::uint64_t> out(v.size() * sizeof(T) / 8);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size() * 8);
  return out;
}

// Two imports of one mesh agree field by field; mesh ids (and, for a mesh without original
// ids, the original ids the import takes from them) are counted from each import's own first
// id, the one thing that differs from import to import.
void expect_same_import(const Solid& a, const Solid& b, bool originals_from_ids = true) {
  ASSERT_EQ(a.status, b.status);
  EXPECT_EQ(bits_of(a.vert_pos), bits_of(b.vert_pos));
  EXPECT_EQ(a.halfedge, b.halfedge);
  EXPECT_EQ(bits_of(a.properties), bits_of(b.properties));
  EXPECT_EQ(bits_of(a.vert_normal), bits_of(b.vert_normal));
  EXPECT_EQ(bits_of(a.face_normal), bits_of(b.face_normal));
  EXPECT_EQ(a.halfedge_tangent, b.halfedge_tangent);
  // A solid without relations, such as a refused import, has no first id and uses 0.
  const auto first_id = [](const Solid& s) {
    return s.relations.empty() ? 0 : s.relations.begin()->first;
  };
  const std::int32_t da = first_id(a), db = first_id(b);
  // Original ids are shifted only if the import took them from its mesh ids. With first ids 40 and
  // 50, ids 42 and 52 both become 2. Ids that came with the mesh are the same in both imports and
  // have to match as they are.
  const std::int32_t oa = originals_from_ids ? da : 0, ob = originals_from_ids ? db : 0;
  // Has to stop the comparison on a mismatch, because the loop below indexes both arrays with the
  // size of the first. An ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(a.tri_ref.size(), b.tri_ref.size());
  for (std::size_t f = 0; f < a.tri_ref.size(); ++f) {
    TriRef ra = a.tri_ref[f], rb = b.tri_ref[f];
    ra.mesh_id -= da;
    rb.mesh_id -= db;
    ra.original_id -= oa;
    rb.original_id -= ob;
    ASSERT_EQ(ra, rb) << f;
  }
  ASSERT_EQ(a.relations.size(), b.relations.size());
  for (auto ia = a.relations.begin(), ib = b.relations.begin(); ia != a.relations.end();
       ++ia, ++ib) {
    EXPECT_EQ(ia->first - da, ib->first - db);
    Relation ra = ia->second, rb = ib->second;
    ra.original_id -= oa;
    rb.original_id -= ob;
    EXPECT_EQ(ra, rb);
  }
  EXPECT_EQ(a.original_id, b.original_id);
  EXPECT_EQ(a.bbox, b.bbox);
  EXPECT_EQ(a.epsilon, b.epsilon);
  EXPECT_EQ(a.tolerance, b.tolerance);
  EXPECT_EQ(a.num_prop, b.num_prop);
  EXPECT_EQ(a.soup, b.soup);
  // Equal parent and child arrays mean that the two trees have the same structure, not merely that
  // they hold the same faces.
  EXPECT_EQ(a.collider.node_parents(), b.collider.node_parents());
  EXPECT_EQ(a.collider.internal_children(), b.collider.internal_children());
}

// A torus of planar quads as an exchange mesh, `shaken` corners moved by up to that much.
KernelMesh torus_exchange_mesh(std::uint32_t around, std::uint32_t across, double shaken) {
  const Solid t = test::torus_solid(around, across);
  KernelMesh m;
  // The fixed start value gives the same sequence on each call, so a failing mesh can be built
  // again.
  std::uint64_t state = 12345;
  const auto jitter = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Shifting by 11 leaves 53 bits, and dividing by 2^53 maps them to [0, 1). Less 0.5 and times
    // `shaken`, a coordinate moves by at most half of `shaken`; a value of 0 leaves the torus as
    // it is.
    return shaken * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
  };
  // The three jitter calls stand in a braced list, which is evaluated from left to right. As
  // function arguments their order would be open, and x, y and z could draw different numbers on
  // another compiler.
  for (const Vec3& p : t.vert_pos)
    m.vert_properties.insert(m.vert_properties.end(),
                             {p.x + jitter(), p.y + jitter(), p.z + jitter()});
  for (const Halfedge& h : t.halfedge)
    m.tri_verts.push_back(static_cast<std::uint64_t>(h.start_vert));
  return m;
}

TEST(Import, LargeImportsAreTheSerialImportOnAnyThreadCount) {
  // 240 * 120 quads of two triangles are 57600 triangles, enough for the lower limit of 50000
  // asserted in the loop at the end. The open soup, one triangle short, still passes it.
  constexpr std::uint32_t kAround = 240, kAcross = 120;
  // Numbers the vertices ring by ring, 120 to a ring, and wraps in both directions: vertex(1, 0)
  // is 120, and vertex(240, 3) is 3 again. Callers can therefore write i + 5 or j + 5 without
  // looking at the borders.
  const auto vertex = [](std::uint32_t i, std::uint32_t j) {
    return (i % kAround) * kAcross + (j % kAcross);
  };
  std::vector<std::pair<const char*, KernelMesh>> meshes;
  // Indexed and closed: the manifold path with its clean-up, short-edge and swap passes.
  meshes.emplace_back("plain", torus_exchange_mesh(kAround, kAcross, 1e-7));
  {
    // Swappable slivers (a corner moved onto the opposite diagonal), short edges (a corner
    // moved onto its neighbour, within the merge precision) and collapsed triangles.
    KernelMesh m = torus_exchange_mesh(kAround, kAcross, 0.0);
    double* p = m.vert_properties.data();
    // The strides keep the disturbed places apart, so that one does not overwrite another. For i =
    // 3 the sliver uses rings 3 and 4 and the short edge ring 8; the next round begins at ring 14.
    for (std::uint32_t i = 3; i < kAround; i += 11) {
      for (std::uint32_t j = 2; j < kAcross; j += 9) {
        const std::uint64_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1);
        // Puts b halfway between a and c. The three corners are then on one line up to rounding,
        // and a triangle made of them has next to no area.
        for (int k = 0; k < 3; ++k) p[3 * b + k] = 0.5 * (p[3 * a + k] + p[3 * c + k]);
        const std::uint64_t d = vertex(i + 5, j + 4), e = vertex(i + 5, j + 5);
        // The offsets are 1e-14, 2e-14 and 3e-14 on the three axes, so d and e stay distinct
        // points while their distance is far below 1e-12.
        for (int k = 0; k < 3; ++k) p[3 * e + k] = p[3 * d + k] + 1e-14 * (k + 1);
      }
    }
    meshes.emplace_back("slivers", std::move(m));
  }
  {
    // Two tori sharing one vertex index: a pinch, split by the clean-up. The second is the
    // mirror image x -> 8 - x of a coarser torus (triangles turned to keep it outward), so both
    // have their vertex 0 at (4, 0, 0) and touch only there.
    KernelMesh m = torus_exchange_mesh(kAround, kAcross, 0.0);
    const KernelMesh other = torus_exchange_mesh(kAround / 2, kAcross / 2, 0.0);
    const std::uint64_t base = m.vert_properties.size() / 3;
    for (std::size_t v = 0; 3 * v < other.vert_properties.size(); ++v)
      m.vert_properties.insert(m.vert_properties.end(), {8.0 - other.vert_properties[3 * v],
                                                         other.vert_properties[3 * v + 1],
                                                         other.vert_properties[3 * v + 2]});
    // Sends vertex 0 of the second torus to vertex 0 of the first and shifts the others behind the
    // first torus. Its own copy of vertex 0, at index `base`, stays in the list without a triangle
    // using it.
    const auto joined = [&](std::uint64_t v) { return v == 0 ? 0 : base + v; };
    for (std::size_t t = 0; 3 * t < other.tri_verts.size(); ++t)
      m.tri_verts.insert(m.tri_verts.end(),
                         {joined(other.tri_verts[3 * t]), joined(other.tri_verts[3 * t + 2]),
                          joined(other.tri_verts[3 * t + 1])});
    meshes.emplace_back("pinched", std::move(m));
  }
  {
    // A soup with degenerate triangles and negative zeros: the weld path.
    KernelMesh m = test::soup_of(torus_exchange_mesh(kAround, kAcross, 1e-7));
    const std::uint64_t n = m.vert_properties.size() / 3;
    for (std::uint64_t t = 0; t < 200; ++t) {
      // The corners lie at x, x + 1 and x + 2 on the line y = 0, z = 9: three different points,
      // but no area. Nothing pairs with their edges, and still the import is expected to succeed,
      // so such triangles must not count as holes.
      const std::uint64_t v = n + 3 * t;
      const double x = 0.01 * static_cast<double>(t);
      m.vert_properties.insert(m.vert_properties.end(),
                               {x, 0.0, 9.0, x + 1, 0.0, 9.0, x + 2, -0.0, 9.0});
      m.tri_verts.insert(m.tri_verts.end(), {v, v + 1, v + 2});
    }
    // -0.0 equals 0.0 but has other bits. Turning the sign of some zeros gives corners that are
    // equal as numbers only, and these have to weld as well for the soup to close.
    for (std::size_t i = 0; i < m.vert_properties.size(); i += 997)
      if (m.vert_properties[i] == 0.0) m.vert_properties[i] = -0.0;
    meshes.emplace_back("soup", std::move(m));
  }
  {
    // Many short runs with original and face ids, as a composed mesh has.
    KernelMesh m = torus_exchange_mesh(kAround, kAcross, 1e-7);
    const std::uint64_t triangles = m.tri_verts.size() / 3;
    // A run starts at every 97th triangle, and no closing bound is added, so there are as many
    // bounds as ids. Original ids repeat after seven runs, so runs with the same original id still
    // need mesh ids of their own. Face ids cover five triangles each and therefore cross run
    // borders.
    for (std::uint64_t t = 0; t < triangles; t += 97) {
      m.run_index.push_back(3 * t);
      m.run_original_id.push_back(static_cast<std::uint32_t>(1000 + t % 7));
    }
    for (std::uint64_t t = 0; t < triangles; ++t) m.face_id.push_back(t / 5);
    meshes.emplace_back("runs", std::move(m));
  }
  // An open soup: refused alike.
  {
    KernelMesh m = test::soup_of(torus_exchange_mesh(kAround, kAcross, 0.0));
    // Three entries are one triangle; without it three edges of the surface have no partner.
    m.tri_verts.resize(m.tri_verts.size() - 3);
    meshes.emplace_back("open soup", std::move(m));
  }
  for (const auto& [name, mesh] : meshes) {
    ASSERT_GT(mesh.tri_verts.size() / 3, 50000u) << name;
    const auto run = [&](int threads) {
      return tbb::task_arena(threads).execute(
          [&] { return Solid::from_kernel_mesh(mesh, SoupPolicy::Weld, SwapPolicy::Swap); });
    };
    const Solid serial = run(1);
    for (const int threads : {4, 32}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads) + " threads");
      expect_same_import(serial, run(threads), mesh.run_original_id.empty());
    }
    // `name` is a const char*, and == on it would compare addresses; the string makes the tests
    // below compare the text.
    const std::string which = name;
    EXPECT_EQ(serial.status, which == "open soup" ? SolidStatus::NotClosed : SolidStatus::NoError)
        << name;
    // The meshes are all imported with the Weld policy, but only the unindexed one becomes a soup.
    // A mesh that closes by its indices keeps to the manifold path, and the refused one does not
    // carry the mark either.
    EXPECT_EQ(serial.soup, which == "soup") << name;
  }
}

TEST(Import, ALaterRunOverwritesAnEarlierOneWhereTheyMeet) {
  // Runs 0 [0, b) and 2 [a, n) meet on [a, b): there run 2's ids stand, as with run 0 cut at a.
  KernelMesh overlapping = torus_exchange_mesh(120, 80, 0.0);
  const std::uint64_t n = overlapping.tri_verts.size() / 3, a = n / 3, b = 2 * n / 3;
  for (std::uint64_t t = 0; t < n; ++t) overlapping.face_id.push_back(t % 11);
  overlapping.run_original_id = {7, 8, 9};
  KernelMesh cut = overlapping;
  // Run r covers the entries from bound r up to bound r + 1. With n = 19200, a is 6400 and b is
  // 12800: run 0 covers triangles 0 to 12800, run 1 would go from 12800 back to 6400 and is empty,
  // and run 2 covers 6400 to 19200. In `cut`, run 1 is empty too, so the later runs get the same
  // mesh ids.
  overlapping.run_index = {0, 3 * b, 3 * a, 3 * n};
  cut.run_index = {0, 3 * a, 3 * a, 3 * n};
  for (const int threads : {1, 32}) {
    const auto run = [&](const KernelMesh& m) {
      return tbb::task_arena(threads).execute(
          [&] { return Solid::from_kernel_mesh(m, SoupPolicy::Weld, SwapPolicy::Swap); });
    };
    SCOPED_TRACE(threads);
    const Solid s = run(overlapping);
    ASSERT_EQ(s.status, SolidStatus::NoError);
    // The mesh brings original ids 7, 8 and 9, so they are compared without a shift.
    expect_same_import(s, run(cut), false);
  }
}

TEST(Export, LargeExportsAreTheSerialExportOnAnyThreadCount) {
  // A torus whose faces come from many sources, half of them without a relation, the last
  // faces without a reference, with and without a normal per property row.
  for (const bool with_normals : {false, true}) {
    Solid s = test::torus_solid(160, 90);
    s.original_id = -1;
    const std::size_t faces = s.num_faces();
    ASSERT_GT(faces, 16384u);
    std::uint32_t state = 777;
    for (std::size_t f = 0; f < faces; ++f) {
      // The source changes only every 50 faces, so the faces arrive in stretches, and a source can
      // come back later. The export has to gather these stretches into one run.
      if (f % 50 == 0) state = state * 1664525u + 1013904223u;
      const auto source = static_cast<std::int32_t>((state >> 12) % 400);
      // The fields are mesh id, original id, face id and coplanar id. Every ninth face has no face
      // id, which makes the export use the coplanar id there.
      s.tri_ref[f] = {source, source / 3, f % 9 == 0 ? -1 : static_cast<std::int32_t>(f / 4),
                      static_cast<std::int32_t>(f)};
    }
    s.tri_ref.resize(faces - 37);
    // Only odd mesh ids get a relation. Its original id m / 3 agrees with the source / 3 in the
    // references, so a run has the same original id whichever of the two it is read from.
    for (std::int32_t m = 1; m < 400; m += 2) {
      Relation r;
      r.original_id = m / 3;
      r.back_side = m % 4 == 1;
      r.transform[0] = 1.0 + 0.01 * m;
      s.relations[m] = r;
    }
    if (with_normals) {
      s.num_prop = 3;
      for (std::size_t v = 0; v < s.vert_pos.size(); ++v)
        s.properties.insert(s.properties.end(), {0.0, 0.6, 0.8});
      // Every 13th corner has no property row of its own (-1), so the rows are made from a mixture
      // of corners with and without one.
      for (std::size_t h = 0; h < s.halfedge.size(); ++h)
        s.halfedge[h].prop_vert = h % 13 == 0 ? -1 : s.halfedge[h].start_vert;
    }
    const auto run = [&](int threads) {
      return tbb::task_arena(threads).execute([&] { return s.to_kernel_mesh(0); });
    };
    const KernelMesh serial = run(1);
    EXPECT_GT(serial.run_index.size(), 300u);
    for (const int threads : {4, 32}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, normals " + std::to_string(with_normals));
      const KernelMesh m = run(threads);
      EXPECT_EQ(m.num_prop, serial.num_prop);
      EXPECT_EQ(m.tri_verts, serial.tri_verts);
      EXPECT_EQ(m.face_id, serial.face_id);
      EXPECT_EQ(bits_of(m.vert_properties), bits_of(serial.vert_properties));
      EXPECT_EQ(m.merge_from_vert, serial.merge_from_vert);
      EXPECT_EQ(m.merge_to_vert, serial.merge_to_vert);
      EXPECT_EQ(m.run_index, serial.run_index);
      EXPECT_EQ(m.run_original_id, serial.run_original_id);
      EXPECT_EQ(m.run_flags, serial.run_flags);
      EXPECT_EQ(bits_of(m.run_transform), bits_of(serial.run_transform));
      EXPECT_EQ(m.halfedge_tangent, serial.halfedge_tangent);
      EXPECT_EQ(m.tolerance, serial.tolerance);
    }
  }
}

// A tetrahedron solid with one extra property channel triple (a normal) per vertex.
Solid tetra_with_normals(Relation relation) {
  Solid s = test::make_solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                             {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  s.num_prop = 3;
  // The normals are (1, 2, 2), (0, 0, 0), (0, 3, 0) and (0, 0, -4), with lengths 3, 0, 3 and 4. No
  // length is 1, so a missing normalisation shows, and the zero vector tests the division by the
  // length.
  s.properties = {1, 2, 2, 0, 0, 0, 0, 3, 0, 0, 0, -4};
  s.relations = {{1, relation}};
  return s;
}

TEST(Export, PropertyVerticesBecomeRowsAndMergePairs) {
  Solid s = tetra_with_normals({});
  s.properties.insert(s.properties.end(), {7, 7, 7});
  // The corner of vertex 0 in face 1 uses row 4 instead of row 0.
  ASSERT_EQ(s.halfedge[3].start_vert, 0);
  // Halfedges come three to a face, so number 3 is the first corner of face 1. Vertex 0 now has
  // two property rows, which the mesh can express only as two vertices at one position joined by a
  // merge pair.
  s.halfedge[3].prop_vert = 4;
  const KernelMesh out = s.to_kernel_mesh(-1);
  // The mesh counts the three position values in num_prop and the solid does not: 3 extra channels
  // become 6.
  EXPECT_EQ(out.num_prop, 6u);
  ASSERT_EQ(out.vert_properties.size(), 5u * 6u);
  ASSERT_EQ(out.merge_from_vert.size(), 1u);
  const std::uint64_t second = out.merge_from_vert[0], first = out.merge_to_vert[0];
  EXPECT_EQ(out.tri_verts[3], second);
  EXPECT_EQ(out.tri_verts[0], first);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out.vert_properties[second * 6 + k], 0.0);  // vertex 0's position twice
    EXPECT_EQ(out.vert_properties[first * 6 + k], 0.0);
    EXPECT_EQ(out.vert_properties[second * 6 + 3 + k], 7.0);
  }
  // Without extra properties: one row per vertex, no merge pairs.
  Solid plain = test::make_solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                 {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  const KernelMesh p = plain.to_kernel_mesh(0);
  EXPECT_EQ(p.vert_properties.size(), 12u);
  EXPECT_TRUE(p.merge_from_vert.empty());
  EXPECT_EQ(p.tri_verts, (std::vector<std::uint64_t>{0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}));
}

// Expects rows of six values, the position and then the normal, so the mesh must have num_prop 6.
std::array<double, 3> normal_of_vertex(const KernelMesh& m, std::uint64_t row) {
  return {m.vert_properties[row * 6 + 3], m.vert_properties[row * 6 + 4],
          m.vert_properties[row * 6 + 5]};
}

TEST(Export, NormalsFollowTheInverseTransposeAndTheBackSide) {
  Relation mirror;
  mirror.transform = {-1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5};
  mirror.back_side = true;
  mirror.original_id = -1;
  const KernelMesh out = tetra_with_normals(mirror).to_kernel_mesh(0);
  EXPECT_EQ(out.run_original_id, (std::vector<std::uint32_t>{0}));  // -1 is written as 0
  EXPECT_EQ(out.run_flags, (std::vector<std::uint8_t>{1}));
  // Vertex rows follow first use: vertex 0 (face 0 corner 0) is row 0, vertex 2 row 1.
  // (1, 2, 2) -> mirrored (-1, 2, 2) -> negated (1, -2, -2) -> / 3.
  const auto n0 = normal_of_vertex(out, out.tri_verts[0]);
  EXPECT_DOUBLE_EQ(n0[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(n0[1], -2.0 / 3);
  EXPECT_DOUBLE_EQ(n0[2], -2.0 / 3);
  // Entry 2 is vertex 1 with the zero normal: it stays zero instead of turning into NaN. Entry 1
  // on the next line is vertex 2, where (0, 3, 0) is unchanged by the mirror, then negated and
  // divided by 3.
  EXPECT_EQ(normal_of_vertex(out, out.tri_verts[2]), (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(normal_of_vertex(out, out.tri_verts[1]), (std::array<double, 3>{0, -1, 0}));

  // A non-uniform scale: (0, 0, -4) under diag(2, 1, 1) stays on the z axis, normalised.
  Relation scale;
  scale.transform = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const KernelMesh sc = tetra_with_normals(scale).to_kernel_mesh(0);
  EXPECT_EQ(normal_of_vertex(sc, sc.tri_verts[5]), (std::array<double, 3>{0, 0, -1}));
  // Stretching x by 2 tilts a surface so that its normal loses half its x part. Multiplying the
  // normal by the matrix itself would give (2, 2, 2) instead, no longer perpendicular to the
  // surface.
  const auto n1 = normal_of_vertex(sc, sc.tri_verts[0]);  // (1, 2, 2) -> (0.5, 2, 2)
  const double len = std::sqrt(0.25 + 8);
  EXPECT_DOUBLE_EQ(n1[0], 0.5 / len);
  EXPECT_DOUBLE_EQ(n1[1], 2 / len);

  // Fixed normals and channel -1: only normalised. num_prop 2 with channel 0: untouched.
  Relation fixed = mirror;
  fixed.fixed_normals = true;
  const KernelMesh fx = tetra_with_normals(fixed).to_kernel_mesh(-1);
  const auto n2 = normal_of_vertex(fx, fx.tri_verts[0]);
  EXPECT_DOUBLE_EQ(n2[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(n2[1], 2.0 / 3);
  Solid two = tetra_with_normals(mirror);
  // Two extra channels are too few for a normal at channel 0, so neither mirror nor negation may
  // touch them. Rows now have five values, and the extras of the first row are at 3 and 4.
  two.num_prop = 2;
  two.properties = {1, 2, 0, 0, 0, 3, 9, 9};
  const KernelMesh tw = two.to_kernel_mesh(0);
  EXPECT_EQ(tw.vert_properties[3], 1.0);
  EXPECT_EQ(tw.vert_properties[4], 2.0);
}

// Mesh id -1 is an id like any other: faces that come first with it start the first run, and
// the normals of their property rows follow that run's relation, on one thread and on many.
TEST(Export, FirstFacesOfMeshIdMinusOneStartTheFirstRun) {
  Relation mirror;
  mirror.transform = {-1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 5};
  Solid small = tetra_with_normals({});
  small.original_id = -1;
  small.relations = {{-1, mirror}};
  small.tri_ref = {{-1, 0, 0, 0}, {-1, 0, 1, 1}, {-1, 0, 2, 2}, {-1, 0, 3, 3}};
  const KernelMesh out = small.to_kernel_mesh(0);
  // One run from 0 to 12. If -1 also served as the mark for no run yet, the first face would look
  // like the continuation of a run and no start would be written.
  EXPECT_EQ(out.run_index, (std::vector<std::uint64_t>{0, 12}));
  // (1, 2, 2) mirrored in x, / 3.
  const auto n0 = normal_of_vertex(out, out.tri_verts[0]);
  EXPECT_DOUBLE_EQ(n0[0], -1.0 / 3);
  EXPECT_DOUBLE_EQ(n0[1], 2.0 / 3);

  Solid s = test::torus_solid(160, 90);
  s.original_id = -1;
  const std::size_t faces = s.num_faces();
  ASSERT_GT(faces, 16384u);
  for (std::size_t f = 0; f < faces; ++f) {
    const std::int32_t mesh = f % 3 == 0 ? -1 : static_cast<std::int32_t>(f % 7);
    s.tri_ref[f] = {mesh, 0, static_cast<std::int32_t>(f), static_cast<std::int32_t>(f)};
  }
  s.relations = {{-1, mirror}, {3, Relation{}}};
  s.num_prop = 3;
  for (std::size_t v = 0; v < s.vert_pos.size(); ++v)
    s.properties.insert(s.properties.end(), {0.0, 0.6, 0.8});
  for (std::size_t h = 0; h < s.halfedge.size(); ++h)
    s.halfedge[h].prop_vert = s.halfedge[h].start_vert;
  const auto run = [&](int threads) {
    return tbb::task_arena(threads).execute([&] { return s.to_kernel_mesh(0); });
  };
  const KernelMesh serial = run(1);
  // A third of the faces have id -1 and the others f % 7, so the ids are -1 and 0 to 6: eight runs
  // and the closing bound. With equal original ids, -1 sorts first, and row 0 belongs to the
  // mirrored run.
  ASSERT_EQ(serial.run_index.size(), 8u + 1u);
  EXPECT_EQ(serial.run_index.front(), 0u);
  EXPECT_EQ(normal_of_vertex(serial, serial.tri_verts[0]), (std::array<double, 3>{0, 0.6, 0.8}));
  for (const int threads : {4, 32}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const KernelMesh m = run(threads);
    EXPECT_EQ(m.tri_verts, serial.tri_verts);
    EXPECT_EQ(bits_of(m.vert_properties), bits_of(serial.vert_properties));
    EXPECT_EQ(m.merge_from_vert, serial.merge_from_vert);
    EXPECT_EQ(m.run_index, serial.run_index);
    EXPECT_EQ(m.run_flags, serial.run_flags);
    EXPECT_EQ(bits_of(m.run_transform), bits_of(serial.run_transform));
  }
}

TEST(Export, RunsGroupByOriginalAndMeshIdAndUnusedRelationsTrail) {
  Solid s = test::make_solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                             {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  s.tri_ref = {{5, 2, 10, 0}, {4, 1, 11, -1}, {5, 2, -1, 2}, {4, 1, 13, 3}};
  Relation r4, r5, r9;
  r4.original_id = 1;
  r5.original_id = 2;
  r5.transform[9] = 7;
  r9.original_id = 3;
  s.relations = {{4, r4}, {5, r5}, {9, r9}};
  const KernelMesh out = s.to_kernel_mesh(-1);
  EXPECT_EQ(out.run_original_id, (std::vector<std::uint32_t>{1, 2, 3}));
  // Original id 1 (mesh 4) comes first with faces 1 and 3, entries 0 to 6, then original id 2
  // (mesh 5) with faces 0 and 2, up to 12. No face refers to mesh 9, so its run is empty, from 12
  // to 12.
  EXPECT_EQ(out.run_index, (std::vector<std::uint64_t>{0, 6, 12, 12}));
  ASSERT_EQ(out.run_transform.size(), 36u);
  // Transforms lie one after another, 12 values each, so the second run starts at 12. The 7 was
  // set in the relation of mesh 5, which shows that the transforms follow the sorted runs.
  EXPECT_EQ(out.run_transform[12 + 9], 7.0);
  // Faces 1, 3 then 0, 2; a negative face id falls back to the coplanar id.
  EXPECT_EQ(out.face_id, (std::vector<std::uint64_t>{11, 13, 10, 2}));
  // An original mesh keeps its order and writes no transforms; a failed solid is empty.
  s.original_id = 4;
  const KernelMesh orig = s.to_kernel_mesh(-1);
  EXPECT_TRUE(orig.run_transform.empty());
  EXPECT_EQ(orig.face_id, (std::vector<std::uint64_t>{10, 11, 2, 13}));
  const KernelMesh failed = Solid::invalid(SolidStatus::NotManifold).to_kernel_mesh(0);
  EXPECT_EQ(failed.run_index, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(failed.vert_properties.empty());
  EXPECT_TRUE(failed.tri_verts.empty());
}

}  // namespace
}  // namespace ov::kernel

namespace ov::kernel {
namespace {

// A triangular prism with moved corners whose triangle (2, 0, 3) has exactly collinear
// corners along z: its normal is zero, so a projection flattens it to a point. The sliver swap
// must keep the shape.
TEST(Import, SliverSwapKeepsTheShape) {
  const double q = 3.8750001269999998, m4 = -4.0000001279999999;
  KernelMesh m;
  m.vert_properties = {q, q, q, 0.5, -0.5, q, q, q, -0.5, q, q, m4, 0.5, -0.5, 0.5, -0.5, 0.5, 0.5};
  m.tri_verts = {0, 2, 1, 3, 4, 5, 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5};
  // Skipping the swaps gives the reference shape. Both policies have to match its volume to 1e-9,
  // and the last check ties the reference itself to a known volume, so an error common to both
  // would not go unnoticed.
  const Solid kept = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Skip);
  for (const SwapPolicy swaps : {SwapPolicy::Swap, SwapPolicy::Skip}) {
    const Solid s = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, swaps);
    ASSERT_EQ(s.status, SolidStatus::NoError);
    EXPECT_NEAR(test::signed_volume(s), test::signed_volume(kept), 1e-9);
  }
  EXPECT_NEAR(test::signed_volume(kept), 8.88, 0.01);
}

// A tolerance that is not a number, or infinite, is refused instead of leaving the merge
// precision unset.
TEST(Import, NonFiniteToleranceIsRefused) {
  // The three values fail in different ways: NaN makes comparisons false, and minus infinity would
  // simply lose against the precision derived from the size. A check for one of them does not
  // cover the others.
  for (const double t : {INFINITY, -INFINITY, NAN}) {
    KernelMesh m = test::box_mesh({0, 0, 0}, {1, 1, 1});
    m.tolerance = t;
    EXPECT_EQ(Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap).status,
              SolidStatus::InvalidConstruction);
  }
}

}  // namespace
}  // namespace ov::kernel

namespace ov::kernel {
namespace {

// The faces of a large solid whose references name several (original, mesh) pairs, negative
// ids among them, come out grouped by the pair in its order, each group keeping its faces in
// their order: on one thread and on many, from the same input in or out of order.
TEST(Export, LargeResultsGroupTheirFacesByOriginalAndMeshIdStably) {
  Solid s = test::grid_cube(40);
  s.original_id = -1;
  const std::size_t faces = s.halfedge.size() / 3;
  ASSERT_GT(faces, 16384u);
  // Pairs are written as original id, then mesh id. Two of them share original id 7 and differ
  // only in the mesh id, so sorting by the original id alone would mix their faces. The sorted
  // order is (-2, 9), (0, 0), (3, 12), (7, -4), (7, 3).
  const std::array<std::pair<std::int32_t, std::int32_t>, 5> pairs{
      {{7, 3}, {-2, 9}, {7, -4}, {0, 0}, {3, 12}}};
  std::uint32_t state = 12345;
  for (std::size_t f = 0; f < faces; ++f) {
    state = state * 1664525u + 1013904223u;
    const auto& [original, mesh] = pairs[(state >> 16) % pairs.size()];
    // The face id is the face's own index, so the exported face ids read directly as the order in
    // which the faces came out.
    s.tri_ref[f] = {mesh, original, static_cast<std::int32_t>(f), static_cast<std::int32_t>(f)};
  }
  for (const auto& [original, mesh] : pairs) {
    Relation r;
    r.original_id = original;
    s.relations[mesh] = r;
  }
  std::vector<std::uint64_t> expected(faces);
  for (std::size_t f = 0; f < faces; ++f) expected[f] = f;
  // Computes the wanted order independently of the export. The sort has to be stable, since faces
  // with equal pairs must keep their ascending indices.
  std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
    return std::pair{s.tri_ref[a].original_id, s.tri_ref[a].mesh_id} <
           std::pair{s.tri_ref[b].original_id, s.tri_ref[b].mesh_id};
  });
  auto run = [&](const Solid& solid, int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] { return solid.to_kernel_mesh(-1); });
  };
  const KernelMesh one = run(s, 1);
  const KernelMesh many = run(s, 8);
  EXPECT_EQ(one.face_id, expected);
  EXPECT_EQ(many.face_id, expected);
  EXPECT_EQ(one.tri_verts, many.tri_verts);
  EXPECT_EQ(one.run_index, many.run_index);
  EXPECT_EQ(one.run_original_id, many.run_original_id);
  // Five runs, although only four original ids differ: the two with original id 7 are not joined.
  EXPECT_EQ(one.run_original_id.size(), pairs.size());

  // Already in order: the faces keep it.
  Solid sorted = s.clone();
  // Moves only the references, not the triangles. Their pairs now ascend from face to face, so the
  // export has nothing to rearrange, and the face ids that moved along have to read `expected`
  // once more.
  for (std::size_t u = 0; u < faces; ++u) sorted.tri_ref[u] = s.tri_ref[expected[u]];
  const KernelMesh in_order = run(sorted, 8);
  EXPECT_EQ(in_order.face_id, expected);
}

}  // namespace
}  // namespace ov::kernel
