/*
 * Checks with exact arithmetic that a set of rings bounds a planar region and that a list of
 * triangles fills it. The main routine prepares the points, tests the edges, orients the rings
 * while summing their areas, and then compares triangles with rings through signed point records
 * and total area. Later stages lean on earlier ones: containment is tested at a single vertex
 * because rings are known not to meet, and the records need rings already oriented. Steps are
 * counted in a WorkMeter, so a spent budget or a cancellation ends the run with an error.
 */
#include "ov-exact/planar_region.hpp"

#include <algorithm>
#include <numeric>

#include "ov-core/stop.hpp"
#include "ov-exact/debug_form.hpp"

namespace ov::exact {

namespace {

// Returns from the enclosing function when the charge fails, so it fits only functions whose
// result can be built from an unexpected KernelError. The do/while wrapper makes it a single
// statement.
#define OV_CHARGE(meter)                                                                       \
  do {                                                                                         \
    if (auto charged_ = (meter).charge(); !charged_) return std::unexpected(charged_.error()); \
  } while (false)

std::unexpected<KernelError> invalid(std::string_view text) {
  return std::unexpected(KernelError::invalid_input(text));
}
std::unexpected<KernelError> budget(std::string_view text) {
  return std::unexpected(KernelError::budget_exceeded(text));
}
std::unexpected<KernelError> topology(std::string_view text) {
  return std::unexpected(KernelError::inconsistent_topology(text));
}

// The limit is inclusive: a part of exactly `bits` bits passes.
bool exceeds_bits(const ExactRational& q, std::uint64_t bits) {
  return ExactInteger::bit_length(q.numerator()) > bits ||
         ExactInteger::bit_length(q.denominator()) > bits;
}

// Floating extent of an edge, from the boxes of its ends; absent when either box is missing.
struct EdgeExtent {
  double lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
  bool present = false;
};

EdgeExtent extent_of(const ExactPlanarPoint& a, const ExactPlanarPoint& b) {
  if (!a.box || !b.box) return {};
  const auto& p = *a.box;
  const auto& q = *b.box;
  return {std::min(p[0].lo, q[0].lo), std::max(p[0].hi, q[0].hi), std::min(p[1].lo, q[1].lo),
          std::max(p[1].hi, q[1].hi), true};
}

// True when the two edges are strictly separated on an axis, so they share no point.
bool apart(const EdgeExtent& e, const EdgeExtent& f) {
  // Extents that merely touch do not count as apart, since the edges may share that coordinate. A
  // missing extent also gives false, which sends the pair to the exact test.
  return e.present && f.present &&
         (e.hi_x < f.lo_x || f.hi_x < e.lo_x || e.hi_y < f.lo_y || f.hi_y < e.lo_y);
}

bool same_point(const ExactPlanarPoint& a, const ExactPlanarPoint& b) {
  return a.x == b.x && a.y == b.y;
}

std::strong_ordering compare_signed(const ExactInteger& a, const ExactInteger& b) {
  if (a.sign() != b.sign()) return a.sign() <=> b.sign();
  const auto order = Magnitude::cmp(a.magnitude(), b.magnitude());
  return a.sign() < 0 ? 0 <=> order : order;
}

// Orders by line first, then by point. The direction is left out, so records that should cancel
// compare equal and end up side by side after sorting.
std::strong_ordering compare_records(const BoundaryRecord& r, const BoundaryRecord& s) {
  if (auto o = compare_signed(r.a, s.a); o != 0) return o;
  if (auto o = compare_signed(r.b, s.b); o != 0) return o;
  if (auto o = compare_signed(r.c, s.c); o != 0) return o;
  return r.point <=> s.point;
}

}  // namespace

std::string debug_text(const KernelError& error, DebugStyle style) {
  switch (error.kind) {
    case KernelError::Kind::InvalidInput:
      return debug_form::tuple("InvalidInput", debug_form::quoted(error.text), style);
    case KernelError::Kind::BudgetExceeded:
      return debug_form::tuple("BudgetExceeded", debug_form::quoted(error.text), style);
    case KernelError::Kind::Cancelled:
      return "Cancelled";
    case KernelError::Kind::InconsistentTopology:
      return debug_form::tuple("InconsistentTopology", debug_form::quoted(error.text), style);
  }
  return {};
}

// The budget is tested before the step is counted, so steps_ stops at budget_ and a budget of 0
// fails on the first charge. A step that finds the flag cancelled has already been counted.
std::expected<void, KernelError> WorkMeter::charge() {
  if (steps_ == budget_) return budget("work");
  ++steps_;
  if (core::is_cancelled(cancellation_)) return std::unexpected(KernelError::cancelled());
  return {};
}

namespace planar_region {

// Winding-number test: edges going up past the point's height with the point on their left add
// one, edges going down with it on their right subtract one. A point on the boundary counts as
// outside. The ring's direction does not matter, because the test is for nonzero. The indices in
// ring must be valid for prepared.
std::expected<bool, KernelError> point_in_ring(std::span<const std::size_t> ring,
                                               const ExactPlanarPoint& point,
                                               std::span<const ExactPlanarPoint> prepared,
                                               WorkMeter& meter) {
  const std::size_t n = ring.size();
  std::int64_t winding = 0;
  for (std::size_t j = 0; j < n; ++j) {
    OV_CHARGE(meter);
    const ExactPlanarPoint& r = prepared[ring[j]];
    const ExactPlanarPoint& s = prepared[ring[(j + 1) % n]];
    const auto r_side = ExactPlanarPoint::compare_coordinate(r, point, Axis::Y);
    const auto s_side = ExactPlanarPoint::compare_coordinate(s, point, Axis::Y);
    // An edge wholly above or below the point's height can neither contain the point nor count. An
    // edge with an end at that height goes on, so the boundary test sees it.
    if ((r_side < 0 && s_side < 0) || (r_side > 0 && s_side > 0)) continue;
    const auto turn = ExactPlanarPoint::orientation(r, s, point);
    if (turn == 0 && ExactPlanarPoint::within_segment_box(r, s, point)) return false;
    // One end is tested with <= and the other with >, so a vertex level with the point is not
    // counted twice when the ring passes through that height. A horizontal edge at that height
    // changes nothing.
    if (r_side <= 0) {
      if (s_side > 0 && turn > 0) ++winding;
    } else if (s_side <= 0 && turn < 0) {
      --winding;
    }
  }
  return winding != 0;
}

// Appends one record per end of the edge, with opposite directions, under a key for the line
// through both. An edge walked both ways therefore cancels at both ends, and so does an edge
// against the same stretch cut into pieces: at an inner cut one piece ends and the next begins.
void push_boundary_records(std::vector<BoundaryRecord>& records,
                           std::span<const ExactPlanarPoint> prepared, std::size_t p, std::size_t q,
                           std::int8_t direction) {
  if (p >= prepared.size() || q >= prepared.size()) core::stop("boundary point index");
  using I = ExactInteger;
  const ExactPlanarPoint& P = prepared[p];
  const ExactPlanarPoint& Q = prepared[q];
  // The cross product of the two coordinate triples is the same, up to a factor, for other point
  // pairs on the line; the gcd and sign below remove that factor. Triples (0, 0, 1) and (2, 0, 1)
  // give (0, 2, 0), swapped ends give (0, -2, 0), and both become (0, 1, 0).
  I a = I::sub(I::mul(P.Y, Q.W), I::mul(P.W, Q.Y));
  I b = I::sub(I::mul(P.W, Q.X), I::mul(P.X, Q.W));
  I c = I::sub(I::mul(P.X, Q.Y), I::mul(P.Y, Q.X));
  const I g = I::gcd(I::gcd(I::gcd(I(), a), b), c);
  const int sign_source = !a.is_zero() ? a.sign() : (!b.is_zero() ? b.sign() : c.sign());
  // Three zero coefficients mean the ends coincide, and g would then be zero too, so this test
  // must come before the divisions.
  if (sign_source == 0) core::stop("distinct endpoints");
  auto primitive = [&](const I& v) {
    I reduced = core::value_or_stop(I::div_exact(v, g), "line gcd divides each coefficient");
    return sign_source < 0 ? reduced.negated() : reduced;
  };
  a = primitive(a);
  b = primitive(b);
  c = primitive(c);
  records.push_back(BoundaryRecord{a, b, c, p, direction});
  records.push_back(BoundaryRecord{std::move(a), std::move(b), std::move(c), q,
                                   static_cast<std::int8_t>(-direction)});
}

// Rings may run in either direction; the first is the outer one and the rest are holes. Triangles
// index the points of the rings taken one after another in input order. Malformed rings, counts or
// indices give invalid_input, and triangles that do not match the region give
// inconsistent_topology.
std::expected<RegionCheck, KernelError> validate_region(std::span<const RationalRing> rings,
                                                        std::span<const TriangleIndices> triangles,
                                                        const RegionLimits& limits,
                                                        const core::CancelFlag* cancellation) {
  WorkMeter meter(cancellation, limits.work_budget);
  OV_CHARGE(meter);
  if (rings.empty()) return invalid("no outer ring");
  if (rings.size() > limits.max_rings) return budget("rings");

  // Preparation: exact points with their boxes and homogeneous coordinates.
  std::vector<ExactPlanarPoint> points;
  std::vector<std::vector<std::size_t>> ring_indices(rings.size());
  // Clamping each ring and then the sum keeps an oversized input from reserving more than
  // max_points before its size is rejected below.
  std::uint64_t requested = 0;
  for (const RationalRing& ring : rings)
    requested += std::min<std::uint64_t>(ring.size(), limits.max_points);
  points.reserve(std::min(requested, limits.max_points));
  std::uint64_t total = 0;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    OV_CHARGE(meter);
    const RationalRing& ring = rings[r];
    if (ring.size() < 3) return invalid("ring has fewer than three vertices");
    // The first comparison keeps the subtraction from wrapping. With a limit of 10, 8 points so
    // far and a ring of 3, 8 > 7 fails the budget.
    if (ring.size() > limits.max_points || total > limits.max_points - ring.size())
      return budget("points");
    for (const RationalPoint& point : ring) {
      OV_CHARGE(meter);
      // Sizes are checked before the point is built, so derived coordinates start from bounded
      // numbers.
      if (exceeds_bits(point.x, limits.coordinate_bits) ||
          exceeds_bits(point.y, limits.coordinate_bits))
        return budget("coordinate bits");
      points.push_back(ExactPlanarPoint::make(point.x, point.y));
    }
    ring_indices[r].resize(ring.size());
    // Index lists hold positions in the shared points array: after a ring of 3, a ring of 4 gets
    // 3, 4, 5, 6.
    std::iota(ring_indices[r].begin(), ring_indices[r].end(), static_cast<std::size_t>(total));
    total += ring.size();
  }
  const std::span<const ExactPlanarPoint> P(points);
  // Positions wrap around the ring, and reads go through ring_indices, so a later reversal changes
  // what this returns.
  auto at = [&](std::size_t ring, std::size_t position) -> const ExactPlanarPoint& {
    const auto& list = ring_indices[ring];
    return P[list[position % list.size()]];
  };

