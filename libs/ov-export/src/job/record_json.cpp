/*
 * Converts the exporter's records into Json: file results, stone schedules, tables, annotations
 * and view choices. Small helpers for floats, colours, text lists and paths are shared by the
 * larger converters. Path conversion is the step that can fail, so functions that include paths
 * return a JsonResult and pass the first error up, while the others return plain Json. Absent
 * optional values are mostly written as null, which keeps the set of keys stable for readers.
 */
#include "ov-export/job/record_json.hpp"

#include "ov-core/utf8.hpp"

namespace ov::exporter {
namespace {

// Widening is exact, so the float nearest 0.1 is stored as the double 0.10000000149011612 and not
// as 0.1.
Json f32(float value) { return static_cast<double>(value); }

template <std::size_t N>
Json f32_array(const std::array<float, N>& values) {
  // Must start as an array: a default Json is null and would stay null if nothing were pushed. The
  // other list builders here follow the same pattern.
  Json out = Json::array();
  for (float v : values) out.push_back(f32(v));
  return out;
}

Json schedule_entry_to_json(const schedule::StoneScheduleEntry& entry) {
  return Json{{"cut_name", entry.cut_name},
              {"diameter_mm", entry.diameter_mm},
              {"count", entry.count},
              {"carat_each", entry.carat_each ? Json(*entry.carat_each) : Json(nullptr)},
              {"carat_total", entry.carat_total ? Json(*entry.carat_total) : Json(nullptr)}};
}

}  // namespace

// Valid UTF-8 gives the same text in both modes. For invalid bytes, Strict fails with
// kInvalidPathText, while Lossy returns a repaired text that may no longer name the file.
JsonResult path_bytes_to_json(std::string_view bytes, PathText mode) {
  if (core::utf8::is_valid(bytes)) return Json(std::string(bytes));
  if (mode == PathText::Strict) return std::unexpected(std::string(kInvalidPathText));
  return Json(core::utf8::lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

JsonResult path_to_json(const std::filesystem::path& path, PathText mode) {
  return path_bytes_to_json(path.native(), mode);
}

Json json_f32_pair(float a, float b) { return Json::array({f32(a), f32(b)}); }
Json json_f32_quad(const std::array<float, 4>& values) { return f32_array(values); }
Json json_f32_matrix(const std::array<float, 16>& values) { return f32_array(values); }
Json json_rgb(const views::Rgb& rgb) { return Json::array({rgb[0], rgb[1], rgb[2]}); }
// An unset colour becomes null, so it cannot be mistaken for black, which is [0,0,0].
Json json_optional_rgb(const std::optional<views::Rgb>& rgb) {
  return rgb ? json_rgb(*rgb) : Json(nullptr);
}

Json json_text_list(std::span<const std::string> texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

Json json_text_rows(std::span<const std::vector<std::string>> rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(json_text_list(row));
  return out;
}

Json json_text_row4(const std::array<std::string, 4>& texts) { return json_text_list(texts); }

// The key is chosen at run time: key views with count 3 gives an object whose single member views
// is 3.
Json json_single_count(std::string_view key, std::uint64_t count) {
  Json out = Json::object();
  out[std::string(key)] = count;
  return out;
}

// All or nothing: if the source or one of the outputs cannot be converted in the given mode, that
// error is returned and no partial record is built. In lossy mode this does not happen.
JsonResult file_result_to_json(const FileResult& result, PathText mode) {
  auto source = path_to_json(result.source, mode);
  if (!source) return source;
  Json outputs = Json::array();
  for (const auto& output : result.outputs) {
    auto text = path_to_json(output, mode);
    if (!text) return text;
    outputs.push_back(std::move(*text));
  }
  return Json{{"source", std::move(*source)},
              {"source_sha256", result.source_sha256},
              {"format", result.format},
              {"status", result.status},
              {"outputs", std::move(outputs)},
              {"error", result.error ? Json(*result.error) : Json(nullptr)},
              {"seconds", result.seconds}};
}

// Keeps the order of the results. A single record that fails makes the whole list fail, so callers
// never receive a shortened list.
JsonResult file_results_to_json(std::span<const FileResult> results, PathText mode) {
  Json out = Json::array();
  for (const auto& result : results) {
    auto json = file_result_to_json(result, mode);
    if (!json) return json;
    out.push_back(std::move(*json));
  }
  return out;
}

Json text_removal_report_to_json(const TextRemovalReport& report) {
  return Json{{"removed_paths", json_text_list(report.removed_paths)},
              {"unresolved_paths", json_text_list(report.unresolved_paths)},
              {"confirmed_geometry_paths", json_text_list(report.confirmed_geometry_paths)}};
}

Json stone_schedule_to_json(const schedule::StoneSchedule& schedule) {
  Json entries = Json::array();
  for (const auto& entry : schedule.entries) entries.push_back(schedule_entry_to_json(entry));
  Json out{{"entries", std::move(entries)},
           {"marked_unsized", schedule.marked_unsized},
           {"total_counted", schedule.total_counted},
           {"round_count", schedule.round_count},
           {"total_carat_estimate", schedule.total_carat_estimate},
           {"include_hidden", schedule.include_hidden},
           {"assembly_copies_removed", schedule.assembly_copies_removed}};
  // Writes just the first deduplicated schedule, nested under its own key, and leaves the key out
  // when there is none instead of writing null. The recursion ends at a schedule whose own
  // deduplicated list is empty.
  if (!schedule.deduplicated.empty())
    out["deduplicated"] = stone_schedule_to_json(schedule.deduplicated.front());
  return out;
}

// Both arrays are written in stored order. The run report passes the rectangle as x0, y0, x1, y1.
Json stone_scope_to_json(const std::array<float, 16>& projection,
                         const std::array<float, 4>& rect) {
  return Json{{"projection", json_f32_matrix(projection)}, {"rect", json_f32_quad(rect)}};
}

// The orbit is always present, whereas rotation is null unless the choice carries a matrix.
Json image_view_choice_to_json(const ImageViewChoice& choice) {
  return Json{{"view_index", choice.view_index},
              {"orbit", json_f32_pair(choice.orbit[0], choice.orbit[1])},
              {"rotation", choice.rotation ? json_f32_matrix(*choice.rotation) : Json(nullptr)}};
}

// Headers and rows go through the same four-cell helper, so each row lines up with the headers by
// position.
Json table_to_json(const schedule::StoneTable& table) {
  Json rows = Json::array();
  for (const auto& row : table.rows) rows.push_back(json_text_row4(row));
  return Json{{"headers", json_text_row4(table.headers)}, {"rows", std::move(rows)}};
}

Json stone_sheet_settings_to_json(const schedule::StoneSheetSettings& settings) {
  // Indexed by the numeric value of settings.mode, so value 1 writes all. The order must match the
  // enum, and a mode added there needs an entry here, or the lookup reads past the end.
  static constexpr const char* kModes[] = {"unique", "all", "scope"};
  Json edits = Json::array();
  for (const auto& e : settings.edits)
    edits.push_back(Json{{"row_key", e.row_key}, {"column", e.column}, {"text", e.text}});
  const auto& metal = settings.metal;
  return Json{{"metal", Json{{"preset", metal.preset ? Json(*metal.preset) : Json(nullptr)},
                             {"density", metal.density}}},
              {"mode", kModes[static_cast<std::size_t>(settings.mode)]},
              {"mode_word", settings.mode_word},
              {"edits", std::move(edits)},
              {"english", settings.english}};
}

Json text_style_to_json(const std::optional<views::TextStyle>& style) {
  // No style at all gives null for the whole object, while a style without a colour keeps the
  // object and sets only color to null.
  if (!style) return nullptr;
  return Json{{"font", style->font},
              {"color", json_optional_rgb(style->color)},
              {"width_percent", f32(style->width_percent)},
              {"height_percent", f32(style->height_percent)},
              {"tracking_em", f32(style->tracking_em)}};
}

Json annotations_to_json(std::span<const views::TextAnnotation> annotations) {
  Json out = Json::array();
  for (const auto& a : annotations) {
    // Stays null for an annotation without a table, so the table key is present in both cases.
    Json table = nullptr;
    if (a.table) {
      table = Json{{"title", a.table->title},
                   {"text_color", json_optional_rgb(a.table->text_color)},
                   {"headers", json_text_list(a.table->headers)},
                   {"rows", json_text_rows(a.table->rows)}};
    }
    out.push_back(Json{{"slot", a.slot},
                       {"view_index", a.view_index},
                       {"x", f32(a.x)},
                       {"y", f32(a.y)},
                       {"text", a.text},
                       {"size", f32(a.size)},
                       {"table", std::move(table)},
                       {"style", text_style_to_json(a.style)}});
  }
  return out;
}

// A missing report becomes null, which a reader can tell apart from a report whose counts are 0.
Json simplification_report_to_json(const std::optional<production::SimplificationReport>& report) {
  if (!report) return nullptr;
  return Json{{"tolerance_mm", report->tolerance_mm},
              {"kernel_tolerance_mm", report->kernel_tolerance_mm},
              {"input_triangles", report->input_triangles},
              {"output_triangles", report->output_triangles},
              {"compacted_parts", report->compacted_parts},
              {"retained_parts", report->retained_parts},
              {"retained_reasons", json_text_list(report->retained_reasons)},
              {"seconds", report->seconds}};
}

// The single key tells the outcome: a count of 5 gives Ok with 5, and a failure gives Err with its
// message.
Json result_to_json(const std::expected<std::uint64_t, std::string>& result) {
  if (result) return Json{{"Ok", *result}};
  return Json{{"Err", result.error()}};
}

Json csg_strategy_to_json(CsgStrategy strategy) { return csg_strategy_text(strategy); }

// Works on copies, so the caller's records keep their paths. The number and order of records stay
// the same, and those that are not objects are copied unchanged.
std::vector<Json> view_records_without_paths(std::span<const Json> records) {
  std::vector<Json> out(records.begin(), records.end());
  for (auto& record : out) {
    if (!record.is_object()) continue;
    // Erasing a key that is absent does nothing, so records without paths need no check.
    record.erase("path");
    record.erase("paths");
    auto tiles = record.find("tiles");
    if (tiles == record.end() || !tiles->is_array()) continue;
    // Paths are removed at two levels, the record and its tiles. A path nested elsewhere in a
    // record is kept.
    for (auto& tile : *tiles)
      if (tile.is_object()) tile.erase("path");
  }
  return out;
}

// Turns the fixed four-cell header into a vector of its own, independent of the table's lifetime;
// clone_table_rows does the same for the rows.
std::vector<std::string> clone_table_header(const schedule::StoneTable& table) {
  return {table.headers.begin(), table.headers.end()};
}

std::vector<std::vector<std::string>> clone_table_rows(const schedule::StoneTable& table) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(table.rows.size());
  for (const auto& row : table.rows) rows.emplace_back(row.begin(), row.end());
  return rows;
}

}  // namespace ov::exporter
