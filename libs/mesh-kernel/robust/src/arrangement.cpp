// The arrangement of one cut face: vertices, crossings, segments split at every vertex on
// them, and the constrained triangulation over the pieces.

#include "mesh-kernel/robust/arrangement.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "total_order.hpp"

namespace ov::kernel::robust::arrangement {
namespace {

constexpr std::size_t k_cancel_stride = 1024;

using Clock = std::chrono::steady_clock;

// The clock of build_face's phases: read only when there are counters to add to, so a face
// built without them costs no clock reading and no shared write.
class PhaseClock {
 public:
  explicit PhaseClock(ArrangementCounters* counters) : counters_(counters) {}
  // The current instant with counters, else a default one.
  Clock::time_point now() const {
    return counters_ != nullptr ? Clock::now() : Clock::time_point{};
  }
  // Adds the nanoseconds since `start` to the counter `field` (a clock reading earlier counts
  // as 0).
  void add(std::atomic<std::uint64_t> ArrangementCounters::*field, Clock::time_point start) const {
    if (counters_ == nullptr) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    (counters_->*field)
        .fetch_add(ns > 0 ? static_cast<std::uint64_t>(ns) : 0, std::memory_order_relaxed);
  }

 private:
  ArrangementCounters* counters_;
};

// Per vertex: the homogeneous form, the approximation relative to vertex 0 and its flag.
struct VertexForms {
  std::vector<HomogeneousPoint2> homogeneous;
  std::vector<CdtApprox> approx;
  std::vector<bool> exact;