  // Edge checks: no retraced or zero-length edge, no two non-adjacent edges sharing a point.
  // Index lists are still in input order here, so edge k of ring r starts at point
  // ring_start[r] + k. Edges whose floating extents are apart cannot meet; the exact test runs
  // only for the others (the answer is the same, the cost is not).
  std::vector<std::size_t> ring_start(rings.size());
  std::vector<EdgeExtent> extents;
  extents.reserve(total);
  for (std::size_t r = 0, start = 0; r < rings.size(); start += ring_indices[r].size(), ++r) {
    ring_start[r] = start;
    const std::size_t n = ring_indices[r].size();
    for (std::size_t k = 0; k < n; ++k)
      extents.push_back(extent_of(P[start + k], P[start + (k + 1 == n ? 0 : k + 1)]));
  }
  auto edges_meet = [&](std::size_t r, std::size_t i, std::size_t s, std::size_t k) {
    const std::size_t n = ring_indices[r].size(), m = ring_indices[s].size();
    const std::size_t e = ring_start[r] + i, f = ring_start[s] + k;
    if (apart(extents[e], extents[f])) return false;
    return ExactPlanarPoint::segments_intersect(P[e], P[ring_start[r] + (i + 1 == n ? 0 : i + 1)],
                                                P[f], P[ring_start[s] + (k + 1 == m ? 0 : k + 1)]);
  };
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const std::size_t n = ring_indices[r].size();
    for (std::size_t i = 0; i < n; ++i) {
      OV_CHARGE(meter);
      const ExactPlanarPoint& a = at(r, i);
      const ExactPlanarPoint& b = at(r, i + 1);
      const ExactPlanarPoint& c = at(r, i + 2);
      if (same_point(a, b)) return invalid("duplicate or retraced adjacent edge");
      // Collinear neighbours are allowed if the ring runs straight on, as in (0,0), (1,0), (2,0).
      // They fail if it folds back, so that c lies on edge ab or a lies on edge bc.
      if (ExactPlanarPoint::orientation(a, b, c) == 0 &&
          (ExactPlanarPoint::within_segment_box(a, b, c) ||
           ExactPlanarPoint::within_segment_box(b, c, a)))
        return invalid("duplicate or retraced adjacent edge");
      for (std::size_t k = i + 2; k < n; ++k) {
        // The charge comes before the extent shortcut, so the step count does not depend on how
        // many pairs the boxes rule out.
        OV_CHARGE(meter);
        if (i == 0 && k == n - 1) continue;  // both edges end at point 0
        if (edges_meet(r, i, r, k)) return invalid("rings intersect or touch");
      }
      // Starting at r + 1 covers each pair of rings once.
      for (std::size_t s = r + 1; s < rings.size(); ++s) {
        const std::size_t m = ring_indices[s].size();
        for (std::size_t k = 0; k < m; ++k) {
          OV_CHARGE(meter);
          if (edges_meet(r, i, s, k)) return invalid("rings intersect or touch");
        }
      }
    }
  }

