#include "mesh-kernel/robust/exact/predicates.hpp"

#include <cfloat>
#include <cmath>

#include "mesh-kernel/robust/exact/scaling.hpp"
#include "mesh-kernel/robust/exact/stack_int.hpp"

namespace ov::kernel::robust::predicates {
namespace {

// Smallest normal double. A bound below it has lost the relative accuracy the filter needs:
// products that underflow carry absolute, not relative, rounding errors.
constexpr double k_min_normal = DBL_MIN;

template <typename Int>
Sign sign_of(const Int& v) {
  return v < 0 ? Sign::Negative : (v > 0 ? Sign::Positive : Sign::Zero);
}

Sign sign_of_mpz(const mpz_class& v) {
  const int s = sgn(v);
  return s < 0 ? Sign::Negative : (s > 0 ? Sign::Positive : Sign::Zero);
}

bool finite_and_normal(double v) { return v >= k_min_normal && v <= DBL_MAX; }

// True when the four points' determinant is zero for a reason their coordinates show at once:
// two of them are equal, or all four have one coordinate in common (they lie on one plane
// across that axis, so one column of the differences is zero). Values are compared, so -0.0
// equals 0.0 and NaN equals nothing; an infinite coordinate may count, where the exact form
// answers Zero anyway. The filters cannot settle these (the determinant rounds to zero, often
// with a zero permanent): a shared corner of two faces, the flat cap of a tessellated solid
// across an axis.
bool plainly_coplanar(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  for (int k = 0; k < 3; ++k)
    if (a[k] == b[k] && a[k] == c[k] && a[k] == d[k]) return true;
  return a == b || a == c || a == d || b == c || b == d || c == d;
}

template <typename Int, typename Array>
Sign orient2d_ints(const Array& x, const Array& y) {
  const Int d = (Int(x[1]) - Int(x[0])) * (Int(y[2]) - Int(y[0])) -
                (Int(x[2]) - Int(x[0])) * (Int(y[1]) - Int(y[0]));
  return sign_of(d);
}

// ab.x·(ac.y·ad.z − ac.z·ad.y) + ab.y·(ac.z·ad.x − ac.x·ad.z) + ab.z·(ac.x·ad.y − ac.y·ad.x)
// on differences already taken.
template <typename Int>
Int triple(const Int (&ab)[3], const Int (&ac)[3], const Int (&ad)[3]) {
  return ab[0] * (ac[1] * ad[2] - ac[2] * ad[1]) + ab[1] * (ac[2] * ad[0] - ac[0] * ad[2]) +
         ab[2] * (ac[0] * ad[1] - ac[1] * ad[0]);
}

template <typename Int, typename Groups>
Sign orient3d_ints(const Groups& g) {
  Int ab[3], ac[3], ad[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = Int(g[k][1]) - Int(g[k][0]);
    ac[k] = Int(g[k][2]) - Int(g[k][0]);
    ad[k] = Int(g[k][3]) - Int(g[k][0]);
  }
  return sign_of(triple(ab, ac, ad));
}

// b − a, c − a, d − a in doubles, the terms every 3-D filter starts from.
struct Differences {
  double ab[3], ac[3], ad[3];
};
Differences differences(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  Differences v;
  for (int k = 0; k < 3; ++k) {
    v.ab[k] = b[k] - a[k];
    v.ac[k] = c[k] - a[k];
    v.ad[k] = d[k] - a[k];
  }
  return v;
}

// Scaled values below 2^124 in magnitude: their differences fit 128 bits and the determinants
// are evaluated on the stack; only wider groups need heap-allocated big integers.
constexpr int k_stack_tier_bits = 124;

using exact_detail::StackInt;

Sign sign_of_stack(int s) { return s < 0 ? Sign::Negative : (s > 0 ? Sign::Positive : Sign::Zero); }

Sign orient2d_stack(const std::array<__int128, 3>& x, const std::array<__int128, 3>& y) {
  using exact_detail::from_i128;
  const StackInt<4> l = exact_detail::mul<4>(from_i128(x[1] - x[0]), from_i128(y[2] - y[0]));
  const StackInt<4> r = exact_detail::mul<4>(from_i128(x[2] - x[0]), from_i128(y[1] - y[0]));
  return sign_of_stack(exact_detail::sub<5>(l, r).sign());
}

Sign orient3d_stack(const std::array<std::array<__int128, 4>, 3>& g) {
  using exact_detail::from_i128;
  using exact_detail::mul;
  using exact_detail::sub;
  StackInt<2> ab[3], ac[3], ad[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = from_i128(g[k][1] - g[k][0]);
    ac[k] = from_i128(g[k][2] - g[k][0]);
    ad[k] = from_i128(g[k][3] - g[k][0]);
  }
  const StackInt<5> c1 = sub<5>(mul<4>(ac[1], ad[2]), mul<4>(ac[2], ad[1]));
  const StackInt<5> c2 = sub<5>(mul<4>(ac[2], ad[0]), mul<4>(ac[0], ad[2]));
  const StackInt<5> c3 = sub<5>(mul<4>(ac[0], ad[1]), mul<4>(ac[1], ad[0]));
  const StackInt<8> s = exact_detail::add<8>(mul<7>(ab[0], c1), mul<7>(ab[1], c2));
  return sign_of_stack(exact_detail::add<9>(s, mul<7>(ab[2], c3)).sign());
}

// Scaled values below 2^61: differences below 2^62 fit 64 bits, the 2 × 2 minors below 2^125
// fit 128 bits, and the determinant's three products and their sum fit 192 bits held as a
// 128-bit multiple of 2^64 plus a 64-bit remainder.
constexpr int k_wide_tier_bits = 61;

// v = high·2^64 + low.
struct Int192 {
  __int128 high = 0;
  std::uint64_t low = 0;

