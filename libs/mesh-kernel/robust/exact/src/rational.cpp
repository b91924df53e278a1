#include "mesh-kernel/robust/exact/rational.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "mesh-kernel/robust/exact/scaling.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

// GMP ends the program when an allocation fails; the exact layer must instead abandon the
// operation, so these functions throw on failure.
//
// Every exact operation allocates and frees a few small blocks (the limbs of its temporaries).
// Through the shared allocator that cost more than the arithmetic and, with many threads, made
// them queue on its locks. Small blocks are therefore kept on a free list of their own thread
// and reused. Each block is still one malloc'd block, so a block may be freed on any thread,
// and blocks allocated before these functions were installed (GMP's plain malloc) stay valid:
// a freed block joins the list of the largest size that it is known to hold.
constexpr std::size_t k_block_step = 8;      // GMP asks for whole limbs
constexpr std::size_t k_block_classes = 16;  // 8, 16, ..., 128 bytes are reused
constexpr std::size_t k_largest_reused = k_block_step * k_block_classes;
constexpr std::uint32_t k_blocks_kept = 256;  // per size and thread; the rest go back

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so it stays usable while the thread's other objects are destroyed.
struct BlockCache {
  std::array<FreeBlock*, k_block_classes> head{};
  std::array<std::uint32_t, k_block_classes> count{};
  bool flush_registered = false;
  bool closed = false;  // the thread is ending: blocks go straight back
};
thread_local BlockCache t_blocks;

// Returns the thread's kept blocks when the thread ends.
struct BlockCacheFlush {
  ~BlockCacheFlush() {
    for (std::size_t c = 0; c < k_block_classes; ++c) {
      while (FreeBlock* b = t_blocks.head[c]) {
        t_blocks.head[c] = b->next;
        std::free(b);
      }
      t_blocks.count[c] = 0;
    }
    t_blocks.closed = true;
  }
};
thread_local BlockCacheFlush t_blocks_flush;

void* checked_malloc(std::size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) throw InternalError(message::k_out_of_memory);
  return p;
}

void* gmp_allocate(std::size_t size) {
  if (size == 0 || size > k_largest_reused) return checked_malloc(size);
  const std::size_t c = (size + k_block_step - 1) / k_block_step - 1;  // rounded up
  BlockCache& cache = t_blocks;
  if (FreeBlock* b = cache.head[c]) {
    cache.head[c] = b->next;
    --cache.count[c];
    return b;
  }
  return checked_malloc((c + 1) * k_block_step);
}

void gmp_free(void* p, std::size_t size) {
  if (p == nullptr) return;
  BlockCache& cache = t_blocks;
  if (size < k_block_step || size > k_largest_reused || cache.closed) {
    std::free(p);
    return;
  }
  const std::size_t c = size / k_block_step - 1;  // rounded down: the block holds at least this
  if (cache.count[c] >= k_blocks_kept) {
    std::free(p);
    return;
  }
  if (!cache.flush_registered) {
    cache.flush_registered = true;
    [[maybe_unused]] volatile auto* registered = &t_blocks_flush;  // constructs it on this thread
  }
  auto* b = static_cast<FreeBlock*>(p);
  b->next = cache.head[c];
  cache.head[c] = b;
  ++cache.count[c];
}

void* gmp_reallocate(void* old, std::size_t old_size, std::size_t size) {
  if (old_size > k_largest_reused && size > k_largest_reused) {
    void* p = std::realloc(old, size);
    if (p == nullptr) throw InternalError(message::k_out_of_memory);
    return p;
  }
  void* p = gmp_allocate(size);
  std::memcpy(p, old, std::min(old_size, size));
  gmp_free(old, old_size);
  return p;
}

[[maybe_unused]] const bool g_gmp_allocator_installed = [] {
  mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
  return true;
}();

std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

std::size_t hash_mpz(std::size_t h, const mpz_class& z) {
  const mpz_srcptr p = z.get_mpz_t();
  h = mix(h, static_cast<std::size_t>(p->_mp_size));
  const std::size_t n = mpz_size(p);
  for (std::size_t i = 0; i < n; ++i) h = mix(h, static_cast<std::size_t>(mpz_getlimbn(p, i)));
  return h;
}

