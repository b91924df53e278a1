// The 2-D machinery of per-face work (frame, approximations, padded boxes, overlap search,
// filtered orientation) and the search for the proper crossings of a face's cut segments.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "total_order.hpp"

namespace ov::kernel::robust::arrangement {
namespace {

// Finds the points where a triangle's cut segments cross each other, working in a 2-D projection
// of the triangle. Cut points and segment ends are numbered by distinct projection, rounded to
// doubles relative to one corner, and boxed; pairs with overlapping boxes then go through
// orientation signs. Doubles settle the clear cases, while exact arithmetic decides the rest and
// computes each crossing. The point numbers index the projected, approximate and homogeneous
// arrays alike, so these must keep one order. Cancellation travels up as an empty optional.
constexpr std::size_t k_brute_force_limit = 64;
constexpr std::size_t k_cancel_stride = 1024;
constexpr std::uint64_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

inline double min_skip_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
inline double max_skip_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}
// The added smallest normal double keeps the pad positive at zero. For v = 1 the pad is about
// 1e-15, some four units in the last place, so a box still covers ends whose coordinates were
// rounded.
inline double pad(double v) { return std::fabs(v) * 1e-15 + std::numeric_limits<double>::min(); }

// sum of extents / spread along one axis; +inf when the spread is not a finite positive number
// or the sum is not finite.
double selectivity(std::span<const SegmentBox> boxes, bool y_axis) {
  // Measures how crowded an axis is: boxes [0,1], [4,5] and [9,10] give 3 / 10 = 0.3, while three
  // boxes of [0,10] give 3. A NaN bound is skipped in the spread but makes the sum NaN, so that
  // axis counts as infinitely crowded.
  double largest = -std::numeric_limits<double>::infinity();
  double smallest = std::numeric_limits<double>::infinity();
  double sum = 0;
  for (const SegmentBox& b : boxes) {
    const double lo = y_axis ? b.min_y : b.min_x, hi = y_axis ? b.max_y : b.max_x;
    if (!std::isnan(hi) && hi > largest) largest = hi;
    if (!std::isnan(lo) && lo < smallest) smallest = lo;
    sum += hi - lo;
  }
  const double spread = largest - smallest;
  if (!(std::isfinite(spread) && spread > 0) || !std::isfinite(sum))
    return std::numeric_limits<double>::infinity();
  return sum / spread;
}

// Walks the boxes by ascending minimum on the less crowded axis and tests each against the still
// open ones on the other. The walk runs twice, to count each row's pairs and then to write them,
// so the partner array is allocated once at its exact size.
std::optional<OverlapPairs> sweep_overlap_pairs(std::span<const SegmentBox> boxes,
                                                const CancelFlag* cancel) {
  const std::size_t n = boxes.size();
  const bool sweep_y = selectivity(boxes, false) > selectivity(boxes, true);
  auto sweep_min = [&](std::uint32_t i) { return sweep_y ? boxes[i].min_y : boxes[i].min_x; };
  auto sweep_max = [&](std::uint32_t i) { return sweep_y ? boxes[i].max_y : boxes[i].max_x; };
  auto test_min = [&](std::uint32_t i) { return sweep_y ? boxes[i].min_x : boxes[i].min_y; };
  auto test_max = [&](std::uint32_t i) { return sweep_y ? boxes[i].max_x : boxes[i].max_y; };

  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::int64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i)
    keys[i] = total_order_key(sweep_min(static_cast<std::uint32_t>(i)));
  // Integer keys with the index as tie-break stay a strict order even where a minimum is NaN;
  // comparing the doubles would break std::sort's precondition.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
  });

  std::vector<std::uint32_t> active;
  // One sweep; `report` receives each overlapping pair (lower, higher). False when cancelled.
  auto sweep = [&](auto&& report) {
    active.clear();
    for (std::size_t count = 0; count < n; ++count) {
      if (count % k_cancel_stride == 0 && is_cancelled(cancel)) return false;
      const std::uint32_t f = order[count];
      const double f_min = sweep_min(f);
      // Minima ascend, so a box that ends before this one starts cannot meet a later one either.
      // The negated test keeps boxes that just touch and drops those with a NaN maximum.
      std::erase_if(active, [&](std::uint32_t h) { return !(sweep_max(h) >= f_min); });
      for (const std::uint32_t h : active)
        if (test_max(f) >= test_min(h) && test_max(h) >= test_min(f))
          report(std::min(f, h), std::max(f, h));
      active.push_back(f);
    }
    return true;
  };

  // Counts sit one slot up so that the running sum gives row starts: pairs (0,1), (0,2), (1,2) of
  // three boxes count as 0, 2, 1, 0 and sum to 0, 2, 3, 3.
  std::vector<std::uint64_t> counts(n + 1, 0);
  if (!sweep([&](std::uint32_t lo, std::uint32_t) { ++counts[lo + 1]; })) return std::nullopt;
  OverlapPairs out;
  out.row_starts.resize(n + 1);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    total += counts[i];
    if (total > k_u32_max) internal_error("overlap pairs exceed 32-bit indices");
    out.row_starts[i] = static_cast<std::uint32_t>(total);
  }
  out.partners.assign(total, 0);
  // Next free place of each row. The second sweep meets the same pairs as the first, so each
  // cursor stops exactly at the next row's start.
  std::vector<std::uint32_t> cursor(out.row_starts.begin(), out.row_starts.end() - 1);
  if (!sweep([&](std::uint32_t lo, std::uint32_t hi) { out.partners[cursor[lo]++] = hi; }))
    return std::nullopt;
  for (std::size_t i = 0; i < n; ++i)
    std::sort(out.partners.begin() + out.row_starts[i],
              out.partners.begin() + out.row_starts[i + 1]);
  return out;
}

}  // namespace