  // Areas (twice the area throughout): outer ring counter-clockwise, holes clockwise.
  ExactRational region_twice_area;
  for (std::size_t rho = 0; rho < rings.size(); ++rho) {
    OV_CHARGE(meter);
    const std::size_t n = ring_indices[rho].size();
    ExactRational twice_area;
    // Sums a fan of triangles from vertex 0. Signed determinants make this hold for concave rings,
    // where the excess cancels; a unit square gives 1 + 1 = 2.
    for (std::size_t k = 1; k + 1 < n; ++k) {
      OV_CHARGE(meter);
      twice_area = ExactRational::add(
          twice_area, exact::orientation_determinant(at(rho, 0), at(rho, k), at(rho, k + 1)));
      // Checking after each addition bounds the number that enters the next one.
      if (exceeds_bits(twice_area, limits.accumulator_bits)) return budget("area accumulator bits");
    }
    if (twice_area.sign() == 0) return invalid("zero-area ring");
    // Reverses a clockwise outer ring or a counter-clockwise hole. Only the index list changes, so
    // triangle indices still refer to input order. This must follow the edge checks, which rely on
    // that order.
    if ((rho == 0) != (twice_area.sign() > 0))
      std::reverse(ring_indices[rho].begin(), ring_indices[rho].end());
    if (rho == 0) {
      region_twice_area = ExactRational::abs(twice_area);
      continue;
    }
    // One vertex decides for the whole hole, because the edge checks have shown that no two rings
    // meet.
    const ExactPlanarPoint& q = at(rho, 0);
    auto inside_outer = point_in_ring(ring_indices[0], q, P, meter);
    if (!inside_outer) return std::unexpected(inside_outer.error());
    if (!*inside_outer) return invalid("hole outside outer ring");
    // Holes after rho may not be oriented yet, which does not affect a nonzero winding test. Both
    // orders of a pair are tried, since either hole could contain the other.
    for (std::size_t sigma = 1; sigma < rings.size(); ++sigma) {
      if (sigma == rho) continue;
      auto inside_hole = point_in_ring(ring_indices[sigma], q, P, meter);
      if (!inside_hole) return std::unexpected(inside_hole.error());
      if (*inside_hole) return invalid("nested holes");
    }
    region_twice_area = ExactRational::sub(region_twice_area, ExactRational::abs(twice_area));
    if (exceeds_bits(region_twice_area, limits.accumulator_bits))
      return budget("area accumulator bits");
  }
  if (region_twice_area.sign() <= 0) return invalid("nonpositive region area");