std::size_t hash_rational(std::size_t h, const Rational& r) {
  return hash_mpz(hash_mpz(h, r.num()), r.den());
}

// Divisors of up to this many limbs are rounded on the stack (ratio_to_f64_stack).
constexpr std::size_t k_stack_divisor_limbs = 32;

// ratio_to_f64 for N != 0 and a divisor of at most k_stack_divisor_limbs limbs, with one
// division of stack-held limbs and no allocation: T = N·2^(54 − e0) truncated, where
// e0 = bits(N) − bits(D), has bits(D) + 54 bits, so Q = T / D lies in [2^53, 2^55) and holds
// the mantissa with one or two bits to spare; the bits N loses in the shift and the remainder
// only say whether the quotient goes on (sticky), which is all that rounding needs of them.
// Bits of a magnitude of n > 0 limbs whose top limb is not zero.
long limb_bits(const mp_limb_t* v, mp_size_t n) {
  return 64 * static_cast<long>(n - 1) + rational::scaling::bit_length(v[n - 1]);
}

// The same on the magnitudes' limbs (nn, dn > 0, top limbs not zero).
RoundedF64 ratio_limbs_to_f64(const mp_limb_t* n, mp_size_t nn, const mp_limb_t* d, mp_size_t dn,
                              double sign) {
  const long e0 = limb_bits(n, nn) - limb_bits(d, dn);
  const long shift = 54 - e0;  // left when positive
  std::array<mp_limb_t, k_stack_divisor_limbs + 2> t{};
  mp_size_t tn = 0;
  bool sticky = false;
  if (shift >= 0) {
    const auto limbs = static_cast<mp_size_t>(shift / 64);
    const auto bits = static_cast<unsigned>(shift % 64);
    if (bits == 0) {
      std::copy(n, n + nn, t.data() + limbs);
    } else {
      t[static_cast<std::size_t>(nn + limbs)] = mpn_lshift(t.data() + limbs, n, nn, bits);
    }
    tn = nn + limbs + 1;
  } else {
    const auto limbs = static_cast<mp_size_t>(-shift / 64);
    const auto bits = static_cast<unsigned>(-shift % 64);
    for (mp_size_t i = 0; i < limbs && !sticky; ++i) sticky = n[i] != 0;
    if (bits == 0) {
      std::copy(n + limbs, n + nn, t.data());
    } else {
      sticky = sticky || (n[limbs] & ((mp_limb_t{1} << bits) - 1)) != 0;
      mpn_rshift(t.data(), n + limbs, nn - limbs, bits);
    }
    tn = nn - limbs;
  }
  while (tn > 0 && t[static_cast<std::size_t>(tn - 1)] == 0) --tn;
  std::array<mp_limb_t, 3> q{};
  std::array<mp_limb_t, k_stack_divisor_limbs> r{};
  mpn_tdiv_qr(q.data(), r.data(), 0, t.data(), tn, d, dn);
  sticky = sticky || mpn_zero_p(r.data(), dn) == 0;
  const std::uint64_t big_q = q[0];
  // 2^e <= N / D < 2^(e+1).
  const long e = rational::scaling::bit_length(big_q) == 55 ? e0 : e0 - 1;
  if (e > 1023) return RoundedF64{sign * HUGE_VAL, false};
  // Weight of the last mantissa bit (the floor gives subnormals their fixed weight), and the
  // bits of Q below it: Q's last bit weighs 2^(e0 - 54).
  const long p = std::max(e - 52, -1074L);
  const long dropped = p - (e0 - 54);
  if (dropped >= 56) return RoundedF64{std::copysign(0.0, sign), false};  // below half a unit
  const std::uint64_t low = big_q & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  std::uint64_t m = big_q >> dropped;
  // Round to nearest, ties to even.
  if (low > half || (low == half && (sticky || (m & 1) != 0))) ++m;
  if (m == 0) return RoundedF64{std::copysign(0.0, sign), false};
  if (p + rational::scaling::bit_length(m) > 1024) return RoundedF64{sign * HUGE_VAL, false};
  return RoundedF64{sign * std::ldexp(static_cast<double>(m), static_cast<int>(p)),
                    low == 0 && !sticky};
}

