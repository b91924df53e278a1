// The small whole-solid passes of mesh building: the manifold test, property-row merging,
// bounding box, epsilon, original-mesh references and the marking of unused vertices.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/mesh_id.hpp"

namespace ov::kernel::impl_mesh {

using detail::max_ignore_nan;

bool is_manifold(const Solid& solid) {
  const std::vector<Halfedge>& he = solid.halfedge;
  if (he.empty()) return true;
  if (he.size() % 3 != 0) return false;
  const auto n = static_cast<std::int64_t>(he.size());
  // Each halfedge is checked on its own against its face and its pair; the answer is whether
  // all pass, so the checks run on the pool and a failure stops the rest early.
  const auto sound = [&](std::size_t h) {
    const Halfedge& e = he[h];
    // create_halfedges writes -1 to all three of these fields in a halfedge it removes, so such an
    // entry passes without any look at its neighbours.
    if (e.start_vert == -1 && e.end_vert == -1 && e.paired_halfedge == -1) return true;
    const auto i = static_cast<std::int32_t>(h);
    // A live halfedge in a face with a removed neighbour fails: a face has to be live or removed
    // as a whole.
    if (he[static_cast<std::size_t>(next_halfedge(i))].start_vert == -1) return false;
    if (he[static_cast<std::size_t>(prev_halfedge(i))].start_vert == -1) return false;
    if (e.paired_halfedge < 0 || e.paired_halfedge >= n) return false;
    const Halfedge& p = he[static_cast<std::size_t>(e.paired_halfedge)];
    // Pairing must be mutual: if halfedge 0 names 5, then 5 must name 0. The range test above has
    // to come first, since it guards the read of p.
    if (p.paired_halfedge != i) return false;
    if (e.start_vert == e.end_vert) return false;
    return e.start_vert == p.end_vert && e.end_vert == p.start_vert;
  };
  std::atomic<bool> failed{false};
  for_each_block(he.size(), std::size_t{1} << 14, [&](std::size_t, std::size_t lo, std::size_t hi) {
    for (std::size_t h = lo; h < hi && !failed.load(std::memory_order_relaxed); ++h)
      if (!sound(h)) failed.store(true, std::memory_order_relaxed);
  });
  return !failed.load();
}

// Merges equal property rows that meet at a vertex across a paired edge, when both faces carry the
// same mesh_id. Equal rows are gathered into disjoint sets, then each prop_vert is redirected to
// one row of its set. The properties array itself is not changed, so merged-away rows stay in it
// unreferenced.
void dedupe_prop_verts(Solid& solid) {
  const std::uint64_t width = solid.num_prop;
  if (width == 0) return;
  const std::uint64_t rows = solid.properties.size() / width;
  const auto count = static_cast<std::uint32_t>(rows);
  std::vector<Halfedge>& he = solid.halfedge;
  const std::size_t refs = solid.tri_ref.size();
  auto rows_equal = [&](std::int32_t e, std::int32_t f) {
    if (static_cast<std::uint64_t>(e) >= count || static_cast<std::uint64_t>(f) >= count)
      return false;
    const double* a = solid.properties.data() + static_cast<std::uint64_t>(e) * width;
    const double* b = solid.properties.data() + static_cast<std::uint64_t>(f) * width;
    // Written as a negated equality so that a NaN makes rows differ; 0.0 and -0.0 count as equal.
    for (std::uint64_t k = 0; k < width; ++k)
      if (!(a[k] == b[k])) return false;
    return true;
  };
  DisjointSets sets(count);
  bool any = false;
  for (std::size_t i = 0; i < he.size(); ++i) {
    const std::int32_t d = he[i].paired_halfedge;
    if (d < 0) continue;
    const auto du = checked_index(d, he.size());
    // Faces without a reference never merge rows.
    if (i / 3 >= refs || du / 3 >= refs ||
        solid.tri_ref[i / 3].mesh_id != solid.tri_ref[du / 3].mesh_id)
      continue;
    const std::int32_t e = he[i].prop_vert;
    // Halfedge d runs opposite to i, so the one after d starts at the vertex where i starts, and e
    // and f are two rows for that one vertex. The edge's other end is compared when the loop
    // reaches d.
    const std::int32_t f = he[static_cast<std::size_t>(next_halfedge(d))].prop_vert;
    if (e < 0 || f < 0 || !rows_equal(e, f)) continue;
    sets.unite(static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(f));
    any = true;
  }
  if (!any) return;
  std::vector<std::int32_t> labels;
  const std::int32_t sets_count = sets.connected_components(labels);
  std::vector<std::int32_t> representative(static_cast<std::size_t>(sets_count), -1);
  // Later rows overwrite earlier ones, so the highest row represents its set: with rows 2, 5 and 7
  // united, all three become 7.
  for (std::uint32_t v = 0; v < count; ++v)
    representative[static_cast<std::size_t>(labels[v])] = static_cast<std::int32_t>(v);
  for (Halfedge& h : he)
    if (h.prop_vert >= 0 && static_cast<std::uint64_t>(h.prop_vert) < count)
      h.prop_vert =
          representative[static_cast<std::size_t>(labels[static_cast<std::size_t>(h.prop_vert)])];
}

void calculate_bbox(Solid& solid) {
  // Blocks of vertices are boxed on the pool and their boxes united in block order. A min or
  // max keeps the earlier of equal values (and ignores NaN), so this is the serial loop's box
  // to the sign of every zero.
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  const std::vector<Vec3>& verts = solid.vert_pos;
  const std::size_t blocks = (verts.size() + kBlock - 1) / kBlock;
  std::vector<Box> block_box(blocks);
  auto box_block = [&](std::size_t b) {
    Box box;
    const std::size_t end = std::min(verts.size(), (b + 1) * kBlock);
    // Testing x alone is enough to skip vertices blanked by mark_unused_verts_nan, which sets all
    // three coordinates to NaN.
    for (std::size_t v = b * kBlock; v < end; ++v)
      if (!std::isnan(verts[v].x)) box.unite(verts[v]);
    block_box[b] = box;
  };
  // Up to three blocks, that is 49152 vertices, are boxed on the calling thread.
  if (blocks < 4 || pool_threads() < 2) {
    for (std::size_t b = 0; b < blocks; ++b) box_block(b);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t b = r.begin(); b < r.end(); ++b) box_block(b);
                      });
  }
  Box box;
  for (const Box& b : block_box) box.unite(b);
  solid.bbox = box;
  const bool finite = std::isfinite(box.min.x) && std::isfinite(box.min.y) &&
                      std::isfinite(box.min.z) && std::isfinite(box.max.x) &&
                      std::isfinite(box.max.y) && std::isfinite(box.max.z);
  if (!finite) solid.reset_with_status(SolidStatus::NoError);
}

