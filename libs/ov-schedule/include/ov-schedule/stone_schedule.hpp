// The stone schedule's records: the rows a jeweller prices a piece by, the key under which single
// stones are counted before rows are made, and the memory budget every schedule computation
// runs under.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-resources/memory_reservation.hpp"

namespace ov::schedule {

// One row of the stone list.
struct StoneScheduleEntry {
  std::string cut_name;    // colour name of the material followed by the cut name
  double diameter_mm = 0;  // rounded to 0.1 mm
  std::uint64_t count = 0;
  std::optional<double> carat_each;
  std::optional<double> carat_total;

  bool operator==(const StoneScheduleEntry&) const = default;
};

// The stones of one document.
struct StoneSchedule {
  std::vector<StoneScheduleEntry> entries;  // ascending display name, then size
  std::uint64_t marked_unsized = 0;         // recognised stones of unknown size: in no row
  std::uint64_t total_counted = 0;          // row counts + marked_unsized
  std::uint64_t round_count = 0;
  double total_carat_estimate = 0;
  bool include_hidden = false;
  // The schedule again without the jewellery copies; present only when a copy was found, and
  // then never nested further.
  std::vector<StoneSchedule> deduplicated;  // empty or exactly one
  std::uint64_t assembly_copies_removed = 0;
};

// The identity under which counted stones merge. Ordered field by field: name bytes, diameter
// key, round flag, carat key (absent before present).
struct StoneRowKey {
  std::string name;
  std::uint64_t diameter_key = 0;  // round(diameter mm x 100)
  bool round = false;
  std::optional<std::uint64_t> carat_key;  // round(carats x 1e9); absent when unknown

  auto operator<=>(const StoneRowKey&) const = default;
  bool operator==(const StoneRowKey&) const = default;
};

namespace stone_schedule {

// Prefix of every error of the schedule and its helpers.
inline constexpr std::string_view kScheduleErrorPrefix = "石单统计失败：";
// The text of a cancellation seen by the schedule.
inline constexpr std::string_view kCancelledText = "操作已取消";
// Carats per cubic millimetre of gem.
inline constexpr double kCaratsPerCubicMm = 0.0176;
// Carats of a round stone of diameter d mm without a weight of its own: 0.0037 x d^3.
inline constexpr double kRoundCaratFactor = 0.0037;

// round(value) half away from zero, saturated into u64: negative or NaN gives 0, at or above
// 2^64 the largest u64.
std::uint64_t saturating_round_u64(double value);

// The key of one stone: round(diameter_mm x 100) and round(carats x 1e9), both saturated.
StoneRowKey make_row_key(std::string name, double diameter_mm, bool round,
                         std::optional<double> carats);

// The carats `count` stones of `key` add to the schedule's estimate: count x carat key / 1e9
// when the key has a weight; count x 0.0037 x d^3 (d = diameter key / 100) for a round stone
// without one; 0 for any other stone.
double estimated_carats(const StoneRowKey& key, std::uint64_t count);

// Saturating u64 arithmetic for memory estimates: an overflow gives the largest u64, which no
// budget admits.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

}  // namespace stone_schedule

// The memory budget of one schedule computation, or the nested budget of one object or stone.
struct ScheduleBudget {
  // Charge against the shared budget; absent when it could not be created.
  std::optional<resources::MemoryReservation> reservation;
  std::uint64_t limit = 0;    // bytes this computation may charge
  std::uint64_t charged = 0;  // bytes charged so far
  // Where new reservations are taken (nested budgets, temporary measuring charges); null for
  // the process's own coordinator.
  resources::Coordinator* coordinator = nullptr;

  // Message of an estimate that overflows 64 bits.
  static constexpr std::string_view kOverflowText = "石单内存估算溢出";
  // Message of a charge that does not fit (limit, no reservation, or the coordinator refuses).
  static constexpr std::string_view kInsufficientText = "石单计算的可用内存不足";

  // Adds `bytes` to the charge before the work they cover allocates. Fails with kOverflowText
  // when the sum overflows, with kInsufficientText when it passes the limit, there is no
  // reservation or the reservation cannot grow to it (reserved = the new total, allocated = the
  // smaller of that and the current allocated bytes, never forced). A failure leaves the
  // charged total unchanged.
  std::expected<void, std::string_view> charge(std::uint64_t bytes);

  // A budget for one object or stone: a new zero-byte reservation, the limit this budget has
  // left (limit - charged, 0 if negative) and nothing charged. Dropping it gives its charge
  // back; this budget's charged total is not changed by it.
  ScheduleBudget nested() const;

  // A new zero-byte reservation on this budget's coordinator, or nothing when refused.
  std::optional<resources::MemoryReservation> open_reservation() const;
};

}  // namespace ov::schedule
