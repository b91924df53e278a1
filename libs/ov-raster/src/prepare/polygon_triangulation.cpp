/*
 * Cuts a polygon into triangles by clipping ears in a 2D projection. Records sit in two linked
 * structures at once: a cycle (next, prev) that gives the outline, and one sweep list, sorted by a
 * projected coordinate, that holds the open records of all cycles. The loop takes the sweep head
 * as the tip; if no corner blocks its triangle, the tip is cut off, otherwise the cycles are
 * relinked through the blocking corner and the same tip is tried again. Work ends when the sweep
 * list is empty.
 */
#include "ov-raster/prepare/polygon_triangulation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ov::raster {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A copy of cycle record r placed right after it in the sweep list.
std::uint32_t copy_after(PolygonCutScratch& c, std::uint32_t r) {
  // The old size becomes the new index, so all five arrays must have equal lengths here and grow
  // together.
  const auto n = static_cast<std::uint32_t>(c.vertex.size());
  c.vertex.push_back(c.vertex[r]);
  c.next.push_back(kNone);
  c.prev.push_back(kNone);
  c.sweep_prev.push_back(r);
  c.sweep_next.push_back(c.sweep_next[r]);
  // The old successor is relinked first, while sweep_next[r] still names it.
  if (c.sweep_next[r] != kNone) c.sweep_prev[c.sweep_next[r]] = n;
  c.sweep_next[r] = n;
  return n;
}

// Unlinks r from the sweep list only; its cycle links and its own sweep links stay as they were.
void leave_sweep(PolygonCutScratch& c, std::uint32_t r) {
  const std::uint32_t a = c.sweep_prev[r];
  const std::uint32_t b = c.sweep_next[r];
  if (a != kNone)
    c.sweep_next[a] = b;
  else
    c.sweep_head = b;
  if (b != kNone) c.sweep_prev[b] = a;
}

// NaN yields 0, as neither comparison holds.
std::int32_t sign(float v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool near(Point3f a, Point3f b) {
  return std::fabs(a.x - b.x) <= 1e-4f && std::fabs(a.y - b.y) <= 1e-4f &&
         std::fabs(a.z - b.z) <= 1e-4f;
}

}  // namespace

std::optional<std::vector<std::array<std::uint32_t, 3>>> triangulate_projected_polygon(
    std::span<const Point3f> points, const core::CancelFlag* cancel) {
  PolygonCutScratch scratch;
  std::vector<std::array<std::uint32_t, 3>> triples;
  if (points.size() >= 3) triples.reserve(points.size() - 2);
  if (!append_polygon_triangles(points, scratch, triples, cancel)) return std::nullopt;
  return triples;
}

