// Import of exchange meshes into solids and export of solids as exchange meshes.

#include "mesh-kernel/solid_kernel_mesh.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/edge_op.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/mesh_id.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/weld.hpp"
#include "stable_order.hpp"

namespace ov::kernel {

namespace {

constexpr std::uint64_t kMaxIndex =
    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// True when pred(i) holds for some i in [0, n); blocks of items are tested on the pool.
template <class Pred>
bool any_index(std::size_t n, Pred&& pred) {
  std::atomic<bool> found{false};
  impl_mesh::for_each_block(
      n, std::size_t{1} << 14, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi && !found.load(std::memory_order_relaxed); ++i)
          if (pred(i)) found.store(true, std::memory_order_relaxed);
      });
  return found.load();
}

bool all_finite(const std::vector<double>& values) {
  return !any_index(values.size(), [&](std::size_t i) { return !std::isfinite(values[i]); });
}

// The first failed check, or NoError when the mesh may be built.
SolidStatus check_mesh(const KernelMesh& mesh, SoupPolicy soup) {
  const std::uint64_t v = mesh.num_prop == 0 ? 0 : mesh.vert_properties.size() / mesh.num_prop;
  const std::uint64_t t = mesh.tri_verts.size();
  if (v == 0 && t < 3) return SolidStatus::NoError;
  if (v < 4 || t < 12)
    return soup == SoupPolicy::Weld ? SolidStatus::NotClosed : SolidStatus::NotManifold;
  if (mesh.num_prop < 3) return SolidStatus::MissingPositionProperties;
  if (mesh.merge_from_vert.size() != mesh.merge_to_vert.size())
    return SolidStatus::MergeVectorsDifferentLengths;
  const std::uint64_t runs = mesh.run_original_id.size();
  if (!mesh.run_transform.empty() && mesh.run_transform.size() != 12 * runs)
    return SolidStatus::TransformWrongLength;
  if (runs != 0 && !mesh.run_index.empty() && mesh.run_index.size() != runs &&
      mesh.run_index.size() != runs + 1)
    return SolidStatus::RunIndexWrongLength;
  if (!mesh.face_id.empty() && mesh.face_id.size() != t / 3) return SolidStatus::FaceIdWrongLength;
  if (!all_finite(mesh.vert_properties)) return SolidStatus::NonFiniteVertex;
  if (!all_finite(mesh.run_transform)) return SolidStatus::InvalidConstruction;
  if (!all_finite(mesh.halfedge_tangent)) return SolidStatus::InvalidConstruction;
  // A tolerance of infinity or NaN would leave the merge precision unset or silently ignored.
  if (!std::isfinite(mesh.tolerance)) return SolidStatus::InvalidConstruction;
  // Tangents are read per halfedge when the solid is sorted: a list with fewer than one per
  // halfedge would be read past its end, so it is refused instead of being taken as given.
  if (!mesh.halfedge_tangent.empty() && mesh.halfedge_tangent.size() / 4 < t)
    return SolidStatus::InvalidTangents;
  // Indices are compared in full: cutting them to 32 bits would alias 2^32 + 3 with 3.
  for (std::size_t i = 0; i < mesh.merge_from_vert.size(); ++i)
    if (mesh.merge_from_vert[i] >= v || mesh.merge_to_vert[i] >= v)
      return SolidStatus::MergeIndexOutOfBounds;
  if (v > kMaxIndex || t > kMaxIndex) return SolidStatus::VertexOutOfBounds;
  if (any_index(t, [&](std::size_t i) { return mesh.tri_verts[i] >= v; }))
    return SolidStatus::VertexOutOfBounds;
  return SolidStatus::NoError;
}

// How far a manifold import is finished.
enum class Finish {
  Whole,
  // For a caller whose own closing passes recompute the vertex normals and sort again, which
  // rebuilds the collider: both are left out here.
  BeforePasses,
};

