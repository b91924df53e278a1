#include "mesh-kernel/flat_shells.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "impl_mesh_parallel.hpp"
#include "stable_order.hpp"
#include "mesh-kernel/concurrent_disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::flat_shells {

namespace {

// The face components (faces joined by paired halfedges), labelled 0, 1, 2, ... in order of
// each component's first face, as a serial union-find labels them. The joins run on the pool
// and leave every set rooted at its first face.
std::size_t face_components(const Solid& solid, impl_mesh::PoolArray<std::int32_t>& labels) {
  const std::size_t faces = solid.num_faces();
  ConcurrentDisjointSets sets(static_cast<std::uint32_t>(faces));
  const std::size_t halfedges = solid.halfedge.size();
  impl_mesh::for_each_index(halfedges, [&](std::size_t h) {
    const Halfedge& e = solid.halfedge[h];
    if (e.start_vert < 0 || e.paired_halfedge < 0) return;
    const std::size_t p = checked_index(e.paired_halfedge, halfedges);
    // A pair that pairs back joins the same two faces from its own side: the one of the two
    // with the smaller index does it.
    const Halfedge& back = solid.halfedge[p];
    if (p < h && back.start_vert >= 0 && back.paired_halfedge == static_cast<std::int32_t>(h))
      return;
    sets.unite(static_cast<std::uint32_t>(h / 3), static_cast<std::uint32_t>(p / 3));
  });
  // Every face is labelled below: a root in the block pass, any other face after its root.
  labels = impl_mesh::PoolArray<std::int32_t>(faces, impl_mesh::for_overwrite);
  impl_mesh::PoolArray<std::uint32_t> root(faces, impl_mesh::for_overwrite);
  impl_mesh::for_each_index(
      faces, [&](std::size_t f) { root[f] = sets.find(static_cast<std::uint32_t>(f)); });
  // Roots are numbered by a running count in blocks; every other face takes its root's label,
  // and a root comes before the rest of its set.
  const std::size_t count = impl_mesh::number_in_order(
      faces, [&](std::size_t f) { return root[f] == f; }, [](std::size_t) {},
      [&](std::size_t f, std::size_t k) { labels[f] = static_cast<std::int32_t>(k); });
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (root[f] != f) labels[f] = labels[root[f]];
  });
  return count;
}

// A shell's mean thickness 2 |V| / area is its thickness when it is a sheet and a third of
// its side when it is a cube; a ball, a cube or a regular tetrahedron has a mean thickness
// above 1/13 of its box diagonal in any orientation, a sheet far below it.
constexpr double k_sheet_ratio = 16.0;

// Flat: thinner than the merge precision, and thin in one direction against its extent: a
// compact shell is a solid however small it is against the precision.
// The first half of is_flat, which needs no box: a mean thickness within the precision.
bool is_thin(double volume, double area, double thickness) {
  if (!(area > 0.0)) return false;
  const double mean_thickness = 2.0 * std::fabs(volume) / area;
  return mean_thickness <= thickness;
}

bool is_flat(double volume, double area, const Box& box, double thickness) {
  if (!is_thin(volume, area, thickness)) return false;
  const double mean_thickness = 2.0 * std::fabs(volume) / area;
  const Vec3 d = box.max - box.min;
  return k_sheet_ratio * mean_thickness <= std::sqrt(length2(d));
}

// Faces per block of the parallel shell boxes, and the most shells they are found for in blocks.
constexpr std::size_t kBoxBlock = std::size_t{1} << 16;
constexpr std::size_t kFewShells = 64;

// The box of each component's live corners. A box is the smallest and largest coordinate
// whatever the order its corners come in, so with few shells each block of faces boxes its own
// and the blocks' boxes are joined.
std::vector<Box> shell_boxes(const Solid& solid, const impl_mesh::PoolArray<std::int32_t>& labels,
                             std::size_t count) {
  const std::size_t faces = solid.num_faces();
  auto add_faces = [&](std::size_t begin, std::size_t end, Box* boxes) {
    for (std::size_t f = begin; f < end; ++f) {
      if (solid.halfedge[3 * f].start_vert < 0) continue;
      Box& b = boxes[static_cast<std::size_t>(labels[f])];
      for (std::size_t c = 0; c < 3; ++c)
        b.unite(at(solid.vert_pos, solid.halfedge[3 * f + c].start_vert));
    }
  };
  std::vector<Box> box(count);
  const std::size_t blocks = (faces + kBoxBlock - 1) / kBoxBlock;
  if (count > kFewShells || blocks < 2 || impl_mesh::pool_threads() < 2) {
    add_faces(0, faces, box.data());
    return box;
  }
  std::vector<Box> part(blocks * count);
  impl_mesh::for_each_block(faces, kBoxBlock, [&](std::size_t b, std::size_t lo, std::size_t hi) {
    add_faces(lo, hi, part.data() + b * count);
  });
  for (std::size_t b = 0; b < blocks; ++b)
    for (std::size_t k = 0; k < count; ++k) box[k].unite(part[b * count + k]);
  return box;
}

