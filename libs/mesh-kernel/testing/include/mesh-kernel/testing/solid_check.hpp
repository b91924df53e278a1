#pragma once
// The one whole-solid check of the kernel's tests, and the independent measures it uses
// (computed from the raw arrays, never by the kernel's own functions).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::test {

// What a result is expected to measure besides being a valid solid.
struct Shape {
  std::optional<std::int64_t> euler;  // V - E + F (2 per genus-0 shell)
  std::optional<double> volume;       // signed enclosed volume
  double tolerance = 1e-9;            // on the volume
};

// Success when `s` is a valid solid: status NoError; whole faces with one TriRef each; every
// live halfedge between in-range vertices and paired with a live halfedge running the other
// way, which is paired back (so every edge is used exactly twice, in opposite directions);
// live faces whole; every used position finite; no zero-area triangle (exact test); no two
// faces whose open interiors meet (exact: an edge piercing another face, or coplanar faces
// overlapping in an area; touching along edges and corners is allowed); plus the Euler
// characteristic and volume of `shape` when given. The empty solid passes when no shape says
// otherwise.
::testing::AssertionResult is_whole_solid(const Solid& s, const Shape& shape = {});

inline void expect_near(Vec3 actual, Vec3 expected, double tol) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

// Checks the halfedge invariants of a solid: whole faces, one TriRef per face, and for
// every live halfedge a mutual pair running the other way between in-range vertices.
inline void expect_valid_solid(const Solid& s) {
  ASSERT_EQ(s.halfedge.size() % 3, 0u);
  EXPECT_EQ(s.tri_ref.size(), s.halfedge.size() / 3);
  const auto nv = static_cast<std::int32_t>(s.vert_pos.size());
  const auto nh = static_cast<std::int32_t>(s.halfedge.size());
  for (std::int32_t h = 0; h < nh; ++h) {
    const Halfedge& e = s.halfedge[h];
    if (e.start_vert < 0) continue;
    ASSERT_LT(e.start_vert, nv) << "halfedge " << h;
    ASSERT_LT(e.end_vert, nv) << "halfedge " << h;
    ASSERT_GE(e.paired_halfedge, 0) << "halfedge " << h;
    ASSERT_LT(e.paired_halfedge, nh) << "halfedge " << h;
    const Halfedge& p = s.halfedge[e.paired_halfedge];
    EXPECT_EQ(p.paired_halfedge, h) << "halfedge " << h;
    EXPECT_EQ(p.start_vert, e.end_vert) << "halfedge " << h;
    EXPECT_EQ(p.end_vert, e.start_vert) << "halfedge " << h;
    EXPECT_EQ(s.halfedge[next_halfedge(h)].start_vert, e.end_vert) << "halfedge " << h;
  }
}

struct Topology {
  std::int64_t verts = 0;  // distinct vertices used by live halfedges
  std::int64_t edges = 0;  // live halfedges / 2
  std::int64_t faces = 0;  // live faces
  std::int64_t euler() const { return verts - edges + faces; }
};

inline Topology topology(const Solid& s) {
  Topology t;
  std::set<std::int32_t> used;
  std::int64_t live = 0;
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    if (s.halfedge[h].start_vert < 0) continue;
    ++live;
    used.insert(s.halfedge[h].start_vert);
    if (h % 3 == 0) ++t.faces;
  }
  t.verts = static_cast<std::int64_t>(used.size());
  t.edges = live / 2;
  return t;
}

// Sum over live faces of p0 . (p1 x p2) / 6, plain order.
inline double signed_volume(const Solid& s) {
  double v = 0.0;
  for (std::size_t f = 0; f < s.halfedge.size() / 3; ++f) {
    if (s.halfedge[3 * f].start_vert < 0) continue;
    const Vec3 a = s.vert_pos[s.halfedge[3 * f].start_vert];
    const Vec3 b = s.vert_pos[s.halfedge[3 * f + 1].start_vert];
    const Vec3 c = s.vert_pos[s.halfedge[3 * f + 2].start_vert];
    v += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
          a.z * (b.x * c.y - b.y * c.x)) /
         6.0;
  }
  return v;
}

// A closed manifold of the given genus-0 shell count: all halfedges paired and live faces
// whole, Euler characteristic 2 per shell, volume as expected.
inline void expect_closed(const Solid& s, std::int64_t shells, double volume, double tol) {
  expect_valid_solid(s);
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    if (s.halfedge[h].start_vert >= 0) continue;
    EXPECT_LT(s.halfedge[h - h % 3].start_vert, 0) << "partly removed face at halfedge " << h;
  }
  EXPECT_EQ(topology(s).euler(), 2 * shells);
  EXPECT_NEAR(signed_volume(s), volume, tol);
}

// V - E + F over the vertices used by live faces.
inline std::int64_t euler_characteristic(const Solid& s) { return topology(s).euler(); }

}  // namespace ov::kernel::test
