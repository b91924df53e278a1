// The computing half of every STL export: a prepared job turned into its finished parts, from
// the saved tessellation (native jobs) or by evaluating the production tree's Booleans, then
// optionally simplified within a tolerance.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/evaluation/exchange_simplification.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production {

inline constexpr std::string_view kNativePrepareStage = "正在准备原版网格";
// Most fan triangles one native object may give.
inline constexpr std::size_t kNativeObjectTriangleCapacity = 8'000'000;

struct ExchangeEvaluation {
  std::vector<ExchangePart> parts;                 // in production order
  std::optional<SimplificationReport> compaction;  // present exactly when simplification ran
};

// The parts of a native job: every object that the render tree reaches positively (the cutters
// of a difference are left out), polygon by polygon, fanned from the first corner (reversed
// when a reference placed it mirrored), cleaned by the native mesh builder. Errors after
// "生产导出：": the tree validation's text, "原版 STL 面尚未采样", "out of range integral type
// conversion attempted", "原版 STL 多边形不足三个顶点", "原版 STL 面索引不完整",
// "原版 STL 顶点越界", "原版 STL 多余面索引", the native mesh builder's text, and those of the
// positive-source walk (an intersection group is refused).
std::expected<std::vector<ExchangePart>, session::SessionError> native_exchange_parts(
    const ProductionJob& job);

// Empties the job's scheduler report, sets the stage "正在准备原版网格" (native) or
// "正在计算模型交换实体" (a cancelled run stops here), checks the simplification tolerance when
// `simplify` ("生产导出：成品简化公差须在 0.000001..0.01 mm"), builds the parts and, when
// `simplify`, simplifies them part by part (a part whose simplification fails is kept and
// reported). The first failure ends the call; no partial list is returned.
std::expected<ExchangeEvaluation, session::SessionError> evaluate_exchange_solids(
    const ProductionJob& job, const session::ProgressHandle& progress, bool simplify, double tolerance);

}  // namespace ov::production
