// The concatenation path of composition; see concatenate.hpp.

#include "mesh-kernel/concatenate.hpp"

#include <algorithm>

#include "mesh-kernel/edge_op.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/sort.hpp"

namespace ov::kernel {
namespace compose {
namespace {

// Gives the number of property rows, the amount by which prop_vert indices must shift for the next
// solid. With 12 values and num_prop 3 that is 4 rows; without properties it falls back to the
// position count, which also avoids dividing by zero.
std::size_t prop_vert_count(const Solid& s) {
  return s.num_prop > 0 ? s.properties.size() / s.num_prop : s.vert_pos.size();
}

}  // namespace

// Joins the solids by appending their arrays and shifting indices; no intersection is computed
// here. A first pass sums sizes and finds the widest property row, which must be known before any
// row is copied. Every pointer is dereferenced, so none may be null.
Solid concatenate(const std::vector<const Solid*>& solids) {
  std::uint64_t num_prop = 0;
  std::size_t nv = 0, nf = 0, npv = 0;
  for (const Solid* s : solids) {
    num_prop = std::max(num_prop, s->num_prop);
    nv += s->vert_pos.size();
    nf += s->halfedge.size() >= 3 ? s->num_faces() : 0;
    npv += prop_vert_count(*s);
  }
  Solid result;
  result.vert_pos.reserve(nv);
  if (num_prop > 0) result.properties.reserve(npv * num_prop);
  std::vector<impl_mesh::TriangleVerts> verts, props;
  verts.reserve(nf);
  props.reserve(nf);
  std::vector<TriRef> refs;
  refs.reserve(nf);
  std::map<std::int32_t, Relation> relations;
  std::uint32_t vert_offset = 0, prop_offset = 0, face_offset = 0;
  bool face_source = false;
  for (const Solid* sp : solids) {
    const Solid& s = *sp;
    face_source = face_source || s.face_source;
    result.vert_pos.insert(result.vert_pos.end(), s.vert_pos.begin(), s.vert_pos.end());
    const std::size_t faces = s.halfedge.size() >= 3 ? s.num_faces() : 0;
    for (std::size_t f = 0; f < faces; ++f) {
      impl_mesh::TriangleVerts v, p;
      for (std::size_t k = 0; k < 3; ++k) {
        // If the solids before this one hold 8 vertices, its vertex 3 becomes 11. Property indices
        // need their own offset, because row and position counts can differ.
        v[k] = static_cast<std::uint32_t>(s.halfedge[3 * f + k].start_vert) + vert_offset;
        p[k] = static_cast<std::uint32_t>(s.halfedge[3 * f + k].prop_vert) + prop_offset;
      }
      verts.push_back(v);
      props.push_back(p);
    }
    const std::size_t pvc = prop_vert_count(s);
    if (num_prop > 0) {
      for (std::size_t r = 0; r < pvc; ++r) {
        // Rows are widened to the common width with zeros: a solid with 2 properties joined to one
        // with 4 yields a, b, 0, 0.
        for (std::uint64_t k = 0; k < num_prop; ++k)
          result.properties.push_back(k < s.num_prop ? s.properties[r * s.num_prop + k] : 0.0);
      }
    }
    for (TriRef ref : s.tri_ref) {
      // The sum is taken unsigned, so it wraps instead of overflowing a signed integer.
      ref.coplanar_id =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(ref.coplanar_id) + face_offset);
      refs.push_back(ref);
    }
    // When two solids share an id, the later solid's relation replaces the earlier one.
    for (const auto& [id, rel] : s.relations) relations[id] = rel;
    // The offsets advance only after this solid's indices have been shifted.
    vert_offset += static_cast<std::uint32_t>(s.vert_pos.size());
    prop_offset += static_cast<std::uint32_t>(pvc);
    face_offset += static_cast<std::uint32_t>(faces);
  }
  result.num_prop = num_prop;
  impl_mesh::create_halfedges(result, props, &verts);
  result.tri_ref = std::move(refs);
  result.relations = std::move(relations);
  result.original_id = -1;
  result.face_source = face_source;

  impl_mesh::calculate_bbox(result);
  impl_mesh::set_epsilon(result, -1.0, impl_mesh::Precision::Double);
  if (!result.halfedge.empty()) {
    edge_op::cleanup_topology(result);
    edge_op::collapse_short_edges(result, 0);
    edge_op::swap_degenerates(result, 0);
  }
  // The normals are made once, on the sorted solid: nothing between the passes and here reads
  // a vertex normal (the sort only carries them along), so normals made before the sort would
  // all be overwritten.
  sort::finish(result);
  result.reassign_mesh_ids();
  face_op::calculate_normals(result);
  return result;
}

}  // namespace compose
}  // namespace ov::kernel
