#include "mesh-kernel/face_op_triangulate.hpp"

#include <tbb/parallel_for.h>

#include <atomic>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/polygon.hpp"

namespace ov::kernel::face_op_triangulate {

namespace {

// Below this many faces the general faces are triangulated on the calling thread.
constexpr std::size_t kParallelFaces = 512;

using FaceResult = std::optional<std::pair<std::vector<Halfedge>, std::uint64_t>>;

}  // namespace

FaceResult triangulate_general_face(std::size_t face, const std::vector<std::uint32_t>& face_edge,
                                    Vec3 normal, std::span<const Halfedge> halfedges,
                                    const std::vector<Vec3>& vert_pos, double epsilon,
                                    bool allow_convex) {
  const std::size_t first = at(face_edge, static_cast<std::int64_t>(face));
  const std::size_t end = at(face_edge, static_cast<std::int64_t>(face + 1));
  if (end < first) internal_error("face offsets must not decrease");
  const std::size_t count = end - first;
  if (count < 5) return std::nullopt;
  const face_op::Projection projection = face_op::axis_aligned_projection(normal);
  const auto loops = face_op::assemble_loops(halfedges, count, first);
  const IndexedPolygons rings = face_op::project_loops(loops, halfedges, vert_pos, projection);
  return polygon::triangulate_to_halfedges(rings, epsilon, allow_convex);
}

bool ccw_or_flat(std::span<const Halfedge> halfedges, const std::vector<Vec3>& vert_pos,
                 std::int32_t x0, std::int32_t x1, std::int32_t x2,
                 const face_op::Projection& projection, double epsilon) {
  const Vec2 p0 = projection.apply(at(vert_pos, at(halfedges, x0).start_vert));
  const Vec2 p1 = projection.apply(at(vert_pos, at(halfedges, x1).start_vert));
  const Vec2 p2 = projection.apply(at(vert_pos, at(halfedges, x2).start_vert));
  return polygon::ccw(p0, p1, p2, epsilon) != -1;
}

namespace {

// The body of both entry points: the polygons `old` with their face normals (normal_of(f))
// become the solid's triangles; ref_of(f) is the reference of face f's triangles. `old` must
// not be the solid's own halfedges, which are cleared first (and left empty when cancelled);
// the face normals may be the solid's, replaced only at the end. release_old() is called once
// `old` is read for the last time, before the triangles' normals and references are made, so
// that the polygons and those two lists are never held at once.
template <class NormalOf, class RefOf, class ReleaseOld>
bool triangulate_with(Solid& solid, std::span<const Halfedge> old, NormalOf&& normal_of,
                      const std::vector<std::uint32_t>& face_edge, RefOf&& ref_of,
                      bool allow_convex, const CancelFlag* cancel, ReleaseOld&& release_old) {
  solid.halfedge.clear();
  const std::size_t faces = face_edge.empty() ? 0 : face_edge.size() - 1;

  // Only faces of five or more halfedges have a triangulation result; slot[f] is face f's
  // entry in `general` (-1: none). The smaller faces need no work here; broken offsets go
  // along so that the face's own check reports them.
  auto is_general = [&](std::size_t f) {
    return face_edge[f + 1] < face_edge[f] || face_edge[f + 1] - face_edge[f] >= 5;
  };
  impl_mesh::PoolArray<std::size_t> general_before =
      impl_mesh::running_sums(faces, [&](std::size_t f) { return is_general(f) ? 1 : 0; });
  impl_mesh::PoolArray<std::int32_t> slot(faces, -1);
  std::vector<std::uint32_t> general_faces(general_before[faces]);
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (!is_general(f)) return;
    slot[f] = static_cast<std::int32_t>(general_before[f]);
    general_faces[general_before[f]] = static_cast<std::uint32_t>(f);
  });
  general_before = {};
  std::vector<FaceResult> general(general_faces.size());
  std::atomic<bool> stopped{false};
  auto run_face = [&](std::size_t k) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (is_cancelled(cancel)) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    general[k] = triangulate_general_face(general_faces[k], face_edge, normal_of(general_faces[k]),
                                          old, solid.vert_pos, solid.epsilon, allow_convex);
  };
  if (faces < kParallelFaces) {
    for (std::size_t k = 0; k < general.size() && !stopped.load(std::memory_order_relaxed); ++k)
      run_face(k);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, general.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k < r.end(); ++k) run_face(k);
                      });
  }
  if (general.empty() && faces > 0 && is_cancelled(cancel)) stopped.store(true);
  if (stopped.load()) return false;
  general_faces = {};
  auto result_of = [&](std::size_t f) -> const FaceResult& {
    static const FaceResult none;
    return slot[f] < 0 ? none : general[static_cast<std::size_t>(slot[f])];
  };

  // Triangle counts, first triangle of each face, total.
  const impl_mesh::PoolArray<std::size_t> first_tri =
      impl_mesh::running_sums(faces, [&](std::size_t f) -> std::size_t {
        const std::size_t n = face_edge[f + 1] - face_edge[f];
        if (n == 0) return 0;
        if (const FaceResult& g = result_of(f)) return (g->first.size() - g->second) / 3;
        if (n >= 3) return n - 2;
        internal_error("general face missing triangulation result");
      });
  const std::size_t total = first_tri[faces];
  if (3 * total > static_cast<std::size_t>(INT32_MAX))
    internal_error("too many halfedges for 32-bit indices");

  std::vector<Halfedge> he;
  {
    impl_mesh::VectorSizing<Halfedge> he_sizing(he, 3 * total, Halfedge{-1, -1, -1, -1});
    he_sizing.fill();
  }
  impl_mesh::PoolArray<std::int32_t> old_to_new(old.size(), -1);

  auto write_triangle = [&](std::size_t t, std::array<std::int32_t, 3> x) {
    for (std::size_t j = 0; j < 3; ++j) {
      const Halfedge& from = at(old, x[j]);
      he[3 * t + j] = {from.start_vert, at(old, x[(j + 1) % 3]).start_vert, -1, from.prop_vert};
    }
  };
  // Each face writes only its own triangles and the map entries of its own old halfedges.
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    const std::size_t h = face_edge[f];
    const std::size_t n = face_edge[f + 1] - h;
    if (n == 0) return;
    const std::size_t t0 = first_tri[f];
    const auto base = static_cast<std::int32_t>(3 * t0);
    if (n == 3) {
      const auto a = static_cast<std::int32_t>(h);
      std::array<std::int32_t, 3> x{a, a + 1, a + 2};
      if (at(old, a).end_vert == at(old, a + 2).start_vert) x = {a, a + 2, a + 1};
      write_triangle(t0, x);
      for (std::size_t j = 0; j < 3; ++j)
        old_to_new[static_cast<std::size_t>(x[j])] = base + static_cast<std::int32_t>(j);
    } else if (n == 4) {
      const face_op::Projection projection = face_op::axis_aligned_projection(normal_of(f));
      const auto loops = face_op::assemble_loops(old, n, h);
      if (loops.empty() || loops[0].size() < 4)
        internal_error("general face missing triangulation result");
      const std::int32_t a = loops[0][0], b = loops[0][1], c = loops[0][2], d = loops[0][3];
      auto ok = [&](std::int32_t x0, std::int32_t x1, std::int32_t x2) {
        return ccw_or_flat(old, solid.vert_pos, x0, x1, x2, projection, solid.epsilon);
      };
      bool split_bd;
      if (!ok(a, b, c) || !ok(a, c, d)) {
        split_bd = true;
      } else if (!ok(b, c, d) || !ok(a, b, d)) {
        split_bd = false;
      } else {
        auto p = [&](std::int32_t x) { return at(solid.vert_pos, at(old, x).start_vert); };
        split_bd = length2(p(b) - p(d)) < length2(p(a) - p(c));
      }
      // Triangles (b, c, d), (a, b, d) share the diagonal d -> b / b -> d; (a, b, c),
      // (a, c, d) share c -> a / a -> c.
      const std::array<std::int32_t, 3> first =
          split_bd ? std::array{b, c, d} : std::array{a, b, c};
      const std::array<std::int32_t, 3> second =
          split_bd ? std::array{a, b, d} : std::array{a, c, d};
      write_triangle(t0, first);
      write_triangle(t0 + 1, second);
      const std::int32_t diag_first = base + 2;                         // d -> b, or c -> a
      const std::int32_t diag_second = split_bd ? base + 4 : base + 3;  // b -> d, or a -> c
      he[static_cast<std::size_t>(diag_first)].paired_halfedge = diag_second;
      he[static_cast<std::size_t>(diag_second)].paired_halfedge = diag_first;
      old_to_new[static_cast<std::size_t>(first[0])] = base;
      old_to_new[static_cast<std::size_t>(first[1])] = base + 1;
      if (split_bd) {
        old_to_new[static_cast<std::size_t>(a)] = base + 3;
        old_to_new[static_cast<std::size_t>(d)] = base + 5;
      } else {
        old_to_new[static_cast<std::size_t>(c)] = base + 4;
        old_to_new[static_cast<std::size_t>(d)] = base + 5;
      }
    } else {
      const FaceResult& g = result_of(f);
      if (!g) internal_error("general face missing triangulation result");
      const auto& [tri_he, boundary] = *g;
      const auto b = static_cast<std::int32_t>(boundary);
      for (std::size_t k = boundary; k < tri_he.size(); ++k) {
        const Halfedge& e = tri_he[k];
        Halfedge& out = he[3 * t0 + (k - boundary)];
        out.start_vert = at(old, e.start_vert).start_vert;
        out.end_vert = at(old, e.end_vert).start_vert;
        out.prop_vert = at(old, e.start_vert).prop_vert;
        out.paired_halfedge = e.paired_halfedge >= b ? e.paired_halfedge - b + base : -1;
      }
      for (std::size_t k = 0; k < boundary; ++k) {
        const Halfedge& e = tri_he[k];
        // Only a triangle edge (index >= boundary) stands for the old halfedge along this edge.
        if (e.paired_halfedge >= b) at(old_to_new, e.end_vert) = e.paired_halfedge - b + base;
      }
    }
  });
  general = {};
  slot = {};
  // Distinct old halfedges map to distinct new ones, so every write has its own slot.
  impl_mesh::for_each_index(old.size(), [&](std::size_t i) {
    const std::int32_t mapped = old_to_new[i];
    const std::int32_t pair = old[i].paired_halfedge;
    if (mapped < 0 || pair < 0) return;
    he[static_cast<std::size_t>(mapped)].paired_halfedge = at(old_to_new, pair);
  });
  old_to_new = {};
  release_old();

  std::vector<Vec3> normals;
  std::vector<TriRef> refs;
  {
    impl_mesh::VectorSizing<Vec3> normal_sizing(normals, total, Vec3{});
    impl_mesh::VectorSizing<TriRef> ref_sizing(refs, total, TriRef{});
    impl_mesh::fill_side_by_side(normal_sizing, ref_sizing);
  }
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    const std::size_t t0 = first_tri[f];
    const std::size_t t1 = first_tri[f + 1];
    if (t0 == t1) return;
    const Vec3 normal = normal_of(f);
    const TriRef ref = ref_of(f);
    for (std::size_t t = t0; t < t1; ++t) {
      normals[t] = normal;
      refs[t] = ref;
    }
  });
  solid.halfedge = std::move(he);
  solid.face_normal = std::move(normals);
  solid.tri_ref = std::move(refs);
  return true;
}

}  // namespace

