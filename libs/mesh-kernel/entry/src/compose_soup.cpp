// The soup paths of composition; see compose.hpp.

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "mesh-kernel/compose.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/assemble.hpp"
#include "mesh-kernel/robust/pairing.hpp"
#include "mesh-kernel/robust/point_pool.hpp"
#include "mesh-kernel/robust/soup.hpp"

namespace ov::kernel::compose {
namespace {

// Interned corners, vertex fans and one vertex per (point, fan) in order of first appearance.
KernelMesh soup_mesh(const robust::TriangleSoup& soup) {
  robust::PointPool pool;
  std::vector<robust::pairing::PointTriple> tris(soup.size());
  for (std::size_t t = 0; t < soup.size(); ++t) {
    const robust::Triangle9& c = soup[t];
    tris[t] = {pool.intern_f64(c[0], c[1], c[2]), pool.intern_f64(c[3], c[4], c[5]),
               pool.intern_f64(c[6], c[7], c[8])};
  }
  // Holds one fan number per corner, at 3 * t + k. When it is null, each corner uses fan 0, so a
  // point gets just one vertex.
  const auto fans = robust::pairing::pair_halfedges(tris, pool.exact_points(), pool.f64_points());
  robust::assemble::FaceKeyMap map;
  map.reserve(3 * soup.size());
  KernelMesh mesh;
  mesh.num_prop = 3;
  mesh.tri_verts.reserve(3 * soup.size());
  std::uint64_t vertices = 0;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t point = tris[t][k];
      const std::uint32_t fan = fans ? (*fans)[3 * t + k] : 0;
      // The running count is offered as the index of a new key and raised only on insertion, which
      // keeps each index equal to its row in vert_properties. A point in two fans gets two rows
      // with the same coordinates.
      const auto [index, inserted] =
          robust::assemble::face_key_entry(map, {point, fan, {}}, vertices);
      if (inserted) {
        ++vertices;
        const auto& p = pool.point_f64(point);
        mesh.vert_properties.insert(mesh.vert_properties.end(), p.begin(), p.end());
      }
      mesh.tri_verts.push_back(index);
    }
  }
  return mesh;
}

}  // namespace

Solid soup_compose(const std::vector<const Solid*>& solids) {
  // One operand with face_source is enough to demand source relations from all of them.
  const bool discrete =
      std::any_of(solids.begin(), solids.end(), [](const Solid* s) { return s->face_source; });
  if (discrete) {
    for (const Solid* s : solids)
      if (s->num_prop != 0)
        internal_error("KZ discrete-source soup composition expects geometry-only operands");
  }
  robust::TriangleSoup soup;
  std::vector<TriRef> refs;
  for (const Solid* s : solids) {
    robust::TriangleSoup part = robust::soup::triangles_of(*s);
    if (discrete) {
      const std::size_t faces = s->halfedge.size() / 3;
      // refs[t] must describe soup[t]; a missing or extra relation here would shift the ids of
      // every later operand.
      if (s->tri_ref.size() != faces)
        internal_error(
            fmt::format("KZ soup source relations must cover every face ({} relations, {} faces)",
                        s->tri_ref.size(), faces));
      refs.insert(refs.end(), s->tri_ref.begin(), s->tri_ref.end());
    }
    soup.insert(soup.end(), part.begin(), part.end());
  }
  if (soup.empty()) return Solid::empty();
  KernelMesh mesh = soup_mesh(soup);
  if (discrete) {
    for (std::size_t t = 0; t < refs.size(); ++t) {
      const std::int32_t id = refs[t].original_id;
      // Checked before the cast below, which would turn a negative id into a large unsigned one.
      if (id < 0)
        internal_error("KZ robust assembly requires a discrete source for every input face");
      // A run opens wherever the id changes: ids 5, 5, 7 give run_original_id 5, 7 and run_index
      // 0, 6, then 9 from the closing entry. The t == 0 test also keeps back() off an empty
      // vector.
      if (t == 0 || static_cast<std::uint32_t>(id) != mesh.run_original_id.back()) {
        mesh.run_index.push_back(3 * t);
        mesh.run_original_id.push_back(static_cast<std::uint32_t>(id));
      }
    }
    // The closing end leaves run_index one entry longer than run_original_id.
    mesh.run_index.push_back(mesh.tri_verts.size());
  }
  Solid imported = Solid::from_kernel_mesh(mesh, SoupPolicy::Weld, SwapPolicy::Skip);
  // Set before the move, so finish_import already receives the flag.
  if (discrete) imported.face_source = true;
  return robust::assemble::finish_import(std::move(imported));
}

}  // namespace ov::kernel::compose