// Appends triples that index into points. On failure, out returns to its length at entry, so
// triples from earlier calls survive. The scratch is refilled for each polygon of four or more
// points and can be reused between calls.
bool append_polygon_triangles(std::span<const Point3f> points, PolygonCutScratch& c,
                              std::vector<std::array<std::uint32_t, 3>>& out,
                              const core::CancelFlag* cancel) {
  const std::size_t n = points.size();
  // The upper limit keeps n below 2^30, so 4 * n * n further down stays within 64 bits.
  if (n < 3 || n > kNone / 4) return false;
  const Point3f p0 = points[0], p1 = points[1], p2 = points[2];
  const Point3f e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const Point3f e2{p1.x - p2.x, p1.y - p2.y, p1.z - p2.z};
  const float nx = e1.y * e2.z - e1.z * e2.y;
  const float ny = e1.z * e2.x - e1.x * e2.z;
  const float nz = e1.x * e2.y - e1.y * e2.x;
  std::size_t d = 0;
  // Drops the axis where the normal of the first three points is largest. A normal of (0.2, -0.9,
  // 0.3) gives d = 1, a = 2, s = 0, so the sweep runs along x.
  if (std::fabs(ny) > std::max(std::fabs(nx), std::fabs(nz))) {
    d = 1;
  } else {
    d = std::fabs(nx) <= std::fabs(nz) ? 2 : 0;
  }
  const std::size_t a = (d + 1) % 3;
  const std::size_t s = (d + 2) % 3;
  const auto cross = [&](Point3f u, Point3f w) { return u[s] * w[a] - u[a] * w[s]; };
  const auto minus = [](Point3f u, Point3f w) { return Point3f{u.x - w.x, u.y - w.y, u.z - w.z}; };

  if (n == 3) {
    // The loop below cuts a triangle at once: no corner can block its only ear. The same sweep
    // order picks its tip.
    const std::uint32_t v = stable_first_of_three(points[0][s], points[1][s], points[2][s]);
    out.push_back({v, (v + 1) % 3, (v + 2) % 3});
    return true;
  }
  c.vertex.resize(n);
  c.next.resize(n);
  c.prev.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    c.vertex[i] = i;
    c.next[i] = static_cast<std::uint32_t>((i + 1) % n);
    c.prev[i] = static_cast<std::uint32_t>((i + n - 1) % n);
  }
  // Sweep order: ascending sweep coordinate; ties, and comparisons with NaN, keep record order.
  std::vector<std::uint32_t>& order = c.order;
  order.resize(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t l, std::uint32_t r) { return points[l][s] < points[r][s]; });
  c.sweep_next.assign(n, kNone);
  c.sweep_prev.assign(n, kNone);
  c.sweep_head = order[0];
  for (std::size_t i = 1; i < n; ++i) {
    c.sweep_next[order[i - 1]] = order[i];
    c.sweep_prev[order[i]] = order[i - 1];
  }

  const std::size_t kept = out.size();
  const auto fail = [&] {
    out.resize(kept);
    return false;
  };
  // A split adds records, so the list does not shrink on each pass; this bound ends the loop
  // regardless. Ten points allow 400 passes.
  const std::uint64_t bound = std::max<std::uint64_t>(32, 4 * std::uint64_t{n} * n);
  std::uint64_t iterations = 0;
  std::uint64_t work = 0;
  while (c.sweep_head != kNone) {
    if (++iterations > bound) return fail();
    if (iterations % 1024 == 0 && core::is_cancelled(cancel)) return fail();
    const std::uint32_t v = c.sweep_head;
    const std::uint32_t p = c.prev[v];
    const std::uint32_t q = c.next[v];
    const Point3f B = points[c.vertex[v]];
    const Point3f A = points[c.vertex[p]];
    const Point3f C = points[c.vertex[q]];
    const Point3f ab = minus(A, B);
    const Point3f cb = minus(C, B);
    const float area = ab[s] * cb[a] - cb[s] * ab[a];
    // A flat corner has no inside to block, so it is cut at once as a zero-area triangle.
    if (area != 0) {
      const float reach = std::max(A[s], C[s]);
      std::uint32_t blocker = kNone;
      for (std::uint32_t r = c.sweep_head; r != kNone; r = c.sweep_next[r]) {
        if (++work > kPolygonTriangulationWork) return fail();
        if (work % 1024 == 0 && core::is_cancelled(cancel)) return fail();
        const Point3f R = points[c.vertex[r]];
        // The list ascends, so no later record can lie strictly inside the triangle either.
        if (R[s] >= reach) break;
        // Split copies share a position with their originals and must not block them.
        if (near(R, B) || near(R, A) || near(R, C)) continue;
        const std::int32_t k1 = sign(cross(minus(A, R), minus(B, R)));
        const std::int32_t k2 = sign(cross(minus(C, R), minus(A, R)));
        const std::int32_t k3 = sign(cross(minus(B, R), minus(C, R)));
        const std::int32_t zeros = (k1 == 0) + (k2 == 0) + (k3 == 0);
        const std::int32_t sum = k1 + k2 + k3;
        // Three equal signs put R inside for either winding; two equal signs and a zero put it on
        // an edge. Signs 1, 1, 0 block, while 1, -1, 1 do not.
        if ((zeros == 0 && (sum == 3 || sum == -3)) || (zeros == 1 && (sum == 2 || sum == -2))) {
          blocker = r;
          break;
        }
      }
      if (blocker != kNone) {
        // With cycle 0 to 5, v = 0 and r = 3, the copies are 6 and 7, and the links become 0, 3,
        // 4, 5 and 6, 1, 2, 7. r_prev is read before prev[r] is overwritten.
        const std::uint32_t r = blocker;
        const std::uint32_t r_prev = c.prev[r];
        const std::uint32_t v2 = copy_after(c, v);
        const std::uint32_t r2 = copy_after(c, r);
        c.next[v] = r;
        c.prev[r] = v;
        c.next[v2] = q;
        c.prev[q] = v2;
        c.next[r_prev] = r2;
        c.prev[r2] = r_prev;
        c.next[r2] = v2;
        c.prev[v2] = r2;
        continue;
      }
    }
    out.push_back({c.vertex[v], c.vertex[q], c.vertex[p]});
    // True when only v, q and p remain in this cycle, so all three leave the sweep and the cycle
    // is finished.
    if (c.next[c.next[q]] == v) {
      leave_sweep(c, v);
      leave_sweep(c, q);
      leave_sweep(c, p);
    } else {
      c.next[p] = q;
      c.prev[q] = p;
      leave_sweep(c, v);
    }
  }
  return true;
}

}  // namespace ov::raster
