#include "mesh-kernel/robust/soup.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/edge_direction_filter.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/robust/plane_side_filter.hpp"
#include "collider_self_pairs.hpp"
#include "face_slabs.hpp"
#include "shared_corner_filter.hpp"

namespace ov::kernel::robust {
namespace soup {
namespace {

// Triangles below which a soup is copied on the calling thread, and the pool's chunk size.
constexpr std::size_t k_parallel_triangles = 4096;
constexpr std::size_t k_triangle_grain = 1024;

}  // namespace

TriangleSoup triangles_of(const Solid& solid) {
  TriangleSoup out(solid.halfedge.size() / 3);
  write_triangles(solid, out);
  return out;
}

void write_triangles(const Solid& solid, std::span<Triangle9> out) {
  const std::size_t n = solid.halfedge.size() / 3;
  if (out.size() != n) internal_error(message::k_index_out_of_range);
  const auto fill = [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::int32_t v = solid.halfedge[3 * t + c].start_vert;
        if (v < 0 || static_cast<std::size_t>(v) >= solid.vert_pos.size())
          internal_error(message::k_index_out_of_range);
        const Vec3& p = solid.vert_pos[static_cast<std::size_t>(v)];
        out[t][3 * c] = p.x;
        out[t][3 * c + 1] = p.y;
        out[t][3 * c + 2] = p.z;
      }
    }
  };
  // Each triangle writes only its own slot: the pool for many.
  if (n < k_parallel_triangles) {
    fill(0, n);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_triangle_grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
  }
}

std::vector<double> corner_properties_of(const Solid& solid) {
  const std::uint64_t k = solid.num_prop;
  if (k == 0) return {};
  const std::size_t corners = solid.halfedge.size() / 3 * 3;
  std::vector<double> out;
  out.reserve(corners * k);
  for (std::size_t h = 0; h < corners; ++h) {
    const std::int32_t row = solid.halfedge[h].prop_vert;
    if (row < 0 || (static_cast<std::uint64_t>(row) + 1) * k > solid.properties.size())
      internal_error(message::k_index_out_of_range);
    const auto first =
        solid.properties.begin() + static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(row) * k);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(k));
  }
  return out;
}

}  // namespace soup

namespace {

// Triangles below which the pair test stays on the calling thread; the parts of the walk the
// pool shares out above it; candidate pairs tested between two looks at a hit elsewhere or a
// cancel request.
constexpr std::size_t k_parallel_pairs = 4096;
constexpr std::size_t k_walk_parts = 8192;
constexpr std::size_t k_pairs_between_looks = 256;
// The flags of a face: not degenerate (tested at all), and its first halfedge has a pair.
constexpr std::uint8_t k_usable = 1, k_paired = 2;
// Triangles per task when their boxes and usability are found on the pool.
constexpr std::size_t k_prepare_grain = 4096;

// A face's box as six plain values, so that an array of them starts uninitialised.
struct FaceBox {
  double min[3];
  double max[3];
  static FaceBox of(const Box& b) {
    return {{b.min.x, b.min.y, b.min.z}, {b.max.x, b.max.y, b.max.z}};
  }
  Box box() const {
    Box b;
    b.min = {min[0], min[1], min[2]};
    b.max = {max[0], max[1], max[2]};
    return b;
  }
};

Box box_of(const Triangle9& t) {
  Box b;
  for (int c = 0; c < 3; ++c) b.unite(Vec3{t[3 * c], t[3 * c + 1], t[3 * c + 2]});
  return b;
}

bool finite(const Triangle9& t) {
  for (const double v : t)
    if (!std::isfinite(v)) return false;
  return true;
}

// Every corner of m is, coordinate by coordinate, a corner of p.
bool coincident(const Triangle9& m, const Triangle9& p) {
  for (int i = 0; i < 3; ++i) {
    bool found = false;
    for (int j = 0; j < 3 && !found; ++j)
      found = m[3 * i] == p[3 * j] && m[3 * i + 1] == p[3 * j + 1] && m[3 * i + 2] == p[3 * j + 2];
    if (!found) return false;
  }
  return true;
}

// Some corner of m is, coordinate by coordinate, a corner of p.
bool shares_a_corner(const Triangle9& m, const Triangle9& p) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m[3 * i] == p[3 * j] && m[3 * i + 1] == p[3 * j + 1] && m[3 * i + 2] == p[3 * j + 2])
        return true;
  return false;
}