  // Triangles: each counter-clockwise; their area sum and their boundary records.
  const std::uint64_t e = total;
  // A triangulation that uses every ring vertex has this many triangles: 2 for a square (4 + 2 -
  // 4), 7 for a square with a triangular hole (7 + 4 - 4). At least one ring of three points has
  // passed by now, so the subtraction cannot go below 1.
  const std::uint64_t capacity = e + 2 * static_cast<std::uint64_t>(rings.size()) - 4;
  if (triangles.empty() || triangles.size() > capacity) return invalid("cache triangle count");
  std::vector<BoundaryRecord> records;
  // Two records per ring edge and six per triangle: a square cut in two needs 2 * (4 + 6) = 20.
  records.reserve(2 * (e + 3 * triangles.size()));
  ExactRational triangle_twice_area;
  for (const TriangleIndices& t : triangles) {
    OV_CHARGE(meter);
    // Indices are checked before the points are read.
    if (t[0] >= e || t[1] >= e || t[2] >= e) return invalid("cache triangle index");
    const ExactRational s = exact::orientation_determinant(P[t[0]], P[t[1]], P[t[2]]);
    if (s.sign() <= 0) return topology("nonpositive cache triangle");
    triangle_twice_area = ExactRational::add(triangle_twice_area, s);
    if (exceeds_bits(triangle_twice_area, limits.accumulator_bits))
      return budget("area accumulator bits");
    for (std::size_t m = 0; m < 3; ++m) {
      OV_CHARGE(meter);
      push_boundary_records(records, P, t[m], t[(m + 1) % 3], +1);
    }
  }
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const auto& list = ring_indices[r];
    for (std::size_t j = 0; j < list.size(); ++j) {
      OV_CHARGE(meter);
      // Ring edges enter with the opposite direction to triangle edges, so a triangle side running
      // along the boundary cancels the ring edge there.
      push_boundary_records(records, P, list[j], list[(j + 1) % list.size()], -1);
    }
  }

  // Chain test: on every line, at every point, triangle edges and ring edges cancel.
  OV_CHARGE(meter);
  // Sorting indices leaves the records, with their large integers, in place.
  std::vector<std::uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
    return compare_records(records[i], records[j]) < 0;
  });
  std::int64_t group_sum = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    OV_CHARGE(meter);
    group_sum += records[order[i]].direction;
    const bool group_ends =
        i + 1 == order.size() || compare_records(records[order[i]], records[order[i + 1]]) != 0;
    // A group is one point on one line, and its directions must sum to zero. A diagonal shared by
    // two triangles is walked once each way, giving +1 and -1 at both ends; a missing triangle
    // leaves a sum that nothing cancels.
    if (group_ends) {
      if (group_sum != 0) return topology("cache boundary chain mismatch");
      group_sum = 0;
    }
  }
  // Both sides are still doubled areas, so they compare directly; the halving comes afterwards.
  if (triangle_twice_area != region_twice_area) return topology("cache area mismatch");

  OV_CHARGE(meter);
  // The value 2.0 converts exactly, so the halved area is exact as well.
  const ExactRational two = core::value_or_stop(ExactRational::from_f64(2.0), "nonzero divisor");
  ExactRational area =
      core::value_or_stop(ExactRational::div(region_twice_area, two), "nonzero divisor");
  return RegionCheck{meter.steps(), std::move(area)};
}

}  // namespace planar_region

}  // namespace ov::exact
