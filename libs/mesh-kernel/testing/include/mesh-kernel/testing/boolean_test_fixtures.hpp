#pragma once
// Imported operands and independent measures for the Boolean tests.

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/kernel_fixtures.hpp"

namespace ov::kernel::test {

// The box [lo, hi] imported through the ordinary import (one run, normals, collider).
inline Solid box_solid(Vec3 lo, Vec3 hi) {
  KernelMesh m;
  for (int i = 0; i < 8; ++i) {
    m.vert_properties.push_back((i & 1) ? hi.x : lo.x);
    m.vert_properties.push_back((i & 2) ? hi.y : lo.y);
    m.vert_properties.push_back((i & 4) ? hi.z : lo.z);
  }
  // Corner i has bits x = 1, y = 2, z = 4; faces wound outward.
  const std::uint64_t t[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& tri : t) m.tri_verts.insert(m.tri_verts.end(), tri, tri + 3);
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// The tetrahedron with corners c[0..3], faces wound outward, imported.
inline Solid tetrahedron_solid(const std::array<Vec3, 4>& c) {
  KernelMesh m;
  for (const Vec3& p : c) m.vert_properties.insert(m.vert_properties.end(), {p.x, p.y, p.z});
  const std::uint64_t faces[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
  for (const auto& f : faces) {
    const Vec3 n = cross(c[f[1]] - c[f[0]], c[f[2]] - c[f[0]]);
    const bool outward = dot(n, c[f[3]] - c[f[0]]) < 0;
    m.tri_verts.insert(m.tri_verts.end(), {f[0], outward ? f[1] : f[2], outward ? f[2] : f[1]});
  }
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

inline Solid unit_box(Vec3 offset = {}) { return box_solid(offset, offset + Vec3{1, 1, 1}); }

// A UV sphere of radius r about c with `rings` x `segments` quads (poles as fans).
inline Solid sphere_solid(Vec3 c, double r, std::uint32_t rings, std::uint32_t segments) {
  KernelMesh m;
  auto push = [&](Vec3 p) {
    m.vert_properties.push_back(p.x);
    m.vert_properties.push_back(p.y);
    m.vert_properties.push_back(p.z);
  };
  push(c + Vec3{0, 0, r});
  for (std::uint32_t i = 1; i < rings; ++i) {
    const double th = M_PI * i / rings;
    for (std::uint32_t j = 0; j < segments; ++j) {
      const double ph = 2 * M_PI * j / segments;
      push(c + Vec3{r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph),
                    r * std::cos(th)});
    }
  }
  push(c + Vec3{0, 0, -r});
  const std::uint64_t south = 1 + std::uint64_t{rings - 1} * segments;
  auto id = [&](std::uint32_t i, std::uint32_t j) {
    return 1 + std::uint64_t{i - 1} * segments + j % segments;
  };
  auto tri = [&](std::uint64_t a, std::uint64_t b, std::uint64_t d) {
    m.tri_verts.insert(m.tri_verts.end(), {a, b, d});
  };
  for (std::uint32_t j = 0; j < segments; ++j) {
    tri(0, id(1, j), id(1, j + 1));
    for (std::uint32_t i = 1; i + 1 < rings; ++i) {
      tri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      tri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
    }
    tri(id(rings - 1, j), south, id(rings - 1, j + 1));
  }
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// Signed enclosed volume by the divergence theorem over the live faces.
inline double signed_volume(const Solid& s) {
  double v = 0;
  for (std::size_t f = 0; f < s.num_faces(); ++f) {
    if (s.halfedge[3 * f].start_vert < 0) continue;
    const Vec3 a = s.vert_pos[s.halfedge[3 * f].start_vert];
    const Vec3 b = s.vert_pos[s.halfedge[3 * f + 1].start_vert];
    const Vec3 c = s.vert_pos[s.halfedge[3 * f + 2].start_vert];
    v += dot(a, cross(b, c)) / 6.0;
  }
  return v;
}

// V - E + F over the vertices used by live faces.
inline std::int64_t euler_characteristic(const Solid& s) {
  std::set<std::int32_t> verts;
  std::set<std::pair<std::int32_t, std::int32_t>> edges;
  std::int64_t faces = 0;
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    const Halfedge& e = s.halfedge[h];
    if (e.start_vert < 0) continue;
    verts.insert(e.start_vert);
    edges.insert({std::min(e.start_vert, e.end_vert), std::max(e.start_vert, e.end_vert)});
    if (h % 3 == 0) ++faces;
  }
  return static_cast<std::int64_t>(verts.size()) - static_cast<std::int64_t>(edges.size()) + faces;
}

}  // namespace ov::kernel::test
