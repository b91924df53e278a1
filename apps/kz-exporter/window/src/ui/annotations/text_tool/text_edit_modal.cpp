/*
 * Shows the text editing dialog as a centred ImGui modal and edits the editor's draft in place.
 * The modal function sizes and styles the popup; the body paints the header and footer bands, then
 * lays out the title, the format fields, the text box and the buttons from top to bottom. Buttons
 * only raise the confirm and cancel flags, and the popup closes itself when one of them takes
 * effect. Committing or dropping the draft is left to the caller.
 */
#include "kz-exporter/ui/annotations/text_tool/text_edit_modal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "kz-exporter/ui/annotations/text_tool.hpp"
#include "kz-exporter/ui/annotations/text_tool/annotation_edit.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"

namespace ov::exporter::text_tool {
namespace {

constexpr const char* kModalId = "text-edit-modal";
constexpr float kCellHeight = 36.0f;
constexpr float kCaptionWidth = 44.0f;

ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// Draws at a size other than the current font size without pushing a font, then reserves the
// measured extent so that SameLine works after it.
void text_at_size(float size, ImU32 colour, const char* text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImFont* font = ImGui::GetFont();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text);
  ImGui::GetWindowDrawList()->AddText(font, size, at, colour, text);
  ImGui::Dummy(extent);
}

// The caption in its box at the left of a cell.
void caption(FormatField field) {
  const std::string text(field_caption(field));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 extent = ImGui::CalcTextSize(text.c_str());
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (kCellHeight - extent.y) / 2),
                                      ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  // Reserves a fixed box and continues with no gap, so the fields line up. Each field takes
  // kCaptionWidth off its cell: 200 leaves 156.
  ImGui::Dummy(ImVec2(kCaptionWidth, kCellHeight));
  ImGui::SameLine(0, 0);
}

bool number_field(const char* id, float width, float& value, FieldRange range, float speed,
                  const char* format, std::string_view tooltip) {
  ImGui::SetNextItemWidth(std::max(width - kCaptionWidth, 1.0f));
  const bool changed = ImGui::DragFloat(id, &value, speed, range.min, range.max, format,
                                        ImGuiSliderFlags_AlwaysClamp);
  // Clamps again because the drag widget acts only on user input. A value that arrived out of
  // range is corrected here, without being reported as changed.
  value = range.clamp(value);
  if (!tooltip.empty() && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", std::string(tooltip).c_str());
  }
  return changed;
}

void show_font_picker(UiContext& ui, float width, std::string& font,
                      std::span<const system_fonts::SystemFont> catalogue) {
  // Looked up before the list runs, so a new pick shows in the closed box one frame later.
  const std::string shown = font_display_name(font, catalogue);
  ImGui::SetNextItemWidth(std::max(width - kCaptionWidth, 1.0f));
  // Limits the height of the combo's popup to 300, beyond which the list scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 300));
  if (ImGui::BeginCombo("##text-font", shown.c_str())) {
    show_font_choices(font, catalogue);
    ImGui::EndCombo();
  }
  // Runs every frame, with the list open or closed, so it covers a font picked just now as well as
  // one the draft already had.
  ensure_font(ui, font, catalogue);
}

