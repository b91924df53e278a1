// The desktop window's built-in smoke test as the command line sets it up: the `--ui-smoke`
// switches read at start into the application object (smoke mode, presets of its state, queued
// actions, settings changes), and the progress fields of the scripted run that the smoke mode
// advances frame by frame. Reading a switch never produces a message, except a material folder
// that cannot be loaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"

namespace ov::exporter {

class ExporterApp;

// A zoom factor with its anchor, as fractions of the document view.
struct SmokeZoom {
  float zoom = 1.0f;
  float anchor_x = 0.5f;
  float anchor_y = 0.5f;
  bool operator==(const SmokeZoom&) const = default;
};

// The smoke-test fields of the application object; all false, none or empty unless the
// switches set them.
struct SmokeFields {
  // Read at start.
  bool smoke = false;
  bool smoke_state_only = false;
  bool smoke_expanded = false;
  bool smoke_export = false;
  bool smoke_annotations = false;
  bool smoke_table_editor = false;
  bool smoke_text_editor = false;
  bool smoke_schedule_window = false;
  bool smoke_scope_save = false;
  bool smoke_all_assemblies = false;
  bool smoke_stone_english = false;
  std::optional<std::array<float, 4>> smoke_scope_rect;  // x, y, w, h in viewport fractions
  std::uint64_t smoke_scope_slot = 0;
  std::optional<SmokeZoom> smoke_zoom;
  std::vector<std::uint64_t> smoke_file_steps;
  std::vector<std::uint64_t> smoke_view_steps;
  // The adjustment tools tab the window opens at its first frame (the panel lives in the
  // window's per-id memory, which the application object does not hold).
  std::optional<std::uint64_t> smoke_adjustment_tab;

  // Screen rectangles (left, top, right, bottom) the layout recorded in the last frame: the
  // whole preview area around the viewport slots, the preview toolbar and the export progress
  // area; none where it was not drawn.
  std::optional<std::array<float, 4>> preview_area_rect;
  std::optional<std::array<float, 4>> toolbar_rect;
  std::optional<std::array<float, 4>> progress_rect;

  // Advanced by the smoke mode.
  bool smoke_actions_started = false;
  bool smoke_export_started = false;
  bool smoke_screenshot_requested = false;
  bool smoke_state_captured = false;
  std::vector<Json> smoke_file_results;
  std::vector<Json> smoke_view_results;
  std::vector<float> smoke_progress_heights;
  std::optional<bool> scope_save_result;
};

namespace smoke {

// Whether `name` is one of the arguments (whole arguments only).
bool has_switch(const std::vector<std::string>& arguments, std::string_view name);

// Smoke mode: "--ui-smoke" or "--ui-smoke-export" among the arguments.
bool smoke_mode(const std::vector<std::string>& arguments);

// The CPU image budget the smoke test sets: with "--ui-smoke" or "--ui-smoke-cpu" present, the
// value of "--ui-smoke-cpu-workers" when it is a number from 1 to 6; none otherwise.
std::optional<std::uint64_t> cpu_budget_override(const std::vector<std::string>& arguments);

// Whether the preview renders on the CPU only: "--ui-smoke" and "--ui-smoke-cpu" both present.
bool forces_cpu_preview(const std::vector<std::string>& arguments);

// Four comma-separated floats, the pieces that do not parse skipped; none unless exactly four
// pieces parse.
std::optional<std::array<float, 4>> parse_scope_rect(std::string_view value);

// The switches read after the hotkeys and the settings defaults: smoke mode, the eleven
// presence switches, the scope, zoom, file and view options, the queued preview actions and the
// settings switches (colour, all formats, native mesh, output folder).
void apply_start_switches(ExporterApp& app, const std::vector<std::string>& arguments);

// The quick smoke export: with "--ui-smoke-export" and "--ui-smoke-annotations" both present,
// only BMP, PDF and JPG, the first PDF view alone, 900 × 600, anti-aliasing 1, 150 DPI, PDF wire
// and material list on.
void apply_quick_export(ExportSettings& settings, const std::vector<std::string>& arguments);

// The material folder in smoke mode: "--ui-smoke-material-path" loaded with load_material_set;
// success sets the settings' material folder, failure puts its text into the notice; without
// the option the built-in materials stay.
void apply_material_folder(ExporterApp& app, const std::vector<std::string>& arguments);

// Smoke mode's options read after the material folder: "--ui-smoke-no-pdf-table" switches the
// PDF material list off. Returns whether the command-line documents go to the drop queue
// ("--ui-smoke-drop" in smoke mode).
bool apply_late_options(ExporterApp& app, const std::vector<std::string>& arguments);

// Smoke mode's steps after the documents are added: the viewport count (1, 2 or 4), the
// adjustment tools tab (the value clamped to 4, 0 when missing or invalid; tab 0 for
// "--ui-smoke-background-popup"), the annotation fixture of "--ui-smoke-annotation-spaces" and
// the metal preset of "--ui-smoke-material-preset" (a number below 12).
void apply_layout_options(ExporterApp& app, const std::vector<std::string>& arguments);

}  // namespace smoke
}  // namespace ov::exporter
