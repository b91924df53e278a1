/*
 * Edits a working copy of a table in its own ImGui window: a spreadsheet-like grid above a footer
 * of controls. Each frame the body first fits the rows and selection to the table, then draws the
 * grid, which edits cell text in place and collects changed positions, then updates the editor's
 * flags, and last draws the footer, whose buttons may reshape the table for the next frame. Cell
 * positions count the header as row 0 and the first data row as row 1. Confirm and cancel are only
 * raised here; the caller acts on them.
 */
#include "kz-exporter/ui/annotations/text_tool/table_editor_window.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "kz-exporter/ui/stones/material_density.hpp"
#include "kz-exporter/ui/annotations/text_tool/stone_sheet_toolbar.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"

namespace ov::exporter::spreadsheet {
namespace {

ImU32 rgb(const views::Rgb& c) { return IM_COL32(c[0], c[1], c[2], 255); }

constexpr views::Rgb kIndexFill{239, 242, 244};
constexpr views::Rgb kIndexHighlight{218, 237, 225};
constexpr views::Rgb kIndexText{35, 42, 46};
constexpr views::Rgb kIndexHighlightText{33, 115, 70};
constexpr views::Rgb kHeaderFill{230, 240, 234};
constexpr views::Rgb kFocusOutline{33, 115, 70};

void centred(ImDrawList& list, ImVec2 min, ImVec2 max, float size, ImU32 colour,
             const std::string& text) {
  ImFont* font = ImGui::GetFont();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
  list.AddText(font, size, ImVec2((min.x + max.x - extent.x) / 2, (min.y + max.y - extent.y) / 2),
               colour, text.c_str());
}

}  // namespace

// Hashes the position with seed 0 instead of the window's ID stack, so a cell has the same id
// inside the scrolling child as outside it.
ImGuiID cell_id(std::uint64_t row, std::uint64_t column) {
  const std::uint64_t pair[2] = {row, column};
  return ImHashData(pair, sizeof(pair), 0);
}

// Repeats the hash ImGui makes for the "##cell" label under cell_id, so a field's id is known
// before it is drawn. The label must stay equal to the one in edit_cell.
ImGuiID cell_field_id(std::uint64_t row, std::uint64_t column) {
  return ImHashStr("##cell", 0, cell_id(row, column));
}

// Painted straight into the draw list, then covered by a Dummy of the same size so that the layout
// advances by exactly one cell.
void index_cell(const std::string& text, float width, bool highlighted) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + kRowHeight);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.AddRectFilled(min, max, rgb(highlighted ? kIndexHighlight : kIndexFill));
  list.AddRect(min, max, rgb(kDefaultGridColour), 0, 0, 0.5f);
  centred(list, min, max, 13.0f, rgb(highlighted ? kIndexHighlightText : kIndexText), text);
  ImGui::Dummy(ImVec2(width, kRowHeight));
}

// Draws one editable cell and returns true if its text changed in this frame. Selection and
// focus_move are shared by the whole grid and are written only when this cell is clicked, active
// or left with Enter, so the other cells leave them as they are.
bool edit_cell(std::string& text, std::uint64_t row, std::uint64_t column, float width,
               std::optional<CellPos>& selection, std::optional<CellPos>& focus_move,
               std::size_t data_rows, views::Rgb text_colour, views::Rgb grid_colour,
               const std::optional<CellPos>& focus_request) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + kRowHeight);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.AddRectFilled(min, max, row == 0 ? rgb(kHeaderFill) : IM_COL32(255, 255, 255, 255));
  list.AddRect(min, max, rgb(grid_colour), 0, 0, 0.5f);

  // Overrides the ID seed rather than adding to it. With a plain PushID the parent stack would be
  // mixed in and cell_field_id would no longer match the field.
  ImGui::PushOverrideID(cell_id(row, column));
  // Taken before the field runs, because pressing Enter can end its active state during the call.
  // The Enter test further down would miss the key if it looked at focused_now alone.
  const bool focused_before = ImGui::GetActiveID() == cell_field_id(row, column);
  ImGui::SetCursorScreenPos(ImVec2(min.x + 7, min.y + 4));
  // The 14 is the 7-unit inset on both sides. The floor of 1 matters because ImGui reads a zero
  // width as the default and a negative one as right alignment: a cell 10 wide would otherwise ask
  // for -4.
  ImGui::SetNextItemWidth(std::max(width - 14, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(text_colour));
  // Applies to the next item submitted, so it has to stay directly before the field. An empty
  // request equals no position.
  if (focus_request == CellPos{row, column}) ImGui::SetKeyboardFocusHere();
  const bool changed = text_tool::input_text_chars("##cell", text, kMaxCellChars);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  const bool focused_now = ImGui::IsItemActive();
  ImGui::PopID();
  // The field is still ImGui's last item here, since popping styles and ids submits nothing.
  if (ImGui::IsItemClicked() || focused_now) selection = CellPos{row, column};
  // Drawn after the field so that the outline lies on top. Testing both flags keeps it visible in
  // the frame where focus arrives or leaves.
  if (focused_before || focused_now) {
    list.AddRect(ImVec2(min.x + 0.7f, min.y + 0.7f), ImVec2(max.x - 0.7f, max.y - 0.7f),
                 rgb(kFocusOutline), 0, 0, 1.7f);
  }
  // The false turns key repeat off, so holding Enter moves by one cell, not by many.
  if (focused_before && ImGui::IsKeyPressedMap(ImGuiKey_Enter, false)) {
    focus_move = enter_move({row, column}, ImGui::GetIO().KeyShift, data_rows);
  }
  // Goes back to the corner and claims the full cell, so the next SameLine starts at the cell's
  // edge and not at the end of the inset field.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, kRowHeight));
  return changed;
}

}  // namespace ov::exporter::spreadsheet

