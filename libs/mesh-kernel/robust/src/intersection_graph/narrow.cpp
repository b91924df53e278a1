// The narrow phase: shared-corner shortcuts that settle benign contacts with a few filtered
// orientations, the full exact pair processing for everything else, and the self-cut task of
// one triangle.

#include <algorithm>

#include "detail.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

using detail::corner;
using detail::same_corner;

bool is_corner_of(const Point3d& p, const Triangle9& t) {
  return same_corner(p, corner(t, 0)) || same_corner(p, corner(t, 1)) ||
         same_corner(p, corner(t, 2));
}

// The corners of a triangle (in order) that are not corners of the other one.
struct FreeCorners {
  std::array<Point3d, 3> corners;
  std::size_t count = 0;
  const Point3d& operator[](std::size_t i) const { return corners[i]; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
};
FreeCorners free_corners(const Triangle9& t, const Triangle9& other) {
  FreeCorners out;
  for (int k = 0; k < 3; ++k)
    if (!is_corner_of(corner(t, k), other)) out.corners[out.count++] = corner(t, k);
  return out;
}

Sign orient2d_projected(int axis, const Point3d& a, const Point3d& b, const Point3d& c) {
  return predicates::orient2d_filtered(detail::project(a, axis), detail::project(b, axis),
                                       detail::project(c, axis));
}

// Two shared corners s0, s1: true when the pair only meets along that edge (settled benign).
bool edge_benign(const Triangle9& a, const Triangle9& b, const Point3d& s0, const Point3d& s1) {
  const FreeCorners free_b = free_corners(b, a);
  if (free_b.empty()) return false;
  if (predicates::orient3d_filtered(a, free_b[0]) != Sign::Zero) return true;
  const FreeCorners free_a = free_corners(a, b);
  if (free_a.empty()) return false;
  const int axis = detail::dominant_axis_f64(a);
  const Sign oa = orient2d_projected(axis, s0, s1, free_a[0]);
  const Sign ob = orient2d_projected(axis, s0, s1, free_b[0]);
  return oa != Sign::Zero && ob != Sign::Zero && oa != ob;
}

// One shared corner, the apex, and u, v the other triangle's free corners: v strictly off t's
// plane (sign_v: its side), u on the plane or strictly across it. The other triangle meets that
// plane in a segment from the apex to a point x of the segment uv (u itself when u is on the
// plane); true when x leaves the apex strictly outside t's angle there, so the pair meets at
// the apex alone. Within t's plane, oriented by t's normal, x lies on the side of the ray
// apex→f that orient3d(apex, f, u, v) times sign_v gives; the angle from f0 to f1 turns the way
// of t's corner order, reversed when the apex is t's middle corner.
bool apex_angle_excludes(const Triangle9& t, const Point3d& apex, const FreeCorners& f,
                         const Point3d& u, const Point3d& v, Sign sign_v) {
  const int turn = same_corner(apex, corner(t, 1)) ? -1 : 1;
  const auto value = [](Sign s) { return static_cast<int>(s) - 1; };
  const int from_f0 = turn * value(predicates::orient3d_tight_filter(apex, f[0], u, v)) *
                      value(sign_v);
  if (from_f0 < 0) return true;
  const int to_f1 = -turn * value(predicates::orient3d_tight_filter(apex, f[1], u, v)) *
                    value(sign_v);
  return to_f1 < 0;
}

// One shared corner, the apex; u the other triangle's free corners and s_0, s_1 their sides of
// t's plane, which differ: true when the other triangle's piece of that plane leaves the apex
// strictly outside t's angle there. The corner strictly off the plane is v; the other one, on
// the plane or strictly across it, is u.
bool meets_plane_at_apex_alone(const Triangle9& t, const Point3d& apex, const FreeCorners& f,
                               const FreeCorners& u, Sign s_0, Sign s_1) {
  if (f.size() != 2 || u.size() != 2 || s_0 == s_1) return false;
  if (s_1 != Sign::Zero) return apex_angle_excludes(t, apex, f, u[0], u[1], s_1);
  return apex_angle_excludes(t, apex, f, u[1], u[0], s_0);
}

// One shared corner, the apex: true when the pair only meets there (settled benign).
bool vert_benign(const Triangle9& a, const Triangle9& b, const Point3d& apex) {
  const FreeCorners g = free_corners(b, a);
  if (g.size() != 2) return false;
  const Sign t1 = predicates::orient3d_filtered(a, g[0]);
  const Sign t2 = predicates::orient3d_filtered(a, g[1]);
  if (t1 != Sign::Zero && t1 == t2) return true;
  const FreeCorners f = free_corners(a, b);
  if (t1 != Sign::Zero || t2 != Sign::Zero) {
    // b crosses or touches a's plane; the same test from b's side still settles the pair when
    // a's free corners lie strictly on one side of b's plane: a meets that plane, and so b,
    // only at the apex.
    if (f.size() != 2) return false;
    const Sign s1 = predicates::orient3d_filtered(b, f[0]);
    const Sign s2 = predicates::orient3d_filtered(b, f[1]);
    if (s1 != Sign::Zero && s1 == s2) return true;
    // Each crosses or touches the other's plane: the side of the point where one leaves the
    // other's plane, against the other's angle at the apex, settles the pair.
    return meets_plane_at_apex_alone(a, apex, f, g, t1, t2) ||
           meets_plane_at_apex_alone(b, apex, g, f, s1, s2);
  }
  if (f.size() != 2) return false;
  const int axis = detail::dominant_axis_f64(a);
  return apex_line_separates(axis, apex, f[0], f[1], {g[0], g[1]}) ||
         apex_line_separates(axis, apex, f[1], f[0], {g[0], g[1]}) ||
         apex_line_separates(axis, apex, g[0], g[1], {f[0], f[1]}) ||
         apex_line_separates(axis, apex, g[1], g[0], {f[0], f[1]});
}

}  // namespace