void show_text_format_fields(UiContext& ui, float content_width, TextDraft& draft, float& tracking,
                             std::span<const system_fonts::SystemFont> catalogue) {
  const auto rows = format_grid_rows(content_width);
  // The first row sets the column count, so the grid must hold at least one row.
  const int columns = static_cast<int>(rows.front().size());
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12, 6));
  if (ImGui::BeginTable("text-format-fields", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (const auto& row : rows) {
      ImGui::TableNextRow(0, kCellHeight);
      for (const FormatCell& cell : row) {
        ImGui::TableNextColumn();
        // Keeps each cell's widget ids apart by field, which also holds when the width regroups
        // the fields into other rows.
        ImGui::PushID(static_cast<int>(cell.field));
        caption(cell.field);
        switch (cell.field) {
          case FormatField::Font:
            show_font_picker(ui, cell.width, draft.font, catalogue);
            break;
          case FormatField::Size:
            number_field("##size", cell.width, draft.size_percent, kSizeRange,
                         kMillimetreFieldSpeed, "%.1f mm", kSizeTooltip);
            break;
          case FormatField::Height:
            number_field("##height", cell.width, draft.height_percent, kPercentRange, 1.0f,
                         "%.0f %%", {});
            break;
          case FormatField::Width:
            number_field("##width", cell.width, draft.width_percent, kPercentRange, 1.0f, "%.0f %%",
                         {});
            break;
          case FormatField::Tracking:
            number_field("##tracking", cell.width, tracking, kTrackingRange, kMillimetreFieldSpeed,
                         "%.1f mm", kTrackingTooltip);
            break;
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void show_text_editor_buttons(DocumentTableEditor& editor, float content_width, bool& confirm,
                              bool& cancel) {
  // Resets the draft after its fields were drawn, so they show the defaults in the next frame.
  if (ImGui::Button("重置", ImVec2(0, kCellHeight))) reset_draft(editor.draft);
  const bool hint = shows_key_hint(content_width);
  const std::string key_hint(kKeyHint);
  const float hint_width = hint ? ImGui::CalcTextSize(key_hint.c_str()).x + 12 : 0;
  // Right-aligns the buttons by reserving 92 and 80 for them, a gap of 12 and the hint. With the
  // region ending at 700 and no hint the first starts at 516. In a narrow dialog the result drops
  // to 0, which SameLine reads as directly after the reset button.
  ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - 92 - 80 - 12 - hint_width, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_Button, rgb(69, 201, 179));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(13, 39, 34));
  const std::string primary(primary_button_text(editor.text_document != 0));
  if (ImGui::Button(primary.c_str(), ImVec2(92, kCellHeight))) confirm = true;
  ImGui::PopStyleColor(2);
  ImGui::SameLine();
  if (ImGui::Button("取消", ImVec2(80, kCellHeight))) cancel = true;
  if (hint) {
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(145 / 255.0f, 145 / 255.0f, 145 / 255.0f, 1), "%s", key_hint.c_str());
  }
}

void show_text_format_body(UiContext& ui, ContentSize content, DocumentTableEditor& editor,
                           std::span<const system_fonts::SystemFont> catalogue, bool& confirm,
                           bool& cancel) {
  // Noted before anything is laid out, because the bands and the height left for the text box are
  // measured from this point.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The header and footer bands span the whole modal inside its 1-point border, their outer
  // corners rounded as the modal's; drawn past the content's clip, which keeps half the margin.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float border = ImGui::GetStyle().WindowBorderSize;
  // The inner edge of a rounded border has a smaller radius: 24 outside with a border of 1 gives
  // 23 for the bands.
  const float rounding = std::max(ImGui::GetStyle().WindowRounding - border, 0.0f);
  const float left = pos.x + border, right = pos.x + size.x - border;
  // Passing false replaces the current clip instead of intersecting with it. The bands are drawn
  // before the widgets, which then appear on top in the same draw list.
  list.PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  list.AddRectFilled(ImVec2(left, pos.y + border), ImVec2(right, origin.y + 48), rgb(25, 36, 49),
                     rounding, ImDrawFlags_RoundCornersTop);
  // Starts 119 above the content's bottom, so for a height of 600 it begins 481 below the origin.
  // The spacing and button heights further down have to agree with this.
  list.AddRectFilled(ImVec2(left, origin.y + content.height - 119),
                     ImVec2(right, pos.y + size.y - border), rgb(23, 33, 44), rounding,
                     ImDrawFlags_RoundCornersBottom);
  list.PopClipRect();

  // Title row.
  text_at_size(27, rgb(69, 201, 179), "T");
  ImGui::SameLine();
  text_at_size(21, ImGui::GetColorU32(ImGuiCol_Text), "文字编辑");
  ImGui::SameLine(std::max(content.width - 48 - 36, 0.0f));
  if (ImGui::Button("×", ImVec2(36, 36))) cancel = true;
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 12));

  TextDraft& draft = editor.draft;
  // The draft stores tracking in em, but the field shows millimetres, which depend on the text
  // size.
  float tracking = tracking_mm(draft.tracking_em, draft.size_percent);
  show_text_format_fields(ui, content.width, draft, tracking, catalogue);
  // Converted back after the fields have run, so it uses the size as the Size field may just have
  // left it.
  draft.tracking_em = tracking_em_after(tracking, draft.size_percent, draft.tracking_em);

  ImGui::Dummy(ImVec2(0, 12));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::TextUnformatted("文字内容");
  ImGui::Dummy(ImVec2(0, 6));
  // Everything laid out so far, as a height; the text area is worked out from it and the content
  // height, so rows added above reduce what is left for it.
  const float used = ImGui::GetCursorScreenPos().y - origin.y;
  const float area = text_area_height(content.height, used);
  ImGui::BeginChild("text-content-scroll", ImVec2(0, area));
  show_text_box(content.width, area, draft.text);
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 10));
  show_text_editor_buttons(editor, content.width, confirm, cancel);
}

}  // namespace

std::optional<ScreenRect> show_text_edit_modal(UiContext& ui, DocumentTableEditor& editor,
                                               std::span<const system_fonts::SystemFont> catalogue,
                                               bool& confirm, bool& cancel) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const ContentSize content = modal_content_size(screen.x, screen.y);
  // Called each frame while the dialog should show, so it opens the popup only when it is not open
  // yet. The id must be resolved at the same ID stack level as in BeginPopupModal.
  if (!ImGui::IsPopupOpen(kModalId)) ImGui::OpenPopup(kModalId);
  // The pivot of one half puts the window's centre on the screen's centre, and Always keeps it
  // there when the display size changes.
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The 24 is the window padding of 12 on each side, so the inside matches the content size: 800
  // wide becomes 824.
  ImGui::SetNextWindowSize(ImVec2(content.width + 24, content.height + 24), ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 100));
  // A modal popup takes the popup fill and the window's border and rounding.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, rgb(21, 29, 39));
  ImGui::PushStyleColor(ImGuiCol_Border, rgb(58, 74, 91));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(224, 232, 240));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(27, 39, 52));
  ImGui::PushStyleColor(ImGuiCol_Button, rgb(16, 24, 33));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 24.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  // Brings framed widgets to a height of 34: a font size of 14 gets 10 above and below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(8, std::max(0.0f, (34.0f - ImGui::GetFontSize()) / 2)));
  std::optional<ScreenRect> rect;
  if (ImGui::BeginPopupModal(kModalId, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    show_text_format_body(ui, content, editor, catalogue, confirm, cancel);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    rect = ScreenRect{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    // Only what really closes the modal closes its popup: a blank text's confirm keeps it.
    if (cancel || (confirm && has_visible_text(editor.draft.text))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Outside the if, because the six colours and five variables were pushed whether or not the
  // modal was drawn.
  ImGui::PopStyleVar(5);
  ImGui::PopStyleColor(6);
  // Stored even when empty, so no rectangle from an earlier frame remains after the modal is gone.
  editor.window_rect = rect;
  return rect;
}

}  // namespace ov::exporter::text_tool
