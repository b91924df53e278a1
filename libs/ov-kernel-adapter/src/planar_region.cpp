/*
 * Takes a planar region given in doubles through cheap checks, a memory estimate and an exact
 * conversion before the exact validation runs. check_ring_layout measures the points and the
 * longest coordinate fraction, and preflight turns those figures into a byte estimate that must be
 * admitted before anything is allocated. Only then are the coordinates converted to rationals and
 * validated. The layout check must come first, since the conversion relies on finite coordinates
 * and the estimate on bounded counts.
 */
#include "ov-kernel-adapter/planar_region.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "ov-core/stop.hpp"
#include "ov-exact/debug_form.hpp"
#include "ov-kernel-adapter/admission.hpp"

namespace ov::kernel_adapter {

namespace {

constexpr std::uint64_t kRingCap = 128;
constexpr std::uint64_t kPointCap = 8192;
constexpr double kCoordinateLimit = 1e12;
// The longest fraction_bits can return for an accepted coordinate: the smallest subnormal,
// 2^-1074, has a denominator of 1075 bits.
constexpr std::uint64_t kExactCoordinateBits = 1075;
constexpr std::uint64_t kExactAccumulatorBits = 2304;

using Kind = PlanarRegionError::Kind;

std::unexpected<PlanarRegionError> fail(Kind kind) {
  return std::unexpected(PlanarRegionError::of(kind));
}

// Longest bit length of the numerator or denominator of a finite non-zero double written as a
// reduced fraction N / 2^s (N odd when s > 0); the denominator 2^s has s + 1 bits.
std::uint64_t fraction_bits(double v) {
  // Example: 0.75 is read as 3 * 2^51 with exponent -53. Removing 51 trailing zeros leaves 3 *
  // 2^-2, so the numerator has 2 bits, the denominator 4 has 3, and the result is 3.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t field = (bits >> 52) & 0x7FF;
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  std::int64_t exponent = -1074;
  // Subnormals have a zero exponent field and no implicit leading bit, so they keep the fixed
  // exponent set above.
  if (field != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = static_cast<std::int64_t>(field) - 1075;
  }
  // Requires a non-zero value: a zero mantissa would give 64 trailing zeros and an undefined
  // shift. The caller skips 0.0 for this reason.
  const int zeros = std::countr_zero(mantissa);
  mantissa >>= zeros;
  exponent += zeros;
  const auto mantissa_bits = static_cast<std::uint64_t>(std::bit_width(mantissa));
  // The value is an integer here, and its remaining factors of two lengthen the numerator: 6.0
  // becomes 3 * 2^1 and needs 2 + 1 = 3 bits.
  if (exponent >= 0)
    return std::max<std::uint64_t>(mantissa_bits + static_cast<std::uint64_t>(exponent), 1);
  return std::max(mantissa_bits, static_cast<std::uint64_t>(-exponent) + 1);
}

// Adding the remainder test instead of b - 1 avoids overflow for large a; ceil_div(17, 16) is 2.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

PlanarRegionError PlanarRegionError::from_kernel(const exact::KernelError& error) {
  if (error.kind == exact::KernelError::Kind::Cancelled) return of(Kind::Cancelled);
  return {Kind::Kernel, error, 0};
}

std::string debug_text(const PlanarRegionError& error, exact::DebugStyle style) {
  switch (error.kind) {
    case Kind::Kernel:
      return exact::debug_form::tuple("Kernel", exact::debug_text(error.kernel, style), style);
    case Kind::InvalidInput:
      return "InvalidInput";
    case Kind::LimitExceeded:
      return "LimitExceeded";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::Admission:
      return exact::debug_form::record("Admission", "bytes", fmt::format("{}", error.bytes), style);
    case Kind::Allocation:
      return "Allocation";
  }
  return {};
}

namespace planar_region {

std::expected<RingLayout, PlanarRegionError> check_ring_layout(std::span<const PlanarRing> rings,
                                                               std::uint64_t max_rings,
                                                               std::uint64_t max_points) {
  if (rings.empty()) return fail(Kind::InvalidInput);
  if (rings.size() > std::min(max_rings, kRingCap)) return fail(Kind::LimitExceeded);
  const std::uint64_t point_limit = std::min(max_points, kPointCap);
  std::uint64_t total = 0;
  std::uint64_t coordinate_bits = 1;
  for (const PlanarRing& ring : rings) {
    if (ring.size() < 3) return fail(Kind::InvalidInput);
    // Tested before the ring's coordinates are read, so the scan never goes past the point limit.
    if (__builtin_add_overflow(total, ring.size(), &total) || total > point_limit)
      return fail(Kind::LimitExceeded);
    for (const PlanarPoint& point : ring) {
      for (const double v : point) {
        if (!std::isfinite(v) || std::fabs(v) > kCoordinateLimit) return fail(Kind::InvalidInput);
        if (v != 0.0) coordinate_bits = std::max(coordinate_bits, fraction_bits(v));
      }
    }
  }
  const std::uint64_t k = rings.size();
  // The most triangles a tiling of the region can need: 2 for a square, and 7 + 4 - 4 = 7 for a
  // square with a triangular hole. At least one ring of three points is present, so the
  // subtraction cannot wrap.
  const std::uint64_t capacity = total + 2 * k - 4;
  std::uint64_t index_bytes = 0;
  if (__builtin_mul_overflow(capacity, std::uint64_t{12}, &index_bytes))
    return fail(Kind::LimitExceeded);
  // Fractions of up to 32 bits share the minimum of 2. A square with corners at 0 and 1 then gives
  // 272 + 912 * 4 + 1024 + 584 = 5528 bytes.
  const std::uint64_t g = std::max<std::uint64_t>(ceil_div(coordinate_bits, 16), 2);
  const std::uint64_t estimate = 272 * k + (688 + 112 * g) * total + 512 * g + 584;
  return RingLayout{total, capacity, estimate, coordinate_bits};
}

std::expected<RegionSummary, PlanarRegionError> preflight(std::span<const PlanarRing> rings,
                                                          std::span<const TriangleIndex> triangles,
                                                          const PreflightLimits& limits,
                                                          const std::uint64_t& in_use,
                                                          std::uint64_t extra) {
  const auto layout = check_ring_layout(rings, limits.max_rings, limits.max_points);
  if (!layout) return std::unexpected(layout.error());
  // Also bounds the triangle term of the estimate below.
  if (triangles.empty() || triangles.size() > layout->triangle_capacity)
    return fail(Kind::InvalidInput);

  const std::uint64_t m = std::max<std::uint64_t>(ceil_div(layout->coordinate_bits, 8), 2);
  // For the same square with 2 triangles, m is 2 and this adds 2 * 208 * (4 + 6) = 4160 bytes to
  // 5528, so 9688 in total.
  const std::uint64_t estimate =
      layout->estimate_bytes +
      2 * (48 * m + 112) * (layout->points + 3 * static_cast<std::uint64_t>(triangles.size()));
  if (!admission::fits(in_use, extra, estimate))
    return std::unexpected(PlanarRegionError::admission(estimate));

  std::vector<exact::RationalRing> exact_rings;
  std::vector<exact::TriangleIndices> exact_triangles;
  // Running out of memory while the exact rings are built or the triangle list is reserved becomes
  // an ordinary error. The triangles are appended after the block because the reserved list no
  // longer has to grow.
  try {
    exact_rings.reserve(rings.size());
    for (const PlanarRing& ring : rings) {
      exact::RationalRing& exact = exact_rings.emplace_back();
      exact.reserve(ring.size());
      for (const PlanarPoint& p : ring) {
        // These stops cannot be reached through bad input, since the layout check has refused NaN
        // and infinities.
        exact.push_back(
            {core::value_or_stop(exact::ExactRational::from_f64(p[0]), "finite preflight"),
             core::value_or_stop(exact::ExactRational::from_f64(p[1]), "finite preflight")});
      }
    }
    exact_triangles.reserve(triangles.size());
  } catch (const std::bad_alloc&) {
    return fail(Kind::Allocation);
  }
  for (const TriangleIndex& t : triangles) exact_triangles.push_back({t[0], t[1], t[2]});

  // The caller's limits are capped the same way as in check_ring_layout, so both checks apply the
  // same bounds.
  const exact::RegionLimits region_limits{std::min(limits.max_points, kPointCap),
                                          std::min(limits.max_rings, kRingCap), limits.work_budget,
                                          kExactCoordinateBits, kExactAccumulatorBits};
  const auto check =
      exact::planar_region::validate_region(exact_rings, exact_triangles, region_limits, nullptr);
  if (!check) return std::unexpected(PlanarRegionError::from_kernel(check.error()));
  const auto [low, high] = exact::ExactRational::enclosure(check->area);
  return RegionSummary{low, high, check->work_steps};
}

}  // namespace planar_region

}  // namespace ov::kernel_adapter
