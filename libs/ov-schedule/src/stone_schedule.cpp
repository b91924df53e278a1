/*
 * Turns stone measurements into integer row keys, estimates weights back from those keys, and
 * charges memory to a budget. Rounding and arithmetic saturate instead of wrapping. A budget needs
 * an open reservation before a charge can succeed.
 */
#include "ov-schedule/stone_schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ov::schedule {
namespace stone_schedule {

std::uint64_t saturating_round_u64(double value) {
  const double rounded = std::round(value);  // half away from zero
  if (!(rounded > 0)) return 0;              // negative, zero or NaN
  // The bound is 2^64. Converting a double that large to a 64-bit integer is undefined, so it is
  // caught before the cast, as is infinity.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

StoneRowKey make_row_key(std::string name, double diameter_mm, bool round,
                         std::optional<double> carats) {
  StoneRowKey key;
  key.name = std::move(name);
  // Hundredths of a millimetre: 0.996 and 1.004 both give 100 and so share a key.
  key.diameter_key = saturating_round_u64(diameter_mm * 100.0);
  key.round = round;
  if (carats) key.carat_key = saturating_round_u64(*carats * 1'000'000'000.0);
  return key;
}

double estimated_carats(const StoneRowKey& key, std::uint64_t count) {
  // A known carat weight wins over the round formula; a stone with neither weighs 0 here.
  double each = 0;
  if (key.carat_key) {
    each = static_cast<double>(*key.carat_key) / 1'000'000'000.0;
  } else if (key.round) {
    const double d = static_cast<double>(key.diameter_key) / 100.0;
    each = kRoundCaratFactor * (d * d * d);
  }
  return static_cast<double>(count) * each;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

}  // namespace stone_schedule

std::expected<void, std::string_view> ScheduleBudget::charge(std::uint64_t bytes) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(charged, bytes, &total)) return std::unexpected(kOverflowText);
  if (total > limit || !reservation) return std::unexpected(kInsufficientText);
  const std::uint64_t allocated = std::min(total, reservation->allocated());
  if (!reservation->try_resize(total, allocated, false)) return std::unexpected(kInsufficientText);
  // Updated last, so a refused charge changes nothing: with limit 100 and 60 charged, charge(50)
  // fails and 60 stays.
  charged = total;
  return {};
}

std::optional<resources::MemoryReservation> ScheduleBudget::open_reservation() const {
  if (coordinator != nullptr) return resources::MemoryReservation::reserve(*coordinator, 0);
  return resources::MemoryReservation::reserve(0);
}

ScheduleBudget ScheduleBudget::nested() const {
  ScheduleBudget inner;
  inner.reservation = open_reservation();
  // The inner budget gets what is left, 40 of 100 after 60; the comparison stops the unsigned
  // subtraction from wrapping.
  inner.limit = limit > charged ? limit - charged : 0;
  inner.coordinator = coordinator;
  return inner;
}

}  // namespace ov::schedule