  // Adds x·y (|x| < 2^62, |y| < 2^125): x·y = x·y_high·2^64 + x·y_low with y_low the low 64 bits
  // (unsigned) and y_high the rest (signed, below 2^61 in magnitude).
  void add_product(std::int64_t x, __int128 y) {
    const auto y_low = static_cast<std::uint64_t>(static_cast<unsigned __int128>(y));
    const auto y_high = static_cast<std::int64_t>(y >> 64);
    const __int128 part = static_cast<__int128>(x) * static_cast<__int128>(y_low);  // < 2^126
    const auto part_low = static_cast<std::uint64_t>(static_cast<unsigned __int128>(part));
    const std::uint64_t sum = low + part_low;
    high += static_cast<__int128>(x) * y_high + (part >> 64) + (sum < low ? 1 : 0);
    low = sum;
  }
  int sign() const { return high != 0 ? (high < 0 ? -1 : 1) : (low != 0 ? 1 : 0); }
};

Sign orient3d_wide(const std::array<std::array<__int128, 4>, 3>& g) {
  std::int64_t ab[3], ac[3], ad[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = static_cast<std::int64_t>(g[k][1] - g[k][0]);
    ac[k] = static_cast<std::int64_t>(g[k][2] - g[k][0]);
    ad[k] = static_cast<std::int64_t>(g[k][3] - g[k][0]);
  }
  const auto minor = [](std::int64_t p, std::int64_t q, std::int64_t r, std::int64_t s) {
    return static_cast<__int128>(p) * q - static_cast<__int128>(r) * s;
  };
  Int192 det;
  det.add_product(ab[0], minor(ac[1], ad[2], ac[2], ad[1]));
  det.add_product(ab[1], minor(ac[2], ad[0], ac[0], ad[2]));
  det.add_product(ab[2], minor(ac[0], ad[1], ac[1], ad[0]));
  return sign_of_stack(det.sign());
}

bool all_finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

Sign orient2d_f64(const Point2d& a, const Point2d& b, const Point2d& c) {
  if (!all_finite({a[0], a[1], b[0], b[1], c[0], c[1]})) return Sign::Zero;
  const std::array<double, 3> xs{a[0], b[0], c[0]};
  const std::array<double, 3> ys{a[1], b[1], c[1]};
  {
    const auto x = rational::scale3_to_i64(xs);
    const auto y = x ? rational::scale3_to_i64(ys) : std::nullopt;
    if (x && y) return orient2d_ints<std::int64_t>(*x, *y);
  }
  {
    const auto x = rational::scale3_to_i128(xs);
    const auto y = x ? rational::scale3_to_i128(ys) : std::nullopt;
    if (x && y) return orient2d_ints<__int128>(*x, *y);
  }
  {
    const auto x = rational::scaling::scale_bounded<__int128>(xs, k_stack_tier_bits);
    const auto y =
        x ? rational::scaling::scale_bounded<__int128>(ys, k_stack_tier_bits) : std::nullopt;
    if (x && y) return orient2d_stack(*x, *y);
  }
  const auto x = rational::scale3_to_bigint(xs);
  const auto y = rational::scale3_to_bigint(ys);
  const mpz_class d = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  return sign_of_mpz(d);
}

Sign orient3d_f64(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  if (!all_finite({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], d[0], d[1], d[2]}))
    return Sign::Zero;
  std::array<std::array<double, 4>, 3> groups;
  for (int k = 0; k < 3; ++k) groups[k] = {a[k], b[k], c[k], d[k]};

