/*
 * Builds the report of an export run and stores it in the run folder. export_report_json gathers
 * the settings, the policies derived from them, the diagnostic records and the results into one
 * object; write_export_report then saves it through a temporary file. Path conversion can fail at
 * several levels, and such an error travels up unchanged, so a report is either complete or not
 * produced. The policy functions calculate from the settings alone and do not look at what was
 * written.
 */
#include "ov-export/job/run_report.hpp"

#include <cmath>
#include <span>

#include "ov-export/job/io_error_text.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::exporter {
namespace {

// The flags are positional: the place in the array is the sole link to the format or view meant,
// so reordering the source array changes what the report says.
template <std::size_t N>
Json flags(const std::array<bool, N>& values) {
  Json out = Json::array();
  for (bool v : values) out.push_back(v);
  return out;
}

// JSON has no notation for infinity or NaN, so such a value is recorded as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// An unset path is a success with null; an error arises only when a path is set and cannot be
// converted.
JsonResult optional_path(const std::optional<std::filesystem::path>& path) {
  if (!path) return Json(nullptr);
  return path_to_json(*path);
}

// Takes a span so that the pan, orbit, rotation and measurement points can share it despite their
// different lengths.
Json f32_values(std::span<const float> values) {
  Json out = Json::array();
  for (float v : values) out.push_back(static_cast<double>(v));
  return out;
}

// One viewport of the document image; an empty slot is null.
Json document_view_to_json(const std::optional<DocumentViewSlot>& slot) {
  if (!slot) return nullptr;
  return Json{{"view_index", slot->view_index},
              {"zoom", static_cast<double>(slot->zoom)},
              {"pan", f32_values(slot->pan)},
              {"orbit", f32_values(slot->orbit)},
              {"rotation", slot->rotation ? f32_values(*slot->rotation) : Json(nullptr)}};
}

Json measurement_to_json(const Measurement& m) {
  return Json{{"slot", m.slot},
              {"view_index", m.view_index},
              {"first", f32_values(m.first)},
              {"second", f32_values(m.second)},
              {"size", static_cast<double>(m.size)},
              {"color", json_optional_rgb(m.color)}};
}

JsonResult file_image_to_json(const FileImageSettings& entry) {
  // Converted first, as this is the one step here that can fail; nothing else is built if it does.
  auto path = path_to_json(entry.path);
  if (!path) return path;
  Json views = Json::array();
  // Empty slots are pushed as null and not skipped, so a position in the array still equals the
  // slot's index.
  for (const auto& slot : entry.document_views) views.push_back(document_view_to_json(slot));
  Json measurements = Json::array();
  for (const auto& m : entry.measurements) measurements.push_back(measurement_to_json(m));
  return Json{
      {"path", std::move(*path)},
      {"background", json_rgb(entry.background)},
      {"view", image_view_choice_to_json(entry.view)},
      {"document_views", std::move(views)},
      {"document_color", entry.document_color},
      {"document_view_count", entry.document_view_count},
      {"document_show_schedule", entry.document_show_schedule},
      {"document_canvas_size",
       entry.document_canvas_size ? f32_values(*entry.document_canvas_size) : Json(nullptr)},
      {"measurements", std::move(measurements)},
      {"material_state",
       entry.stone_sheet ? stone_sheet_settings_to_json(*entry.stone_sheet) : Json(nullptr)},
      {"stone_scope", entry.stone_scope
                          ? stone_scope_to_json(entry.stone_scope->view_projection,
                                                {entry.stone_scope->x0, entry.stone_scope->y0,
                                                 entry.stone_scope->x1, entry.stone_scope->y1})
                          : Json(nullptr)},
      {"stone_scope_source",
       entry.stone_scope_source ? Json(*entry.stone_scope_source) : Json(nullptr)},
      {"text_annotations", annotations_to_json(entry.text_annotations)}};
}

Json pixels(std::uint32_t w, std::uint32_t h) { return Json::array({w, h}); }

}  // namespace

// The four standalone paths are converted before the file images, and the first failure is
// returned, so with several bad paths only one is reported. The final object is assembled once
// nothing can fail any more, which lets it move the converted parts in.
JsonResult export_settings_to_json(const ExportSettings& s) {
  auto output = path_to_json(s.output);
  if (!output) return output;
  auto resource_root = path_to_json(s.resource_root);
  if (!resource_root) return resource_root;
  auto material_directory = optional_path(s.material_directory);
  if (!material_directory) return material_directory;
  auto text_marks = optional_path(s.text_marks);
  if (!text_marks) return text_marks;
  Json file_images = Json::array();
  for (const auto& entry : s.file_images) {
    auto json = file_image_to_json(entry);
    if (!json) return json;
    file_images.push_back(std::move(*json));
  }
  return Json{
      {"anti_alias", s.anti_alias},
      {"background", json_rgb(s.background)},
      {"bmp_preview", s.bmp_preview ? image_view_choice_to_json(*s.bmp_preview) : Json(nullptr)},
      {"compact_mm", s.compact_mm ? finite_or_null(*s.compact_mm) : Json(nullptr)},
      {"csg_adaptive", s.csg_adaptive},
      {"csg_strategy", csg_strategy_to_json(s.csg_strategy)},
      {"csg_workers", s.csg_workers},
      {"file_images", std::move(file_images)},
      {"formats", flags(s.formats)},
      {"goz_split", s.goz_split},
      {"height", s.height},
      {"image_views", flags(s.image_views)},
      {"material_directory", std::move(*material_directory)},
      {"mesh_mode", mesh_mode_text(s.mesh_mode)},
      {"output", std::move(*output)},
      {"pdf_a3", s.pdf_a3},
      {"pdf_dpi", s.pdf_dpi},
      {"pdf_include_material_list", s.pdf_include_material_list},
      {"pdf_views", flags(s.pdf_views)},
      {"pdf_wire", s.pdf_wire},
      {"precision", precision_text(s.precision)},
      {"resource_root", std::move(*resource_root)},
      {"stl_mesh_mode", mesh_mode_text(s.stl_mesh_mode)},
      {"text_marks", std::move(*text_marks)},
      {"three_dm_geometry", three_dm_geometry_text(s.three_dm_geometry)},
      {"tolerance", finite_or_null(s.tolerance)},
      {"width", s.width}};
}

