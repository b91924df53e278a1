#pragma once
// Exact validation of planar regions and of triangle lists that claim to tile them.
//
// A valid region has one outer ring (ring 0) and zero or more holes; every ring is simple, no
// two rings touch, every hole lies strictly inside the outer ring and outside every other hole.
// Triangles tile the region when each is counter-clockwise, their edges cancel the ring edges
// along every supporting line (outer ring counter-clockwise, holes clockwise), and their total
// area equals the region area. Everything is decided exactly; every elementary step is charged
// to a work budget and the cancellation flag is read after each charge.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-exact/debug_form.hpp"
#include "ov-exact/exact.hpp"
#include "ov-exact/predicates.hpp"

namespace ov::exact {

// The limits a region validation runs under.
struct RegionLimits {
  std::uint64_t max_points = 0;        // most points over all rings
  std::uint64_t max_rings = 0;         // most rings
  std::uint64_t work_budget = 0;       // most work steps
  std::uint64_t coordinate_bits = 0;   // largest numerator/denominator bit length of a coordinate
  std::uint64_t accumulator_bits = 0;  // largest numerator/denominator bit length of an area sum
};

// The result of a passed region validation.
struct RegionCheck {
  std::uint64_t work_steps = 0;  // steps charged by the whole validation
  ExactRational area;            // exact region area, always positive
};

// The failure of a validation. `text` is a static message (the budget's name for
// BudgetExceeded) and is empty for Cancelled.
struct KernelError {
  enum class Kind : std::uint8_t { InvalidInput, BudgetExceeded, Cancelled, InconsistentTopology };
  Kind kind = Kind::InvalidInput;
  std::string_view text;

  static KernelError invalid_input(std::string_view text) { return {Kind::InvalidInput, text}; }
  static KernelError budget_exceeded(std::string_view text) { return {Kind::BudgetExceeded, text}; }
  static KernelError cancelled() { return {Kind::Cancelled, {}}; }
  static KernelError inconsistent_topology(std::string_view text) {
    return {Kind::InconsistentTopology, text};
  }

  friend bool operator==(const KernelError&, const KernelError&) = default;
};

// InvalidInput("no outer ring"), BudgetExceeded("work"), Cancelled, ...; the alternate form
// puts the quoted text on its own line: InvalidInput(\n    "no outer ring",\n).
std::string debug_text(const KernelError& error, DebugStyle style = DebugStyle::Plain);

// Counts work steps against a budget and watches an optional cancellation flag (set by other
// threads).
class WorkMeter {
 public:
  WorkMeter(const core::CancelFlag* cancellation, std::uint64_t budget)
      : cancellation_(cancellation), budget_(budget) {}

  // Charges one step: `BudgetExceeded("work")` when the budget is already spent, otherwise the
  // step is counted and then `Cancelled` is returned if the flag is set.
  std::expected<void, KernelError> charge();
  std::uint64_t steps() const { return steps_; }

 private:
  const core::CancelFlag* cancellation_;
  std::uint64_t budget_;
  std::uint64_t steps_ = 0;
};

// One end of a directed edge on its supporting line a*x + b*y + c = 0, stored primitive
// (gcd(|a|, |b|, |c|) = 1) with the first non-zero coefficient positive, so every edge on one
// line has the same triple whatever its direction.
struct BoundaryRecord {
  ExactInteger a;
  ExactInteger b;
  ExactInteger c;
  std::uint64_t point = 0;    // global index of the edge end
  std::int8_t direction = 0;  // +1 or -1
};

using RationalRing = std::vector<RationalPoint>;
using TriangleIndices = std::array<std::size_t, 3>;

namespace planar_region {

// Validates `rings` (ring 0 the outer ring; each ring closes from its last point back to its
// first, which is not repeated) and checks that `triangles`, indices into the flattened point
// list (ring 0's points first, then ring 1's, ...), tile the region exactly. Returns the steps
// charged and the exact area, or the first failure:
//   InvalidInput: "no outer ring", "ring has fewer than three vertices", "duplicate or retraced
//     adjacent edge", "rings intersect or touch", "zero-area ring", "hole outside outer ring",
//     "nested holes", "nonpositive region area", "cache triangle count", "cache triangle index";
//   BudgetExceeded: "work", "rings", "points", "coordinate bits", "area accumulator bits";
//   InconsistentTopology: "nonpositive cache triangle", "cache boundary chain mismatch",
//     "cache area mismatch";
//   Cancelled when `cancellation` is seen set after a charged step.
// A clockwise outer ring or a counter-clockwise hole is reversed internally. A straight
// continuation (three collinear points in order) is allowed; touching in a single point is not.
std::expected<RegionCheck, KernelError> validate_region(std::span<const RationalRing> rings,
                                                        std::span<const TriangleIndices> triangles,
                                                        const RegionLimits& limits,
                                                        const core::CancelFlag* cancellation);

// Whether `point` lies strictly inside the ring given by its point indices into `prepared`
// (non-zero winding number; a point on the ring is not inside). One step is charged per edge.
std::expected<bool, KernelError> point_in_ring(std::span<const std::size_t> ring,
                                               const ExactPlanarPoint& point,
                                               std::span<const ExactPlanarPoint> prepared,
                                               WorkMeter& meter);

// Appends the two records of the directed edge p -> q: (line, p, direction) then
// (line, q, -direction). p and q must index distinct points of `prepared`.
void push_boundary_records(std::vector<BoundaryRecord>& records,
                           std::span<const ExactPlanarPoint> prepared, std::size_t p, std::size_t q,
                           std::int8_t direction);

}  // namespace planar_region

}  // namespace ov::exact