std::optional<CutSegmentList> triangle_pair_intersects(const Triangle9& a, const Triangle9& b,
                                                       NarrowPhaseCounters& counters) {
  std::array<Point3d, 3> shared;
  std::size_t u = 0;
  for (int k = 0; k < 3; ++k)
    if (is_corner_of(corner(a, k), b)) shared[u++] = corner(a, k);
  if (u == 3) {
    ++counters.identical;
    return std::nullopt;
  }
  if (u == 2 && edge_benign(a, b, shared[0], shared[1])) {
    ++counters.edge_benign;
    return std::nullopt;
  }
  if (u == 1 && vert_benign(a, b, shared[0])) {
    ++counters.vert_benign;
    return std::nullopt;
  }

  ++counters.full;
  const detail::Stopwatch watch;
  PairIntersection result = process_pair(a, b, counters.exits);
  counters.full_seconds += static_cast<double>(watch.ns()) / 1e9;
  switch (result.kind) {
    case PairIntersection::Kind::Empty:
      ++counters.none;
      return std::nullopt;
    case PairIntersection::Kind::Point:
      ++counters.point;
      return std::nullopt;
    case PairIntersection::Kind::Segment: {
      if (u == 2) {
        if (graph_geom::point_on_segment_f64(result.points[0], shared[0], shared[1]) &&
            graph_geom::point_on_segment_f64(result.points[1], shared[0], shared[1])) {
          ++counters.seg_benign;
          return std::nullopt;
        }
      }
      CutSegmentList list;
      list.emplace_back(std::move(result.points[0]), std::move(result.points[1]));
      return list;
    }
    case PairIntersection::Kind::Coplanar: {
      const std::size_t n = result.points.size();
      CutSegmentList loop;
      loop.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
        loop.emplace_back(result.points[i], result.points[(i + 1) % n]);
      return loop;
    }
  }
  return std::nullopt;
}

bool apex_line_separates(int axis, const Point3d& apex, const Point3d& q, const Point3d& r,
                         const std::array<Point3d, 2>& w) {
  const Sign o1 = orient2d_projected(axis, apex, q, r);
  if (o1 == Sign::Zero) return false;
  const Sign o2 = orient2d_projected(axis, apex, q, w[0]);
  if (o2 == Sign::Zero || o2 == o1) return false;
  const Sign o3 = orient2d_projected(axis, apex, q, w[1]);
  return o3 != Sign::Zero && o3 != o1;
}

SelfCutItem self_cut_task(const SelfCutInput& input, std::size_t i) {
  if (input.soup > 1) internal_error(message::k_index_out_of_range);
  const std::span<const std::uint8_t> usable = input.soup == 0 ? input.usable_p : input.usable_q;
  if (i >= usable.size() || i >= input.boxes.size() || i >= input.triangles.size())
    internal_error(message::k_index_out_of_range);
  SelfCutItem item;
  if (!usable[i]) return item;
  const TriangleBox& bi = input.boxes[i];
  if (bi.min[0] > bi.max[0] || bi.min[1] > bi.max[1] || bi.min[2] > bi.max[2] ||
      input.collider == nullptr)
    return item;
  std::vector<std::uint32_t> candidates;
  Box query;
  query.min = {bi.min[0], bi.min[1], bi.min[2]};
  query.max = {bi.max[0], bi.max[1], bi.max[2]};
  input.collider->query_box(query, [&](std::uint32_t leaf) {
    if (leaf >= input.leaf_triangle.size()) internal_error(message::k_index_out_of_range);
    candidates.push_back(input.leaf_triangle[leaf]);
  });
  std::sort(candidates.begin(), candidates.end());
  for (const std::uint32_t j : candidates) {
    if (j <= i) continue;
    if (j >= input.boxes.size() || j >= input.triangles.size())
      internal_error(message::k_index_out_of_range);
    const TriangleBox& bj = input.boxes[j];
    bool overlap = true;
    for (int k = 0; k < 3; ++k)
      overlap = overlap && bj.max[k] >= bi.min[k] && bi.max[k] >= bj.min[k];
    if (!overlap) continue;
    ++item.box_pairs;
    if (auto cut = triangle_pair_intersects(input.triangles[i], input.triangles[j], item.counters))
      item.cuts.emplace_back(j, std::move(*cut));
  }
  return item;
}

}  // namespace ov::kernel::robust::intersection_graph
