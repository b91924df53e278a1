#pragma once
// Filtered planar predicates: decided on outward-rounded double intervals when the sign is
// definite, in exact arithmetic otherwise. Both paths give the same answer for every input.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "ov-exact/exact.hpp"

namespace ov::exact {

// The failure of an interval operation. Callers treat every failure as "undecided".
enum class IntervalError : std::uint8_t {
  NonFiniteEndpoint,  // "interval endpoint": an operand end is NaN or infinite
  ReversedEndpoints,  // "reversed interval endpoints": an operand has lo > hi
  Overflow,           // "interval arithmetic overflow": a widened result end is not finite
};

std::string_view message(IntervalError error);

// A closed interval of doubles; valid when both ends are finite and lo <= hi. [v, v] stands for
// the exact value v.
struct Interval {
  double lo = 0.0;
  double hi = 0.0;

  // Operand checks for add, sub and mul, in this order: the first operand's ends finite
  // (NonFiniteEndpoint), its lo <= hi (ReversedEndpoints), then the same for the second.

  // a + b; [0, 0] on either side returns the other operand unchanged, otherwise the rounded
  // sums are widened by one ulp on each side.
  static std::expected<Interval, IntervalError> add(Interval a, Interval b);
  // a - b; b = [0, 0] returns a unchanged, four equal ends give [0, 0], otherwise
  // widen(a.lo - b.hi, a.hi - b.lo). There is no shortcut for a zero left operand.
  static std::expected<Interval, IntervalError> sub(Interval a, Interval b);
  // a * b; [0, 0] on either side gives [0, 0], [1, 1] returns the other operand unchanged,
  // otherwise the smallest and largest of the four end products, widened.
  static std::expected<Interval, IntervalError> mul(Interval a, Interval b);
  // [next double below lo, next double above hi]; a zero end of either sign moves to -2^-1074
  // (lo) or +2^-1074 (hi). A lo of -inf or NaN and a hi of +inf or NaN stay as they are.
  // `Overflow` when either new end is not finite (so an end at the largest finite double fails).
  static std::expected<Interval, IntervalError> widen(double lo, double hi);

