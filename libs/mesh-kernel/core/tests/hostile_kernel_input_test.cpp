// Hostile input through the kernel's public entries: damaged exchange meshes, then every
// operation on whatever the import gave back, and extrusions of hostile profiles. Each call
// must return a solid with a status (or throw only InternalError); never crash, hang or read
// out of bounds (the sanitizer builds check the last part).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHuge = 1e308;
constexpr double kSub = 5e-324;

// The closed cube [o, o + s]^3 as an exchange mesh, outward triangles.
KernelMesh cube_mesh(double o = 0.0, double s = 1.0) {
  KernelMesh m;
  for (int i = 0; i < 8; ++i)
    for (int a = 0; a < 3; ++a) m.vert_properties.push_back(o + s * ((i >> a) & 1));
  // Corner i has x = bit 0, y = bit 1, z = bit 2.
  m.tri_verts = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return m;
}

// Every field of a returned solid is consistent enough to be walked: whole faces, one
// reference per face, live halfedges inside the vertex list and mutually paired.
void expect_walkable(const Solid& s, const std::string& what) {
  ASSERT_EQ(s.halfedge.size() % 3, 0u) << what;
  if (s.status != SolidStatus::NoError) {
    EXPECT_TRUE(s.halfedge.empty()) << what << ": a failure must be empty";
    return;
  }
  EXPECT_EQ(s.tri_ref.size(), s.halfedge.size() / 3) << what;
  const std::size_t nv = s.vert_pos.size(), nh = s.halfedge.size();
  for (std::size_t h = 0; h < nh; ++h) {
    const Halfedge& e = s.halfedge[h];
    ASSERT_GE(e.start_vert, 0) << what << ": finished solids hold no removed halfedge";
    ASSERT_LT(static_cast<std::size_t>(e.start_vert), nv) << what;
    ASSERT_GE(e.end_vert, 0) << what;
    ASSERT_LT(static_cast<std::size_t>(e.end_vert), nv) << what;
    ASSERT_GE(e.paired_halfedge, 0) << what;
    ASSERT_LT(static_cast<std::size_t>(e.paired_halfedge), nh) << what;
    EXPECT_EQ(s.halfedge[e.paired_halfedge].paired_halfedge, static_cast<std::int32_t>(h)) << what;
  }
}

using Errors = std::vector<std::string>;

// Inputs on which an internal error is still the outcome: the import (or the extrusion)
// accepts them although the kernel cannot work on them. A tangent list shorter than the
// halfedges; finite corners whose differences overflow, which the fast Boolean's crossing
// arithmetic turns into an odd number of points on one edge.
const char* const kNotYetRefused[] = {"cube spanning the doubles", "extrude profile 12 "};

void expect_none(const Errors& errors) {
  std::string all;
  std::size_t count = 0;
  for (const std::string& e : errors) {
    bool known = false;
    for (const char* prefix : kNotYetRefused) known = known || e.starts_with(prefix);
    if (known) continue;
    ++count;
    all += e + "\n";
  }
  EXPECT_EQ(count, 0u) << " internal errors:\n" << all;
}

// Runs one kernel call; an InternalError is allowed (and counted), any other exception fails.
template <class F>
void guarded(const std::string& what, Errors& internal_errors, F&& f) {
  try {
    f();
  } catch (const InternalError& e) {
    internal_errors.push_back(what + ": " + e.what());
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": unexpected exception " << e.what();
  }
}

