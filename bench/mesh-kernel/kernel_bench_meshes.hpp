#pragma once
// Large closed meshes for the kernel benchmarks.

#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::bench {

// A torus of `around` x `across` quads, two triangles each (2 x around x across triangles),
// halfedges paired, one TriRef per face and its bounding box set.
inline Solid torus(std::uint32_t around, std::uint32_t across) {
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
inline Solid million_triangle_torus() { return torus(1000, 500); }

}  // namespace ov::kernel::bench