Solid import_mesh(const KernelMesh& mesh, SoupPolicy soup, SwapPolicy swaps, Finish finish) {
  if (const SolidStatus s = check_mesh(mesh, soup); s != SolidStatus::NoError)
    return Solid::invalid(s);
  const std::uint64_t width = mesh.num_prop;
  const std::size_t v_count = width == 0 ? 0 : mesh.vert_properties.size() / width;
  const std::size_t f_count = mesh.tri_verts.size() / 3;
  if (v_count == 0 && mesh.tri_verts.size() < 3) return Solid::empty();

  Solid solid;
  solid.num_prop = width - 3;
  impl_mesh::sized_for_overwrite(solid.vert_pos, v_count, Vec3{});
  const double* values = mesh.vert_properties.data();
  impl_mesh::for_each_index(v_count, [&](std::size_t v) {
    solid.vert_pos[v] = {values[v * width], values[v * width + 1], values[v * width + 2]};
  });
  if (solid.num_prop > 0) {
    solid.properties.resize(v_count * solid.num_prop);
    for (std::size_t v = 0; v < v_count; ++v)
      std::copy_n(values + v * width + 3, solid.num_prop,
                  solid.properties.data() + v * solid.num_prop);
  }

  const bool merging = !mesh.merge_from_vert.empty();
  std::vector<std::uint32_t> merge;
  if (merging) {
    merge.resize(v_count);
    for (std::size_t i = 0; i < v_count; ++i) merge[i] = static_cast<std::uint32_t>(i);
    for (std::size_t i = 0; i < mesh.merge_from_vert.size(); ++i)
      merge[mesh.merge_from_vert[i]] = static_cast<std::uint32_t>(mesh.merge_to_vert[i]);
  }

  // Runs: starts, original ids, mesh ids, relations and the triangles' references.
  const std::uint64_t end_index = 3 * static_cast<std::uint64_t>(f_count);
  std::vector<std::uint64_t> starts = mesh.run_index;
  if (starts.empty())
    starts = {0, end_index};
  else if (starts.size() == mesh.run_original_id.size() || starts.size() == 1)
    starts.push_back(end_index);
  std::vector<std::uint32_t> originals = mesh.run_original_id;
  const auto reserve = static_cast<std::uint32_t>(std::max<std::size_t>(originals.size(), 1));
  const std::uint32_t base = next_mesh_id(reserve);
  if (originals.empty()) originals.push_back(base);
  std::vector<TriRef> scratch;
  impl_mesh::sized_for_overwrite(scratch, f_count, TriRef{});
  // Each run's triangles [first, stop); a later run overwrites an earlier one where they meet.
  struct RunSpan {
    std::uint64_t first, stop;
    std::int32_t mesh_id, original;
  };
  std::vector<RunSpan> spans;
  bool in_order = true;  // the non-empty spans follow one another without overlapping
  for (std::size_t r = 0; r < originals.size(); ++r) {
    const std::uint64_t first = r < starts.size() ? starts[r] / 3 : f_count;
    const std::uint64_t end = r + 1 < starts.size() ? starts[r + 1] / 3 : f_count;
    const std::uint64_t stop = std::min<std::uint64_t>(end, f_count);
    if (stop <= first) continue;
    if (!spans.empty() && first < spans.back().stop) in_order = false;
    spans.push_back({first, stop, static_cast<std::int32_t>(base + static_cast<std::uint32_t>(r)),
                     static_cast<std::int32_t>(originals[r])});
  }
  const auto reference = [&](const RunSpan& span, std::uint64_t t) -> TriRef {
    const std::int32_t face =
        mesh.face_id.empty()
            ? -1
            : static_cast<std::int32_t>(static_cast<std::uint32_t>(mesh.face_id[t]));
    return {span.mesh_id, span.original, face, static_cast<std::int32_t>(t)};
  };
  if (in_order) {
    // Many short runs (one per source of a composed mesh) are filled in blocks of triangles,
    // each block from the first span that ends after its start.
    impl_mesh::for_each_block(
        f_count, std::size_t{1} << 14, [&](std::size_t, std::size_t lo, std::size_t hi) {
          auto it =
              std::upper_bound(spans.begin(), spans.end(), std::uint64_t{lo},
                               [](std::uint64_t t, const RunSpan& span) { return t < span.stop; });
          for (; it != spans.end() && it->first < hi; ++it)
            for (std::uint64_t t = std::max<std::uint64_t>(lo, it->first),
                               stop = std::min<std::uint64_t>(hi, it->stop);
                 t < stop; ++t)
              scratch[t] = reference(*it, t);
        });
  } else {
    for (const RunSpan& span : spans)
      impl_mesh::for_each_index(span.stop - span.first, [&](std::size_t i) {
        scratch[span.first + i] = reference(span, span.first + i);
      });
  }
  for (std::size_t r = 0; r < originals.size(); ++r) {
    const auto m = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(r));
    const auto original = static_cast<std::int32_t>(originals[r]);
    Relation relation;
    if (mesh.run_transform.size() >= 12 * (r + 1))
      std::copy_n(mesh.run_transform.begin() + static_cast<std::ptrdiff_t>(12 * r), 12,
                  relation.transform.begin());
    relation.original_id = original;
    const std::uint8_t flags = r < mesh.run_flags.size() ? mesh.run_flags[r] : 0;
    relation.back_side = (flags & 1) != 0;
    relation.fixed_normals = (flags & 2) != 0 && solid.num_prop >= 3;
    solid.relations.insert_or_assign(m, relation);
  }

  // A triangle with two equal corners after merging vanishes; the others keep their order.
  const auto corners_of = [&](std::size_t t) -> impl_mesh::TriangleVerts {
    return {static_cast<std::uint32_t>(mesh.tri_verts[3 * t]),
            static_cast<std::uint32_t>(mesh.tri_verts[3 * t + 1]),
            static_cast<std::uint32_t>(mesh.tri_verts[3 * t + 2])};
  };
  const auto mapped_of = [&](const impl_mesh::TriangleVerts& in) -> impl_mesh::TriangleVerts {
    return merging ? impl_mesh::TriangleVerts{merge[in[0]], merge[in[1]], merge[in[2]]} : in;
  };
  const auto kept = [&](std::size_t t) -> std::size_t {
    const impl_mesh::TriangleVerts m = mapped_of(corners_of(t));
    return m[0] == m[1] || m[1] == m[2] || m[2] == m[0] ? 0 : 1;
  };
  impl_mesh::PoolArray<std::size_t> slot = impl_mesh::running_sums(f_count, kept);
  const std::size_t k_count = slot[f_count];
  std::vector<impl_mesh::TriangleVerts> list_a, list_b;
  const bool two_lists = merging && solid.num_prop > 0;
  impl_mesh::sized_for_overwrite(list_a, k_count, impl_mesh::TriangleVerts{});
  if (two_lists) impl_mesh::sized_for_overwrite(list_b, k_count, impl_mesh::TriangleVerts{});
  impl_mesh::sized_for_overwrite(solid.tri_ref, k_count, TriRef{});
  impl_mesh::for_each_index(f_count, [&](std::size_t t) {
    if (slot[t + 1] == slot[t]) return;
    const std::size_t k = slot[t];
    const impl_mesh::TriangleVerts in = corners_of(t);
    if (two_lists) {
      list_a[k] = in;
      list_b[k] = mapped_of(in);
    } else {
      list_a[k] = mapped_of(in);
    }
    solid.tri_ref[k] = scratch[t];
  });
  scratch = {};
  slot = {};
  merge = {};
  impl_mesh::create_halfedges(solid, list_a, two_lists ? &list_b : nullptr);

  if (!mesh.halfedge_tangent.empty()) {
    const std::size_t n = mesh.halfedge_tangent.size() / 4;
    solid.halfedge_tangent.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      std::copy_n(mesh.halfedge_tangent.begin() + static_cast<std::ptrdiff_t>(4 * i), 4,
                  solid.halfedge_tangent[i].begin());
  }

  if (impl_mesh::is_manifold(solid)) {
    // The corner lists only serve the weld below; a 2.5M-face import holds 30-60 MB of them.
    list_a = {};
    list_b = {};
    solid.original_id = -1;
    impl_mesh::dedupe_prop_verts(solid);
    impl_mesh::calculate_bbox(solid);
    impl_mesh::set_epsilon(solid, mesh.tolerance, impl_mesh::Precision::Double);
    // Every path below computes the vertex normals afresh after its passes (the swap passes
    // do so themselves when there are halfedges), or leaves that to the caller.
    face_op::calculate_face_normals(solid);
    if (swaps == SwapPolicy::Swap) {
      if (solid.halfedge.empty()) face_op::calculate_vert_normals(solid);
      edge_op::simplify_topology_basic(solid, 0);
    } else {
      edge_op::cleanup_topology(solid);
      edge_op::collapse_short_edges(solid, 0);
      if (finish == Finish::Whole || solid.halfedge.size() < 3)
        face_op::calculate_vert_normals(solid);
    }
    impl_mesh::mark_unused_verts_nan(solid);
    if (finish == Finish::Whole) {
      sort::finish(solid);
    } else if (!solid.halfedge.empty()) {
      // sort::finish without the collider: the same orders, dropped items and compaction.
      sort::sort_verts(solid);
      sort::sort_faces_by_morton(solid);
      if (!solid.halfedge.empty()) sort::compact_props(solid);
    }
    return solid;
  }
  if (soup == SoupPolicy::Refuse) return Solid::invalid(SolidStatus::NotManifold);
  const SolidStatus welded =
      soup::weld_into_manifold(solid, list_a,
                               two_lists ? std::span<const impl_mesh::TriangleVerts>(list_b)
                                         : std::span<const impl_mesh::TriangleVerts>());
  if (welded != SolidStatus::NoError) return Solid::invalid(welded);
  solid.original_id = -1;
  impl_mesh::calculate_bbox(solid);
  impl_mesh::set_epsilon(solid, mesh.tolerance, impl_mesh::Precision::Double);
  return solid;
}

}  // namespace