RoundedF64 ratio_to_f64_stack(const mpz_class& n_in, const mpz_class& d_in, double sign) {
  const mpz_srcptr nz = n_in.get_mpz_t();
  const mpz_srcptr dz = d_in.get_mpz_t();
  return ratio_limbs_to_f64(mpz_limbs_read(nz), static_cast<mp_size_t>(mpz_size(nz)),
                            mpz_limbs_read(dz), static_cast<mp_size_t>(mpz_size(dz)), sign);
}

// The value of r when it is a double in the normal range or zero: a power-of-two denominator
// and a numerator of at most 53 bits.
std::optional<double> exact_double(const Rational& r) {
  if (r.is_zero()) return 0.0;
  const mpz_srcptr n = r.num().get_mpz_t(), d = r.den().get_mpz_t();
  const std::size_t dbits = mpz_sizeinbase(d, 2);
  if (mpz_sizeinbase(n, 2) > 53 || mpz_scan1(d, 0) != dbits - 1 || dbits > 1000)
    return std::nullopt;
  return std::ldexp(mpz_get_d(n), -static_cast<int>(dbits - 1));
}

// Limbs of the products in difference_to_f64 held on the stack.
constexpr mp_size_t k_stack_product_limbs = 32;

void set_from_i64(mpz_class& z, std::int64_t v) {
  // mpz_class(long) covers i64 on LP64.
  z = static_cast<long>(v);
}

}  // namespace

Rational Rational::from_f64(double v) {
  if (!std::isfinite(v)) internal_error(message::k_coordinate_not_finite);
  const Dyadic d = rational::dyadic_from_f64(v);
  Rational r;
  if (d.m == 0) return r;
  mpz_class m;
  set_from_i64(m, d.m);
  mpq_ptr q = r.q_.get_mpq_t();
  if (d.e >= 0) {
    mpz_mul_2exp(mpq_numref(q), m.get_mpz_t(), static_cast<mp_bitcnt_t>(d.e));
    mpz_set_ui(mpq_denref(q), 1);
  } else {
    // m is odd, so m / 2^-e is already in lowest terms.
    mpz_set(mpq_numref(q), m.get_mpz_t());
    mpz_set_ui(mpq_denref(q), 1);
    mpz_mul_2exp(mpq_denref(q), mpq_denref(q), static_cast<mp_bitcnt_t>(-d.e));
  }
  return r;
}

Rational Rational::from_fraction(const mpz_class& num, const mpz_class& den) {
  if (sgn(den) == 0) internal_error(message::k_division_by_zero);
  Rational r;
  mpq_ptr q = r.q_.get_mpq_t();
  mpz_set(mpq_numref(q), num.get_mpz_t());
  mpz_set(mpq_denref(q), den.get_mpz_t());
  mpq_canonicalize(q);
  return r;
}

Rational Rational::from_lowest_terms(mpz_class num, mpz_class den) {
  if (sgn(den) <= 0) internal_error(message::k_division_by_zero);
  Rational r;
  mpq_ptr q = r.q_.get_mpq_t();
  mpz_swap(mpq_numref(q), num.get_mpz_t());
  mpz_swap(mpq_denref(q), den.get_mpz_t());
  return r;
}

Rational operator/(const Rational& a, const Rational& b) {
  if (b.is_zero()) internal_error(message::k_division_by_zero);
  return Rational(mpq_class(a.q_ / b.q_));
}

std::size_t ExactPointHash::operator()(const ExactPoint2& p) const noexcept {
  return (*this)(p.x, p.y);
}

std::size_t ExactPointHash::operator()(const Rational& x, const Rational& y) const noexcept {
  return hash_rational(hash_rational(2, x), y);
}

std::size_t ExactPointHash::operator()(const ExactPoint3& p) const noexcept {
  return hash_rational(hash_rational(hash_rational(3, p.x), p.y), p.z);
}