  // Each axis's dyadic values once, and the widest scaled value of all three axes: it picks
  // the narrowest integers that cannot overflow.
  std::array<std::array<Dyadic, 4>, 3> dyadic;
  std::array<std::int32_t, 3> e_min;
  int widest = 0;
  for (int k = 0; k < 3; ++k) {
    dyadic[k] = rational::scaling::dyadics(groups[k]);
    e_min[k] = rational::scaling::smallest_exponent(dyadic[k]);
    for (const Dyadic& x : dyadic[k]) {
      if (x.m == 0) continue;
      const std::uint64_t mag =
          x.m < 0 ? 0 - static_cast<std::uint64_t>(x.m) : static_cast<std::uint64_t>(x.m);
      const std::int64_t need = std::int64_t{x.e} - e_min[k] + rational::scaling::bit_length(mag);
      widest = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(widest, need), 4096));
    }
  }
  if (widest <= k_stack_tier_bits) {
    std::array<std::array<__int128, 4>, 3> g{};
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 4; ++i) {
        const Dyadic& x = dyadic[k][static_cast<std::size_t>(i)];
        if (x.m == 0) continue;
        const std::uint64_t mag =
            x.m < 0 ? 0 - static_cast<std::uint64_t>(x.m) : static_cast<std::uint64_t>(x.m);
        const __int128 scaled = static_cast<__int128>(mag) << (x.e - e_min[k]);
        g[k][static_cast<std::size_t>(i)] = x.m < 0 ? -scaled : scaled;
      }
    if (widest <= 40) {
      // Below 2^40 each, so every difference is below 2^41; when all nine are below 2^20
      // the whole determinant fits in 64 bits.
      constexpr __int128 k_small = __int128{1} << 20;
      bool small = true;
      for (int k = 0; k < 3; ++k)
        for (int i = 1; i < 4; ++i) {
          const __int128 diff = g[k][i] - g[k][0];
          if (diff >= k_small || diff <= -k_small) small = false;
        }
      if (small) {
        std::array<std::array<std::int64_t, 4>, 3> g64;
        for (int k = 0; k < 3; ++k)
          for (int i = 0; i < 4; ++i) g64[k][i] = static_cast<std::int64_t>(g[k][i]);
        return orient3d_ints<std::int64_t>(g64);
      }
      return orient3d_ints<__int128>(g);
    }
    if (widest <= k_wide_tier_bits) return orient3d_wide(g);
    return orient3d_stack(g);
  }
  std::array<std::array<mpz_class, 4>, 3> big;
  for (int k = 0; k < 3; ++k) big[k] = rational::scale4_to_bigint(groups[k]);
  mpz_class ab[3], ac[3], ad[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = big[k][1] - big[k][0];
    ac[k] = big[k][2] - big[k][0];
    ad[k] = big[k][3] - big[k][0];
  }
  return sign_of_mpz(triple(ab, ac, ad));
}

Sign orient2d_filtered(const Point2d& a, const Point2d& b, const Point2d& c) {
  const double acx = a[0] - c[0], bcy = b[1] - c[1], acy = a[1] - c[1], bcx = b[0] - c[0];
  const double t0 = acx * bcy;
  const double t1 = acy * bcx;
  const double det = t0 - t1;
  const double m = std::fabs(t0) + std::fabs(t1);
  const double bound = k_orient2d_bound * m;
  // Two products, no factor outside them: a zero factor sum covers them.
  if (finite_and_normal(m) && bound >= k_min_normal &&
      clears(std::fabs(det), bound, 0.0))
    return det > 0 ? Sign::Positive : Sign::Negative;
  return orient2d_f64(a, b, c);
}

