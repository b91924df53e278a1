// Assembly of kept faces: property rows at source corners and new points, vertex sharing and
// merges, runs by original id, the discrete-source error, the empty selection, whether an edge
// carries four faces, and the import for the closing passes finishing to the same solid.

#include "mesh-kernel/robust/assemble.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/point_pool.hpp"
#include "mesh-kernel/same_solid.hpp"
#include "mesh-kernel/solid_kernel_mesh.hpp"

namespace ov::kernel::robust {
namespace {

// A cube's soup as kept faces of operand P over a point pool.
struct CubeFaces {
  std::vector<Triangle9> soup = test::cube_soup();
  PointPool pool;
  std::vector<GraphFace> faces;
  CubeFaces() : CubeFaces(test::cube_soup()) {}
  explicit CubeFaces(std::vector<Triangle9> triangles) : soup(std::move(triangles)) {
    for (std::size_t i = 0; i < soup.size(); ++i) {
      const Triangle9& t = soup[i];
      faces.push_back({i,
                       {pool.intern_f64(t[0], t[1], t[2]), pool.intern_f64(t[3], t[4], t[5]),
                        pool.intern_f64(t[6], t[7], t[8])},
                       0});
    }
  }
  Solid assemble(const OperandSources* sources) const {
    return assemble::assemble_and_import(faces, pool.exact_points(), pool.f64_points(), sources);
  }
};

TEST(Assemble, InterpolatesVaryingRowsExactlyAtCornersAndBlendsInside) {
  // One triangle (0,0,0), (4,0,0), (0,4,0); channel 0 varies with x, channel 1 is constant.
  const std::vector<Triangle9> soup = {{0, 0, 0, 4, 0, 0, 0, 4, 0}};
  const std::vector<double> props = {0, 7, 4, 7, 0, 7};
  OperandSources s{soup, {}, props, {}, 2, 0, std::nullopt, std::nullopt};
  const GraphFace face{0, {0, 1, 2}, 0};
  struct Case {
    std::array<double, 3> point;
    std::vector<double> row;
  };
  const std::vector<Case> cases = {
      {{4, 0, 0}, {4, 7, 0}},  // a source corner: exact, padded to W = 3
      {{1, 1, 0}, {1, 7, 0}},
      {{0, 2, 0}, {0, 7, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(assemble::interpolate_properties(
                  s, face, rational::point3_from_f64(c.point[0], c.point[1], c.point[2]), 3),
              c.row);
  // A face of Q, whose width is 0, gets zeros.
  const GraphFace q_face{0, {0, 1, 2}, 1};
  EXPECT_EQ(assemble::interpolate_properties(s, q_face, rational::point3_from_f64(1, 1, 0), 3),
            std::vector<double>(3, 0.0));
  const GraphFace bad{0, {0, 1, 2}, 2};
  EXPECT_THROW(assemble::interpolate_properties(s, bad, rational::point3_from_f64(1, 1, 0), 3),
               InternalError);
}

TEST(Assemble, SharesVerticesByPointAndMergesDifferingRows) {
  const CubeFaces cube;
  const Solid plain = cube.assemble(nullptr);
  ASSERT_EQ(plain.status, SolidStatus::NoError);
  EXPECT_EQ(plain.vert_pos.size(), 8u);
  EXPECT_EQ(plain.num_prop, 0u);
  // Constant rows per triangle that differ between triangles: one position vertex per
  // point, several property rows.
  std::vector<double> props;
  for (std::size_t t = 0; t < cube.soup.size(); ++t)
    props.insert(props.end(), {double(t), double(t), double(t)});
  OperandSources s{cube.soup, {}, props, {}, 1, 0, std::nullopt, std::nullopt};
  const Solid with_props = cube.assemble(&s);
  ASSERT_EQ(with_props.status, SolidStatus::NoError);
  EXPECT_EQ(with_props.vert_pos.size(), 8u);
  EXPECT_EQ(with_props.num_prop, 1u);
  EXPECT_GT(with_props.properties.size(), 8u);
}

TEST(Assemble, RunsFollowOriginalIdsAndRequireDiscreteSources) {
  const CubeFaces cube;
  std::vector<TriRef> refs(cube.soup.size());
  for (std::size_t t = 0; t < refs.size(); ++t)
    refs[t].original_id = t < 4 ? 5 : (t < 8 ? 6 : 5);  // A, B, A
  OperandSources s{
      cube.soup, {}, {}, {}, 0, 0, std::span<const TriRef>(refs), std::span<const TriRef>()};
  const Solid r = cube.assemble(&s);
  ASSERT_EQ(r.status, SolidStatus::NoError);
  EXPECT_TRUE(r.face_source);
  std::set<std::int32_t> ids;
  for (const TriRef& ref : r.tri_ref) ids.insert(ref.original_id);
  EXPECT_EQ(ids, (std::set<std::int32_t>{5, 6}));
  refs[3].original_id = -1;
  try {
    (void)cube.assemble(&s);
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "KZ robust assembly requires a discrete source for every input face");
  }
}

TEST(Assemble, EmptySelectionGivesTheEmptySolid) {
  const Solid r = assemble::assemble_and_import({}, {}, {}, nullptr);
  EXPECT_EQ(r.status, SolidStatus::NoError);
  EXPECT_TRUE(r.halfedge.empty());
  EXPECT_FALSE(r.face_source);
}

TEST(Assemble, FansArePossibleOnlyWhereAnEdgeHasFourFaces) {
  using T = pairing::PointTriple;
  // A tetrahedron over points 0..3, and fins added on its edge (0, 1) through points 4, 5.
  const std::vector<T> tetra = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}};
  const auto with = [&](std::vector<T> more) {
    std::vector<T> all = tetra;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<T> triangles;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"two faces per edge", tetra, false},
      {"three faces on an edge", with({{1, 0, 4}}), false},
      {"four faces on an edge", with({{1, 0, 4}, {0, 1, 5}}), true},
      {"four, met from the higher point", with({{4, 1, 0}, {5, 0, 1}}), true},
      {"four on an edge between other points", with({{2, 3, 4}, {3, 2, 5}}), true},
      {"a repeated point", with({{4, 4, 5}}), false},
      {"none", {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(assemble::has_edge_for_fans(c.triangles, 6), c.expected) << c.name;
  EXPECT_THROW(assemble::has_edge_for_fans(tetra, 3), InternalError);
  // Many points take the pool: the answer is the same.
  std::vector<T> strip;
  for (std::uint32_t p = 0; p + 2 < 10000; ++p) strip.push_back({p, p + 1, p + 2});
  EXPECT_FALSE(assemble::has_edge_for_fans(strip, 10000));
  strip.push_back({5001, 5000, 9999});
  strip.push_back({5000, 5001, 9998});
  EXPECT_TRUE(assemble::has_edge_for_fans(strip, 10000));
}

// A soup as an indexed mesh, one vertex per distinct position; with `props` one extra channel
// holding each corner's x, different for the corners of the first triangle so that rows merge.
KernelMesh indexed_mesh(const std::vector<Triangle9>& soup, double tolerance, bool props) {
  KernelMesh mesh;
  mesh.num_prop = props ? 4 : 3;
  mesh.tolerance = tolerance;
  std::map<std::array<double, 3>, std::uint64_t> index;
  std::map<std::array<double, 3>, std::uint64_t> first_row;
  for (std::size_t t = 0; t < soup.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      const std::array<double, 3> p = {soup[t][3 * c], soup[t][3 * c + 1], soup[t][3 * c + 2]};
      const bool own_row = props && t == 0;
      auto [it, inserted] = index.try_emplace(p, mesh.vert_properties.size() / mesh.num_prop);
      if (inserted || own_row) {
        const std::uint64_t row = mesh.vert_properties.size() / mesh.num_prop;
        mesh.vert_properties.insert(mesh.vert_properties.end(), p.begin(), p.end());
        if (props) mesh.vert_properties.push_back(own_row ? p[0] + 10 : p[0]);
        if (!inserted) {
          mesh.merge_from_vert.push_back(row);
          mesh.merge_to_vert.push_back(it->second);
        }
        mesh.tri_verts.push_back(row);
      } else {
        mesh.tri_verts.push_back(it->second);
      }
    }
  return mesh;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(Assemble, ImportBeforePassesFinishesToTheSameSolid) {
  // A cube whose edge (0,0,0)-(1,0,0) is split at x = 0.1: the point collapses (as a short
  // edge under a large tolerance, else as a point on a straight edge), so the closing passes
  // change the sorted import.
  const Triangle9 m_bottom_a = {0, 0, 0, 1, 1, 0, 0.1, 0, 0};
  const Triangle9 m_bottom_b = {0.1, 0, 0, 1, 1, 0, 1, 0, 0};
  const Triangle9 m_front_a = {0, 0, 0, 0.1, 0, 0, 1, 0, 1};
  const Triangle9 m_front_b = {0.1, 0, 0, 1, 0, 0, 1, 0, 1};
  std::vector<Triangle9> split;
  for (const Triangle9& t : test::cube_soup()) {
    if (t == Triangle9{0, 0, 0, 1, 1, 0, 1, 0, 0}) {
      split.insert(split.end(), {m_bottom_a, m_bottom_b});
    } else if (t == Triangle9{0, 0, 0, 1, 0, 0, 1, 0, 1}) {
      split.insert(split.end(), {m_front_a, m_front_b});
    } else {
      split.push_back(t);
    }
  }
  ASSERT_EQ(split.size(), 14u);
  struct Case {
    const char* name;
    KernelMesh mesh;
    std::size_t faces;  // after the closing passes
  };
  const std::vector<Case> cases = {
      {"cube", indexed_mesh(test::cube_soup(), 0, false), 12},
      {"cube with merged rows", indexed_mesh(test::cube_soup(), 0, true), 12},
      {"short edge collapsed", indexed_mesh(split, 0.2, false), 12},
      {"short edge collapsed, rows", indexed_mesh(split, 0.2, true), 12},
      {"point on a straight edge collapsed", indexed_mesh(split, 0, false), 12},
      {"too small", indexed_mesh({test::cube_soup()[0]}, 0, false), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid whole = assemble::finish_import(
        Solid::from_kernel_mesh(c.mesh, SoupPolicy::Weld, SwapPolicy::Skip));
    const Solid before = assemble::finish_import(import_before_passes(c.mesh, SoupPolicy::Weld));
    EXPECT_EQ(before.status, whole.status);
    EXPECT_EQ(before.num_faces(), c.faces);
    EXPECT_TRUE(same_solid(before, whole));
    EXPECT_TRUE(same_bits(before.vert_normal, whole.vert_normal));
    EXPECT_TRUE(same_bits(before.face_normal, whole.face_normal));
    EXPECT_TRUE(same_bits(before.properties, whole.properties));
    ASSERT_EQ(before.tri_ref.size(), whole.tri_ref.size());
    // Mesh and original ids are fresh for each import; the rest of a reference is not.
    for (std::size_t f = 0; f < whole.tri_ref.size(); ++f) {
      EXPECT_EQ(before.tri_ref[f].face_id, whole.tri_ref[f].face_id);
      EXPECT_EQ(before.tri_ref[f].coplanar_id, whole.tri_ref[f].coplanar_id);
    }
    EXPECT_EQ(before.collider.empty(), whole.collider.empty());
  }
}

}  // namespace
}  // namespace ov::kernel::robust