  void add(const ExactPoint2& p, const ExactPoint2& origin) {
    homogeneous.push_back(rational::point2_to_homogeneous(p));
    const RoundedF64 x = approx_difference(p.x, origin.x), y = approx_difference(p.y, origin.y);
    approx.push_back({x.value, y.value});
    exact.push_back(x.exact && y.exact);
  }
};

// The vertices lying on the closed segment s → e, ordered from s to e (s and e included).
// `order` holds all vertex ids sorted by approximation x (total order, then id) and
// `order_keys` their total-order keys in that order. Every other vertex on the segment has a
// projection of its own, so it lies strictly between the ends: the list is s, the others by
// their distance from s, then e, and the exact distances are needed only when there are others.
std::vector<std::uint64_t> vertices_on_segment(const VertexForms& v,
                                               std::span<const std::uint64_t> order,
                                               std::span<const std::int64_t> order_keys,
                                               std::uint64_t s, std::uint64_t e,
                                               const SegmentBox& box) {
  auto pos = static_cast<std::size_t>(
      std::lower_bound(order_keys.begin(), order_keys.end(), total_order_key(box.min_x)) -
      order_keys.begin());
  while (pos > 0 && v.approx[order[pos - 1]][0] >= box.min_x) --pos;
  std::vector<std::uint64_t> candidates;
  for (; pos < order.size(); ++pos) {
    const std::uint64_t h = order[pos];
    const CdtApprox& a = v.approx[h];
    if (a[0] > box.max_x) break;
    if (h != s && h != e && box.min_x <= a[0] && a[0] <= box.max_x && box.min_y <= a[1] &&
        a[1] <= box.max_y)
      candidates.push_back(h);
  }
  std::sort(candidates.begin(), candidates.end());
  std::erase_if(candidates, [&](std::uint64_t h) {
    return orient_vertices(v.approx, v.homogeneous, s, e, h) != Sign::Zero;
  });
  std::vector<std::uint64_t> out;
  out.reserve(candidates.size() + 2);
  out.push_back(s);
  if (!candidates.empty()) {
    const HomogeneousPoint2& h0 = v.homogeneous[s];
    const HomogeneousPoint2& h1 = v.homogeneous[e];
    const mpz_class dx = h1.X * h0.W - h0.X * h1.W;
    const mpz_class dy = h1.Y * h0.W - h0.Y * h1.W;
    const mpz_class len = dx * dx + dy * dy;
    struct Entry {
      mpz_class dot;
      const mpz_class* w;
      std::uint64_t id;
    };
    std::vector<Entry> kept;
    mpz_class px, py, lhs, rhs;
    for (const std::uint64_t h : candidates) {
      const HomogeneousPoint2& hh = v.homogeneous[h];
      px = hh.X * h0.W - h0.X * hh.W;
      py = hh.Y * h0.W - h0.Y * hh.W;
      mpz_class dot = px * dx + py * dy;
      if (sgn(dot) < 0) continue;
      lhs = dot * h1.W;
      rhs = len * hh.W;
      if (lhs > rhs) continue;
      kept.push_back({std::move(dot), &hh.W, h});
    }
    std::sort(kept.begin(), kept.end(),
              [](const Entry& a, const Entry& b) { return a.dot * *b.w < b.dot * *a.w; });
    for (const Entry& k : kept) out.push_back(k.id);
  }
  out.push_back(e);
  return out;
}

}  // namespace

namespace {

// The id of the vertex with point's projection, or none; `hash` receives the projection's
// hash either way.
std::optional<std::uint64_t> find_vertex(int axis, const VertexMap& map, const ExactPoint3& point,
                                         const std::vector<ExactPoint2>& projected,
                                         std::size_t& hash) {
  const auto [u, v] = projected_coordinates(point, axis);
  hash = ExactPointHash{}(u, v);
  for (auto [it, end] = map.equal_range(hash); it != end; ++it) {
    const ExactPoint2& known = projected[it->second];
    if (known.x == u && known.y == v) return it->second;
  }
  return std::nullopt;
}

// Appends a point not yet among the vertices (moved in) with its projection.
std::uint64_t add_vertex(int axis, VertexMap& map, std::size_t hash, ExactPoint3&& point,
                         std::vector<ExactPoint3>& vertices, std::vector<ExactPoint2>& projected) {
  const std::uint64_t id = vertices.size();
  const auto [u, v] = projected_coordinates(point, axis);
  projected.push_back({u, v});
  vertices.push_back(std::move(point));
  map.emplace(hash, id);
  return id;
}

// The same as intern_vertex for a point the caller gives up (moved in when new).
std::uint64_t intern_new_vertex(int axis, VertexMap& map, ExactPoint3&& point,
                                std::vector<ExactPoint3>& vertices,
                                std::vector<ExactPoint2>& projected) {
  std::size_t hash = 0;
  if (const auto id = find_vertex(axis, map, point, projected, hash)) return *id;
  return add_vertex(axis, map, hash, std::move(point), vertices, projected);
}

// Whether the face's normal points to the negative side of the dropped axis: from the floating
// normal where its error bound settles the sign (a dominant component is not zero), else from
// the exact normal.
bool face_flipped(const Triangle9& tri, int axis) {
  const graph_geom::FloatNormal f = graph_geom::float_normal(tri);
  const auto k = static_cast<std::size_t>(axis);
  if (std::isfinite(f.value[k]) && std::isfinite(f.error[k]) &&
      f.error[k] >= std::numeric_limits<double>::min() && std::fabs(f.value[k]) > f.error[k])
    return f.value[k] < 0;
  const ExactPoint3 n = predicates::triangle_normal_f64(
      {tri[0], tri[1], tri[2]}, {tri[3], tri[4], tri[5]}, {tri[6], tri[7], tri[8]});
  return (axis == 0 ? n.x : (axis == 1 ? n.y : n.z)).sign() < 0;
}

}  // namespace

std::uint64_t intern_vertex(int axis, VertexMap& map, const ExactPoint3& point,
                            std::vector<ExactPoint3>& vertices,
                            std::vector<ExactPoint2>& projected) {
  std::size_t hash = 0;
  if (const auto id = find_vertex(axis, map, point, projected, hash)) return *id;
  return add_vertex(axis, map, hash, ExactPoint3(point), vertices, projected);
}

std::optional<FaceArrangement> build_face(const Triangle9& tri, std::span<const ExactPoint3> points,
                                          std::span<const CutSegment> segments,
                                          const CancelFlag* cancel, ArrangementCounters* counters) {
  std::vector<const ExactPoint3*> at;
  at.reserve(points.size());
  for (const ExactPoint3& p : points) at.push_back(&p);
  return build_face_with_points_at(tri, at, segments, cancel, counters);
}

std::optional<FaceArrangement> build_face_with_points_at(const Triangle9& tri,
                                                         std::span<const ExactPoint3* const> points,
                                                         std::span<const CutSegment> segments,
                                                         const CancelFlag* cancel,
                                                         ArrangementCounters* counters) {
  if (counters != nullptr) {
    counters->calls.fetch_add(1, std::memory_order_relaxed);
    counters->segs.fetch_add(segments.size(), std::memory_order_relaxed);
    counters->pts.fetch_add(points.size(), std::memory_order_relaxed);
  }
  const PhaseClock clock(counters);
  const Clock::time_point t0 = clock.now();

  // Dropped axis and vertices; the exact normal only once a crossing is lifted onto the plane.
  const int axis = face_axis(tri);
  clock.add(&ArrangementCounters::norm_ns, t0);
  std::optional<ExactPoint3> normal;
  FaceArrangement result;
  std::vector<ExactPoint2> projected;
  VertexMap map;
  for (int k = 0; k < 3; ++k)
    intern_new_vertex(axis, map,
                      rational::point3_from_f64(tri[3 * k], tri[3 * k + 1], tri[3 * k + 2]),
                      result.vertices, projected);
  std::vector<CdtSegment> records;
  records.reserve(segments.size());
  for (const CutSegment& seg : segments) {
    const std::uint64_t s = intern_vertex(axis, map, seg.start, result.vertices, projected);
    const std::uint64_t e = intern_vertex(axis, map, seg.end, result.vertices, projected);
    records.push_back({s, e});
  }
  for (const ExactPoint3* p : points) intern_vertex(axis, map, *p, result.vertices, projected);
  clock.add(&ArrangementCounters::setup_ns, t0);

  // Proper crossings of the segments become vertices.
  const Clock::time_point tc = clock.now();
  VertexForms forms;
  const std::size_t first_count = projected.size();
  forms.homogeneous.reserve(first_count);
  forms.approx.reserve(first_count);
  forms.exact.reserve(first_count);
  const ExactPoint2 origin = projected[0];
  for (std::size_t i = 0; i < first_count; ++i) {
    if (i % k_cancel_stride == 0 && is_cancelled(cancel)) return std::nullopt;
    forms.add(projected[i], origin);
  }
  std::vector<SegmentBox> boxes(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    boxes[i] = segment_box(forms.approx[records[i][0]], forms.approx[records[i][1]]);
  const std::optional<OverlapPairs> pairs = box_overlap_pairs(boxes, cancel);
  if (!pairs) return std::nullopt;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::uint32_t r = pairs->row_starts[i]; r < pairs->row_starts[i + 1]; ++r, ++count) {
      if (count % k_cancel_stride == 0 && is_cancelled(cancel)) return std::nullopt;
      const auto [s0, s1] = records[i];
      const auto [t0v, t1v] = records[pairs->partners[r]];
      if (!segments_cross_properly(forms.approx, forms.homogeneous, s0, s1, t0v, t1v)) continue;
      const std::optional<ExactPoint2> x = predicates::segment_intersection_2d(
          projected[s0], projected[s1], projected[t0v], projected[t1v]);
      if (!x) internal_error("properly crossing segments are not parallel");
      if (!normal)
        normal = predicates::triangle_normal_f64({tri[0], tri[1], tri[2]}, {tri[3], tri[4], tri[5]},
                                                 {tri[6], tri[7], tri[8]});
      // Vertex 0 is the face's first corner.
      ExactPoint3 lifted = predicates::lift_to_plane(*x, axis, result.vertices[0], *normal);
      intern_new_vertex(axis, map, std::move(lifted), result.vertices, projected);
    }
  }
  for (std::size_t k = first_count; k < projected.size(); ++k) {
    if (k % k_cancel_stride == 0 && is_cancelled(cancel)) return std::nullopt;
    forms.add(projected[k], origin);
  }
  clock.add(&ArrangementCounters::crossings_ns, tc);