namespace ov::exporter::text_tool {
namespace {

namespace sheet = spreadsheet;

constexpr float kButtonHeight = 30.0f;

// The grid: column letters, the merged title, the header row and the data rows.
void show_sheet(views::AnnotationTable& table, DocumentTableEditor& editor,
                const std::vector<float>& widths, float sheet_h,
                std::vector<sheet::CellPos>& changed, std::optional<sheet::CellPos>& focus_move,
                const std::optional<sheet::CellPos>& focus_request) {
  const views::Rgb text_colour = sheet::text_colour(table);
  const views::Rgb grid_colour = sheet::grid_colour(table);
  // The gutter plus all columns; the merged title cell and the scrolling row area both take their
  // width from this sum.
  float grid_width = sheet::kGutterWidth;
  for (float w : widths) grid_width += w;
  const std::size_t data_rows = table.rows.size();
  // A copy from before any cell runs. The cells write to editor.selection while the grid is being
  // drawn, so reading it directly could highlight the column letter of one cell and the row number
  // of another.
  const auto selected = editor.selection;

  ImGui::BeginGroup();
  sheet::index_cell("", sheet::kGutterWidth, false);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    ImGui::SameLine();
    sheet::index_cell(sheet::column_letter(c), widths[c], selected && selected->column == c);
  }

  // Title row.
  const ImVec2 title_min = ImGui::GetCursorScreenPos();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 gutter_max(title_min.x + sheet::kGutterWidth, title_min.y + sheet::kTitleRowHeight);
  list.AddRectFilled(title_min, gutter_max, IM_COL32(239, 242, 244, 255));
  list.AddRect(title_min, gutter_max, IM_COL32(210, 215, 219, 255), 0, 0, 0.5f);
  list.AddText(ImGui::GetFont(), 13.0f, ImVec2(title_min.x + 17, title_min.y + 13),
               IM_COL32(35, 42, 46, 255), "1");
  const ImVec2 cell_min(gutter_max.x, title_min.y);
  const ImVec2 cell_max(title_min.x + grid_width, gutter_max.y);
  list.AddRectFilled(cell_min, cell_max, IM_COL32(239, 242, 244, 255));
  list.AddRect(cell_min, cell_max, IM_COL32(grid_colour[0], grid_colour[1], grid_colour[2], 255), 0,
               0, 0.5f);
  const float field_width = std::max(cell_max.x - cell_min.x - 20, 1.0f);
  // The 4 is the vertical padding of 2 pushed below, counted at top and bottom, so that the field
  // sits centred in the title cell.
  const float field_height = 17.0f + 4.0f;
  ImGui::SetCursorScreenPos(ImVec2(cell_min.x + 10, (cell_min.y + cell_max.y - field_height) / 2));
  ImGui::SetNextItemWidth(field_width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text,
                        IM_COL32(text_colour[0], text_colour[1], text_colour[2], 255));
  input_text_chars("##merged-stone-title", table.title, sheet::kMaxCellChars);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  // As in edit_cell, the whole row is claimed from its corner, so the header row starts right
  // below it whatever the field's height.
  ImGui::SetCursorScreenPos(title_min);
  ImGui::Dummy(ImVec2(grid_width, sheet::kTitleRowHeight));

