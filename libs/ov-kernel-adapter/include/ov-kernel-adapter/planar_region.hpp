#pragma once
// Bridge from floating-point planar regions to the exact region validation: cheap layout checks
// in doubles, memory admission, exact conversion, then the exact validation with fixed limits.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-exact/planar_region.hpp"

namespace ov::kernel_adapter {

using PlanarPoint = std::array<double, 2>;    // (x, y)
using PlanarRing = std::vector<PlanarPoint>;  // closes from its last point back to its first
using TriangleIndex = std::array<std::uint32_t, 3>;

// The limits a preflight runs under.
struct PreflightLimits {
  std::uint64_t max_rings = 0;    // values above 128 count as 128
  std::uint64_t max_points = 0;   // values above 8192 count as 8192
  std::uint64_t work_budget = 0;  // steps granted to the exact validation
};

// What the cheap layout checks measured of a region's rings.
struct RingLayout {
  std::uint64_t points = 0;             // total point count e
  std::uint64_t triangle_capacity = 0;  // e + 2k - 4 for k rings
  std::uint64_t estimate_bytes = 0;     // memory estimate of the region
  std::uint64_t coordinate_bits = 0;    // longest reduced numerator/denominator, at least 1
};

// The result of a passed preflight: the exact area enclosed by two doubles.
struct RegionSummary {
  double area_low = 0.0;   // exact area rounded toward zero
  double area_high = 0.0;  // exact area rounded away from zero (equal when the area is a double)
  std::uint64_t work_steps = 0;
};

// Failure of a preflight. `kernel` is meaningful for Kernel, `bytes` for Admission.
struct PlanarRegionError {
  enum class Kind : std::uint8_t {
    Kernel,
    InvalidInput,
    LimitExceeded,
    Cancelled,
    Admission,
    Allocation
  };
  Kind kind = Kind::InvalidInput;
  exact::KernelError kernel;
  std::uint64_t bytes = 0;

  static PlanarRegionError of(Kind kind) { return {kind, {}, 0}; }
  static PlanarRegionError admission(std::uint64_t bytes) { return {Kind::Admission, {}, bytes}; }
  // The kernel's Cancelled becomes Cancelled; every other kernel error is wrapped in Kernel.
  static PlanarRegionError from_kernel(const exact::KernelError& error);

  friend bool operator==(const PlanarRegionError&, const PlanarRegionError&) = default;
};

// Kernel(InvalidInput("no outer ring")), InvalidInput, LimitExceeded, Cancelled,
// Admission { bytes: 70000 }, Allocation; the alternate form puts payloads on their own lines,
// indented by four spaces and followed by a comma.
std::string debug_text(const PlanarRegionError& error,
                       exact::DebugStyle style = exact::DebugStyle::Plain);

namespace planar_region {

// Cheap checks of a region's rings, in this order: no ring (InvalidInput); more rings than
// min(max_rings, 128) (LimitExceeded); then ring by ring: fewer than 3 points (InvalidInput),
// a running point total above min(max_points, 8192) (LimitExceeded), a coordinate that is NaN,
// infinite or above 1e12 in magnitude (InvalidInput). Also measures the longest reduced
// fraction of any coordinate and the memory estimate
// 272k + (688 + 112g)e + 512g + 584 bytes, g = max(ceil(coordinate_bits / 16), 2).
std::expected<RingLayout, PlanarRegionError> check_ring_layout(std::span<const PlanarRing> rings,
                                                               std::uint64_t max_rings,
                                                               std::uint64_t max_points);

// Proves exactly that `triangles` (indices into the flattened point list) tile the region of
// `rings` and returns its area enclosed by two doubles. In order: check_ring_layout; a triangle
// count outside 1 .. e + 2k - 4 (InvalidInput); admission of
// E = estimate + 2(48m + 112)(e + 3 * triangles), m = max(ceil(coordinate_bits / 8), 2), so that
// extra + E fits into 512 MiB minus `in_use` (Admission with bytes = E otherwise); exact
// conversion (Allocation when reserving fails); the exact validation with a budget of
// `limits.work_budget` steps, whose failures come back converted (see PlanarRegionError).
std::expected<RegionSummary, PlanarRegionError> preflight(std::span<const PlanarRing> rings,
                                                          std::span<const TriangleIndex> triangles,
                                                          const PreflightLimits& limits,
                                                          const std::uint64_t& in_use,
                                                          std::uint64_t extra);

}  // namespace planar_region

}  // namespace ov::kernel_adapter