  // Split every segment at the vertices on it.
  const Clock::time_point ts = clock.now();
  const std::size_t n = projected.size();
  std::vector<std::uint64_t> order(n);
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::vector<std::int64_t> x_keys(n);
  for (std::size_t i = 0; i < n; ++i) x_keys[i] = total_order_key(forms.approx[i][0]);
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    return x_keys[a] != x_keys[b] ? x_keys[a] < x_keys[b] : a < b;
  });
  std::vector<std::int64_t> order_keys(n);
  for (std::size_t i = 0; i < n; ++i) order_keys[i] = x_keys[order[i]];
  std::vector<CdtSegment> pieces;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (is_cancelled(cancel)) return std::nullopt;
    const auto [s, e] = records[i];
    // Both ends on one vertex: nothing to split, and every nearby vertex would pass the
    // on-segment test of a zero-length segment.
    if (s == e) continue;
    const std::vector<std::uint64_t> on =
        vertices_on_segment(forms, order, order_keys, s, e, boxes[i]);
    for (std::size_t k = 1; k < on.size(); ++k)
      pieces.push_back({std::min(on[k - 1], on[k]), std::max(on[k - 1], on[k])});
  }
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  clock.add(&ArrangementCounters::on_seg_ns, ts);

  // Triangulation.
  const Clock::time_point tq = clock.now();
  std::optional<std::vector<CdtTriple>> tris =
      cdt::triangulate_constrained(projected, pieces, std::move(forms.approx),
                                   std::move(forms.exact), cancel, std::move(forms.homogeneous));
  if (!tris) return std::nullopt;
  clock.add(&ArrangementCounters::cdt_ns, tq);
  result.triangles = std::move(*tris);
  result.flipped = face_flipped(tri, axis);
  return result;
}

ArrangementCounterValues take_counters(ArrangementCounters& counters) {
  auto take = [](std::atomic<std::uint64_t>& c) {
    return c.exchange(0, std::memory_order_relaxed);
  };
  ArrangementCounterValues v;
  v.setup_ns = take(counters.setup_ns);
  v.norm_ns = take(counters.norm_ns);
  v.crossings_ns = take(counters.crossings_ns);
  v.on_seg_ns = take(counters.on_seg_ns);
  v.cdt_ns = take(counters.cdt_ns);
  v.calls = take(counters.calls);
  v.segs = take(counters.segs);
  v.pts = take(counters.pts);
  return v;
}

std::string counters_text(const ArrangementCounterValues& v) {
  auto sec = [](std::uint64_t ns) { return static_cast<double>(ns) * 1e-9; };
  return fmt::format(
      "setup {:.3f}s (norm {:.3f}s), crossings {:.3f}s, on-seg {:.3f}s, cdt {:.3f}s ({} calls, {} "
      "segs, {} pts)",
      sec(v.setup_ns), sec(v.norm_ns), sec(v.crossings_ns), sec(v.on_seg_ns), sec(v.cdt_ns),
      v.calls, v.segs, v.pts);
}

}  // namespace ov::kernel::robust::arrangement