namespace rational {

Rational times_power_of_two(mpz_class n, mpz_class d, std::int64_t exponent) {
  if (sgn(n) == 0) return Rational();
  if (exponent > 0) {
    const auto twos =
        std::min<mp_bitcnt_t>(mpz_scan1(d.get_mpz_t(), 0), static_cast<mp_bitcnt_t>(exponent));
    mpz_tdiv_q_2exp(d.get_mpz_t(), d.get_mpz_t(), twos);
    mpz_mul_2exp(n.get_mpz_t(), n.get_mpz_t(), static_cast<mp_bitcnt_t>(exponent) - twos);
  } else if (exponent < 0) {
    const auto twos =
        std::min<mp_bitcnt_t>(mpz_scan1(n.get_mpz_t(), 0), static_cast<mp_bitcnt_t>(-exponent));
    mpz_tdiv_q_2exp(n.get_mpz_t(), n.get_mpz_t(), twos);
    mpz_mul_2exp(d.get_mpz_t(), d.get_mpz_t(), static_cast<mp_bitcnt_t>(-exponent) - twos);
  }
  return Rational::from_lowest_terms(std::move(n), std::move(d));
}

ExactPoint3 point3_from_f64(double x, double y, double z) {
  return ExactPoint3{Rational::from_f64(x), Rational::from_f64(y), Rational::from_f64(z)};
}

ExactPoint2 project_point(const ExactPoint3& p, int axis) {
  switch (axis) {
    case 0:
      return ExactPoint2{p.y, p.z};
    case 1:
      return ExactPoint2{p.z, p.x};
    case 2:
      return ExactPoint2{p.x, p.y};
    default:
      internal_error(message::k_bad_axis);
  }
}

HomogeneousPoint2 point2_to_homogeneous(const ExactPoint2& p) {
  HomogeneousPoint2 h;
  h.X = p.x.num() * p.y.den();
  h.Y = p.y.num() * p.x.den();
  h.W = p.x.den() * p.y.den();
  return h;
}

std::vector<HomogeneousPoint2> points2_to_homogeneous(std::span<const ExactPoint2> points) {
  std::vector<HomogeneousPoint2> out;
  out.reserve(points.size());
  for (const ExactPoint2& p : points) out.push_back(point2_to_homogeneous(p));
  return out;
}

HomogeneousPoint3 point3_to_homogeneous(const ExactPoint3& p) {
  HomogeneousPoint3 h;
  const mpz_class yz = p.y.den() * p.z.den();
  const mpz_class xz = p.x.den() * p.z.den();
  h.X = p.x.num() * yz;
  h.Y = p.y.num() * xz;
  h.Z = p.z.num() * p.x.den() * p.y.den();
  h.W = p.x.den() * yz;
  return h;
}

mpz_class int_dot3(const IntTriple& a, const IntTriple& b) {
  mpz_class s = a[0] * b[0];
  mpz_addmul(s.get_mpz_t(), a[1].get_mpz_t(), b[1].get_mpz_t());
  mpz_addmul(s.get_mpz_t(), a[2].get_mpz_t(), b[2].get_mpz_t());
  return s;
}

double to_f64(const Rational& r) {
  if (r.is_zero()) return 0.0;
  return ratio_to_f64(r.num(), r.den(), r.sign() < 0).value;
}

RoundedF64 ratio_to_f64(const mpz_class& n_in, const mpz_class& d_in, bool negative) {
  const double sign = negative ? -1.0 : 1.0;
  if (sgn(d_in) == 0) internal_error(message::k_division_by_zero);
  if (sgn(n_in) == 0) return RoundedF64{std::copysign(0.0, sign), true};
  // Fast path for the common case, a dyadic value with at most 53 significant bits in the
  // normal range: the quotient is a double exactly.
  {
    const mpz_srcptr nz = n_in.get_mpz_t();
    const mpz_srcptr dz = d_in.get_mpz_t();
    const std::size_t nbits = mpz_sizeinbase(nz, 2);
    const std::size_t dbits = mpz_sizeinbase(dz, 2);
    if (nbits <= 53 && mpz_scan1(dz, 0) == dbits - 1 && dbits <= 1000) {
      const double m = std::fabs(mpz_get_d(nz));  // exact: at most 53 bits
      return RoundedF64{sign * std::ldexp(m, -static_cast<int>(dbits - 1)), true};
    }
  }
  if (mpz_size(d_in.get_mpz_t()) <= k_stack_divisor_limbs)
    return ratio_to_f64_stack(n_in, d_in, sign);
  const mpz_class n = abs(n_in);
  const mpz_class d = abs(d_in);

  // 2^e <= N / D < 2^(e+1).
  long e = static_cast<long>(mpz_sizeinbase(n.get_mpz_t(), 2)) -
           static_cast<long>(mpz_sizeinbase(d.get_mpz_t(), 2));
  mpz_class t;
  int c = 0;
  if (e >= 0) {
    mpz_mul_2exp(t.get_mpz_t(), d.get_mpz_t(), static_cast<mp_bitcnt_t>(e));
    c = cmp(n, t);
  } else {
    mpz_mul_2exp(t.get_mpz_t(), n.get_mpz_t(), static_cast<mp_bitcnt_t>(-e));
    c = cmp(t, d);
  }
  if (c < 0) --e;
  if (e > 1023) return RoundedF64{sign * HUGE_VAL, false};

  // Weight of the last mantissa bit; the floor gives subnormals their fixed weight.
  const long p = std::max(e - 52, -1074L);
  mpz_class q, r, divisor;
  if (p < 0) {
    mpz_mul_2exp(t.get_mpz_t(), n.get_mpz_t(), static_cast<mp_bitcnt_t>(-p));
    divisor = d;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), t.get_mpz_t(), divisor.get_mpz_t());
  } else {
    mpz_mul_2exp(divisor.get_mpz_t(), d.get_mpz_t(), static_cast<mp_bitcnt_t>(p));
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), divisor.get_mpz_t());
  }
  const bool exact = sgn(r) == 0;
  // Round to nearest, ties to even.
  mpz_mul_2exp(r.get_mpz_t(), r.get_mpz_t(), 1);
  const int half = cmp(r, divisor);
  if (half > 0 || (half == 0 && mpz_odd_p(q.get_mpz_t()))) ++q;

  if (!mpz_fits_ulong_p(q.get_mpz_t())) internal_error("mantissa fits in u64");
  const std::uint64_t m = mpz_get_ui(q.get_mpz_t());
  if (m == 0) return RoundedF64{std::copysign(0.0, sign), false};
  if (p + scaling::bit_length(m) > 1024) return RoundedF64{sign * HUGE_VAL, false};
  // m <= 2^53 is exact as a double, and m·2^p is representable here, so ldexp is exact.
  return RoundedF64{sign * std::ldexp(static_cast<double>(m), static_cast<int>(p)), exact};
}