  // Header row.
  sheet::index_cell("2", sheet::kGutterWidth, selected && selected->row == 0);
  // Widths are indexed by header column, so the caller has to build them from the same header
  // count.
  for (std::size_t c = 0; c < table.headers.size(); ++c) {
    ImGui::SameLine();
    if (sheet::edit_cell(table.headers[c], 0, c, widths[c], editor.selection, focus_move, data_rows,
                         text_colour, grid_colour, focus_request)) {
      changed.push_back({0, c});
    }
  }

  // Data rows in their own vertical scroll area.
  const float rows_h = std::max(sheet::data_rows_height(sheet_h), 80.0f);
  // Only this child scrolls vertically, which keeps the letters, title and header row in view.
  ImGui::BeginChild("stone-sheet-rows", ImVec2(std::max(grid_width, 64.0f), rows_h), false);
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    sheet::index_cell(sheet::gutter_label(r + 3), sheet::kGutterWidth,
                      selected && selected->row == r + 1);
    // Walks the row's own cells, so a row longer than the headers would read past widths. The body
    // fits the rows before it calls this.
    for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
      ImGui::SameLine();
      if (sheet::edit_cell(table.rows[r][c], r + 1, c, widths[c], editor.selection, focus_move,
                           data_rows, text_colour, grid_colour, focus_request)) {
        changed.push_back({r + 1, c});
      }
    }
  }
  ImGui::EndChild();
  ImGui::EndGroup();
}

// A disabled button still shows its tooltip, because the hover test allows disabled items; the
// result is true only for an enabled click.
bool toolbar_button(const char* label, const char* tooltip, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label, ImVec2(0, kButtonHeight));
  if (!enabled) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tooltip);
  return clicked && enabled;
}

// Range_command has three states: empty when neither range button was pressed, true to pick a
// range, false to clear it. The menu only records the wish, and finish_assembly_mode receives it
// after the combo has closed.
void show_assembly_mode_menu(DocumentTableEditor& editor, std::optional<bool>& range_command) {
  if (ImGui::Selectable("整件副本去重", editor.assembly_mode.tag == 0))
    editor.assembly_mode = {0, 0};
  if (ImGui::Selectable("全部对象", editor.assembly_mode.tag == 1)) editor.assembly_mode = {1, 0};
  const RangeCommands commands = range_commands(editor.range_state);
  if (!commands.select) return;
  ImGui::Separator();
  if (ImGui::Button("框选范围…")) {
    range_command = true;
    // A Button leaves the popup open, unlike a Selectable, so it has to be closed by hand.
    ImGui::CloseCurrentPopup();
  }
  if (commands.clear && ImGui::Button("清除范围")) {
    range_command = false;
    ImGui::CloseCurrentPopup();
  }
}