Solid Solid::from_kernel_mesh(const KernelMesh& mesh, SoupPolicy soup, SwapPolicy swaps) {
  return import_mesh(mesh, soup, swaps, Finish::Whole);
}

Solid import_before_passes(const KernelMesh& mesh, SoupPolicy soup) {
  return import_mesh(mesh, soup, SwapPolicy::Skip, Finish::BeforePasses);
}

namespace {

// The normal rule of one run.
struct RunNormals {
  Transform transform = kIdentityTransform;
  bool back_side = false;
  bool fixed_normals = false;
};

// s x (inverse transpose of the matrix part) n, then normalised; (0, 0, 0) when the length is
// zero or not finite.
Vec3 exported_normal(Vec3 n, const RunNormals& run, bool transform) {
  if (transform) {
    const Transform& m = run.transform;
    const Vec3 c0{m[0], m[1], m[2]}, c1{m[3], m[4], m[5]}, c2{m[6], m[7], m[8]};
    const double det = dot(c0, cross(c1, c2));
    // inverse(M)^T has the columns (c1 x c2, c2 x c0, c0 x c1) / det.
    n = (cross(c1, c2) * n.x + cross(c2, c0) * n.y + cross(c0, c1) * n.z) / det;
    if (run.back_side) n = n * -1.0;
  }
  const double l2 = length2(n);
  if (l2 == 0.0 || !std::isfinite(l2)) return {0.0, 0.0, 0.0};
  return n / std::sqrt(l2);
}

// The faces 0 .. faces - 1 in their own order.
std::vector<std::uint32_t> identity_order(std::size_t faces) {
  std::vector<std::uint32_t> order;
  impl_mesh::sized_for_overwrite(order, faces, std::uint32_t{0});
  impl_mesh::for_each_index(faces,
                            [&](std::size_t f) { order[f] = static_cast<std::uint32_t>(f); });
  return order;
}

// (original_id, mesh_id) as one unsigned key ordered like the pair of signed ids; a face
// without a reference counts as (0, 0).
std::uint64_t source_key(const TriRef* r) {
  const auto biased = [](std::int32_t v) {
    return std::uint64_t{static_cast<std::uint32_t>(v) ^ 0x8000'0000u};
  };
  return r == nullptr ? (biased(0) << 32) | biased(0)
                      : (biased(r->original_id) << 32) | biased(r->mesh_id);
}

// The faces in the stable order of their (original_id, mesh_id): the output groups each
// source's faces into one run, faces of one source keeping their order. The keys take few
// values, so most results are already in order and need no sort.
std::vector<std::uint32_t> faces_by_source(const std::vector<TriRef>& tri_ref, std::size_t faces) {
  std::vector<std::uint64_t> keys;
  impl_mesh::sized_for_overwrite(keys, faces, std::uint64_t{0});
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    keys[f] = source_key(f < tri_ref.size() ? &tri_ref[f] : nullptr);
  });
  std::atomic<bool> sorted{true};
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (f > 0 && keys[f - 1] > keys[f]) sorted.store(false, std::memory_order_relaxed);
  });
  if (sorted.load()) return identity_order(faces);
  return stable_order_by_key(keys);
}

}  // namespace