RoundedF64 difference_to_f64(const Rational& a, const Rational& b) {
  const mpz_srcptr an = a.num().get_mpz_t(), ad = a.den().get_mpz_t();
  const mpz_srcptr bn = b.num().get_mpz_t(), bd = b.den().get_mpz_t();
  // Two doubles: the hardware's subtraction rounds the same way, and the rounding error of a
  // sum of two doubles is itself a double (Knuth's two-sum), which tells whether it is exact.
  {
    const std::optional<double> x = exact_double(a), y = exact_double(b);
    if (x && y) {
      const double d = *x - *y;
      const double back = d - *x;
      const double error = (*x - (d - back)) + (-*y - back);
      if (std::isfinite(d)) return {d, error == 0.0};
    }
  }
  const auto size = [](mpz_srcptr z) { return static_cast<mp_size_t>(mpz_size(z)); };
  if (a.is_zero() || b.is_zero() ||
      std::max({size(an) + size(bd), size(bn) + size(ad), size(ad) + size(bd)}) >
          k_stack_product_limbs) {
    const mpz_class num = a.num() * b.den() - b.num() * a.den();
    if (sgn(num) == 0) return {0.0, true};
    return ratio_to_f64(num, a.den() * b.den(), sgn(num) < 0);
  }
  // |a.num|·b.den and |b.num|·a.den, then their signed difference, and a.den·b.den: one
  // quotient of stack-held limbs, as a − b = (a.num·b.den − b.num·a.den) / (a.den·b.den).
  const auto product = [&](mpz_srcptr x, mpz_srcptr y, mp_limb_t* out) {
    const mp_size_t xn = size(x), yn = size(y);
    if (xn >= yn)
      mpn_mul(out, mpz_limbs_read(x), xn, mpz_limbs_read(y), yn);
    else
      mpn_mul(out, mpz_limbs_read(y), yn, mpz_limbs_read(x), xn);
    mp_size_t n = xn + yn;
    while (n > 0 && out[n - 1] == 0) --n;
    return n;
  };
  std::array<mp_limb_t, k_stack_product_limbs + 1> p{}, q{}, den{};
  const mp_size_t pn = product(an, bd, p.data());
  const mp_size_t qn = product(bn, ad, q.data());
  const mp_size_t dn = product(ad, bd, den.data());
  const bool a_negative = a.sign() < 0, b_negative = b.sign() < 0;
  mp_limb_t* num = p.data();
  mp_size_t nn = 0;
  bool negative = a_negative;
  if (a_negative != b_negative) {
    // Opposite signs: the magnitudes add, with a's sign.
    const bool p_longer = pn >= qn;
    const mp_limb_t* big = p_longer ? p.data() : q.data();
    const mp_limb_t* small = p_longer ? q.data() : p.data();
    const mp_size_t big_n = p_longer ? pn : qn, small_n = p_longer ? qn : pn;
    std::array<mp_limb_t, k_stack_product_limbs + 1> sum{};
    sum[static_cast<std::size_t>(big_n)] = mpn_add(sum.data(), big, big_n, small, small_n);
    p = sum;
    nn = big_n + 1;
  } else {
    // Equal signs: the smaller magnitude comes off the larger; the sign flips when b's is larger.
    const int c = pn != qn ? (pn > qn ? 1 : -1) : mpn_cmp(p.data(), q.data(), pn);
    if (c == 0) return {0.0, true};
    std::array<mp_limb_t, k_stack_product_limbs + 1> diff{};
    if (c > 0) {
      mpn_sub(diff.data(), p.data(), pn, q.data(), qn);
      nn = pn;
    } else {
      mpn_sub(diff.data(), q.data(), qn, p.data(), pn);
      nn = qn;
      negative = !negative;
    }
    p = diff;
  }
  while (nn > 0 && num[nn - 1] == 0) --nn;
  const double sign = negative ? -1.0 : 1.0;
  // A dyadic quotient of at most 53 bits in the normal range is a double exactly, as in
  // ratio_to_f64.
  const long dbits = limb_bits(den.data(), dn);
  if (limb_bits(num, nn) <= 53 && static_cast<long>(mpn_scan1(den.data(), 0)) == dbits - 1 &&
      dbits <= 1000) {
    const double m = static_cast<double>(num[0]);  // at most 53 bits: one limb, exact
    return RoundedF64{sign * std::ldexp(m, -static_cast<int>(dbits - 1)), true};
  }
  return ratio_limbs_to_f64(num, nn, den.data(), dn, sign);
}