// Confirm and cancel are only ever set to true, so a cancel already raised by the caller survives.
// Row and column edits made here come after the grid was drawn, and the next frame recomputes the
// widths for them.
void show_table_editor(DocumentTableEditor& editor, bool& confirm, bool& cancel) {
  views::AnnotationTable& table = *editor.working_table;
  // Both column buttons are judged by the count at the start, so adding a column does not alter
  // the delete button until the next frame.
  const std::size_t columns_at_start = table.headers.size();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(5, 5));
  if (toolbar_button("增行", "在末尾增加一行", sheet::can_add_row(table))) sheet::add_row(table);
  ImGui::SameLine();
  if (toolbar_button("增列", "增加一列", sheet::can_add_column(columns_at_start))) {
    sheet::add_column(table, editor.metal_row);
  }
  ImGui::SameLine();
  if (toolbar_button("删行", "删除当前行", sheet::can_delete_row(editor.selection))) {
    // Takes the selection and the metal row along with the table, because removing a row can leave
    // either pointing at the wrong place.
    sheet::delete_row(table, editor.selection, editor.metal_row);
  }
  ImGui::SameLine();
  if (toolbar_button("删列", "删除当前列",
                     sheet::can_delete_column(columns_at_start, editor.selection))) {
    sheet::delete_column(table, editor.selection, editor.metal_row);
  }
  ImGui::SameLine();
  if (toolbar_button("复制", "复制整张石单的纯文字；列间三个制表符", true)) {
    copy_sheet_to_clipboard(table);
  }
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);

  // Metal alloy.
  ImGui::SameLine();
  // Kept from before the list can change the choice, since finish_alloy_choice needs the earlier
  // value beside the new one.
  const schedule::MetalChoice alloy_before = editor.alloy_choice;
  const std::string closed(material_density::alloy_closed_text(editor.alloy_choice));
  ImGui::SetNextItemWidth(130);
  // Pads the combo to the buttons' height: a font size of 14 gives (30 - 14) / 2 = 8 above and
  // below, 30 in total. It is popped right after BeginCombo so that the open list keeps the normal
  // padding.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x,
                             std::max(0.0f, (kButtonHeight - ImGui::GetFontSize()) / 2)));
  const bool alloy_open = ImGui::BeginCombo("##stone-editor-material", closed.c_str());
  ImGui::PopStyleVar();
  if (alloy_open) {
    material_density::show_alloy_list(editor.alloy_choice, false, kButtonHeight - 6,
                                      ImGui::GetStyle().ItemSpacing,
                                      ImGui::GetStyle().FramePadding);
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", material_density::alloy_tooltip(editor.alloy_choice).c_str());
  }
  finish_alloy_choice(editor, alloy_before);

  // Counting mode.
  ImGui::SameLine();
  // Like the alloy, the mode is noted before the menu runs, so that finish_assembly_mode can tell
  // what was in force.
  const AssemblyMode mode_before = normalise_assembly_mode(editor.assembly_mode);
  std::optional<bool> range_command;
  const std::string mode_text = assembly_mode_text(editor.assembly_mode, editor.range_state);
  ImGui::SetNextItemWidth(120);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x,
                             std::max(0.0f, (kButtonHeight - ImGui::GetFontSize()) / 2)));
  const bool mode_open = ImGui::BeginCombo("##stone-assembly-mode", mode_text.c_str());
  ImGui::PopStyleVar();
  if (mode_open) {
    show_assembly_mode_menu(editor, range_command);
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s",
                      assembly_mode_tooltip(editor.copies_removed, editor.range_state).c_str());
  }
  finish_assembly_mode(editor, mode_before, range_command);

  // Sheet language.
  ImGui::SameLine();
  const ImVec2 toggle_min = ImGui::GetCursorScreenPos();
  // The invisible button only handles input; the face is painted below at a fixed text size of 14.
  // The hover and active queries refer to the last item, so they must come before another widget
  // is submitted.
  const bool toggled = ImGui::InvisibleButton("##sheet-language", ImVec2(56, kButtonHeight));
  const ImGuiCol fill = ImGui::IsItemActive()    ? ImGuiCol_ButtonActive
                        : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                 : ImGuiCol_Button;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImVec2 toggle_max(toggle_min.x + 56, toggle_min.y + kButtonHeight);
  list.AddRectFilled(toggle_min, toggle_max, ImGui::GetColorU32(fill), 3.0f);
  const std::string toggle_text(language_toggle_text(editor.english));
  const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(14.0f, FLT_MAX, 0, toggle_text.c_str());
  list.AddText(ImGui::GetFont(), 14.0f,
               ImVec2((toggle_min.x + toggle_max.x - extent.x) / 2,
                      (toggle_min.y + toggle_max.y - extent.y) / 2),
               IM_COL32(35, 42, 46, 255), toggle_text.c_str());
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", std::string(language_toggle_tooltip(editor.english)).c_str());
  }
  // Switched after the label was painted, so the new wording appears in the next frame.
  if (toggled) toggle_language(editor.english, editor);

  // Confirm or save, and cancel.
  ImGui::SameLine();
  const std::string primary(primary_button_text(editor.editing_index.has_value()));
  if (ImGui::Button(primary.c_str(), ImVec2(0, kButtonHeight))) confirm = true;
  ImGui::SameLine();
  if (ImGui::Button("取消", ImVec2(0, kButtonHeight))) cancel = true;
  ImGui::PopStyleVar();
}

}  // namespace

void copy_sheet_to_clipboard(const views::AnnotationTable& table) {
  ImGui::SetClipboardText(sheet::clipboard_text(table).c_str());
}

