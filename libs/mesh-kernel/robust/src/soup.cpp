#include "mesh-kernel/robust/soup.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace soup {
namespace {

// Triangles below which a soup is copied on the calling thread, and the pool's chunk size.
constexpr std::size_t k_parallel_triangles = 4096;
constexpr std::size_t k_triangle_grain = 1024;

}  // namespace

TriangleSoup triangles_of(const Solid& solid) {
  const std::size_t n = solid.halfedge.size() / 3;
  TriangleSoup out(n);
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
  return out;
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

// Triangles below which the pair test stays on the calling thread, and the pool's chunk size.
constexpr std::size_t k_parallel_pairs = 4096;
constexpr std::size_t k_pair_grain = 256;

Box box_of(const Triangle9& t) {
  Box b;
  for (int c = 0; c < 3; ++c) b.unite(Vec3{t[3 * c], t[3 * c + 1], t[3 * c + 2]});
  return b;
}

bool all_finite(const TriangleSoup& tris) {
  for (const Triangle9& t : tris)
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

// The answer of one run, or none when cancelled.
std::optional<bool> self_intersection_run(const Solid& solid, const CancelFlag* cancel) {
  const TriangleSoup tris = soup::triangles_of(solid);
  const std::size_t n = tris.size();
  if (n < 2) return false;
  if (!all_finite(tris)) return true;
  std::vector<Box> boxes(n);
  std::vector<std::uint8_t> usable(n);
  for (std::size_t t = 0; t < n; ++t) {
    boxes[t] = box_of(tris[t]);
    usable[t] = graph_geom::triangle_is_degenerate(tris[t]) ? 0 : 1;
  }

  // The solid's own hierarchy when it covers exactly these triangles (leaf j is triangle j);
  // otherwise one over the usable triangles in Morton order.
  const Collider* collider = &solid.collider;
  Collider built;
  std::vector<std::uint32_t> leaf_triangle;
  if (solid.collider.leaf_count() != n) {
    Box reference;
    for (std::size_t t = 0; t < n; ++t)
      if (usable[t]) {
        leaf_triangle.push_back(static_cast<std::uint32_t>(t));
        reference.unite(boxes[t]);
      }
    if (leaf_triangle.size() < 2) return false;
    std::vector<std::uint32_t> codes(n, NO_CODE);
    for (const std::uint32_t t : leaf_triangle) {
      const Box& b = boxes[t];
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
      leaf_boxes.push_back(boxes[t]);
      leaf_codes.push_back(codes[t]);
    }
    built = Collider(std::move(leaf_boxes), std::move(leaf_codes));
    collider = &built;
  }

  // Whether any candidate pair intersects does not depend on the order the pairs are tested:
  // above the threshold the first triangles are split over the pool and the first hit stops
  // every task. A cancel request seen anywhere is the run's answer unless a hit came first.
  std::atomic<bool> hit{false}, stopped{false};
  const auto test_range = [&](std::size_t begin, std::size_t end) {
    NarrowPhaseCounters counters;
    std::vector<std::uint32_t> candidates;
    for (std::size_t m = begin; m < end; ++m) {
      if (hit.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed)) return;
      if (!usable[m]) continue;
      if (is_cancelled(cancel)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      candidates.clear();
      const auto add = [&](std::uint32_t leaf) {
        const std::uint32_t t = static_cast<std::uint32_t>(
            leaf_triangle.empty() ? leaf : (leaf < leaf_triangle.size() ? leaf_triangle[leaf] : n));
        if (t >= n) internal_error(message::k_index_out_of_range);
        candidates.push_back(t);
      };
      if (collider == &solid.collider) {
        // query_faces with the faces' boxes read from the list (the same boxes: corners united
        // in order, a face without a pair the empty box); the faces come out in increasing
        // index.
        solid.collider.query_box(
            boxes[m],
            [&](std::uint32_t f) {
              return solid.halfedge[3 * std::size_t{f}].paired_halfedge < 0 ? Box{} : boxes[f];
            },
            add);
      } else {
        collider->query_box(boxes[m], add);
        std::sort(candidates.begin(), candidates.end());
      }
      for (const std::uint32_t p : candidates) {
        if (p <= m || !usable[p] || !boxes[m].overlaps(boxes[p])) continue;
        if (coincident(tris[m], tris[p]) ||
            intersection_graph::triangle_pair_intersects(tris[m], tris[p], counters)) {
          hit.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  };
  if (n < k_parallel_pairs) {
    test_range(0, n);
  } else {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, k_pair_grain),
        [&](const tbb::blocked_range<std::size_t>& r) { test_range(r.begin(), r.end()); });
  }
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