Dyadic dyadic_from_f64(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7ff) return Dyadic{};
  const std::uint64_t s = biased != 0 ? (fraction | (std::uint64_t{1} << 52)) : fraction;
  if (s == 0) return Dyadic{};
  const int exponent = biased != 0 ? biased - 1075 : -1074;
  const int t = std::countr_zero(s);
  const auto m = static_cast<std::int64_t>(s >> t);
  return Dyadic{(bits >> 63) != 0 ? -m : m, exponent + t};
}

std::array<Dyadic, 4> dyadic4_from_f64(const std::array<double, 4>& v) {
  return {dyadic_from_f64(v[0]), dyadic_from_f64(v[1]), dyadic_from_f64(v[2]),
          dyadic_from_f64(v[3])};
}

std::optional<std::array<std::int64_t, 3>> scale3_to_i64(const std::array<double, 3>& v) {
  return scaling::scale_bounded<std::int64_t>(v, 30);
}
std::optional<std::array<__int128, 3>> scale3_to_i128(const std::array<double, 3>& v) {
  return scaling::scale_bounded<__int128>(v, 61);
}
std::optional<std::array<__int128, 4>> scale4_to_i128(const std::array<double, 4>& v) {
  return scaling::scale_bounded<__int128>(v, 40);
}
std::array<mpz_class, 3> scale3_to_bigint(const std::array<double, 3>& v) {
  return scaling::scale_big(v);
}
std::array<mpz_class, 4> scale4_to_bigint(const std::array<double, 4>& v) {
  return scaling::scale_big(v);
}
std::array<mpz_class, 6> dyadic_points_from_f64(const std::array<double, 6>& v) {
  return scaling::scale_big(v);
}

}  // namespace rational
}  // namespace ov::kernel::robust
