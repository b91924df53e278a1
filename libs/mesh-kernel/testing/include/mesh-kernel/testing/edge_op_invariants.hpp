#pragma once
// Whole-solid invariants computed from the raw arrays, independent of the kernel's own
// measures: every live halfedge paired, the Euler characteristic and the signed volume.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/kernel_fixtures.hpp"

namespace ov::kernel::test {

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

}  // namespace ov::kernel::test