// Without a working table nothing is drawn, yet the header colour is still pushed and popped in
// balance.
void show_table_editor_body(DocumentTableEditor& editor, ImVec2 available, bool& confirm,
                            bool& cancel) {
  ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(218, 237, 225, 255));
  if (editor.working_table) {
    views::AnnotationTable& table = *editor.working_table;
    // The order counts: rows are fitted first, then the selection is checked against the fitted
    // table, and the widths follow from the header count. The grid relies on all three agreeing.
    sheet::fit_rows_to_headers(table);
    sheet::drop_stale_selection(editor.selection, table);
    const std::vector<float> widths = sheet::column_widths(table.headers.size(), available.x);
    const float sheet_h = sheet::sheet_height(available.y);
    std::vector<sheet::CellPos> changed;
    std::optional<sheet::CellPos> focus_move;
    // A focus move lands on its cell's field in the next frame; the window keeps it till then.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    // These ids and the storage belong to the window that is current here. Inside the child below
    // both would be different ones, and a stored move would not be found again.
    const ImGuiID pending_row = ImGui::GetID("sheet-focus-row");
    const ImGuiID pending_column = ImGui::GetID("sheet-focus-column");
    std::optional<sheet::CellPos> focus_request;
    // The row is stored one higher so that 0 can mean no request: header row 0 is kept as 1.
    // Clearing it at once makes the request last a single frame, or the field would take focus
    // back again and again.
    if (const int row = storage.GetInt(pending_row, 0); row > 0) {
      focus_request = sheet::CellPos{static_cast<std::uint64_t>(row - 1),
                                     static_cast<std::uint64_t>(storage.GetInt(pending_column))};
      storage.SetInt(pending_row, 0);
    }

    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(35, 42, 46, 255));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(192, 224, 203, 255));
    ImGui::BeginChild("stone-sheet-horizontal",
                      ImVec2(std::max(available.x, 64.0f), std::max(sheet_h, 64.0f)), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    // Zero spacing makes neighbouring cells touch, which the column positions in show_sheet depend
    // on.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    show_sheet(table, editor, widths, sheet_h, changed, focus_move, focus_request);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor(2);

    // The selection moves now, the keyboard focus one frame later. Capping at 2^30 keeps the cast
    // and the added 1 within int; a move to row 3 stores 4 and is read back as 3.
    if (focus_move) {
      storage.SetInt(pending_row,
                     static_cast<int>(std::min<std::uint64_t>(focus_move->row, 1u << 30)) + 1);
      storage.SetInt(pending_column,
                     static_cast<int>(std::min<std::uint64_t>(focus_move->column, 1u << 30)));
      editor.selection = focus_move;
    }
    // Has to run before the footer, whose buttons may alter metal_row while the changed positions
    // still describe the grid just drawn.
    if (sheet::metal_weight_changed(editor.metal_row, changed)) editor.metal_weight_edited = true;
    editor.user_changed = editor.user_changed || !changed.empty();

    ImGui::Separator();
    if (editor.message) {
      ImGui::TextColored(ImVec4(220 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1.0f), "%s",
                         editor.message->c_str());
    }
    ImGui::BeginChild("stone-editor-footer", ImVec2(std::max(available.x, 64.0f), 56), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::BeginGroup();
    show_table_editor(editor, confirm, cancel);
    ImGui::EndGroup();
    ImGui::SameLine();
    // Fills the footer up to 740 wide: a group of 500 gets 240 more, one of 800 gets none. The
    // item size read here is still the group's, since SameLine submits no item.
    ImGui::Dummy(ImVec2(std::max(0.0f, 740.0f - ImGui::GetItemRectSize().x), kButtonHeight));
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
}

// Returns false once the window's close button is pressed; confirm and cancel report the footer's
// buttons separately.
bool show_table_editor_window(DocumentTableEditor& editor, bool& confirm, bool& cancel) {
  bool open = true;
  ImGui::SetNextWindowPos(ImVec2(kTableWindowX, kTableWindowY), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(kTableWindowWidth, kTableWindowHeight), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(kTableWindowMinWidth, kTableWindowMinHeight),
                                      ImVec2(FLT_MAX, FLT_MAX));
  // The toolkit's light theme for this window alone, with its own frame colours.
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  // Pushes one entry for each ImGui colour, and the two overrides after it must stay on top. The
  // pop at the end therefore takes ImGuiCol_COUNT + 2.
  for (int col = 0; col < ImGuiCol_COUNT; ++col) ImGui::PushStyleColor(col, light.Colors[col]);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(248, 250, 249, 255));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(210, 215, 219, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  // ImGui derives the window's id from the part after "###", so the visible title can change
  // without losing its position and size.
  if (ImGui::Begin("编辑石单###document-table-editor", &open)) {
    show_table_editor_body(editor, ImGui::GetContentRegionAvail(), confirm, cancel);
  }
  // Read between Begin and End, also when Begin returned false, so the stored rectangle follows a
  // collapsed window. End is needed in both cases.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  editor.window_rect = ScreenRect{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(ImGuiCol_COUNT + 2);
  return open;
}

}  // namespace ov::exporter::text_tool
