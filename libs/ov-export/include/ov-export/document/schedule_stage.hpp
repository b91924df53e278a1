// The schedule and metal weight stage: for a PDF drawing with its material list, the stone
// schedule of a document (whole, or inside the rectangle the user drew on this very version of
// the source) and its metal mass, made into the stone table the window would show with the
// document's stone sheet settings. A metal estimate that fails still gives a table, says so in its
// metal row and leaves a diagnostic for the run report.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/activity.hpp"
#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-schedule/stone_table.hpp"
#include "ov-session/session.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-core/cancel.hpp"

namespace ov::exporter {

inline constexpr std::string_view kScheduleStageLabel = "统计物料清单";
inline constexpr std::string_view kScopeSourceChangedText = "来源模型已改变，请重新框选范围";
inline constexpr std::string_view kMetalUnknownText = "无法估算 g";
inline constexpr std::string_view kMetalUnknownEnglishText = "N/A g";

// What a metal estimate found: no metal (no volume), or the volume; a scoped estimate also
// counts the metal pieces inside the scope.
struct MetalOutcome {
  std::optional<double> volume_mm3;
  std::uint64_t pieces = 0;
};

// Estimates the metal of the document, inside the scope when one is given; an error is its text.
using MetalEstimator = std::function<std::expected<MetalOutcome, std::string>(
    const session::DocumentEntry&, const std::optional<views::SelectionScope>&, const core::CancelFlag&)>;

// The raster estimate of the whole model or of the scope.
std::expected<MetalOutcome, std::string> estimate_document_metal(
    const session::DocumentEntry& entry, const std::optional<views::SelectionScope>& scope,
    const core::CancelFlag& cancel);

// Receives a diagnostic line (line break included); the default writes it to standard error and
// ignores a failed write.
using DiagnosticWriter = std::function<void(std::string_view)>;
void write_standard_error(std::string_view line);

struct ScheduleStageInputs {
  const session::Session& session;
  const FileImageSettings* image_settings;  // the document's entry, or null
  const std::string& source_sha256;
  const std::filesystem::path& source;
  std::vector<Json>& material_diagnostics;
  MetalEstimator estimate_metal = estimate_document_metal;
  DiagnosticWriter diagnostics = write_standard_error;
};

// The document's stone table, or: "没有模型" without a current document; the scope's refusal
// kScopeSourceChangedText (before any computation) when the scope was drawn on another version
// of the source or its source is unknown; the schedule's error text; "已取消" when the run was
// cancelled after the schedule or after the metal estimate. A failed metal estimate writes
// "[KZ material] <source>: <error>" (the path with its control characters escaped) and appends
// {"manual_weight", "mass_error", "source"} to the diagnostics.
std::expected<schedule::StoneTable, std::string> run_schedule_stage(
    const core::CancelFlag& cancel, ProgressSink& sink, const ScheduleStageInputs& inputs,
    const ProgressClock& clock = system_progress_clock());

}  // namespace ov::exporter
