// Exact points by id over dense or sparse lists; see exact_points.hpp.

#include "mesh-kernel/robust/exact_points.hpp"

#include <algorithm>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

// True when `d` is exactly the value of `x`: x = n / 2^k with |n| < 2^53 and k <= 1074 is a
// double, which mpq_get_d (truncating) then returns unchanged. Other values answer false
// (possibly a double too, but left to the exact path).
bool double_is_exact(const Rational& x, double d) {
  const mpz_class& den = x.den();
  const std::size_t k = mpz_sizeinbase(den.get_mpz_t(), 2) - 1;
  if (k > 1074 || mpz_scan1(den.get_mpz_t(), 0) != k) return false;
  if (mpz_sizeinbase(x.num().get_mpz_t(), 2) > 53) return false;
  return mpq_get_d(x.value().get_mpq_t()) == d;
}

bool point_is(const ExactPoint3& e, const Point3d& d) {
  return double_is_exact(e.x, d[0]) && double_is_exact(e.y, d[1]) && double_is_exact(e.z, d[2]);
}

}  // namespace

ExactPointsView::ExactPointsView(std::span<const Point3d> doubles,
                                 std::span<const std::uint8_t> rounded,
                                 std::span<const std::uint32_t> rounded_ids,
                                 std::span<const ExactPoint3> rounded_exact)
    : doubles_(doubles),
      rounded_(rounded),
      rounded_ids_(rounded_ids),
      rounded_exact_(rounded_exact),
      size_(doubles.size()) {
  if (rounded_ids.size() != rounded_exact.size())
    internal_error("robust engine: rounded point ids and exact points differ in number");
}

const ExactPoint3& ExactPointsView::stored_rounded(std::uint32_t id) const {
  const auto it = std::lower_bound(rounded_ids_.begin(), rounded_ids_.end(), id);
  if (it == rounded_ids_.end() || *it != id)
    internal_error("robust engine: a rounded point has no exact value");
  return rounded_exact_[static_cast<std::size_t>(it - rounded_ids_.begin())];
}

ExactPointRef ExactPointsView::at(std::uint32_t id) const {
  const std::size_t i = checked_index(id, size_);
  if (!sparse()) return ExactPointRef(dense_[i]);
  if (i < rounded_.size() && rounded_[i] != 0) return ExactPointRef(stored_rounded(id));
  const Point3d& d = doubles_[i];
  return ExactPointRef(rational::point3_from_f64(d[0], d[1], d[2]));
}

bool ExactPointsView::doubles_are_exact(std::uint32_t id, const Point3d& d) const {
  const std::size_t i = checked_index(id, size_);
  if (!sparse()) return point_is(dense_[i], d);
  if (i < rounded_.size() && rounded_[i] != 0) return point_is(stored_rounded(id), d);
  return doubles_[i] == d;
}

}  // namespace ov::kernel::robust
