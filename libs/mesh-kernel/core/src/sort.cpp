#include "mesh-kernel/sort.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "scratch_block.hpp"
#include "stable_order.hpp"

namespace ov::kernel::sort {

using impl_mesh::for_each_index;
using impl_mesh::ScratchBlock;
using impl_mesh::sized_for_overwrite;

namespace {

// The old-to-new table of `count` entries (-1 for dropped items) from the first m entries of a
// new-to-old list. Entries of a sort order are distinct, so each slot is written once and the
// table is filled in parallel; any other list is entered in order (a repeated entry keeps its
// last position).
template <class Index>
impl_mesh::PoolArray<std::int32_t> inverse_table(std::span<const Index> new_to_old, std::size_t m,
                                                 std::size_t count, bool distinct) {
  impl_mesh::PoolArray<std::int32_t> old_to_new(count, -1);
  auto enter = [&](std::size_t i) {
    at(old_to_new, static_cast<std::int64_t>(new_to_old[i])) = static_cast<std::int32_t>(i);
  };
  if (distinct) {
    for_each_index(m, enter);
  } else {
    for (std::size_t i = 0; i < m; ++i) enter(i);
  }
  return old_to_new;
}

void reindex_with(Solid& solid, const impl_mesh::PoolArray<std::int32_t>& old_to_new) {
  const bool no_props = solid.num_prop == 0;
  for_each_index(solid.halfedge.size(), [&](std::size_t e) {
    Halfedge& h = solid.halfedge[e];
    if (h.start_vert < 0) return;
    h.start_vert = at(old_to_new, h.start_vert);
    h.end_vert = at(old_to_new, h.end_vert);
    if (no_props) h.prop_vert = h.start_vert;
  });
}

// Makes `v` the items of `sorted`. When v already holds as many, they are written over in
// parallel and v is shortened, which writes no fresh page; otherwise v is sized as by
// sized_for_overwrite first.
template <class T>
void copy_back(std::vector<T>& v, std::span<const T> sorted) {
  if (v.size() < sorted.size()) sized_for_overwrite(v, sorted.size(), T{});
  for_each_index(sorted.size(), [&](std::size_t i) { v[i] = sorted[i]; });
  v.resize(sorted.size());
}

// Replaces `items` by items[order[0]], ..., items[order[k - 1]]: gathered into the scratch
// block, then copied back over the first k items, so no fresh vector is filled serially.
template <class T, class Index>
void permute(std::vector<T>& items, std::span<const Index> order, ScratchBlock& scratch) {
  const std::span<T> sorted = scratch.as<T>(order.size());
  for_each_index(order.size(), [&](std::size_t i) {
    sorted[i] = at(items, static_cast<std::int64_t>(order[i]));
  });
  copy_back(items, std::span<const T>(sorted));
}

// A face's three halfedges are gathered half a halfedge at a time: first their vertices, then
// their pairs and property vertices.
struct HalfedgeHalf {
  std::int32_t first;
  std::int32_t second;
};

// The scratch bytes that gathering `faces` faces of `solid` needs: the largest single gather
// (half of a face's three halfedges, its reference or normal, or its halfedges' tangents), and
// at least `at_least` bytes per face.
std::size_t face_gather_bytes(const Solid& solid, std::size_t faces, std::size_t at_least) {
  std::size_t per_face = std::max(
      {3 * sizeof(HalfedgeHalf), sizeof(TriRef), sizeof(Vec3), sizeof(std::uint32_t), at_least});
  if (!solid.halfedge_tangent.empty())
    per_face = std::max(per_face, 3 * sizeof(std::array<double, 4>));
  return faces * per_face;
}

template <class Index>
void gather_faces_with(Solid& solid, std::span<const Index> new_to_old, bool distinct,
                       ScratchBlock& scratch);

// The point a face's Morton code is taken at: (((0 + p0) + p1) + p2) / 3.
Vec3 face_centroid(const Solid& solid, std::size_t f) {
  const Vec3 p0 = at(solid.vert_pos, solid.halfedge[3 * f].start_vert);
  const Vec3 p1 = at(solid.vert_pos, solid.halfedge[3 * f + 1].start_vert);
  const Vec3 p2 = at(solid.vert_pos, solid.halfedge[3 * f + 2].start_vert);
  return (((Vec3{0.0, 0.0, 0.0} + p0) + p1) + p2) / 3.0;
}

// The code of each face (NO_CODE for a removed one), as face_box_morton gives them.
std::vector<std::uint32_t> face_codes(const Solid& solid);

// Stable-sorts the faces by code, drops those with NO_CODE and leaves `codes` in the new
// order. Returns the order, whose first codes.size() entries are the new-to-old face list, and
// the scratch block of the sort and the gathers, of at least `at_least` bytes per face.
std::pair<std::vector<std::uint32_t>, ScratchBlock> sort_faces_by_code(
    Solid& solid, std::vector<std::uint32_t>& codes, std::size_t at_least) {
  const std::size_t faces = codes.size();
  ScratchBlock scratch(
      std::max(face_gather_bytes(solid, faces, at_least), 2 * faces * sizeof(std::uint64_t)));
  std::vector<std::uint32_t> order =
      stable_order_by_code(codes, scratch.as<std::uint64_t>(2 * faces));
  const std::span<const std::uint32_t> new_to_old(order.data(), count_coded(codes, order));
  permute(codes, new_to_old, scratch);
  gather_faces_with(solid, new_to_old, true, scratch);
  return {std::move(order), std::move(scratch)};
}

}  // namespace

void finish(Solid& solid) {
  if (solid.halfedge.empty()) {
    solid.collider = Collider{};
    return;
  }
  sort_verts(solid);
  // Only the codes travel through the face sort; the boxes are made afterwards from the sorted
  // faces, the same boxes that sorting them along would give. The face gathers' scratch block
  // then holds the leaf boxes.
  std::vector<std::uint32_t> codes = face_codes(solid);
  // The sort's scratch block goes with the sort: the tree is built after it.
  (void)sort_faces_by_code(solid, codes, 0);
  if (solid.halfedge.empty()) {
    solid.collider = Collider{};
    return;
  }
  // The tree keeps no leaf boxes: queries recompute them from the faces (query_faces), and so
  // does the build, so that no list of them is held beside the tree.
  solid.collider = Collider::without_leaf_boxes(
      [](const void* s, std::size_t f) {
        return FloatBox::enclosing(face_box(*static_cast<const Solid*>(s), f));
      },
      &solid, std::move(codes));
  compact_props(solid);
}

void sort_verts(Solid& solid) {
  const std::size_t n = solid.vert_pos.size();
  std::vector<std::uint32_t> codes;
  sized_for_overwrite(codes, n, NO_CODE);
  for_each_index(n, [&](std::size_t v) {
    const Vec3 p = solid.vert_pos[v];
    codes[v] = std::isnan(p.x) ? NO_CODE : collider::morton_code(p, solid.bbox);
  });
  // One scratch block serves the order and then the gathers.
  ScratchBlock scratch(n * std::max(sizeof(Vec3), 2 * sizeof(std::uint64_t)));
  const std::vector<std::uint32_t> order =
      stable_order_by_code(codes, scratch.as<std::uint64_t>(2 * n));
  const std::span<const std::uint32_t> new_to_old(order.data(), count_coded(codes, order));
  reindex_with(solid, inverse_table(new_to_old, new_to_old.size(), n, true));

  permute(solid.vert_pos, new_to_old, scratch);
  if (solid.vert_normal.size() == n) permute(solid.vert_normal, new_to_old, scratch);
}

void reindex_verts(Solid& solid, const std::vector<std::int32_t>& new_to_old, std::size_t m,
                   std::size_t old_count) {
  if (m > new_to_old.size()) internal_error("vertex order shorter than its used length");
  reindex_with(solid, inverse_table(std::span(new_to_old), m, old_count, false));
}

namespace {

std::vector<std::uint32_t> face_codes(const Solid& solid) {
  const std::size_t faces = solid.halfedge.size() / 3;
  std::vector<std::uint32_t> codes;
  sized_for_overwrite(codes, faces, NO_CODE);
  for_each_index(faces, [&](std::size_t f) {
    if (solid.halfedge[3 * f].paired_halfedge < 0) return;
    codes[f] = collider::morton_code(face_centroid(solid, f), solid.bbox);
  });
  return codes;
}

}  // namespace

FaceBoxes face_box_morton(const Solid& solid) {
  const std::size_t faces = solid.halfedge.size() / 3;
  FaceBoxes out;
  sized_for_overwrite(out.boxes, faces, Box{});
  sized_for_overwrite(out.codes, faces, NO_CODE);
  for_each_index(faces, [&](std::size_t f) {
    if (solid.halfedge[3 * f].paired_halfedge < 0) return;
    out.boxes[f] = face_box(solid, f);
    out.codes[f] = collider::morton_code(face_centroid(solid, f), solid.bbox);
  });
  return out;
}

void sort_faces(Solid& solid, std::vector<Box>& boxes, std::vector<std::uint32_t>& codes) {
  const std::size_t faces = solid.halfedge.size() / 3;
  if (boxes.size() != faces || codes.size() != faces)
    internal_error("face boxes and codes must have one entry per face");
  auto [order, scratch] = sort_faces_by_code(solid, codes, sizeof(Box));
  permute(boxes, std::span<const std::uint32_t>(order.data(), codes.size()), scratch);
}

void sort_faces_by_morton(Solid& solid) {
  std::vector<std::uint32_t> codes = face_codes(solid);
  sort_faces_by_code(solid, codes, 0);
}

void gather_faces(Solid& solid, const std::vector<std::uint64_t>& new_to_old) {
  ScratchBlock scratch(face_gather_bytes(solid, new_to_old.size(), 0));
  gather_faces_with(solid, std::span(new_to_old), false, scratch);
}

namespace {

// The halfedges of faces new_to_old[0], new_to_old[1], ... over the first 3k halfedges (k the
// list's length, 3k no more than there are), pairs renumbered by new_pair: gathered into
// `sorted` and written back half a halfedge at a time, the vertices first, then the pairs and
// property vertices, each half read from halfedges whose other half is still the old one.
template <class Index, class NewPair>
void gather_halfedges_in_halves(Solid& solid, std::span<const Index> new_to_old,
                                std::span<HalfedgeHalf> sorted, const NewPair& new_pair) {
  const std::size_t k = new_to_old.size();
  for_each_index(k, [&](std::size_t i) {
    const std::size_t f = new_to_old[i];
    for (std::size_t c = 0; c < 3; ++c) {
      const Halfedge& h = at(solid.halfedge, static_cast<std::int64_t>(3 * f + c));
      sorted[3 * i + c] = {h.start_vert, h.end_vert};
    }
  });
  for_each_index(3 * k, [&](std::size_t e) {
    solid.halfedge[e].start_vert = sorted[e].first;
    solid.halfedge[e].end_vert = sorted[e].second;
  });
  for_each_index(k, [&](std::size_t i) {
    const std::size_t f = new_to_old[i];
    for (std::size_t c = 0; c < 3; ++c) {
      const Halfedge& h = at(solid.halfedge, static_cast<std::int64_t>(3 * f + c));
      sorted[3 * i + c] = {new_pair(h.paired_halfedge), h.prop_vert};
    }
  });
  for_each_index(3 * k, [&](std::size_t e) {
    solid.halfedge[e].paired_halfedge = sorted[e].first;
    solid.halfedge[e].prop_vert = sorted[e].second;
  });
  solid.halfedge.resize(3 * k);
}

template <class Index>
void gather_faces_with(Solid& solid, std::span<const Index> new_to_old, bool distinct,
                       ScratchBlock& scratch) {
  const std::size_t old_faces = solid.halfedge.size() / 3;
  const std::size_t k = new_to_old.size();
  if (solid.tri_ref.size() == old_faces) permute(solid.tri_ref, new_to_old, scratch);
  if (solid.face_normal.size() == old_faces) permute(solid.face_normal, new_to_old, scratch);

  const impl_mesh::PoolArray<std::int32_t> old_to_new =
      inverse_table(new_to_old, k, old_faces, distinct);
  // Gathered into the scratch block while the old order is still there, then written back,
  // half a halfedge at a time: that halves the block the largest gather needs.
  const auto new_pair = [&](std::int32_t pair) {
    return pair >= 0 ? 3 * at(old_to_new, pair / 3) + pair % 3 : pair;
  };
  if (solid.halfedge.size() < 3 * k) {
    // More faces than there were (a repeated face): gathered whole into a list of their own.
    std::vector<Halfedge> gathered(3 * k);
    for_each_index(k, [&](std::size_t i) {
      const std::size_t f = new_to_old[i];
      for (std::size_t c = 0; c < 3; ++c) {
        Halfedge h = at(solid.halfedge, static_cast<std::int64_t>(3 * f + c));
        h.paired_halfedge = new_pair(h.paired_halfedge);
        gathered[3 * i + c] = h;
      }
    });
    solid.halfedge = std::move(gathered);
  } else {
    gather_halfedges_in_halves(solid, new_to_old, scratch.as<HalfedgeHalf>(3 * k), new_pair);
  }
  if (!solid.halfedge_tangent.empty()) {
    const std::span<std::array<double, 4>> tangents = scratch.as<std::array<double, 4>>(3 * k);
    for_each_index(k, [&](std::size_t i) {
      const std::size_t f = new_to_old[i];
      for (std::size_t c = 0; c < 3; ++c)
        tangents[3 * i + c] = at(solid.halfedge_tangent, static_cast<std::int64_t>(3 * f + c));
    });
    copy_back(solid.halfedge_tangent, std::span<const std::array<double, 4>>(tangents));
  }
}

}  // namespace

void compact_props(Solid& solid) {
  if (solid.num_prop == 0) return;
  const std::size_t np = solid.num_prop;
  const std::size_t rows = solid.properties.size() / np;
  std::vector<std::uint8_t> keep(rows, 0);
  for (const Halfedge& h : solid.halfedge)
    if (h.prop_vert >= 0 && static_cast<std::size_t>(h.prop_vert) < rows) keep[h.prop_vert] = 1;
  std::vector<std::int32_t> new_index(rows + 1, 0);
  for (std::size_t i = 0; i < rows; ++i) new_index[i + 1] = new_index[i] + keep[i];
  const std::vector<double> old = solid.properties;
  solid.properties.resize(np * static_cast<std::size_t>(new_index[rows]));
  for (std::size_t i = 0; i < rows; ++i) {
    if (!keep[i]) continue;
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(np * i), np,
                solid.properties.begin() + static_cast<std::ptrdiff_t>(np * new_index[i]));
  }
  for (Halfedge& h : solid.halfedge)
    if (h.prop_vert >= 0) h.prop_vert = at(new_index, h.prop_vert);
}

}  // namespace ov::kernel::sort
