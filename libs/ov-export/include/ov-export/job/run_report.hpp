// export-report.json: the machine-readable record of one run (its settings, the image, PDF and
// geometry policies, every stage report and every document-and-format result). Written at the
// end of every run that got past its start, cancelled runs included; nobody reads it back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/record_json.hpp"

namespace ov::exporter {

inline constexpr const char* kExportReportName = "export-report.json";
inline constexpr std::uint64_t kExportReportVersion = 5;

// What the run hands over at its end.
struct RunReportInputs {
  const ExportSettings& settings;  // normalised, with `output` absolute
  bool cancelled = false;          // the cancel flag, read once after the document loop
  std::uint64_t expected_tasks = 0;
  std::span<const Json> image_reports = {};
  std::span<const Json> mesh_reports = {};
  std::span<const Json> exchange_reports = {};
  std::span<const Json> material_diagnostics = {};
  std::span<const Json> text_reports = {};
  std::span<const FileResult> results = {};
};

// The settings object: the 27 fields of ExportSettings under their own names; fails with
// kInvalidPathText when a path is not UTF-8 text.
JsonResult export_settings_to_json(const ExportSettings& settings);

// The image and PDF policy of the run.
Json image_policy_json(const ExportSettings& settings);
// The geometry policy of the run.
Json geometry_policy_json(const ExportSettings& settings);

// The report object (13 members); the images are listed without their work-folder paths.
JsonResult export_report_json(const RunReportInputs& inputs);

// Writes the report in the pretty form to run folder / "export-report.json" through a temporary
// sibling that is flushed and renamed into place, so a crash never leaves a truncated report
// under its final name. Gives the report's path, or the I/O error's text.
std::expected<std::filesystem::path, std::string> write_export_report(
    const Json& report, const std::filesystem::path& run_folder);

}  // namespace ov::exporter