// The quality, subsampling and layout entries are literals, not settings, so they do not follow a
// change made in the image code. The bitmap and JPG sizes come from the settings, the PDF size
// from pdf_page_pixels.
Json image_policy_json(const ExportSettings& s) {
  const auto [page_w, page_h] = pdf_page_pixels(s);
  return Json{{"bmp_lossless", true},
              {"bmp_pixels", pixels(s.width, s.height)},
              {"jpg_chroma_subsampling", "4:4:4"},
              {"jpg_lossless", false},
              {"jpg_pixels", pixels(s.width, s.height)},
              {"jpg_quality", 95},
              {"lossless", !s.has(ExportFormat::Jpg)},
              {"pdf_dpi", s.pdf_dpi},
              {"pdf_effective_anti_alias", pdf_effective_anti_alias(s)},
              {"pdf_image_pixels", pixels(page_w, page_h)},
              {"pdf_layout", "one-view-per-page"},
              {"pdf_vector_orthographic", s.pdf_wire}};
}

// The grid is 0.0001 unless a non-native mesh is built with a precision other than Saved. Then it
// is a tenth of the tolerance, but at most 0.0001: a tolerance of 0.01 scales to 0.001 and is held
// at 0.0001, while 0.0005 gives 0.00005.
Json geometry_policy_json(const ExportSettings& s) {
  constexpr double kGrid = 0.0001;
  Json grid = kGrid;
  if (s.mesh_mode != MeshMode::Native && s.precision != Precision::Saved) {
    const double scaled = s.tolerance * 0.1;
    // The finite check has to come first, because a comparison with NaN is false and would report
    // the default grid as if it were valid.
    grid = std::isfinite(scaled) ? Json(scaled < kGrid ? scaled : kGrid) : Json(nullptr);
  }
  // Depends on the chosen formats: 3DM is enough by itself, while STL and GoZ count only if their
  // own mesh mode is Evaluated. STL looks at stl_mesh_mode, GoZ at mesh_mode.
  const bool evaluate_subtraction =
      s.has(ExportFormat::ThreeDm) ||
      (s.has(ExportFormat::Stl) && s.stl_mesh_mode == MeshMode::Evaluated) ||
      (s.has(ExportFormat::GoZ) && s.mesh_mode == MeshMode::Evaluated);
  return Json{
      {"coordinate_save_grid_mm", std::move(grid)},
      {"evaluate_subtraction", evaluate_subtraction},
      {"goz_split", s.goz_split},
      {"mesh_evaluate_subtraction", s.mesh_mode == MeshMode::Evaluated},
      {"mesh_mode", mesh_mode_text(s.mesh_mode)},
      {"preserve_model_text_for", Json::array({"BMP", "JPG", "PDF"})},
      {"remove_model_text_for", Json::array({"STL", "3DM", "GoZ"})},
      {"sampling", precision_text(s.precision)},
      {"stl_mesh_mode", mesh_mode_text(s.stl_mesh_mode)},
      {"three_dm_geometry", three_dm_geometry_text(s.three_dm_geometry)},
      {"three_dm_policy",
       "finished Boolean components; exact independent source objects when requested; strict "
       "mode fails when unsupported"}};
}

// Settings and results are converted first because they may fail; the remaining parts cannot
// return an error.
JsonResult export_report_json(const RunReportInputs& in) {
  auto settings = export_settings_to_json(in.settings);
  if (!settings) return settings;
  auto results = file_results_to_json(in.results);
  if (!results) return results;
  // Copies the records into a Json array, leaving the caller's span untouched. An empty span gives
  // [] and not null.
  const auto list = [](std::span<const Json> items) {
    return Json(std::vector<Json>(items.begin(), items.end()));
  };
  return Json{{"version", kExportReportVersion},
              {"cancelled", in.cancelled},
              {"expected_tasks", in.expected_tasks},
              {"processed_tasks", static_cast<std::uint64_t>(in.results.size())},
              {"settings", std::move(*settings)},
              {"image_policy", image_policy_json(in.settings)},
              {"image_reports", Json(view_records_without_paths(in.image_reports))},
              {"mesh_reports", list(in.mesh_reports)},
              {"exchange_reports", list(in.exchange_reports)},
              {"material_diagnostics", list(in.material_diagnostics)},
              {"geometry_policy", geometry_policy_json(in.settings)},
              {"text_reports", list(in.text_reports)},
              {"results", std::move(*results)}};
}

// The full text goes to a temporary file beside the target, and the commit to the final path comes
// last. A failure to create or write the temporary file returns before that, so the commit never
// sees a partly written text. On success the caller receives the report's path.
std::expected<std::filesystem::path, std::string> write_export_report(
    const Json& report, const std::filesystem::path& run_folder) {
  const std::string text = pretty_json(report);
  const auto path = run_folder / kExportReportName;
  auto temp = io::create_temp_sibling(path);
  if (!temp) return std::unexpected(io_error_text(temp.error()));
  if (auto w =
          temp->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      !w)
    return std::unexpected(io_error_text(w.error()));
  if (auto c = std::move(*temp).commit(path); !c) return std::unexpected(io_error_text(c.error()));
  return path;
}

}  // namespace ov::exporter
