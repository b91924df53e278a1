// The finished form of one triangle: its corners on the job's output grid stored as f32, starting
// at a canonical corner so that the key does not depend on which corner is listed first but keeps
// the orientation. Used to recognise the triangles of a finished part among those of its sources.
#pragma once

#include <array>
#include <expected>
#include <optional>

#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"

namespace ov::production {

using FinishedPoint = std::array<float, 3>;
using SourcePoint = std::array<double, 3>;

// Three f32 corners (36 bytes), from the canonical first corner in the triangle's cyclic order.
struct FinishedTriangleKey {
  std::array<FinishedPoint, 3> corners{};
  friend bool operator==(const FinishedTriangleKey&, const FinishedTriangleKey&) = default;
};

// The rounding step of a job: 0.0001 for grid and native jobs, min(0.1 t, 0.0001) for a
// tolerance t, none otherwise.
std::optional<double> finished_rounding_step(const ProductionJob& job);

// One coordinate triple on the output grid and in f32: each coordinate rounded to `step` (halves
// away from zero) when given, then checked finite, within ±100,000 and within 0.01 mm of its f32
// form (Euclidean, in f64); the sign of a zero is kept. Error: "生产导出：成品坐标越界或 f32
// 存储误差超过 0.01 mm".
std::expected<FinishedPoint, session::SessionError> finished_point(const SourcePoint& point,
                                                          std::optional<double> step);

// The key of a triangle: every corner through finished_point with −0 made +0, then the corner with
// the smallest f32 bit patterns (x, then y, then z, read as unsigned; the earlier corner on ties)
// first.
std::expected<FinishedTriangleKey, session::SessionError> finished_triangle_key(
    const ProductionJob& job, const std::array<SourcePoint, 3>& triangle);

}  // namespace ov::production
