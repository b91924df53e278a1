/*
 * Computes a triangle's unit normal with the rounding errors of the edge differences and products
 * carried along, so that nearly collinear points still give a meaningful direction. Edges are
 * formed as high and low parts, scaled to a common size, multiplied out into an expansion for each
 * coordinate, and only then rounded and unitized.
 */
#include "meshwright/exact_orientation.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace ov::meshwright {

namespace {

struct TwoPart {
  double high = 0.0;
  double low = 0.0;
};

// high + low equals a + b exactly unless something overflows, whichever operand is larger.
TwoPart two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// fma rounds only once, so low is the exact error of p unless it underflows.
TwoPart two_product(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

// A nonoverlapping expansion, smallest term first, held in a fixed buffer.
class Expansion {
 public:
  // Carries q up through the terms, keeping each nonzero rounding error, so a call adds at most
  // one term.
  void add(double q) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const auto [s, t] = two_sum(q, terms_[i]);
      q = s;
      if (t != 0.0) terms_[kept++] = t;
    }
    if (q != 0.0 || kept == 0) terms_[kept++] = q;
    size_ = kept;
  }
  double sum() const {
    double s = 0.0;
    for (std::size_t i = 0; i < size_; ++i) s += terms_[i];
    return s;
  }

 private:
  // A coordinate takes eight products of two terms each, so at most 16 slots are used.
  std::array<double, 64> terms_{};
  std::size_t size_ = 0;
};

}  // namespace

bool exact_orientation_predicate(const Vec3& p0, const Vec3& p1, const Vec3& p2, Vec3& normal) {
  std::array<TwoPart, 3> d1;
  std::array<TwoPart, 3> d2;
  double m1 = 0.0;
  double m2 = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    d1[k] = two_sum(p1[k], -p0[k]);
    d2[k] = two_sum(p2[k], -p0[k]);
    m1 = std::fmax(m1, std::fabs(d1[k].high));
    m2 = std::fmax(m2, std::fabs(d2[k].high));
  }
  // fmax drops NaN, so look at the parts themselves as well.
  for (std::size_t k = 0; k < 3; ++k)
    if (std::isnan(d1[k].high) || std::isnan(d2[k].high)) return false;
  // A zero edge has no direction, and an infinite one cannot be scaled.
  if (!(m1 > 0.0) || !(m2 > 0.0) || std::isinf(m1) || std::isinf(m2)) return false;
  int e1 = 0;
  int e2 = 0;
  std::frexp(m1, &e1);
  std::frexp(m2, &e2);
  // Dividing each edge by its own power of two leaves the normal's direction alone and keeps the
  // products in range: a largest coordinate of 6 has exponent 3 and becomes 0.75.
  for (std::size_t k = 0; k < 3; ++k) {
    d1[k] = {std::scalbn(d1[k].high, -e1), std::scalbn(d1[k].low, -e1)};
    d2[k] = {std::scalbn(d2[k].high, -e2), std::scalbn(d2[k].low, -e2)};
  }
  Vec3 n{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t a = (i + 1) % 3;
    const std::size_t b = (i + 2) % 3;
    Expansion e;
    const auto add_product = [&e](double x, double y, bool negate) {
      const auto [p, err] = two_product(x, y);
      e.add(negate ? -err : err);
      e.add(negate ? -p : p);
    };
    // The products sum to d1[a] * d2[b] - d1[b] * d2[a], with the low parts of d1 added first.
    for (const bool high : {false, true}) {
      const double s1a = high ? d1[a].high : d1[a].low;
      const double s1b = high ? d1[b].high : d1[b].low;
      add_product(d2[b].low, s1a, false);
      add_product(d2[a].low, s1b, true);
      add_product(d2[b].high, s1a, false);
      add_product(d2[a].high, s1b, true);
    }
    n[i] = e.sum();
  }
  normal = n;
  return unitize(normal);
}

}  // namespace ov::meshwright