// Reads solid.bbox, so calculate_bbox has to run first. The scale is the largest absolute bound: a
// box from (-2, 0, 0) to (10, 5, 5) gives 10, hence an epsilon of 1e-11 unless min_epsilon is
// larger. Single precision raises the tolerance candidate to about 1.19e-6 there, while epsilon
// stays as it was.
void set_epsilon(Solid& solid, double min_epsilon, Precision precision) {
  const Box& b = solid.bbox;
  double scale = std::abs(b.min.x);
  for (const double v : {b.min.y, b.min.z, b.max.x, b.max.y, b.max.z})
    scale = max_ignore_nan(scale, std::abs(v));
  double eps = max_ignore_nan(min_epsilon, 1e-12 * scale);
  if (!std::isfinite(eps)) eps = -1.0;
  solid.epsilon = eps;
  double t = eps;
  if (precision == Precision::Single) t = max_ignore_nan(eps, scale * 1.1920928955078125e-7);
  // The old tolerance takes part in the maximum, so a repeated call can raise it but not lower it.
  solid.tolerance = max_ignore_nan(solid.tolerance, t);
}

void initialize_original(Solid& solid) {
  // Starts false for a solid without relations, which the loop alone would report as fixed. It
  // must be worked out before relations is cleared below.
  bool fixed = !solid.relations.empty();
  for (const auto& [key, relation] : solid.relations) fixed = fixed && relation.fixed_normals;
  const auto m = static_cast<std::int32_t>(next_mesh_id(1));
  solid.original_id = m;
  const std::size_t faces = solid.halfedge.size() / 3;
  solid.tri_ref.resize(faces);
  for (std::size_t f = 0; f < faces; ++f)
    solid.tri_ref[f] = {m, m, -1, static_cast<std::int32_t>(f)};
  solid.relations.clear();
  Relation r;
  r.original_id = m;
  r.fixed_normals = fixed;
  solid.relations.emplace(m, r);
}

// Blanks vertices that no halfedge starts from instead of erasing them, so the vertex indices held
// by halfedges stay valid.
void mark_unused_verts_nan(Solid& solid) {
  std::vector<std::uint8_t> used;
  sized_for_overwrite(used, solid.vert_pos.size(), std::uint8_t{0});
  // Several halfedges may mark one vertex; they all store the same value.
  for_each_index(solid.halfedge.size(), [&](std::size_t e) {
    const std::int32_t v = solid.halfedge[e].start_vert;
    // Plain concurrent stores would be a data race even with equal values. Relaxed order suffices
    // because the loop has finished before used is read.
    if (v >= 0) std::atomic_ref<std::uint8_t>(at(used, v)).store(1, std::memory_order_relaxed);
  });
  const double nan = std::nan("");
  for_each_index(used.size(), [&](std::size_t v) {
    if (!used[v]) solid.vert_pos[v] = {nan, nan, nan};
  });
}

}  // namespace ov::kernel::impl_mesh
