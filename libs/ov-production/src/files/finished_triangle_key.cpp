/*
 * Builds a comparable key for a triangle as it will be stored: corners are rounded to the job's
 * step, narrowed to float, and rotated so that the smallest one leads. finished_rounding_step
 * chooses the step, finished_point converts and checks one corner, and finished_triangle_key
 * combines them.
 */
#include "ov-production/files/finished_triangle_key.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "ov-production/errors.hpp"

namespace ov::production {

std::optional<double> finished_rounding_step(const ProductionJob& job) {
  // Grid and native jobs take the fixed step even when a tolerance is set. Otherwise it is a tenth
  // of the tolerance, capped at kGridStep: 0.05 mm gives 0.005 unless the cap is smaller. No value
  // means no rounding.
  if (job.grid || job.native) return kGridStep;
  if (const auto* tolerance = std::get_if<ProductionPrecision::Tolerance>(&job.precision.value))
    return std::min(0.1 * tolerance->mm, kGridStep);
  return std::nullopt;
}

std::expected<FinishedPoint, session::SessionError> finished_point(const SourcePoint& point,
                                                          std::optional<double> step) {
  SourcePoint rounded = point;
  // With a step of 0.01, 1.2345 becomes 123.45 steps, rounds to 123 and returns as 1.23.
  if (step)
    for (double& c : rounded) c = std::round(c / *step) * *step;
  FinishedPoint out{};
  double squared = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double c = rounded[i];
    // The finite test is needed beside the limit, because NaN compares false with it and would
    // pass.
    if (!std::isfinite(c) || std::fabs(c) > kFinishedCoordinateLimit)
      return std::unexpected(production_export_error("成品坐标越界或 f32 存储误差超过 0.01 mm"));
    out[i] = static_cast<float>(c);
    // Measures only the loss from double to float, not the rounding before it; the three axes are
    // joined into one distance.
    const double d = c - static_cast<double>(out[i]);
    squared += d * d;
  }
  if (std::sqrt(squared) > kFinishedStorageError)
    return std::unexpected(production_export_error("成品坐标越界或 f32 存储误差超过 0.01 mm"));
  return out;
}

namespace {

// Orders by bit pattern, not by value: negative floats have the sign bit set and sort after
// positive ones. That suffices for picking a repeatable first corner.
bool pattern_less(const FinishedPoint& a, const FinishedPoint& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    const auto pa = std::bit_cast<std::uint32_t>(a[i]);
    const auto pb = std::bit_cast<std::uint32_t>(b[i]);
    if (pa != pb) return pa < pb;
  }
  return false;
}

}  // namespace

std::expected<FinishedTriangleKey, session::SessionError> finished_triangle_key(
    const ProductionJob& job, const std::array<SourcePoint, 3>& triangle) {
  const auto step = finished_rounding_step(job);
  std::array<FinishedPoint, 3> corners{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto point = finished_point(triangle[i], step);
    if (!point) return std::unexpected(std::move(point.error()));
    corners[i] = *point;
    for (float& c : corners[i])
      if (c == 0.0f) c = 0.0f;  // −0 and +0 give one key
  }
  std::size_t first = 0;
  if (pattern_less(corners[1], corners[first])) first = 1;
  if (pattern_less(corners[2], corners[first])) first = 2;
  FinishedTriangleKey key;
  // Rotating keeps the winding. Corners B, C, A with A smallest become A, B, C, as would C, A, B,
  // while the reversed triangle A, C, B keeps a different key.
  for (std::size_t i = 0; i < 3; ++i) key.corners[i] = corners[(first + i) % 3];
  return key;
}

}  // namespace ov::production
