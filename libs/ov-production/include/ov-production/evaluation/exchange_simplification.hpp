// The finished-mesh compaction of an exchange evaluation: every part simplified within a
// tolerance; a part whose simplification fails keeps its mesh and face sources and the reason is
// reported.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production {

inline constexpr double kMinSimplificationTolerance = 0.000001;
inline constexpr double kMaxSimplificationTolerance = 0.01;
inline constexpr std::string_view kSimplifyStage = "正在简化成品网格";

struct SimplificationReport {
  double tolerance_mm = 0;
  double kernel_tolerance_mm = 0;  // max(0.5 t, 0.000001)
  std::uint64_t input_triangles = 0;
  std::uint64_t output_triangles = 0;
  std::uint64_t compacted_parts = 0;
  std::uint64_t retained_parts = 0;
  std::vector<std::string> retained_reasons;  // "部件 {index}：{error}"
  double seconds = 0;                         // of the whole pass, monotonic clock
};

// A tolerance t is accepted when finite and 0.000001 <= t <= 0.01; otherwise
// "生产导出：成品简化公差须在 0.000001..0.01 mm".
std::expected<void, session::SessionError> check_simplification_tolerance(double tolerance);

// Simplifies every part in order with the kernel tolerance max(0.5 t, 0.000001): a simplified
// part loses its face sources; a failing one is kept as it was. Each part passes the checkpoint
// "正在简化成品网格" first (a cancellation ends the pass). With OV_STL_TRACE set, one
// "EXCHANGE compact ..." line per part goes to standard error. `tolerance` must have passed
// check_simplification_tolerance.
std::expected<SimplificationReport, session::SessionError> simplify_exchange_parts(
    std::span<ExchangePart> parts, double tolerance, const session::ProgressHandle& progress);

}  // namespace ov::production