  friend bool operator==(const Interval&, const Interval&) = default;
};

// ---- Interval operations, inline: they are the filter's whole cost --------------------------

namespace interval_detail {

inline double next_down(double v) {
  if (std::isnan(v) || v == -std::numeric_limits<double>::infinity()) return v;
  if (v == 0.0) return -std::numeric_limits<double>::denorm_min();
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return std::bit_cast<double>(v > 0.0 ? bits - 1 : bits + 1);
}

inline double next_up(double v) {
  if (std::isnan(v) || v == std::numeric_limits<double>::infinity()) return v;
  if (v == 0.0) return std::numeric_limits<double>::denorm_min();
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return std::bit_cast<double>(v > 0.0 ? bits + 1 : bits - 1);
}

inline std::optional<IntervalError> check_operand(Interval a) {
  if (!std::isfinite(a.lo) || !std::isfinite(a.hi)) return IntervalError::NonFiniteEndpoint;
  if (a.lo > a.hi) return IntervalError::ReversedEndpoints;
  return std::nullopt;
}

inline std::optional<IntervalError> check_operands(Interval a, Interval b) {
  if (auto first = check_operand(a)) return first;
  return check_operand(b);
}

inline bool is_exact(Interval a, double v) { return a.lo == v && a.hi == v; }

}  // namespace interval_detail

inline std::expected<Interval, IntervalError> Interval::widen(double lo, double hi) {
  const double new_lo = interval_detail::next_down(lo), new_hi = interval_detail::next_up(hi);
  if (!std::isfinite(new_lo) || !std::isfinite(new_hi))
    return std::unexpected(IntervalError::Overflow);
  return Interval{new_lo, new_hi};
}

inline std::expected<Interval, IntervalError> Interval::add(Interval a, Interval b) {
  if (auto error = interval_detail::check_operands(a, b)) return std::unexpected(*error);
  if (interval_detail::is_exact(b, 0.0)) return a;
  if (interval_detail::is_exact(a, 0.0)) return b;
  return widen(a.lo + b.lo, a.hi + b.hi);
}

inline std::expected<Interval, IntervalError> Interval::sub(Interval a, Interval b) {
  if (auto error = interval_detail::check_operands(a, b)) return std::unexpected(*error);
  if (interval_detail::is_exact(b, 0.0)) return a;
  if (a.lo == a.hi && a.hi == b.lo && b.lo == b.hi) return Interval{};
  return widen(a.lo - b.hi, a.hi - b.lo);
}

inline std::expected<Interval, IntervalError> Interval::mul(Interval a, Interval b) {
  if (auto error = interval_detail::check_operands(a, b)) return std::unexpected(*error);
  if (interval_detail::is_exact(a, 0.0) || interval_detail::is_exact(b, 0.0)) return Interval{};
  if (interval_detail::is_exact(a, 1.0)) return b;
  if (interval_detail::is_exact(b, 1.0)) return a;
  const double p0 = a.lo * b.lo, p1 = a.lo * b.hi, p2 = a.hi * b.lo, p3 = a.hi * b.hi;
  return widen(std::min(std::min(p0, p1), std::min(p2, p3)),
               std::max(std::max(p0, p1), std::max(p2, p3)));
}

// A coordinate axis of the plane.
enum class Axis : std::uint8_t { X, Y };

// A point with exact coordinates x and y, their homogeneous integer form (X, Y, W) with
// x = X/W, y = Y/W and W > 0, and, when every end is finite, a floating box enclosing them.
// Built once and never changed.
struct ExactPlanarPoint {
  std::optional<std::array<Interval, 2>> box;  // x interval, then y interval
  ExactInteger X;
  ExactInteger Y;
  ExactInteger W;
  ExactRational x;
  ExactRational y;

  // The point (x, y) (the name `new` is reserved in C++). A coordinate beyond the largest
  // finite double leaves the point without a box.
  static ExactPlanarPoint make(ExactRational x, ExactRational y);

  // Order of p and q along one axis.
  static std::strong_ordering compare_coordinate(const ExactPlanarPoint& p,
                                                 const ExactPlanarPoint& q, Axis axis);
  // Sign of (b - a) x (c - a): greater when a, b, c turn counter-clockwise (y up), less when
  // clockwise, equal when collinear.
  static std::strong_ordering orientation(const ExactPlanarPoint& a, const ExactPlanarPoint& b,
                                          const ExactPlanarPoint& c);
  // True when p lies between a and b on both axes, ends included.
  static bool within_segment_box(const ExactPlanarPoint& a, const ExactPlanarPoint& b,
                                 const ExactPlanarPoint& p);
  // True when the closed segments ab and cd share at least one point.
  static bool segments_intersect(const ExactPlanarPoint& a, const ExactPlanarPoint& b,
                                 const ExactPlanarPoint& c, const ExactPlanarPoint& d);
};

namespace predicates {

// Enclosure of the determinant of the n-by-n interval matrix `rows` (row 0 first) by cofactor
// expansion along the first row, or the first interval failure met. Costs about n! operations;
// meant for n = 2. Rows shorter than n, or fewer than n rows, stop the program.
std::expected<Interval, IntervalError> interval_determinant(
    const std::vector<std::vector<Interval>>& rows, std::size_t n);

using Point2 = std::array<double, 2>;

// Sign of (bx - ax)(cy - ay) - (by - ay)(cx - ax) as an ordering (greater: counter-clockwise),
// exact for every finite input; none when a coordinate is NaN or infinite.
std::optional<std::strong_ordering> orient2d(Point2 a, Point2 b, Point2 c);

}  // namespace predicates

}  // namespace ov::exact