Sign orient3d_tight_filter(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const Differences v = differences(a, b, c, d);
  const double abx = v.ab[0], aby = v.ab[1], abz = v.ab[2];
  const double acx = v.ac[0], acy = v.ac[1], acz = v.ac[2];
  const double adx = v.ad[0], ady = v.ad[1], adz = v.ad[2];
  const double yz = acy * adz, zy = acz * ady, zx = acz * adx, xz = acx * adz;
  const double xy = acx * ady, yx = acy * adx;
  const double c1 = yz - zy;
  const double c2 = zx - xz;
  const double c3 = xy - yx;
  const double t1 = aby * c2, t0 = abx * c1, t2 = abz * c3;
  const double det = (t1 + t0) + t2;
  const double fx = std::fabs(abx), fy = std::fabs(aby), fz = std::fabs(abz);
  const double m = (fx * (std::fabs(zy) + std::fabs(yz)) + fy * (std::fabs(xz) + std::fabs(zx))) +
                   fz * (std::fabs(yx) + std::fabs(xy));
  const double bound = k_orient3d_tight_bound * m;
  if (finite_and_normal(m) && bound >= k_min_normal &&
      clears(std::fabs(det), bound, (fx + fy) + fz))
    return det > 0 ? Sign::Positive : Sign::Negative;
  if (plainly_coplanar(a, b, c, d)) return Sign::Zero;
  return orient3d_f64(a, b, c, d);
}

Sign orient3d_filtered(const Triangle9& t, const Point3d& d) {
  const Point3d a{t[0], t[1], t[2]};
  const Point3d b{t[3], t[4], t[5]};
  const Point3d c{t[6], t[7], t[8]};
  const Differences v = differences(a, b, c, d);
  const double abx = v.ab[0], aby = v.ab[1], abz = v.ab[2];
  const double acx = v.ac[0], acy = v.ac[1], acz = v.ac[2];
  const double adx = v.ad[0], ady = v.ad[1], adz = v.ad[2];
  const double yz = aby * acz, zy = abz * acy, zx = abz * acx, xz = abx * acz;
  const double xy = abx * acy, yx = aby * acx;
  const double nx = yz - zy;
  const double ny = zx - xz;
  const double nz = xy - yx;
  const double t0 = adx * nx, t1 = ady * ny, t2 = adz * nz;
  const double det = (t0 + t1) + t2;
  double s[3];
  for (int k = 0; k < 3; ++k)
    s[k] = ((std::fabs(a[k]) + std::fabs(b[k])) + std::fabs(c[k])) + std::fabs(d[k]);
  const double bound = ((s[1] * s[2]) * s[0]) * k_orient3d_loose_bound;
  const bool finite = std::fabs(det) <= DBL_MAX && std::fabs(bound) <= DBL_MAX;
  if (finite && bound >= k_min_normal &&
      clears(std::fabs(det), bound, (std::fabs(adx) + std::fabs(ady)) + std::fabs(adz)))
    return det > 0 ? Sign::Positive : Sign::Negative;
  // The bound grows with the coordinates, not with the triangle: a small triangle far from the
  // origin with a point near its plane (a neighbour of a fine mesh) needs the bound of its
  // differences, which still settles most such cases without exact arithmetic.
  return orient3d_tight_filter(a, b, c, d);
}

Sign orient2d_homogeneous(const HomogeneousPoint2& p, const HomogeneousPoint2& q,
                          const HomogeneousPoint2& r) {
  const mpz_class qx = q.X * p.W - p.X * q.W;
  const mpz_class ry = r.Y * p.W - p.Y * r.W;
  const mpz_class qy = q.Y * p.W - p.Y * q.W;
  const mpz_class rx = r.X * p.W - p.X * r.W;
  return sign_of_mpz(qx * ry - qy * rx);
}

Rational dot(const ExactPoint3& u, const ExactPoint3& v) {
  return u.x * v.x + u.y * v.y + u.z * v.z;
}

ExactPoint3 cross(const ExactPoint3& u, const ExactPoint3& v) {
  return ExactPoint3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

ExactPoint3 triangle_normal(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c) {
  return cross(ExactPoint3{b.x - a.x, b.y - a.y, b.z - a.z},
               ExactPoint3{c.x - a.x, c.y - a.y, c.z - a.z});
}

namespace {
// Compares |a| with |b| exactly: |a.num|·b.den against |b.num|·a.den.
int cmp_abs(const Rational& a, const Rational& b) {
  const mpz_class l = a.num() * b.den();
  const mpz_class r = b.num() * a.den();
  return mpz_cmpabs(l.get_mpz_t(), r.get_mpz_t());
}
}  // namespace

int dominant_axis(const ExactPoint3& v) {
  if (cmp_abs(v.z, v.x) >= 0 && cmp_abs(v.z, v.y) >= 0) return 2;
  if (cmp_abs(v.y, v.x) >= 0) return 1;
  return 0;
}

}  // namespace ov::kernel::robust::predicates
