// The stone sheet editor's toolbar apart from its drawing: the texts of the counting mode
// control and its popup by range state, the rule that turns a changed mode into a request, the
// language toggle and the action button texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kz-exporter/ui/annotations/table_editor.hpp"

namespace ov::exporter::text_tool {

// The mode control's closed text: "全部" for all, "去重" for unique, prefixed "范围 · " while a
// range is set or applies.
std::string assembly_mode_text(const AssemblyMode& mode, std::uint8_t range_state);
// Its tooltip: the range rule while a range is set, else the repeated copies found.
std::string assembly_mode_tooltip(std::uint64_t copies_removed, std::uint8_t range_state);

// The popup's range commands: "框选范围…" unless the range state is 2, "清除范围" only at 1.
struct RangeCommands {
  bool select = false;
  bool clear = false;
  friend bool operator==(const RangeCommands&, const RangeCommands&) = default;
};
RangeCommands range_commands(std::uint8_t range_state);

// Before the control: a stored third mode becomes unique assemblies. Returns the mode before.
AssemblyMode normalise_assembly_mode(AssemblyMode& mode);
// After the control and its popup: the range command (if any) as the range request, and a mode
// that differs from `before` as the mode request.
void finish_assembly_mode(DocumentTableEditor& editor, const AssemblyMode& before,
                          std::optional<bool> range_command);

// The language toggle: "中文" with "切换到中文" while English, "EN" with "Switch to English".
std::string_view language_toggle_text(bool english);
std::string_view language_toggle_tooltip(bool english);
// A click: flips the language at once and asks the application to apply it.
void toggle_language(bool& english, DocumentTableEditor& editor);

// The alloy control: its change after the chooser becomes the material request.
void finish_alloy_choice(DocumentTableEditor& editor, const schedule::MetalChoice& before);

}  // namespace ov::exporter::text_tool