// Whether each shell is flat, decided from sums taken block by block on the pool, when that
// answer is the one the serial sums in face order give: a sum of m terms in any order lies
// within (m - 1) u times the sum of their magnitudes of the exact sum, so the serial sum lies
// within twice that of the blocks' sum, and is_flat (monotone: flatter for a smaller |volume|
// and a larger area) is asked at both ends of that range. None when some shell's answer is
// not settled so, when there are many shells, or when the faces make one block.
std::optional<std::vector<std::uint8_t>> flat_by_blocks(
    const Solid& solid, const impl_mesh::PoolArray<std::int32_t>& labels, std::size_t count,
    const impl_mesh::PoolArray<double>& face_volume, const impl_mesh::PoolArray<double>& face_area,
    const std::vector<Box>& box, double thickness) {
  const std::size_t faces = solid.num_faces();
  const std::size_t blocks = (faces + kBoxBlock - 1) / kBoxBlock;
  if (count > kFewShells || blocks < 2 || impl_mesh::pool_threads() < 2) return std::nullopt;
  struct Sums {
    double volume = 0.0, volume_magnitude = 0.0, area = 0.0;
  };
  std::vector<Sums> part(blocks * count);
  impl_mesh::for_each_block(faces, kBoxBlock, [&](std::size_t b, std::size_t lo, std::size_t hi) {
    Sums* sums = part.data() + b * count;
    for (std::size_t f = lo; f < hi; ++f) {
      if (solid.halfedge[3 * f].start_vert < 0) continue;
      Sums& s = sums[static_cast<std::size_t>(labels[f])];
      s.volume += face_volume[f];
      s.volume_magnitude += std::fabs(face_volume[f]);
      s.area += face_area[f];
    }
  });
  // Four times the first-order bound, for the rounding of the magnitudes' own sum and of the
  // bound itself.
  const double spread = 4.0 * static_cast<double>(faces) * 0x1p-53;
  std::vector<std::uint8_t> flat(count, 0);
  for (std::size_t k = 0; k < count; ++k) {
    Sums total;
    for (std::size_t b = 0; b < blocks; ++b) {
      const Sums& s = part[b * count + k];
      total.volume += s.volume;
      total.volume_magnitude += s.volume_magnitude;
      total.area += s.area;
    }
    const double volume_error = spread * total.volume_magnitude;
    const double area_error = spread * total.area;
    const double values[] = {total.volume, total.volume_magnitude, total.area, volume_error,
                             area_error};
    if (!std::all_of(std::begin(values), std::end(values),
                     [](double v) { return std::isfinite(v); }))
      return std::nullopt;
    const double least = std::max(std::fabs(total.volume) - volume_error, 0.0);
    const double most = std::fabs(total.volume) + volume_error;
    const bool flattest = is_flat(least, total.area + area_error, box[k], thickness);
    const bool roundest = is_flat(most, total.area - area_error, box[k], thickness);
    if (flattest != roundest) return std::nullopt;
    flat[k] = flattest ? 1 : 0;
  }
  return flat;
}

// Whether each of many shells is flat, with the sums and boxes of the serial pass in face order
// over the whole solid: the live faces are ordered by shell, each shell's faces in face order,
// and each shell sums and boxes its own faces in that order on the pool, the very operations
// the serial pass does for it.
std::vector<std::uint8_t> flat_by_shell_lists(const Solid& solid,
                                              const impl_mesh::PoolArray<std::int32_t>& labels,
                                              std::size_t count,
                                              const impl_mesh::PoolArray<double>& face_volume,
                                              const impl_mesh::PoolArray<double>& face_area,
                                              double thickness) {
  const std::size_t faces = solid.num_faces();
  constexpr std::uint64_t kDead = std::numeric_limits<std::uint64_t>::max();
  const auto live = [&](std::size_t f) { return solid.halfedge[3 * f].start_vert >= 0; };
  std::vector<std::uint64_t> keys;
  impl_mesh::sized_for_overwrite(keys, faces, std::uint64_t{0});
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    keys[f] = live(f) ? static_cast<std::uint64_t>(labels[f]) : kDead;
  });
  const std::vector<std::uint32_t> order = stable_order_by_key(keys);
  // Each shell's stretch of `order`; a shell of dead faces only keeps an empty one.
  impl_mesh::PoolArray<std::size_t> first(count, std::size_t{0}), end(count, std::size_t{0});
  impl_mesh::for_each_index(faces, [&](std::size_t i) {
    const std::uint64_t key = keys[order[i]];
    if (key == kDead) return;
    if (i == 0 || keys[order[i - 1]] != key) first[key] = i;
    if (i + 1 == faces || keys[order[i + 1]] != key) end[key] = i + 1;
  });
  std::vector<std::uint8_t> flat(count, 0);
  impl_mesh::for_each_index(count, [&](std::size_t k) {
    double volume = 0.0, area = 0.0;
    for (std::size_t i = first[k]; i < end[k]; ++i) {
      volume += face_volume[order[i]];
      area += face_area[order[i]];
    }
    if (!is_thin(volume, area, thickness)) return;
    Box box;
    for (std::size_t i = first[k]; i < end[k]; ++i)
      for (std::size_t c = 0; c < 3; ++c)
        box.unite(at(solid.vert_pos, solid.halfedge[3 * order[i] + c].start_vert));
    flat[k] = is_flat(volume, area, box, thickness) ? 1 : 0;
  });
  return flat;
}

}  // namespace

