// Connected components and measures of a solid.

#include <cmath>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/sort.hpp"

namespace ov::kernel {

// Splits the solid into one part per connected component that has faces. Vertices are united along
// edges, labelled, and each label's vertices and faces are then copied out and renumbered. A soup
// gives a single invalid solid.
std::vector<Solid> Solid::decompose() const {
  std::vector<Solid> parts;
  if (auto manifold = require_manifold(); !manifold) {
    parts.push_back(std::move(manifold.error()));
    return parts;
  }
  const std::size_t vert_count = vert_pos.size();
  if (vert_count == 0) {
    // An empty solid gives no parts, unless it carries an error status, which is passed on through
    // a clone.
    if (status != SolidStatus::NoError) parts.push_back(clone());
    return parts;
  }
  if (vert_count > UINT32_MAX) internal_error("too many vertices for 32-bit indices");
  DisjointSets sets(static_cast<std::uint32_t>(vert_count));
  for (const Halfedge& h : halfedge) {
    // Of two opposite halfedges one is enough to unite their ends.
    if (h.start_vert < h.end_vert) {
      checked_index(h.start_vert, vert_count);
      checked_index(h.end_vert, vert_count);
      sets.unite(static_cast<std::uint32_t>(h.start_vert), static_cast<std::uint32_t>(h.end_vert));
    }
  }
  std::vector<std::int32_t> labels;
  const std::int32_t count = sets.connected_components(labels);
  if (count <= 1) {
    parts.push_back(clone());
    return parts;
  }

  // Vertices and faces of each label, in ascending order.
  std::vector<std::vector<std::int32_t>> verts_of(static_cast<std::size_t>(count));
  for (std::size_t v = 0; v < vert_count; ++v)
    verts_of[static_cast<std::size_t>(labels[v])].push_back(static_cast<std::int32_t>(v));
  std::vector<std::vector<std::uint64_t>> faces_of(static_cast<std::size_t>(count));
  for (std::size_t f = 0; f < num_faces(); ++f) {
    const std::int32_t s = halfedge[3 * f].start_vert;
    // The first corner speaks for the whole face, as its edges have put all three corners in one
    // set. A negative start marks a removed face.
    if (s >= 0) faces_of[static_cast<std::size_t>(at(labels, s))].push_back(f);
  }
  const bool has_vert_normals = vert_normal.size() == vert_count;

  for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) {
    // Isolated or removed vertices form components without faces and give no part.
    if (faces_of[c].empty()) continue;
    const std::vector<std::int32_t>& verts = verts_of[c];
    Solid part;
    part.tolerance = tolerance;
    part.vert_pos.reserve(verts.size());
    for (std::int32_t v : verts) part.vert_pos.push_back(vert_pos[static_cast<std::size_t>(v)]);
    if (has_vert_normals) {
      part.vert_normal.reserve(verts.size());
      for (std::int32_t v : verts)
        part.vert_normal.push_back(vert_normal[static_cast<std::size_t>(v)]);
    }
    // The face arrays are copied whole, because faces_of[c] holds face numbers of the full solid.
    // The halfedges likewise still use the old vertex numbers until reindex_verts: with verts {4,
    // 7, 9}, old vertex 7 is now at position 1.
    part.halfedge = halfedge;
    part.face_normal = face_normal;
    part.halfedge_tangent = halfedge_tangent;
    part.num_prop = num_prop;
    part.properties = properties;
    part.original_id = original_id;
    part.relations = relations;
    part.tri_ref = tri_ref;
    sort::gather_faces(part, faces_of[c]);
    sort::reindex_verts(part, verts, verts.size(), vert_count);
    for (const Vec3& p : part.vert_pos)
      if (!std::isnan(p.x)) part.bbox.unite(p);
    const Box& b = part.bbox;
    // A box that is not finite, for instance from an infinite coordinate, empties the part; it is
    // still finished and returned.
    if (!(std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) &&
          std::isfinite(b.max.x) && std::isfinite(b.max.y) && std::isfinite(b.max.z)))
      part.reset_with_status(SolidStatus::NoError);
    sort::finish(part);
    parts.push_back(std::move(part));
  }
  return parts;
}

// Volume adds signed tetrahedra between the origin and each face, so that the share outside the
// solid cancels. Area adds half the cross product's length: legs of 3 and 4 at a right angle give
// 12 * 0.5 = 6.
double Solid::volume_or_area(Measure measure) const {
  if (halfedge.size() < 3) return 0.0;
  double sum = 0.0;
  double compensation = 0.0;
  for (std::size_t f = 0; f < num_faces(); ++f) {
    if (halfedge[3 * f].start_vert < 0) continue;
    const Vec3 p0 = at(vert_pos, halfedge[3 * f].start_vert);
    const Vec3 p1 = at(vert_pos, halfedge[3 * f + 1].start_vert);
    const Vec3 p2 = at(vert_pos, halfedge[3 * f + 2].start_vert);
    const Vec3 c = cross(p1 - p0, p2 - p0);
    const double term = measure == Measure::Volume
                            ? ((c.x * p0.x + c.y * p0.y) + c.z * p0.z) / 6.0
                            : std::sqrt((c.x * c.x + c.y * c.y) + c.z * c.z) * 0.5;
    const double next = sum + term;
    // Collects the rounding loss of each addition: adding 1 to 1e16 leaves the sum unchanged, and
    // the 1 is kept here until the end.
    compensation += (sum - next) + term;
    sum = next;
  }
  return compensation + sum;
}

}  // namespace ov::kernel
