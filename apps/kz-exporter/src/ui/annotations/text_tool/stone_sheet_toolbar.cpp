/*
 * Supplies the sheet toolbar's labels and tooltips and turns changed choices into requests on the
 * DocumentTableEditor. The finish functions compare against a value taken before the controls ran,
 * so callers must keep that earlier value.
 */
#include "kz-exporter/ui/annotations/text_tool/stone_sheet_toolbar.hpp"

#include <fmt/format.h>

#include "kz-exporter/ui/stones/material_density.hpp"

namespace ov::exporter::text_tool {

// Tag 1 gives the first word and every other tag the second; a range state other than 0 adds the
// prefix, as in "范围 · 全部".
std::string assembly_mode_text(const AssemblyMode& mode, std::uint8_t range_state) {
  const std::string_view word = mode.tag == 1 ? "全部" : "去重";
  return range_state != 0 ? fmt::format("范围 · {}", word) : std::string(word);
}

std::string assembly_mode_tooltip(std::uint64_t copies_removed, std::uint8_t range_state) {
  if (range_state != 0) {
    return "仅统计完整框入的宝石和完整正物体组，不裁切几何；物体重量来自同一选中范围。";
  }
  return fmt::format(
      "识别到 {} 件重复副本。只排除核实的完整首饰副本，同款散石及原件内的重复石均保留。"
      "金属重量仍为全模型重量。",
      copies_removed);
}

RangeCommands range_commands(std::uint8_t range_state) {
  if (range_state == 2) return {};
  return {true, range_state == 1};
}

// Returns the mode as it was before tag 2 is reset, so finish_assembly_mode sees the reset as a
// change.
AssemblyMode normalise_assembly_mode(AssemblyMode& mode) {
  const AssemblyMode before = mode;
  if (mode.tag == 2) mode = {};
  return before;
}

void finish_assembly_mode(DocumentTableEditor& editor, const AssemblyMode& before,
                          std::optional<bool> range_command) {
  // Without a command, a request already in the editor stays.
  if (range_command) editor.range_request = range_command;
  if (editor.assembly_mode != before) editor.mode_request = editor.assembly_mode;
}

// Names the language the button leads to, not the present one.
std::string_view language_toggle_text(bool english) { return english ? "中文" : "EN"; }

std::string_view language_toggle_tooltip(bool english) {
  return english ? "切换到中文" : "Switch to English";
}

void toggle_language(bool& english, DocumentTableEditor& editor) {
  // Flips first, so the request carries the new language.
  english = !english;
  editor.language_request = english;
}

void finish_alloy_choice(DocumentTableEditor& editor, const schedule::MetalChoice& before) {
  if (auto request = material_density::alloy_change_request(before, editor.alloy_choice)) {
    editor.material_request = *request;
  }
}

}  // namespace ov::exporter::text_tool