bool triangulate_faces(Solid& solid, const std::vector<std::uint32_t>& face_edge,
                       std::span<const TriRef> halfedge_refs, bool allow_convex,
                       const CancelFlag* cancel) {
  if (is_cancelled(cancel)) return false;
  std::vector<Halfedge> old = std::move(solid.halfedge);
  return triangulate_with(
      solid, old,
      [&](std::size_t f) { return at(solid.face_normal, static_cast<std::int64_t>(f)); }, face_edge,
      [&](std::size_t f) { return at(halfedge_refs, static_cast<std::int64_t>(face_edge[f])); },
      allow_convex, cancel, [&] { std::vector<Halfedge>().swap(old); });
}

bool triangulate_faces_by_face(Solid& solid, std::span<const Halfedge> polygons,
                               const OperandNormals& normals,
                               const std::vector<std::uint32_t>& face_edge,
                               std::span<const TriRef> face_refs, bool allow_convex,
                               const CancelFlag* cancel,
                               const std::function<void()>& after_last_read) {
  if (is_cancelled(cancel)) return false;
  const auto ref_of = [&](std::size_t f) { return at(face_refs, static_cast<std::int64_t>(f)); };
  return triangulate_with(
      solid, polygons, [&](std::size_t f) { return normals.of(ref_of(f)); }, face_edge, ref_of,
      allow_convex, cancel,
      [&] {
        if (after_last_read) after_last_read();
      });
}

}  // namespace ov::kernel::face_op_triangulate
