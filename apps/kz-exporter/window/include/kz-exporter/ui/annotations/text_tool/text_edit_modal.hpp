// The text edit modal in Dear ImGui: a dimmed backdrop that a click does not close, the dark
// frame centred on the screen, its title row with the close button, the format grid (font,
// size, height, width, tracking), the text box and the button row (reset, confirm or save,
// cancel, the keyboard hint on wide screens).
#pragma once

#include <optional>
#include <span>

#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::text_tool {

// Draws the modal for one frame while the text modal is open: sets `confirm` or `cancel` from
// its controls and returns its screen rectangle (also kept in `window_rect`).
std::optional<ScreenRect> show_text_edit_modal(UiContext& ui, DocumentTableEditor& editor,
                                               std::span<const system_fonts::SystemFont> catalogue,
                                               bool& confirm, bool& cancel);

}  // namespace ov::exporter::text_tool