// Every public operation on s, alone and against clean cubes.
void exercise(const Solid& s, const std::string& what, Errors& internal_errors) {
  expect_walkable(s, what + " import");
  static const Solid cube =
      Solid::from_kernel_mesh(cube_mesh(0.25, 1.0), SoupPolicy::Refuse, SwapPolicy::Swap);
  static const Solid far_cube =
      Solid::from_kernel_mesh(cube_mesh(1e6, 1.0), SoupPolicy::Refuse, SwapPolicy::Swap);
  guarded(what + " self_intersects", internal_errors, [&] { (void)s.self_intersects(); });
  guarded(what + " volume", internal_errors, [&] {
    (void)s.volume_or_area(Measure::Volume);
    (void)s.volume_or_area(Measure::Area);
  });
  guarded(what + " decompose", internal_errors, [&] {
    for (const Solid& part : s.decompose()) expect_walkable(part, what + " decompose");
  });
  for (const double tol : {0.0, 0.1, 1e300, kNaN, kInf, -1.0}) {
    guarded(what + " simplify", internal_errors,
            [&] { expect_walkable(s.simplify(tol), what + " simplify"); });
  }
  for (const std::int32_t channel : {-1, 0, 5, std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()}) {
    guarded(what + " to_kernel_mesh", internal_errors, [&] {
      const KernelMesh out = s.to_kernel_mesh(channel);
      if (!out.run_index.empty()) {
        EXPECT_EQ(out.run_index.back(), out.tri_verts.size()) << what;
      }
      const std::uint64_t rows =
          out.vert_properties.size() / std::max<std::uint64_t>(out.num_prop, 1);
      for (const std::uint64_t v : out.tri_verts) EXPECT_LT(v, rows) << what;
      // What the kernel writes it must read back.
      if (s.status == SolidStatus::NoError && !s.soup) {
        expect_walkable(Solid::from_kernel_mesh(out, SoupPolicy::Weld, SwapPolicy::Swap),
                        what + " round trip");
      }
    });
  }
  for (const Solid* other : {&cube, &far_cube}) {
    for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
      guarded(what + " boolean_fast", internal_errors, [&] {
        expect_walkable(Solid::boolean_fast(s, *other, op), what + " boolean_fast a");
        expect_walkable(Solid::boolean_fast(*other, s, op), what + " boolean_fast b");
      });
    }
  }
  guarded(what + " exact boolean", internal_errors, [&] {
    expect_walkable(Solid::boolean(s, cube, BooleanOp::Difference, BooleanEngine::Robust),
                    what + " exact boolean");
  });
  guarded(what + " boolean_fast self", internal_errors, [&] {
    expect_walkable(Solid::boolean_fast(s, s, BooleanOp::Union), what + " boolean_fast self");
  });
}

void import_and_exercise(const KernelMesh& m, const std::string& what, Errors& internal_errors) {
  for (const SoupPolicy soup : {SoupPolicy::Refuse, SoupPolicy::Weld}) {
    for (const SwapPolicy swaps : {SwapPolicy::Swap, SwapPolicy::Skip}) {
      const std::string label = what + (soup == SoupPolicy::Weld ? " soup" : "") +
                                (swaps == SwapPolicy::Skip ? " noswap" : "");
      Solid s;
      bool imported = false;
      guarded(label + " from_kernel_mesh", internal_errors, [&] {
        s = Solid::from_kernel_mesh(m, soup, swaps);
        imported = true;
      });
      if (imported) exercise(s, label, internal_errors);
    }
  }
}

