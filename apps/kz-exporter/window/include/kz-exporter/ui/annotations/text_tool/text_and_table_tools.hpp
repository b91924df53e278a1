// The text and table tool's frame in Dear ImGui: the text edit modal while a text is composed or
// edited, else the 编辑石单 window while a table is edited, with the keys of the frame and the
// results applied to the tool state and the document's annotations; the layout's step that runs
// it with the current document's stone sheet; and the toolkit's measuring of annotation text in
// the font families the atlas holds.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::text_tool {

// The annotation font families the atlas was last built with, by name; the window stores them
// after each atlas build (the fonts of an older atlas are gone).
UiId font_families_id();
void store_font_families(UiContext& ui, std::map<std::string, ImFont*> families);
// Measures annotation text with the atlas's default font and the stored families.
ImGuiTextMeasure text_measure(const UiContext& ui);

// One frame of the tool for document `document_key` and its annotation list of the display
// space shown: at most one tool window is drawn, the text modal before the table editor window;
// `window_rect` holds its rectangle (none when neither was drawn). The font list offers
// `catalogue`; the overload without one offers the system's fonts.
void show_text_and_table_tools(DocumentTableEditor& editor, UiContext& ui,
                               std::uint64_t document_key,
                               std::vector<views::TextAnnotation>& annotations,
                               std::span<const system_fonts::SystemFont> catalogue);
void show_text_and_table_tools(DocumentTableEditor& editor, UiContext& ui,
                               std::uint64_t document_key,
                               std::vector<views::TextAnnotation>& annotations);

}  // namespace ov::exporter::text_tool

namespace ov::exporter::layout {

// The layout's step for the current document (nothing without one): its stone sheet settings
// handed to the table editor, the tool's frame, then the editor's requests applied.
void stone_table_requests(ExporterApp& app, UiContext& ui);

}  // namespace ov::exporter::layout
