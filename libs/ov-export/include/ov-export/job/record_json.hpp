// The JSON forms of the records an export writes (progress log, run report, settings, script
// description files, state files) and the value builders they share. Every form is a value tree
// of `Json` (keys in byte order); only paths can fail: a path that is not UTF-8 text makes the
// whole form fail with kInvalidPathText, unless the caller asks for the lossy text (the progress
// log, which must keep a valid line and go on).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/export_outcome.hpp"
#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-schedule/stone_table.hpp"
#include "ov-views/annotation.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-text-filter/text_filter.hpp"
#include "ov-production/evaluation/exchange_simplification.hpp"

namespace ov::exporter {

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// The result of one document and one format.
struct FileResult {
  std::filesystem::path source;
  std::string source_sha256;  // 64 lowercase hex digits, taken when work on the document began
  std::string format;         // the format's label (format_label)
  std::string status;         // the outcome's text (outcome_text)
  std::vector<std::filesystem::path> outputs;  // committed files in the run folder
  std::optional<std::string> error;            // set unless the result succeeded
  double seconds = 0;                          // time the export of this format took

  friend bool operator==(const FileResult&, const FileResult&) = default;
};

// The outcome of the text removal stage: object paths ("3", "3/0/2").
using text_filter::TextRemovalReport;

// How a path that is not UTF-8 is written: refused, or with U+FFFD replacements.
enum class PathText : std::uint8_t { Strict, Lossy };

using JsonResult = std::expected<Json, std::string>;

// --- value builders -----------------------------------------------------------------------
JsonResult path_to_json(const std::filesystem::path& path, PathText mode = PathText::Strict);
JsonResult path_bytes_to_json(std::string_view bytes, PathText mode = PathText::Strict);
// Single-precision numbers are widened to double; non-finite ones become null when written.
Json json_f32_pair(float a, float b);
Json json_f32_quad(const std::array<float, 4>& values);
Json json_f32_matrix(const std::array<float, 16>& values);
Json json_rgb(const views::Rgb& rgb);
Json json_optional_rgb(const std::optional<views::Rgb>& rgb);
Json json_text_list(std::span<const std::string> texts);
Json json_text_rows(std::span<const std::vector<std::string>> rows);
Json json_text_row4(const std::array<std::string, 4>& texts);
Json json_single_count(std::string_view key, std::uint64_t count);

// --- record forms -------------------------------------------------------------------------
JsonResult file_result_to_json(const FileResult& result, PathText mode = PathText::Strict);
JsonResult file_results_to_json(std::span<const FileResult> results,
                                PathText mode = PathText::Strict);
Json text_removal_report_to_json(const TextRemovalReport& report);
// The nested deduplicated schedule has the same form; the member is absent without one.
Json stone_schedule_to_json(const schedule::StoneSchedule& schedule);
// A selection scope: the 16 numbers of its view-projection and the 4 of its rectangle.
Json stone_scope_to_json(const std::array<float, 16>& projection, const std::array<float, 4>& rect);
Json image_view_choice_to_json(const ImageViewChoice& choice);
Json table_to_json(const schedule::StoneTable& table);
// {"edits": [{"column", "row_key", "text"}], "english", "metal": {"density", "preset"},
//  "mode": "unique" | "all" | "scope", "mode_word"}.
Json stone_sheet_settings_to_json(const schedule::StoneSheetSettings& settings);
Json text_style_to_json(const std::optional<views::TextStyle>& style);
Json annotations_to_json(std::span<const views::TextAnnotation> annotations);
Json simplification_report_to_json(const std::optional<production::SimplificationReport>& report);
// {"Ok": count} or {"Err": text}.
Json result_to_json(const std::expected<std::uint64_t, std::string>& result);
Json csg_strategy_to_json(CsgStrategy strategy);

// A copy of view image records without their work-folder "path" members, also inside a "tiles"
// array (a "tiles" member that is no array is kept as it is), and without a vector page's
// "paths" (its operators file).
std::vector<Json> view_records_without_paths(std::span<const Json> records);

// Owned copies of a table's headers and rows, as the table editor holds them.
std::vector<std::string> clone_table_header(const schedule::StoneTable& table);
std::vector<std::vector<std::string>> clone_table_rows(const schedule::StoneTable& table);

}  // namespace ov::exporter
