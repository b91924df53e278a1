#pragma once
// The shared builders of the kernel's tests and benchmarks: cubes and boxes, tetrahedra,
// spheres, tori and gridded cubes, either assembled directly (halfedges paired, one TriRef per
// face, box set) or imported through Solid::from_kernel_mesh.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::test {

using Tris = std::vector<impl_mesh::TriangleVerts>;

// A solid from positions and triangles: halfedges built and paired, one TriRef per face
// (mesh id 1, coplanar id = face index), bbox of the positions.
inline Solid make_solid(std::vector<Vec3> positions, const Tris& tris) {
  Solid s;
  s.vert_pos = std::move(positions);
  impl_mesh::create_halfedges(s, tris);
  for (std::size_t f = 0; f < tris.size(); ++f)
    s.tri_ref.push_back({1, 1, -1, static_cast<std::int32_t>(f)});
  for (const Vec3& p : s.vert_pos) s.bbox.unite(p);
  return s;
}

// The unit cube [0,1]^3 as 12 outward triangles (reversed: every face turned inward).
inline Solid unit_cube(bool reversed = false, Vec3 offset = {}) {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (Vec3& v : p) v = v + offset;
  Tris t = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  if (reversed)
    for (auto& tri : t) std::swap(tri[1], tri[2]);
  return make_solid(std::move(p), t);
}

// Two disjoint outward tetrahedra; the second uses vertices 4..7.
inline Solid two_tetrahedra() {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                         {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}};
  Tris t = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {4, 6, 5}, {4, 5, 7}, {5, 6, 7}, {4, 7, 6}};
  return make_solid(std::move(p), t);
}

// The surface of the cube [0, k]^3 cut into k x k unit squares per side, two outward
// triangles each: a closed manifold with 6k^2 + 2 vertices.
inline Solid grid_cube(int k) {
  std::vector<Vec3> pos;
  std::map<std::array<int, 3>, std::uint32_t> index;
  auto vert = [&](std::array<int, 3> p) {
    const auto [it, fresh] = index.emplace(p, static_cast<std::uint32_t>(pos.size()));
    if (fresh) pos.push_back({double(p[0]), double(p[1]), double(p[2])});
    return it->second;
  };
  Tris tris;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (const int side : {0, k}) {
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
          std::array<int, 3> c[4];
          for (int q = 0; q < 4; ++q) {
            c[q][axis] = side;
            c[q][u] = i + (q == 1 || q == 2);
            c[q][v] = j + (q >= 2);
          }
          // (u, v) turns counter-clockwise about +axis: keep it on the far side, flip it on the
          // near side, so every triangle faces out.
          const std::uint32_t a = vert(c[0]), b = vert(c[1]), cc = vert(c[2]), d = vert(c[3]);
          if (side == k) {
            tris.push_back({a, b, cc});
            tris.push_back({a, cc, d});
          } else {
            tris.push_back({a, cc, b});
            tris.push_back({a, d, cc});
          }
        }
      }
    }
  }
  return make_solid(std::move(pos), tris);
}

// A solid's positions and triangle corners as an exchange mesh (indexed, as a welded file).
inline KernelMesh exchange_mesh_of(const Solid& s) {
  KernelMesh m;
  m.vert_properties.reserve(3 * s.vert_pos.size());
  for (const Vec3& p : s.vert_pos)
    m.vert_properties.insert(m.vert_properties.end(), {p.x, p.y, p.z});
  m.tri_verts.reserve(s.halfedge.size());
  for (const Halfedge& h : s.halfedge)
    m.tri_verts.push_back(static_cast<std::uint64_t>(h.start_vert));
  return m;
}

// The same triangles with three corners of their own each, as read from an STL file.
inline KernelMesh soup_of(const KernelMesh& m) {
  KernelMesh s;
  s.tolerance = m.tolerance;
  s.vert_properties.reserve(3 * m.tri_verts.size());
  s.tri_verts.reserve(m.tri_verts.size());
  for (const std::uint64_t v : m.tri_verts) {
    s.vert_properties.insert(
        s.vert_properties.end(),
        {m.vert_properties[3 * v], m.vert_properties[3 * v + 1], m.vert_properties[3 * v + 2]});
    s.tri_verts.push_back(s.tri_verts.size());
  }
  return s;
}

// The box [lo, hi] as an exchange mesh: 8 corners (bit x = 1, y = 2, z = 4), 12 outward faces.
inline KernelMesh box_mesh(Vec3 lo, Vec3 hi) {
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
  return m;
}

// The box [lo, hi] imported through the ordinary import (one run, normals, collider).
inline Solid box_solid(Vec3 lo, Vec3 hi) {
  return Solid::from_kernel_mesh(box_mesh(lo, hi), SoupPolicy::Refuse, SwapPolicy::Swap);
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

// A torus of `around` x `across` quads, two triangles each (2 x around x across triangles),
// halfedges paired, one TriRef per face and its bounding box set.
inline Solid torus_solid(std::uint32_t around, std::uint32_t across) {
  Solid s;
  s.vert_pos.reserve(std::size_t{around} * across);
  for (std::uint32_t i = 0; i < around; ++i) {
    const double u = 2.0 * M_PI * i / around;
    for (std::uint32_t j = 0; j < across; ++j) {
      const double v = 2.0 * M_PI * j / across;
      const double r = 3.0 + std::cos(v);
      s.vert_pos.push_back({r * std::cos(u), r * std::sin(u), std::sin(v)});
    }
  }
  std::vector<impl_mesh::TriangleVerts> tris;
  tris.reserve(2 * std::size_t{around} * across);
  auto id = [&](std::uint32_t i, std::uint32_t j) { return (i % around) * across + (j % across); };
  for (std::uint32_t i = 0; i < around; ++i) {
    for (std::uint32_t j = 0; j < across; ++j) {
      tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  }
  impl_mesh::create_halfedges(s, tris);
  s.tri_ref.resize(tris.size());
  for (std::size_t f = 0; f < tris.size(); ++f)
    s.tri_ref[f] = {1, 1, -1, static_cast<std::int32_t>(f)};
  for (const Vec3& p : s.vert_pos) s.bbox.unite(p);
  s.epsilon = 1e-12;
  s.tolerance = 1e-9;
  return s;
}

// About a million triangles.
inline Solid million_triangle_torus() { return torus_solid(1000, 500); }

}  // namespace ov::kernel::test