FaceFrame face_frame(const Triangle9& tri) {
  FaceFrame f;
  for (int k = 0; k < 3; ++k)
    f.corners[k] = rational::point3_from_f64(tri[3 * k], tri[3 * k + 1], tri[3 * k + 2]);
  f.normal = predicates::triangle_normal_f64({tri[0], tri[1], tri[2]}, {tri[3], tri[4], tri[5]},
                                             {tri[6], tri[7], tri[8]});
  f.axis = predicates::dominant_axis(f.normal);
  return f;
}

int face_axis(const Triangle9& tri) {
  // The exact magnitudes lie in [|f| − e, |f| + e].
  const graph_geom::FloatNormal normal = graph_geom::float_normal(tri);
  std::array<double, 3> f;
  for (int k = 0; k < 3; ++k) f[k] = std::fabs(normal.value[k]);
  const std::array<double, 3>& e = normal.error;
  // |n_i| >= |n_j|: 1 surely, 0 surely not, -1 not settled.
  const auto at_least = [&](int i, int j) {
    if (!std::isfinite(f[i]) || !std::isfinite(f[j]) || !std::isfinite(e[i]) ||
        !std::isfinite(e[j]) || e[i] < std::numeric_limits<double>::min() ||
        e[j] < std::numeric_limits<double>::min())
      return -1;
    if (f[i] - e[i] > f[j] + e[j]) return 1;
    if (f[i] + e[i] < f[j] - e[j]) return 0;
    return -1;
  };
  const int zx = at_least(2, 0), zy = at_least(2, 1);
  if (zx == 1 && zy == 1) return 2;
  // One sure loss rules z out even if its other comparison is open, which leaves only y against x.
  if (zx == 0 || zy == 0) {
    const int yx = at_least(1, 0);
    if (yx >= 0) return yx == 1 ? 1 : 0;
  }
  return face_frame(tri).axis;
}

RoundedF64 quotient_to_f64(const mpz_class& num, const mpz_class& den) {
  if (sgn(num) == 0) return {0.0, true};
  return rational::ratio_to_f64(num, den, (sgn(num) < 0) != (sgn(den) < 0));
}

RoundedF64 approx_difference(const Rational& a, const Rational& b) {
  return rational::difference_to_f64(a, b);
}

SegmentBox segment_box(const CdtApprox& p0, const CdtApprox& p1) {
  const double lx = min_skip_nan(p0[0], p1[0]), hx = max_skip_nan(p0[0], p1[0]);
  const double ly = min_skip_nan(p0[1], p1[1]), hy = max_skip_nan(p0[1], p1[1]);
  return {lx - pad(lx), ly - pad(ly), hx + pad(hx), hy + pad(hy)};
}

