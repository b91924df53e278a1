/*
 * Translates command-line arguments into application state for scripted UI runs: flags and values
 * on the app, export settings, and a queue of preview actions. apply_start_switches sets
 * app.smoke, which apply_late_options and apply_layout_options test before doing anything, so it
 * has to run ahead of them. Values that are absent, unparsable or out of range mostly leave the
 * current state alone, though a few fall back to zero or are clamped.
 */
#include "kz-exporter/ui/shell/smoke_switches.hpp"

#include <algorithm>

#include "kz-exporter/shell/batch_cli.hpp"
#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/stones/material_density.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"

namespace ov::exporter::smoke {
namespace {

using Arguments = std::vector<std::string>;

// Narrows the parsed decimal to float; a text that parse_decimal rejects stays empty rather than
// becoming 0.
std::optional<float> parse_float(std::string_view text) {
  const auto value = parse_decimal(text);
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

// A missing option and an unreadable number both come back empty, so a caller that must tell them
// apart also has to ask has_switch.
std::optional<std::uint64_t> number_option(const Arguments& arguments, std::string_view name) {
  const auto value = option_value(arguments, name);
  return value ? parse_u64(*value) : std::nullopt;
}

// The fixture of one annotation space: a text, then a table whose one row counts `count`.
void add_fixture(std::vector<views::TextAnnotation>& list, std::string_view name,
                 std::uint64_t count) {
  views::TextAnnotation text;
  text.text = std::string(name);
  text.x = 0.1f;
  text.y = 0.1f;
  text.size = 0.025f;
  list.push_back(std::move(text));

  views::TextAnnotation table;
  table.x = 0.1f;
  table.y = 0.4f;
  table.size = 0.022f;
  // One header row and one data row: a count of 31 gives "fixture" under "Shape" and "31" under
  // "Count".
  table.table = views::AnnotationTable{std::string(name),
                                     views::Rgb{180, 20, 30},
                                     {"Shape", "Count"},
                                     {{"fixture", std::to_string(count)}}};
  list.push_back(std::move(table));
}

}  // namespace

// Compares whole arguments, so "--ui-smoke-export" does not count as "--ui-smoke"; this is why
// smoke_mode asks for both.
bool has_switch(const Arguments& arguments, std::string_view name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

bool smoke_mode(const Arguments& arguments) {
  return has_switch(arguments, "--ui-smoke") || has_switch(arguments, "--ui-smoke-export");
}

// Either switch enables the override, but the worker count must lie in 1 to 6. Anything else is
// dropped, not clamped: 8 yields no override instead of 6.
std::optional<std::uint64_t> cpu_budget_override(const Arguments& arguments) {
  if (!has_switch(arguments, "--ui-smoke-cpu") && !has_switch(arguments, "--ui-smoke")) {
    return std::nullopt;
  }
  const auto workers = number_option(arguments, "--ui-smoke-cpu-workers");
  if (!workers || *workers < 1 || *workers > 6) return std::nullopt;
  return workers;
}

// Needs both switches, whereas cpu_budget_override is content with either.
bool forces_cpu_preview(const Arguments& arguments) {
  return has_switch(arguments, "--ui-smoke") && has_switch(arguments, "--ui-smoke-cpu");
}

// Splits at commas and keeps the pieces that parse; the result depends on exactly four numbers
// being collected. For "0.1,0.2,0.8,0.9" the pieces start at 0, 4, 8 and 12.
std::optional<std::array<float, 4>> parse_scope_rect(std::string_view value) {
  std::vector<float> numbers;
  std::size_t start = 0;
  // The last piece sets comma to the text's size and start to one past it, which ends the loop.
  // Using <= still visits the empty piece after a trailing comma.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    if (auto number = parse_float(value.substr(start, comma - start))) numbers.push_back(*number);
    start = comma + 1;
  }
  if (numbers.size() != 4) return std::nullopt;
  return std::array{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Actions are queued in the order of this code, not of the command line: colour, view, hidden
// toggles, then fit. Reordering the blocks changes the sequence the preview receives.
void apply_start_switches(ExporterApp& app, const Arguments& arguments) {
  const auto on = [&](std::string_view name) { return has_switch(arguments, name); };
  app.smoke = smoke_mode(arguments);
  app.smoke_state_only = on("--ui-smoke-state-only");
  app.smoke_expanded = on("--ui-smoke-expanded");
  app.smoke_export = on("--ui-smoke-export");
  app.smoke_annotations = on("--ui-smoke-annotations");
  app.smoke_table_editor = on("--ui-smoke-table-editor");
  app.smoke_text_editor = on("--ui-smoke-text-editor");
  app.smoke_schedule_window = on("--ui-smoke-schedule-window");
  app.smoke_scope_save = on("--ui-smoke-scope-save");
  app.smoke_all_assemblies = on("--ui-smoke-all-assemblies");
  app.smoke_stone_english = on("--ui-smoke-stone-english");
  if (const auto rect = option_value(arguments, "--ui-smoke-scope-rect")) {
    // The result is assigned even when parsing failed, so a malformed rectangle leaves the field
    // empty.
    app.smoke_scope_rect = parse_scope_rect(*rect);
  }
  if (const auto slot = number_option(arguments, "--ui-smoke-scope-slot")) {
    // Slots are 0 to 3; a larger number such as 5 selects slot 0 instead of being ignored.
    app.smoke_scope_slot = *slot < 4 ? *slot : 0;
  }

  // Settings switches.
  if (on("--ui-smoke-color")) app.pending_actions.push_back(preview_action::SetColor{true});
  if (on("--ui-smoke-all")) app.settings.formats.fill(true);
  if (on("--ui-smoke-native-mesh")) {
    app.settings.mesh_mode = MeshMode::Native;
    app.settings.stl_mesh_mode = MeshMode::Native;
  }

  // Value options.
  if (const auto output = option_value(arguments, "--ui-smoke-output")) {
    app.settings.output = std::filesystem::path(std::string(*output));
  }
  // Accepts views 0 to 6, the same range render_camera_for_slot allows; other numbers queue
  // nothing.
  if (const auto view = number_option(arguments, "--ui-smoke-view"); view && *view < 7) {
    app.pending_actions.push_back(preview_action::SetView{*view});
  }
  if (const auto zoom = option_value(arguments, "--ui-smoke-zoom")) {
    if (const auto factor = parse_float(*zoom)) {
      // The anchor starts at 0.5, 0.5 and is looked up just when the zoom factor itself parses, so
      // an anchor without a zoom has no effect.
      SmokeZoom z{*factor, 0.5f, 0.5f};
      if (const auto anchor = option_value(arguments, "--ui-smoke-anchor")) {
        const auto comma = anchor->find(',');
        if (comma != std::string_view::npos) {
          const auto x = parse_float(anchor->substr(0, comma));
          const auto y = parse_float(anchor->substr(comma + 1));
          // Both coordinates must parse before either is stored, so a half-readable anchor keeps
          // the default pair.
          if (x && y) z.anchor_x = *x, z.anchor_y = *y;
        }
      }
      app.smoke_zoom = z;
    }
  }
  if (app.smoke) {
    // Walks the arguments instead of using has_switch because repeats count: giving the switch
    // twice queues two toggles.
    for (const auto& argument : arguments) {
      if (argument == "--ui-smoke-alternate-hidden") {
        app.pending_actions.push_back(preview_action::ToggleAlternateHidden{});
      }
    }
  }
  if (on("--ui-smoke-fit")) app.pending_actions.push_back(preview_action::Fit{});
  if (const auto files = option_value(arguments, "--ui-smoke-files")) {
    app.smoke_file_steps = parse_index_list(*files);
  }
  if (const auto views = option_value(arguments, "--ui-smoke-views")) {
    app.smoke_view_steps = parse_view_list(*views);
  }
}

// Overwrites the export settings with a small fixed set when both switches are present. Settings
// made earlier, such as the formats filled by "--ui-smoke-all", are replaced if this runs
// afterwards.
void apply_quick_export(ExportSettings& settings, const Arguments& arguments) {
  if (!has_switch(arguments, "--ui-smoke-export") ||
      !has_switch(arguments, "--ui-smoke-annotations")) {
    return;
  }
  settings.formats = {false, true, false, false, true, true};
  // Starts at 1, so the first PDF view keeps whatever value it had while the others are turned
  // off.
  for (std::size_t i = 1; i < settings.pdf_views.size(); ++i) settings.pdf_views[i] = false;
  settings.width = 900;
  settings.height = 600;
  settings.anti_alias = 1;
  settings.pdf_dpi = 150;
  settings.pdf_wire = true;
  settings.pdf_include_material_list = true;
}

// A folder that fails to load leaves the material settings untouched and puts the error into the
// app's notice.
void apply_material_folder(ExporterApp& app, const Arguments& arguments) {
  const auto folder = option_value(arguments, "--ui-smoke-material-path");
  if (!folder) return;
  auto loaded = load_material_set(std::filesystem::path(std::string(*folder)));
  if (loaded) {
    app.settings.material_directory = std::move(*loaded);
  } else {
    app.notice = std::move(loaded.error());
  }
}

// The return value tells the caller whether "--ui-smoke-drop" was given; outside a smoke run it is
// false even with the switch present.
bool apply_late_options(ExporterApp& app, const Arguments& arguments) {
  if (!app.smoke) return false;
  if (has_switch(arguments, "--ui-smoke-no-pdf-table")) {
    app.settings.pdf_include_material_list = false;
  }
  return has_switch(arguments, "--ui-smoke-drop");
}

void apply_layout_options(ExporterApp& app, const Arguments& arguments) {
  if (!app.smoke) return;
  if (const auto count = number_option(arguments, "--ui-smoke-view-count");
      count && (*count == 1 || *count == 2 || *count == 4)) {
    app.viewport_count = *count;
  }
  if (has_switch(arguments, "--ui-smoke-adjustment-tools")) {
    const auto tab = number_option(arguments, "--ui-smoke-adjustment-tools");
    // The bare switch, or one with an unreadable number, selects tab 0; larger numbers are held at
    // 4, so 9 gives 4.
    app.smoke_adjustment_tab = tab ? std::min<std::uint64_t>(*tab, 4) : 0;
  }
  // Comes after the tab option on purpose of order: when both are given, tab 0 wins.
  if (has_switch(arguments, "--ui-smoke-background-popup")) app.smoke_adjustment_tab = 0;
  if (has_switch(arguments, "--ui-smoke-annotation-spaces")) {
    for (FileEntry& entry : app.files) {
      // The two spaces get different names and counts, so a table on screen shows which list it
      // came from. Entries are appended, and a second call would add them again.
      add_fixture(entry.original_annotations, "Original space", 31);
      add_fixture(entry.alternate_annotations, "Alternate space", 7);
    }
  }
  if (const auto preset = number_option(arguments, "--ui-smoke-material-preset");
      preset && *preset < material_density::kAlloys.size()) {
    // The bound was checked in the condition above, so indexing kAlloys is valid here. The choice
    // carries the preset together with its listed density, and each file's sheet receives the same
    // one.
    const schedule::MetalChoice metal{*preset, material_density::kAlloys[*preset].density};
    for (FileEntry& entry : app.files) schedule::drop_metal_weight_edit(entry.stone_sheet, metal);
  }
}

}  // namespace ov::exporter::smoke