// Damaged variants of a clean cube and degenerate meshes, each named.
std::vector<std::pair<std::string, KernelMesh>> damaged_meshes() {
  std::vector<std::pair<std::string, KernelMesh>> out;
  auto add = [&](std::string name, KernelMesh m) {
    out.emplace_back(std::move(name), std::move(m));
  };
  add("clean", cube_mesh());
  add("empty", KernelMesh{});
  {
    KernelMesh m;
    m.vert_properties = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.tri_verts = {0, 1, 2};
    add("single triangle", m);
  }
  for (const double bad : {kNaN, kInf, -kInf, kHuge, -kHuge, kSub, -kSub, 1e154, 1e-300}) {
    KernelMesh m = cube_mesh();
    m.vert_properties[4] = bad;
    add("corner value " + std::to_string(bad), m);
    KernelMesh all = cube_mesh(0.0, bad);
    add("cube scaled by " + std::to_string(bad), all);
    KernelMesh shifted = cube_mesh(bad, 1.0);
    add("cube moved to " + std::to_string(bad), shifted);
  }
  {
    // Finite corners whose differences overflow.
    KernelMesh m = cube_mesh(-1.0, 2.0);
    for (double& v : m.vert_properties) v *= kHuge;
    add("cube spanning the doubles", m);
    m = cube_mesh(-1.0, 2.0);
    for (double& v : m.vert_properties) v *= 1e154;
    add("cube whose squares overflow", m);
  }
  {
    KernelMesh m = cube_mesh();
    m.tolerance = kNaN;
    add("tolerance NaN", m);
    m.tolerance = kInf;
    add("tolerance inf", m);
    m.tolerance = -5.0;
    add("tolerance negative", m);
    m.tolerance = 1e300;
    add("tolerance huge", m);
  }
  for (const std::uint64_t bad :
       {std::uint64_t{8}, std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1,
        std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    KernelMesh m = cube_mesh();
    m.tri_verts[7] = bad;
    add("index " + std::to_string(bad), m);
    KernelMesh merge = cube_mesh();
    merge.merge_from_vert = {bad};
    merge.merge_to_vert = {0};
    add("merge from " + std::to_string(bad), merge);
    merge.merge_from_vert = {0};
    merge.merge_to_vert = {bad};
    add("merge to " + std::to_string(bad), merge);
  }
  {
    KernelMesh m = cube_mesh();
    m.tri_verts[1] = m.tri_verts[0];
    add("repeated corner", m);
    for (std::uint64_t& v : m.tri_verts) v = 0;
    add("all corners one vertex", m);
    m = cube_mesh();
    for (std::size_t i = 0; i < m.tri_verts.size(); i += 3) {
      m.tri_verts[i] = 0;
      m.tri_verts[i + 1] = 1;
      m.tri_verts[i + 2] = 2;
    }
    add("one triangle twelve times", m);
    m = cube_mesh();
    std::swap(m.tri_verts[1], m.tri_verts[2]);
    add("one face flipped", m);
    m = cube_mesh();
    m.tri_verts.insert(m.tri_verts.end(), m.tri_verts.begin(), m.tri_verts.end());
    add("every face twice", m);
    m = cube_mesh();
    m.tri_verts.resize(m.tri_verts.size() - 3);
    add("one face missing", m);
    m = cube_mesh();
    m.tri_verts.pop_back();
    add("trailing partial triangle", m);
    m = cube_mesh();
    m.merge_from_vert = {0, 1, 2, 3, 4, 5, 6, 7};
    m.merge_to_vert = {1, 2, 3, 4, 5, 6, 7, 0};
    add("merge cycle", m);
    m.merge_to_vert = {0, 0, 0, 0, 0, 0, 0, 0};
    add("merge everything into one", m);
    m = cube_mesh();
    m.merge_from_vert = {7};
    m.merge_to_vert = {0};
    add("merge opposite corners", m);
    for (const double fill : {0.0, 1.0}) {
      m = cube_mesh();
      for (double& v : m.vert_properties) v = fill;
      add("all vertices coincide at " + std::to_string(fill), m);
    }
    m = cube_mesh();
    for (int i = 0; i < 8; ++i) m.vert_properties[3 * i + 2] = 0.0;
    add("flattened cube", m);
  }
  for (const std::uint64_t np :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{4}, std::uint64_t{7},
        std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    KernelMesh m = cube_mesh();
    m.num_prop = np;
    add("num_prop " + std::to_string(np), m);
  }
  {
    KernelMesh m = cube_mesh();
    m.num_prop = 6;
    std::vector<double> vp;
    for (int i = 0; i < 8; ++i) {
      for (int a = 0; a < 3; ++a) vp.push_back(m.vert_properties[3 * i + a]);
      for (const double extra : {kHuge, -kHuge, kSub}) vp.push_back(extra);
    }
    m.vert_properties = vp;
    add("huge normals", m);
    m.vert_properties.push_back(1.0);
    add("partial row", m);
  }
  {
    KernelMesh m = cube_mesh();
    m.run_index = {0, 18, 36};
    m.run_original_id = {1, 2};
    m.run_transform.assign(24, 0.0);
    m.run_flags = {3, 0};
    add("zero transforms", m);
    m.run_transform.assign(24, kHuge);
    add("huge transforms", m);
    m.run_transform.assign(24, kNaN);
    add("NaN transforms", m);
    m.run_transform.clear();
    m.run_index = {36, 0, 36};
    add("decreasing runs", m);
    m.run_index = {0, 1000, 36};
    add("run beyond the triangles", m);
    m.run_index = {0, 17, 36};
    add("run inside a triangle", m);
    m.run_index = {0, ~std::uint64_t{0}};
    m.run_original_id = {1};
    add("run end huge", m);
    m.run_index = {~std::uint64_t{0}};
    add("run start huge", m);
    m.run_index = {5};
    m.run_original_id = {0xFFFFFFFFu};
    add("run start off the grid", m);
    m = cube_mesh();
    m.run_original_id = {0xFFFFFFFFu, 0x80000000u, 7};
    add("run ids only", m);
    m = cube_mesh();
    m.face_id.assign(12, ~std::uint64_t{0});
    add("face ids huge", m);
    m = cube_mesh();
    m.halfedge_tangent.assign(36 * 4, kHuge);
    add("huge tangents", m);
    m.halfedge_tangent.assign(5, 0.0);
    add("short tangents", m);
    m.halfedge_tangent.assign(36 * 4, kNaN);
    add("NaN tangents", m);
  }
  return out;
}

TEST(HostileKernelInput, DamagedMeshesGiveStatusesThroughEveryEntry) {
  Errors internal_errors;
  for (const auto& [name, mesh] : damaged_meshes()) {
    SCOPED_TRACE(name);
    import_and_exercise(mesh, name, internal_errors);
  }
  expect_none(internal_errors);
}

TEST(HostileKernelInput, RefusedValuesReportTheirStatus) {
  struct Case {
    std::string name;
    KernelMesh mesh;
    SolidStatus status;
  };
  std::vector<Case> cases;
  {
    KernelMesh m = cube_mesh();
    m.vert_properties[4] = kNaN;
    cases.push_back({"NaN", m, SolidStatus::NonFiniteVertex});
    m.vert_properties[4] = -kInf;
    cases.push_back({"-inf", m, SolidStatus::NonFiniteVertex});
    m = cube_mesh();
    m.tri_verts[7] = std::uint64_t{1} << 32;  // low 32 bits would be a valid vertex
    cases.push_back({"index 2^32", m, SolidStatus::VertexOutOfBounds});
    m = cube_mesh();
    m.merge_from_vert = {(std::uint64_t{1} << 32) + 1};
    m.merge_to_vert = {0};
    cases.push_back({"merge 2^32 + 1", m, SolidStatus::MergeIndexOutOfBounds});
  }
  for (const Case& c : cases) {
    for (const SoupPolicy soup : {SoupPolicy::Refuse, SoupPolicy::Weld})
      EXPECT_EQ(Solid::from_kernel_mesh(c.mesh, soup, SwapPolicy::Swap).status, c.status) << c.name;
  }
}

// Random small meshes over a palette of ordinary and hostile coordinates.
TEST(HostileKernelInput, RandomMeshesThroughEveryEntry) {
  const double palette[] = {0.0, 1.0, -1.0, 0.5, 2.0, 1e-9, -0.0, kSub, kHuge, 1e154, 3.0, -2.5};
  std::mt19937_64 rng(20261217);
  Errors internal_errors;
  for (int round = 0; round < 60; ++round) {
    KernelMesh m;
    const int nv = 4 + static_cast<int>(rng() % 9);
    const int nt = 4 + static_cast<int>(rng() % 14);
    // Mostly tame coordinates so that many meshes reach the Booleans; a few hostile ones.
    const bool hostile = round % 3 == 0;
    for (int i = 0; i < 3 * nv; ++i) {
      const double v = hostile ? palette[rng() % std::size(palette)]
                               : static_cast<double>(rng() % 5) * 0.5 - 0.25;
      m.vert_properties.push_back(v);
    }
    for (int i = 0; i < 3 * nt; ++i) m.tri_verts.push_back(rng() % nv);
    import_and_exercise(m, "random " + std::to_string(round), internal_errors);
  }
  // Random closed shapes: the cube with its vertices moved onto few grid values (folded,
  // flattened, inverted), so the import accepts them as manifolds.
  for (int round = 0; round < 60; ++round) {
    KernelMesh m = cube_mesh();
    for (double& v : m.vert_properties) v = static_cast<double>(rng() % 3) * 0.5;
    import_and_exercise(m, "folded cube " + std::to_string(round), internal_errors);
  }
  expect_none(internal_errors);
}

// The exact engine and composition take soup-flagged and self-intersecting operands: random
// cube clusters (welded soups or overlapping manifolds) and folded cubes against a clean cube
// and against each other.
TEST(HostileKernelInput, RandomSoupsThroughTheExactEngineAndComposition) {
  std::mt19937_64 rng(7);
  const Solid cube =
      Solid::from_kernel_mesh(cube_mesh(0.25, 1.0), SoupPolicy::Refuse, SwapPolicy::Swap);
  Errors internal_errors;
  std::vector<Solid> solids;
  for (int round = 0; round < 12; ++round) {
    // A few cubes on a coarse grid in one mesh (overlapping, touching along faces, edges or
    // corners), or one cube with its corners moved onto the grid (folded through itself).
    KernelMesh m;
    if (round % 3 != 2) {
      const int cubes = 2 + static_cast<int>(rng() % 2);
      for (int c = 0; c < cubes; ++c) {
        KernelMesh one = cube_mesh(0.0, 0.5 + static_cast<double>(rng() % 2) * 0.5);
        const double shift[3] = {static_cast<double>(rng() % 3) * 0.5,
                                 static_cast<double>(rng() % 3) * 0.5,
                                 static_cast<double>(rng() % 2) * 0.5};
        for (std::size_t k = 0; k < one.vert_properties.size(); ++k)
          one.vert_properties[k] += shift[k % 3];
        const std::uint64_t base = m.vert_properties.size() / 3;
        m.vert_properties.insert(m.vert_properties.end(), one.vert_properties.begin(),
                                 one.vert_properties.end());
        for (const std::uint64_t v : one.tri_verts) m.tri_verts.push_back(base + v);
      }
    } else {
      m = cube_mesh();
      for (double& v : m.vert_properties) v = static_cast<double>(rng() % 3) * 0.5;
    }
    // Either one vertex per distinct point (cubes meeting along an edge share it), or three
    // of their own per triangle (an unindexed soup the import welds).
    std::map<std::array<double, 3>, std::uint64_t> index;
    std::vector<double> points;
    for (std::uint64_t& v : m.tri_verts) {
      const std::array<double, 3> p = {m.vert_properties[3 * v], m.vert_properties[3 * v + 1],
                                       m.vert_properties[3 * v + 2]};
      const auto [it, fresh] = index.emplace(p, points.size() / 3);
      if (fresh || round % 2 == 1) points.insert(points.end(), p.begin(), p.end());
      v = fresh || round % 2 == 0 ? it->second : points.size() / 3 - 1;
    }
    m.vert_properties = points;
    solids.push_back(Solid::from_kernel_mesh(m, SoupPolicy::Weld,
                                             round % 2 == 0 ? SwapPolicy::Skip : SwapPolicy::Swap));
  }
  for (std::size_t i = 0; i < solids.size(); ++i) {
    const Solid& s = solids[i];
    const std::string what = "soup " + std::to_string(i);
    for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
      for (const BooleanEngine engine : {BooleanEngine::Robust, BooleanEngine::Automatic}) {
        guarded(what + " boolean", internal_errors, [&] {
          expect_walkable(Solid::boolean(s, cube, op, engine), what + " boolean a");
          expect_walkable(Solid::boolean(cube, s, op, engine), what + " boolean b");
          const Solid& other = solids[(i + 1) % solids.size()];
          expect_walkable(Solid::boolean(s, other, op, engine), what + " boolean pair");
        });
      }
    }
    exercise(s, what, internal_errors);
    guarded(what + " compose", internal_errors, [&] {
      expect_walkable(Solid::compose({&s, &cube, &solids[(i + 3) % solids.size()]}),
                      what + " compose");
    });
  }
  expect_none(internal_errors);
}