KernelMesh Solid::to_kernel_mesh(std::int32_t normal_channel) const {
  KernelMesh out;
  out.num_prop = num_prop + 3;
  out.tolerance = tolerance;
  if (normal_channel < 0 && !relations.empty() &&
      std::all_of(relations.begin(), relations.end(),
                  [](const auto& r) { return r.second.fixed_normals; }))
    normal_channel = 0;
  const bool update_normals =
      normal_channel >= 0 && num_prop >= static_cast<std::uint64_t>(normal_channel) + 3;
  const bool original = original_id >= 0;

  out.halfedge_tangent.reserve(4 * halfedge_tangent.size());
  for (const auto& t : halfedge_tangent)
    out.halfedge_tangent.insert(out.halfedge_tangent.end(), t.begin(), t.end());

  const std::size_t faces = halfedge.size() / 3;
  auto ref_of = [&](std::size_t f) -> const TriRef* {
    return f < tri_ref.size() ? &tri_ref[f] : nullptr;
  };
  std::vector<std::uint32_t> order =
      !original && !tri_ref.empty() ? faces_by_source(tri_ref, faces) : identity_order(faces);

  std::map<std::int32_t, Relation> unused = relations;
  std::vector<RunNormals> runs;
  std::vector<std::uint32_t> face_run;
  auto start_run = [&](std::uint64_t at_index, const Relation* r) {
    const Relation rel = r != nullptr ? *r : Relation{kIdentityTransform, -1, false, false};
    out.run_index.push_back(at_index);
    out.run_original_id.push_back(static_cast<std::uint32_t>(std::max(rel.original_id, 0)));
    out.run_flags.push_back(
        static_cast<std::uint8_t>((rel.fixed_normals ? 2 : 0) + (rel.back_side ? 1 : 0)));
    if (!original)
      out.run_transform.insert(out.run_transform.end(), rel.transform.begin(), rel.transform.end());
    runs.push_back({rel.transform, rel.back_side, rel.fixed_normals});
  };
  // A run starts at the first face and at each face whose mesh id differs from the face
  // before it; its relation is the one of that id still unused, if any. Any 32-bit id, -1
  // too, is a mesh id.
  const auto start_run_of = [&](std::uint64_t u, std::int32_t m) {
    const auto it = unused.find(m);
    if (it != unused.end()) {
      const Relation rel = it->second;
      unused.erase(it);
      start_run(3 * u, &rel);
    } else {
      start_run(3 * u, nullptr);
    }
  };
  const auto mesh_of = [&](std::size_t u) -> std::int32_t {
    const TriRef* ref = ref_of(order[u]);
    return ref != nullptr ? ref->mesh_id : 0;
  };
  if (faces < impl_mesh::kParallelItems || impl_mesh::pool_threads() < 2) {
    out.tri_verts.assign(3 * faces, 0);
    out.face_id.assign(faces, 0);
    face_run.assign(faces, 0);
    std::int32_t previous_mesh = 0;
    for (std::size_t u = 0; u < faces; ++u) {
      const std::uint32_t v = order[u];
      const TriRef* ref = ref_of(v);
      if (ref != nullptr)
        out.face_id[u] = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(ref->face_id >= 0 ? ref->face_id : ref->coplanar_id));
      for (int k = 0; k < 3; ++k) {
        const std::int32_t s = halfedge[3 * v + k].start_vert;
        if (s >= 0) out.tri_verts[3 * u + k] = static_cast<std::uint64_t>(s);
      }
      const std::int32_t m = ref != nullptr ? ref->mesh_id : 0;
      if (u == 0 || m != previous_mesh) {
        start_run_of(u, m);
        previous_mesh = m;
      }
      face_run[u] = static_cast<std::uint32_t>(runs.size() - 1);
    }
  } else {
    // Each face writes only its own corners and id; the run starts are found in blocks, in
    // order, and only the runs themselves are started one after another.
    impl_mesh::sized_for_overwrite(out.tri_verts, 3 * faces, std::uint64_t{0});
    impl_mesh::sized_for_overwrite(out.face_id, faces, std::uint64_t{0});
    impl_mesh::for_each_index(faces, [&](std::size_t u) {
      const std::uint32_t v = order[u];
      const TriRef* ref = ref_of(v);
      out.face_id[u] = ref == nullptr ? 0
                                      : static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                            ref->face_id >= 0 ? ref->face_id : ref->coplanar_id));
      for (int k = 0; k < 3; ++k) {
        const std::int32_t s = halfedge[3 * v + k].start_vert;
        out.tri_verts[3 * u + k] = s >= 0 ? static_cast<std::uint64_t>(s) : 0;
      }
    });
    std::vector<std::uint32_t> run_starts;
    impl_mesh::number_in_order(
        faces,
        [&](std::size_t u) { return u == 0 || mesh_of(u) != mesh_of(u - 1); },
        [&](std::size_t total) { run_starts.resize(total); },
        [&](std::size_t u, std::size_t k) { run_starts[k] = static_cast<std::uint32_t>(u); });
    for (const std::uint32_t u : run_starts) start_run_of(u, mesh_of(u));
    // The runs' normal rules are only read for property rows.
    if (num_prop != 0) {
      impl_mesh::sized_for_overwrite(face_run, faces, std::uint32_t{0});
      impl_mesh::for_each_block(
          faces, std::size_t{1} << 14, [&](std::size_t, std::size_t lo, std::size_t hi) {
            // The runs started at or before lo; a face before every start has none (the
            // count minus one, wrapped, as in the scan).
            std::size_t started = static_cast<std::size_t>(
                std::upper_bound(run_starts.begin(), run_starts.end(), lo) - run_starts.begin());
            for (std::size_t u = lo; u < hi; ++u) {
              while (started < run_starts.size() && run_starts[started] <= u) ++started;
              face_run[u] = static_cast<std::uint32_t>(started - 1);
            }
          });
    }
  }
  const std::uint64_t end_index = 3 * static_cast<std::uint64_t>(faces);
  for (const auto& [key, rel] : unused) start_run(end_index, &rel);
  out.run_index.push_back(end_index);

  if (num_prop == 0) {
    impl_mesh::sized_for_overwrite(out.vert_properties, 3 * vert_pos.size(), 0.0);
    impl_mesh::for_each_index(vert_pos.size(), [&](std::size_t v) {
      out.vert_properties[3 * v] = vert_pos[v].x;
      out.vert_properties[3 * v + 1] = vert_pos[v].y;
      out.vert_properties[3 * v + 2] = vert_pos[v].z;
    });
    return out;
  }

  const std::uint64_t width = num_prop + 3;
  const std::uint64_t rows = properties.size() / num_prop;
  // First (property row, output row) of each vertex inline; further ones in a hash map.
  std::vector<std::int64_t> first_prop(vert_pos.size(), std::numeric_limits<std::int64_t>::min());
  std::vector<std::int64_t> first_out(vert_pos.size(), -1);
  std::unordered_map<std::uint64_t, std::uint64_t> more;
  out.vert_properties.reserve(width * vert_pos.size());
  for (std::size_t u = 0; u < faces; ++u) {
    const std::uint32_t v = order[u];
    for (int k = 0; k < 3; ++k) {
      const Halfedge& h = halfedge[3 * v + k];
      const std::int32_t i = h.start_vert;
      if (i < 0) continue;
      const std::size_t iu = checked_index(i, vert_pos.size());
      const std::int32_t p = h.prop_vert;
      const std::uint64_t pair_key =
          (static_cast<std::uint64_t>(iu) << 32) | static_cast<std::uint32_t>(p);
      std::uint64_t d;
      if (first_prop[iu] == p) {
        d = static_cast<std::uint64_t>(first_out[iu]);
      } else if (const auto it = more.find(pair_key); first_out[iu] >= 0 && it != more.end()) {
        d = it->second;
      } else {
        d = out.vert_properties.size() / width;
        const Vec3 pos = vert_pos[iu];
        out.vert_properties.insert(out.vert_properties.end(), {pos.x, pos.y, pos.z});
        if (p < 0) {
          out.vert_properties.insert(out.vert_properties.end(), num_prop, 0.0);
        } else {
          const double* row = properties.data() + checked_index(p, rows) * num_prop;
          out.vert_properties.insert(out.vert_properties.end(), row, row + num_prop);
        }
        if (update_normals) {
          double* n = out.vert_properties.data() + d * width + 3 + normal_channel;
          const RunNormals& run = runs[face_run[u]];
          const Vec3 r = exported_normal({n[0], n[1], n[2]}, run, !original && !run.fixed_normals);
          n[0] = r.x;
          n[1] = r.y;
          n[2] = r.z;
        }
        if (first_out[iu] < 0) {
          first_out[iu] = static_cast<std::int64_t>(d);
          first_prop[iu] = p;
        } else {
          more.emplace(pair_key, d);
          out.merge_from_vert.push_back(d);
          out.merge_to_vert.push_back(static_cast<std::uint64_t>(first_out[iu]));
        }
      }
      out.tri_verts[3 * u + k] = d;
    }
  }
  return out;
}

}  // namespace ov::kernel