// Row i lists the partners of box i between row_starts[i] and row_starts[i + 1], each with a
// higher index and in ascending order, so a pair appears once. Up to 64 boxes take the direct
// double loop, at most 2016 tests, which does not poll the cancel flag.
std::optional<OverlapPairs> box_overlap_pairs(std::span<const SegmentBox> boxes,
                                              const CancelFlag* cancel) {
  const std::size_t n = boxes.size();
  if (n > k_u32_max) internal_error("overlap pairs exceed 32-bit indices");
  if (n > k_brute_force_limit) return sweep_overlap_pairs(boxes, cancel);
  OverlapPairs out;
  out.row_starts.reserve(n + 1);
  out.row_starts.push_back(0);
  for (std::size_t i = 0; i < n; ++i) {
    const SegmentBox& a = boxes[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const SegmentBox& b = boxes[j];
      if (a.max_x >= b.min_x && b.max_x >= a.min_x && a.max_y >= b.min_y && b.max_y >= a.min_y)
        out.partners.push_back(static_cast<std::uint32_t>(j));
    }
    out.row_starts.push_back(static_cast<std::uint32_t>(out.partners.size()));
  }
  return out;
}

// The sign of the double determinant counts only when it clears the error bound. For (0,0), (1,0),
// (0,1) det is 1 against a bound near 1.8e-15, so the answer is Positive at once; for (0,0),
// (1,1), (2,2) det is 0, and the exact predicate has to decide.
Sign orient_approx(const CdtApprox& p, const CdtApprox& q, const CdtApprox& r,
                   const HomogeneousPoint2& hp, const HomogeneousPoint2& hq,
                   const HomogeneousPoint2& hr) {
  const double det = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  const double bound =
      (1.7763568394002505e-15 * (std::fabs(p[0]) + std::fabs(q[0]) + std::fabs(r[0]))) *
      (std::fabs(p[1]) + std::fabs(q[1]) + std::fabs(r[1]));
  // A bound below the smallest normal double no longer covers the products' absolute
  // rounding error in the subnormal range: decide exactly then.
  if (std::isfinite(det) && std::isfinite(bound) && bound >= std::numeric_limits<double>::min()) {
    if (det > bound) return Sign::Positive;
    if (det < -bound) return Sign::Negative;
  }
  return predicates::orient2d_homogeneous(hp, hq, hr);
}

Sign orient_vertices(std::span<const CdtApprox> approx,
                     std::span<const HomogeneousPoint2> homogeneous, std::uint64_t p,
                     std::uint64_t q, std::uint64_t r) {
  // A repeated vertex makes the determinant exactly zero, which the filter cannot see.
  if (p == q || q == r || r == p) return Sign::Zero;
  return orient_approx(approx[p], approx[q], approx[r], homogeneous[p], homogeneous[q],
                       homogeneous[r]);
}

// Checks that each segment's ends lie on opposite sides of the other's line, leaving at the first
// sign that rules this out to save later orientations. For (0,0)-(2,2) and (0,2)-(2,0) the signs
// are Positive, Negative, Negative, Positive, a proper crossing.
bool segments_cross_properly(std::span<const CdtApprox> approx,
                             std::span<const HomogeneousPoint2> homogeneous, std::uint64_t s0,
                             std::uint64_t s1, std::uint64_t t0, std::uint64_t t1) {
  // A shared or repeated vertex makes one of the four orientations zero.
  if (s0 == s1 || t0 == t1 || s0 == t0 || s0 == t1 || s1 == t0 || s1 == t1) return false;
  const Sign o1 = orient_vertices(approx, homogeneous, s0, s1, t0);
  if (o1 == Sign::Zero) return false;
  const Sign o2 = orient_vertices(approx, homogeneous, s0, s1, t1);
  if (o2 == Sign::Zero || o2 == o1) return false;
  const Sign o3 = orient_vertices(approx, homogeneous, t0, t1, s0);
  if (o3 == Sign::Zero) return false;
  const Sign o4 = orient_vertices(approx, homogeneous, t0, t1, s1);
  return crosses_properly(o1, o2, o3, o4);
}

bool crosses_properly(Sign o1, Sign o2, Sign o3, Sign o4) {
  return o3 != o4 && o1 != o2 && o1 != Sign::Zero && o2 != Sign::Zero && o3 != Sign::Zero &&
         o4 != Sign::Zero;
}

// The pair refers into p, which must outlive it. The cyclic orders (y,z), (z,x), (x,y) keep one
// handedness for the three axes.
std::pair<const Rational&, const Rational&> projected_coordinates(const ExactPoint3& p, int axis) {
  switch (axis) {
    case 0:
      return {p.y, p.z};
    case 1:
      return {p.z, p.x};
    case 2:
      return {p.x, p.y};
    default:
      internal_error(message::k_bad_axis);
  }
}