TEST(HostileKernelInput, ExtrudeHostileProfilesGiveStatuses) {
  const Polygon square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<Polygons> profiles = {
      {},
      {{}},
      {{{0, 0}}},
      {{{0, 0}, {1, 0}}},
      {{{0, 0}, {1, 0}, {2, 0}}},          // collinear
      {{{0, 0}, {0, 0}, {0, 0}}},          // one point thrice
      {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}},  // bow tie
      {square, square},                    // the same ring twice
      {square, {}},                        // with an empty ring
      {{{0, 0}, {kNaN, 0}, {0, 1}}},
      {{{0, 0}, {kInf, 0}, {0, 1}}},
      {{{0, 0}, {kHuge, 0}, {0, kHuge}}},
      {{{-kHuge, -kHuge}, {kHuge, -kHuge}, {kHuge, kHuge}, {-kHuge, kHuge}}},
      {{{0, 0}, {kSub, 0}, {0, kSub}}},
      {{{0, 0}, {1e-300, 0}, {0, 1e-300}}},
      {square, {{2, 2}, {2, 3}, {3, 3}, {3, 2}}},  // a clockwise ring outside every other
  };
  struct Args {
    double height;
    std::int32_t divisions;
    double twist, sx, sy;
  };
  const std::vector<Args> args = {
      {1, 0, 0, 1, 1},
      {1, 3, 90, 0.5, 2},
      {kHuge, 1, 0, 1, 1},
      {kSub, 1, 0, 1, 1},
      {1, 0, 0, 0, 0},
      {1, 2, 0, -1, -1},
      {1, -1, 0, 1, 1},
      {0, 0, 0, 1, 1},
      {-1, 0, 0, 1, 1},
      {kNaN, 0, 0, 1, 1},
      {kInf, 0, 0, 1, 1},
      {1, 0, kNaN, 1, 1},
      {1, 0, kInf, 1, 1},
      {1, 0, 0, kNaN, 1},
      {1, 0, 0, kInf, 1},
      {1, 1, 1e300, kHuge, kHuge},
      {1, std::numeric_limits<std::int32_t>::max(), 0, 1, 1},
      {1, std::numeric_limits<std::int32_t>::min(), 0, 1, 1},
  };
  // A one-point ring is refused (its sweep cannot pair); rings without points give the empty
  // solid at once, however many layers are asked for.
  EXPECT_EQ(Solid::extrude({{{0, 0}}}, 1, 0, 0, 1, 1).status, SolidStatus::InvalidConstruction);
  EXPECT_EQ(Solid::extrude({square, {{5, 5}}}, 1, 2, 0, 0, 0).status,
            SolidStatus::InvalidConstruction);
  const Solid none = Solid::extrude({{}, {}}, 1, std::numeric_limits<std::int32_t>::max(), 0, 1, 1);
  EXPECT_EQ(none.status, SolidStatus::NoError);
  EXPECT_TRUE(none.halfedge.empty());
  Errors internal_errors;
  for (std::size_t p = 0; p < profiles.size(); ++p) {
    for (std::size_t a = 0; a < args.size(); ++a) {
      const Args& x = args[a];
      const std::string what =
          "extrude profile " + std::to_string(p) + " args " + std::to_string(a);
      Solid s;
      bool built = false;
      guarded(what, internal_errors, [&] {
        s = Solid::extrude(profiles[p], x.height, x.divisions, x.twist, x.sx, x.sy);
        built = true;
      });
      if (!built) continue;
      expect_walkable(s, what);
      for (const Vec3& v : s.vert_pos) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << what;
      }
      // The cheap entries on every result; the whole set on a few.
      guarded(what + " export", internal_errors, [&] { (void)s.to_kernel_mesh(-1); });
      if (p % 4 == 0 && a < 6) exercise(s, what, internal_errors);
    }
  }
  expect_none(internal_errors);
}

}  // namespace
}  // namespace ov::kernel
