// The document table editor window "编辑石单" in Dear ImGui: the stone sheet grid (column
// letters, merged title, header and data rows of inline cells with Enter navigation), the red
// message, and the toolbar (row and column operations, copy, alloy, counting mode, language,
// confirm or save and cancel). Its state is the editor's and the tools'; it changes the document
// only through their requests.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/spreadsheet.hpp"

namespace ov::exporter::spreadsheet {

// A gutter or column letter cell: width x 29, no pointer reaction, highlighted in green.
void index_cell(const std::string& text, float width, bool highlighted);

// One editing cell; true when its text changed. Sets the selection when clicked or focused and
// the focus move on Enter (down) or Shift+Enter (up); takes the keyboard focus when it is the
// cell a focus move of the last frame named.
bool edit_cell(std::string& text, std::uint64_t row, std::uint64_t column, float width,
               std::optional<CellPos>& selection, std::optional<CellPos>& focus_move,
               std::size_t data_rows, views::Rgb text_colour, views::Rgb grid_colour,
               const std::optional<CellPos>& focus_request);

// The toolkit id of a cell's field: the pair (row, column) alone, whatever window holds it.
ImGuiID cell_id(std::uint64_t row, std::uint64_t column);
// The id of the text field inside that cell (what keyboard focus moves to).
ImGuiID cell_field_id(std::uint64_t row, std::uint64_t column);

}  // namespace ov::exporter::spreadsheet

namespace ov::exporter::text_tool {

// The window's content: the grid with its preparation, focus move and metal weight check, the
// message, and the toolbar strip. `available` is the content size.
void show_table_editor_body(DocumentTableEditor& editor, ImVec2 available, bool& confirm,
                            bool& cancel);

// The window itself, while the tools ask for it: first at (100, 80), 820 x 540, never below
// 520 x 320, with a close control. Returns whether it stays open; its rectangle goes into
// `window_rect`.
bool show_table_editor_window(DocumentTableEditor& editor, bool& confirm, bool& cancel);

// The clipboard text of the copy button goes through the toolkit.
void copy_sheet_to_clipboard(const views::AnnotationTable& table);

}  // namespace ov::exporter::text_tool