// Two points are the same here when their projections match, so calls on one list must share one
// axis. The first point met stays, and later equal ones get its index. The map holds indices,
// which survive the list's reallocation; comparing coordinates separates hash collisions.
std::size_t add_unique_projection(int axis, const ExactPoint3& point,
                                  std::vector<ExactPoint3>& list, VertexMap& seen) {
  const auto [u, v] = projected_coordinates(point, axis);
  const std::size_t hash = ExactPointHash{}(u, v);
  for (auto [it, end] = seen.equal_range(hash); it != end; ++it) {
    const auto [ku, kv] = projected_coordinates(list[it->second], axis);
    if (ku == u && kv == v) return it->second;
  }
  seen.emplace(hash, list.size());
  list.push_back(point);
  return list.size() - 1;
}

std::optional<std::vector<ExactPoint3>> face_crossings(const Triangle9& tri, const FaceCuts& cuts,
                                                       const CancelFlag* cancel) {
  const int axis = face_axis(tri);
  std::vector<ExactPoint3> out;
  VertexMap seen;
  for (const CutPoint& p : cuts.points) add_unique_projection(axis, p.point, out, seen);
  // Each segment end by its index in `out`: the segments of a cut share their ends, and an
  // orientation over a repeated point is zero without arithmetic (the filter cannot see it).
  const std::size_t m = cuts.segments.size();
  std::vector<std::uint64_t> end(2 * m);
  for (std::size_t i = 0; i < m; ++i) {
    end[2 * i] = add_unique_projection(axis, cuts.segments[i].start, out, seen);
    end[2 * i + 1] = add_unique_projection(axis, cuts.segments[i].end, out, seen);
  }
  // One segment crosses nothing.
  if (m < 2) return out;

  // Fixed before crossings are appended to out: segment ends have indices below it, and the arrays
  // built next cover only those points.
  const std::size_t ends = out.size();
  std::vector<ExactPoint2> projected;
  projected.reserve(ends);
  for (const ExactPoint3& p : out) projected.push_back(rational::project_point(p, axis));
  // Subtracting a corner exactly before rounding keeps digits that large coordinates would lose:
  // 1000000.25 next to a corner at 1000000 becomes 0.25. Shifting all points alike does not change
  // an orientation, so the signs agree with the unshifted homogeneous points.
  const ExactPoint2 origin =
      rational::project_point(rational::point3_from_f64(tri[0], tri[1], tri[2]), axis);
  std::vector<CdtApprox> approx(ends);
  for (std::size_t i = 0; i < ends; ++i)
    approx[i] = {approx_difference(projected[i].x, origin.x).value,
                 approx_difference(projected[i].y, origin.y).value};
  std::vector<SegmentBox> boxes(m);
  for (std::size_t i = 0; i < m; ++i)
    boxes[i] = segment_box(approx[end[2 * i]], approx[end[2 * i + 1]]);

  const std::optional<OverlapPairs> pairs = box_overlap_pairs(boxes, cancel);
  if (!pairs) return std::nullopt;
  // Made once a pair needs them: the exact orientations' points and the face's exact frame
  // (for lifting a crossing onto the plane).
  std::vector<HomogeneousPoint2> homogeneous;
  std::optional<FaceFrame> frame;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // count runs on across rows and past skipped pairs, so the flag is polled once per 1024 pairs
    // however short the rows are.
    for (std::uint32_t r = pairs->row_starts[i]; r < pairs->row_starts[i + 1]; ++r, ++count) {
      if (count % k_cancel_stride == 0 && is_cancelled(cancel)) return std::nullopt;
      const std::size_t j = pairs->partners[r];
      const std::uint64_t s0 = end[2 * i], s1 = end[2 * i + 1], t0 = end[2 * j],
                          t1 = end[2 * j + 1];
      // Pieces of one cut share their ends: such a pair cannot cross and needs no exact points.
      if (s0 == t0 || s0 == t1 || s1 == t0 || s1 == t1) continue;
      if (homogeneous.empty())
        homogeneous = rational::points2_to_homogeneous({projected.data(), ends});
      if (!segments_cross_properly(approx, homogeneous, s0, s1, t0, t1)) continue;
      const std::optional<ExactPoint2> x = predicates::segment_intersection_2d(
          projected[s0], projected[s1], projected[t0], projected[t1]);
      if (!x) internal_error("properly crossing segments are not parallel");
      if (!frame) frame = face_frame(tri);
      // Several segments through one point give the same projection, so that point is stored once.
      // Appending to out leaves the indices in end valid.
      add_unique_projection(
          axis, predicates::lift_to_plane(*x, axis, frame->corners[0], frame->normal), out, seen);
    }
  }
  return out;
}

}  // namespace ov::kernel::robust::arrangement