// The answer of one run, or none when cancelled.
std::optional<bool> self_intersection_run(const Solid& solid, const CancelFlag* cancel) {
  // The run's working arrays are written, each slot once, on the pool: left uninitialised
  // until then, so that no thread clears them first.
  const std::size_t n = solid.halfedge.size() / 3;
  const auto tri_store = std::make_unique_for_overwrite<Triangle9[]>(n);
  const std::span<Triangle9> tris(tri_store.get(), n);
  if (n < 2) {
    soup::write_triangles(solid, tris);
    return false;
  }
  const auto box_store = std::make_unique_for_overwrite<FaceBox[]>(n);
  const std::span<FaceBox> boxes(box_store.get(), n);
  const auto slab_store = std::make_unique_for_overwrite<FaceSlabs[]>(n);
  const std::span<FaceSlabs> slabs(slab_store.get(), n);
  const auto usable_store = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  const std::span<std::uint8_t> usable(usable_store.get(), n);
  std::atomic<bool> non_finite{false};
  // Each triangle's corners are written and its box, slabs and flags found in one pass, while
  // the corners are at hand; an index out of range is an internal error, as write_triangles
  // makes it.
  const auto prepare = [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      Triangle9 tri;
      for (std::size_t c = 0; c < 3; ++c) {
        const std::int32_t v = solid.halfedge[3 * t + c].start_vert;
        if (v < 0 || static_cast<std::size_t>(v) >= solid.vert_pos.size())
          internal_error(message::k_index_out_of_range);
        const Vec3& p = solid.vert_pos[static_cast<std::size_t>(v)];
        tri[3 * c] = p.x;
        tri[3 * c + 1] = p.y;
        tri[3 * c + 2] = p.z;
      }
      tris[t] = tri;
      if (!finite(tri)) {
        non_finite.store(true, std::memory_order_relaxed);
        continue;
      }
      boxes[t] = FaceBox::of(box_of(tri));
      slabs[t] = FaceSlabs::of(tri);
      usable[t] = static_cast<std::uint8_t>(
          (graph_geom::triangle_is_degenerate(tri) ? 0 : k_usable) |
          (solid.halfedge[3 * t].paired_halfedge < 0 ? 0 : k_paired));
    }
  };
  if (n < k_parallel_pairs) {
    prepare(0, n);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_prepare_grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { prepare(r.begin(), r.end()); });
  }
  if (non_finite.load()) return true;

  // The solid's own hierarchy when it covers exactly these triangles (leaf j is triangle j);
  // otherwise one over the usable triangles in Morton order.
  const Collider* collider = &solid.collider;
  Collider built;
  std::vector<std::uint32_t> leaf_triangle;
  if (solid.collider.leaf_count() != n) {
    Box reference;
    for (std::size_t t = 0; t < n; ++t)
      if (usable[t] & k_usable) {
        leaf_triangle.push_back(static_cast<std::uint32_t>(t));
        reference.unite(boxes[t].box());
      }
    if (leaf_triangle.size() < 2) return false;
    std::vector<std::uint32_t> codes(n, NO_CODE);
    for (const std::uint32_t t : leaf_triangle) {
      const Box b = boxes[t].box();
      const Vec3 centre{(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2};
      if (!std::isnan(centre.x)) codes[t] = collider::morton_code(centre, reference);
    }
    std::stable_sort(leaf_triangle.begin(), leaf_triangle.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });
    std::vector<Box> leaf_boxes;
    std::vector<std::uint32_t> leaf_codes;
    leaf_boxes.reserve(leaf_triangle.size());
    leaf_codes.reserve(leaf_triangle.size());
    for (const std::uint32_t t : leaf_triangle) {
      leaf_boxes.push_back(boxes[t].box());
      leaf_codes.push_back(codes[t]);
    }
    built = Collider(std::move(leaf_boxes), std::move(leaf_codes));
    collider = &built;
  }

  // Leaf j's box for the walk: the solid's own tree was built with the empty box for a face
  // without a pair, and a degenerate face is never tested, so both take the empty box there; a
  // built tree holds only usable triangles.
  const bool own = collider == &solid.collider;
  const auto leaf_box = [&](std::uint32_t leaf) -> Box {
    if (!own) return boxes[leaf_triangle[leaf]].box();
    return usable[leaf] == (k_usable | k_paired) ? boxes[leaf].box() : Box{};
  };
  const auto triangle_of = [&](std::uint32_t leaf) -> std::size_t {
    const std::size_t t = own ? leaf : (leaf < leaf_triangle.size() ? leaf_triangle[leaf] : n);
    if (t >= n) internal_error(message::k_index_out_of_range);
    return t;
  };
  // One candidate pair, `filter_i` being i's plane. Nearly every candidate of a clean mesh
  // lies, but for the corners the two share, wholly on one side of the other's plane, or is
  // kept apart along an edge direction: the floating-point looks settle those before any exact
  // test, which takes the lower index first as the narrow phase asks.
  const auto pair_meets = [&](std::size_t i, const PlaneSideFilter& filter_i, std::size_t j,
                              NarrowPhaseCounters& counters) {
    if (filter_i.clear_of(tris[j]) || PlaneSideFilter(tris[j]).clear_of(tris[i])) return false;
    // Each crosses the other's plane. Sliver faces with loose boxes give many such pairs far
    // from any shared corner, and a direction across an edge of each settles nearly all of them.
    if (!shares_a_corner(tris[i], tris[j])) {
      if (apart_by_edge_directions(tris[i], tris[j])) return false;
    } else if (apart_beside_shared_corner(tris[i], tris[j])) {
      // Neighbours around one vertex whose free corners lie on or across the other's plane
      // (flat and saddle regions): a plane through the shared corner between the two fans
      // settles nearly all of them.
      return false;
    }
    const std::size_t m = std::min(i, j), p = std::max(i, j);
    return coincident(tris[m], tris[p]) ||
           intersection_graph::triangle_pair_intersects(tris[m], tris[p], counters).has_value();
  };

  // Whether any candidate pair intersects does not depend on the order the pairs are tested:
  // above the threshold the tasks are split over the pool and the first hit stops every task. A
  // cancel request seen anywhere is the run's answer unless a hit came first.
  std::atomic<bool> hit{false}, stopped{false};
  // Whether this task is to stop, looked at every so many pairs.
  const auto should_stop = [&](std::size_t& visited) {
    if (++visited % k_pairs_between_looks != 0) return false;
    if (hit.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed)) return true;
    if (!is_cancelled(cancel)) return false;
    stopped.store(true, std::memory_order_relaxed);
    return true;
  };
  // The candidate pairs of two buckets a and b (a's own pairs when `same`) whose boxes lie
  // in `box_a` and `box_b`: b's leaves that can meet a at all (usable, their box overlapping
  // a's) are gathered once with what their pairs read, then each of a's leaves that overlaps
  // b's box is paired with them; true when the task is to stop.
  const auto bucket_pairs = [&](LeafRun a, LeafRun b, bool same, const Box& box_a,
                                const Box& box_b, NarrowPhaseCounters& counters,
                                std::size_t& visited) {
    constexpr std::uint32_t k_most = SelfPairWalk<decltype(leaf_box)>::k_bucket;
    if (a.count > k_most || b.count > k_most) internal_error(message::k_index_out_of_range);
    std::uint32_t gathered = 0;
    std::uint32_t leaf_of[k_most];
    std::uint32_t tri_of[k_most];
    Box box_of_leaf[k_most];
    FaceSlabs slabs_of[k_most];
    for (std::uint32_t j = b.first; j < b.first + b.count; ++j) {
      const Box bj = leaf_box(j);
      if (!bj.overlaps(box_a)) continue;
      const std::size_t tj = triangle_of(j);
      if (!(usable[tj] & k_usable)) continue;
      leaf_of[gathered] = j;
      tri_of[gathered] = static_cast<std::uint32_t>(tj);
      box_of_leaf[gathered] = bj;
      slabs_of[gathered] = slabs[tj];
      ++gathered;
    }
    if (gathered == 0 || (same && gathered < 2)) return false;
    std::uint32_t first = 0;  // with `same`, the first gathered leaf after i
    for (std::uint32_t i = a.first; i < a.first + a.count; ++i) {
      if (same) {
        while (first < gathered && leaf_of[first] <= i) ++first;
        if (first == gathered) break;
      }
      const Box bi = leaf_box(i);
      if (bi.inverted() || !bi.overlaps(box_b)) continue;
      const std::size_t ti = triangle_of(i);
      if (!(usable[ti] & k_usable)) continue;
      const PlaneSideFilter filter_i(tris[ti]);
      const FaceSlabs slabs_i = slabs[ti];
      for (std::uint32_t g = same ? first : 0; g < gathered; ++g) {
        if (!box_of_leaf[g].overlaps(bi)) continue;
        if (should_stop(visited)) return true;
        if (FaceSlabs::apart(slabs_i, slabs_of[g])) continue;
        if (pair_meets(ti, filter_i, tri_of[g], counters)) {
          hit.store(true, std::memory_order_relaxed);
          return true;
        }
      }
    }
    return false;
  };
  const auto run_tasks = [&](std::size_t count, const auto& task) {
    if (n < k_parallel_pairs) {
      task(0, count);
    } else {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                        [&](const tbb::blocked_range<std::size_t>& r) { task(r.begin(), r.end()); });
    }
  };
  if (is_cancelled(cancel)) return std::nullopt;

  // Every pair of faces in the tree whose boxes overlap, each pair once.
  const SelfPairWalk walk(*collider, leaf_box);
  const std::vector<NodePair> parts = walk.parts(n < k_parallel_pairs ? 1 : k_walk_parts);
  run_tasks(parts.size(), [&](std::size_t begin, std::size_t end) {
    NarrowPhaseCounters counters;
    std::vector<NodePairEntry> stack;
    std::size_t visited = 0;
    for (std::size_t k = begin; k < end; ++k)
      if (walk.walk(parts[k], stack,
                    [&](LeafRun a, LeafRun b, bool same, const Box& box_a, const Box& box_b) {
                      return bucket_pairs(a, b, same, box_a, box_b, counters, visited);
                    }))
        return;
  });

  // A usable face without a pair is not in its solid's tree: it meets the faces of the tree
  // after it as a query, as every face once did.
  std::vector<std::uint32_t> unpaired;
  if (own && !hit.load() && !stopped.load())
    for (std::size_t t = 0; t < n; ++t)
      if (usable[t] == k_usable) unpaired.push_back(static_cast<std::uint32_t>(t));
  run_tasks(unpaired.size(), [&](std::size_t begin, std::size_t end) {
    NarrowPhaseCounters counters;
    std::size_t visited = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint32_t m = unpaired[k];
      bool stop = false;
      const PlaneSideFilter filter_m(tris[m]);
      collider->query_box(boxes[m].box(), leaf_box, [&](std::uint32_t p) {
        if (stop || p <= m || !(usable[p] & k_usable)) return;
        if (should_stop(visited)) {
          stop = true;
        } else if (!FaceSlabs::apart(slabs[m], slabs[p]) && pair_meets(m, filter_m, p, counters)) {
          hit.store(true, std::memory_order_relaxed);
          stop = true;
        }
      });
      if (stop) return;
    }
  });
  if (hit.load()) return true;
  if (stopped.load()) return std::nullopt;
  return false;
}

}  // namespace
}  // namespace ov::kernel::robust

namespace ov::kernel {

bool Solid::self_intersects(const CancelFlag* cancel) const {
  if (const auto cached = self_intersection.get()) return *cached;
  const std::optional<bool> answer = robust::self_intersection_run(*this, cancel);
  if (!answer) return true;
  self_intersection.set(*answer);
  return *answer;
}

}  // namespace ov::kernel