std::size_t remove(Solid& solid) {
  const std::size_t faces = solid.num_faces();
  if (faces == 0) return 0;
  if (faces > UINT32_MAX) internal_error("too many faces for 32-bit indices");
  auto live = [&](std::size_t f) { return solid.halfedge[3 * f].start_vert >= 0; };
  impl_mesh::PoolArray<std::int32_t> labels;
  const std::size_t count = face_components(solid, labels);
  // Each face's share is computed on the pool and summed per component in face order, the
  // order of the serial sum.
  impl_mesh::PoolArray<double> face_volume(faces, impl_mesh::for_overwrite),
      face_area(faces, impl_mesh::for_overwrite);
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (!live(f)) {
      face_volume[f] = 0.0;
      face_area[f] = 0.0;
      return;
    }
    const Vec3 p0 = at(solid.vert_pos, solid.halfedge[3 * f].start_vert);
    const Vec3 p1 = at(solid.vert_pos, solid.halfedge[3 * f + 1].start_vert);
    const Vec3 p2 = at(solid.vert_pos, solid.halfedge[3 * f + 2].start_vert);
    const Vec3 c = cross(p1 - p0, p2 - p0);
    face_volume[f] = dot(p0, c) / 6.0;
    face_area[f] = std::sqrt(length2(c)) * 0.5;
  });
  const double thickness = std::max(solid.epsilon, 0.0);
  std::optional<std::vector<std::uint8_t>> settled;
  std::vector<Box> box;
  if (count <= kFewShells) {
    box = shell_boxes(solid, labels, count);
    settled = flat_by_blocks(solid, labels, count, face_volume, face_area, box, thickness);
  }
  std::vector<std::uint8_t> flat_shell;
  if (settled) {
    flat_shell = *settled;
  } else if (box.empty() && faces >= impl_mesh::kParallelItems && impl_mesh::pool_threads() >= 2) {
    flat_shell = flat_by_shell_lists(solid, labels, count, face_volume, face_area, thickness);
  } else {
    std::vector<double> volume(count, 0.0);
    std::vector<double> area(count, 0.0);
    for (std::size_t f = 0; f < faces; ++f) {
      if (!live(f)) continue;
      const auto k = static_cast<std::size_t>(labels[f]);
      volume[k] += face_volume[f];
      area[k] += face_area[f];
    }
    flat_shell.resize(count);
    if (box.empty()) {
      // Many shells: only a shell thin enough on average needs its box, which the other
      // shells' faces are not read for (the same box, taken over the same faces in order).
      std::vector<std::uint8_t> thin(count, 0);
      bool any_thin = false;
      for (std::size_t k = 0; k < count; ++k) {
        thin[k] = is_thin(volume[k], area[k], thickness) ? 1 : 0;
        any_thin = any_thin || thin[k] != 0;
      }
      box.resize(count);
      if (any_thin) {
        for (std::size_t f = 0; f < faces; ++f) {
          const auto k = static_cast<std::size_t>(labels[f]);
          if (thin[k] == 0 || !live(f)) continue;
          for (std::size_t c = 0; c < 3; ++c)
            box[k].unite(at(solid.vert_pos, solid.halfedge[3 * f + c].start_vert));
        }
      }
      for (std::size_t k = 0; k < count; ++k)
        flat_shell[k] = thin[k] != 0 && is_flat(volume[k], area[k], box[k], thickness) ? 1 : 0;
    } else {
      for (std::size_t k = 0; k < count; ++k)
        flat_shell[k] = is_flat(volume[k], area[k], box[k], thickness) ? 1 : 0;
    }
  }
  impl_mesh::PoolArray<std::uint8_t> flat(count, 0);
  std::size_t removed = 0;
  for (std::size_t k = 0; k < flat.size(); ++k) {
    if (flat_shell[k] != 0) {
      flat[k] = 1;
      ++removed;
    }
  }
  if (removed == 0) return 0;
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (!live(f) || !flat[static_cast<std::size_t>(labels[f])]) return;
    for (std::size_t k = 0; k < 3; ++k) solid.halfedge[3 * f + k] = {-1, -1, -1, -1};
  });
  return removed;
}

}  // namespace ov::kernel::flat_shells
