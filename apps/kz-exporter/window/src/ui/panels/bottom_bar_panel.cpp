/*
 * Draws the bar along the window's bottom edge and the overlays on the preview above it. The bar's
 * geometry is worked out first, each group of buttons is drawn clipped to its own area, and the
 * rectangles drawn are handed to store_bar_records together with the menu state. The overlays then
 * place the view strip and export progress in a band computed from the panel and the stored menu
 * rectangles, and pass the held input on to the pointer handlers. Clicks change the app through
 * its own actions or through a copy of the tool flags that is written back.
 */
#include "kz-exporter/ui/panels/bottom_bar_panel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>

#include "kz-exporter/ui/panels/document_view_picker.hpp"
#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/preview/preview_pointer.hpp"
#include "kz-exporter/ui/panels/floating_panels_panel.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/panels/view_strip.hpp"

namespace ov::exporter {

// Takes a snapshot of the held keys and buttons, which show_preview_overlays passes on to the
// gesture code.
HeldInput held_input(const ImGuiIO& io) {
  HeldInput held;
  const int tab = io.KeyMap[ImGuiKey_Tab];
  // KeyMap holds -1 for a key the backend has not mapped, so the index is checked before it is
  // used on KeysDown.
  held.tab = tab >= 0 && tab < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[tab];
  held.primary = io.MouseDown[0];
  // ImGui numbers the buttons left 0, right 1, middle 2.
  held.middle = io.MouseDown[2];
  return held;
}

namespace layout {

namespace {

using bottom_bar::kButtonHeight;
using shell::colour;

ImVec4 colour4(const std::array<std::uint8_t, 3>& rgb, float alpha = 1.0f) {
  return ImVec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, alpha);
}

// Reads ImGui's last item, so it must be called right after the button and before anything else is
// submitted.
ScreenRect last_item_rect() {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  return ScreenRect{min.x, min.y, max.x, max.y};
}

// Gives up the keyboard focus after a click, so that the next keys reach the hotkeys.
void give_up_focus() {
  if (ImGui::IsItemFocused()) ImGui::SetWindowFocus(nullptr);
}

// A bar button of `width` (at least, when `minimum`) × 32 points at x, centred in the bar.
bool bar_button(const char* label, float x, float width, const ScreenRect& bar, bool selected,
                bool enabled = true) {
  // In the 56-point bar a 32-point button gets 12 points above and below.
  ImGui::SetCursorScreenPos(ImVec2(x, bar.min_y + (bar.height() - kButtonHeight) / 2));
  // `selected` does not change during the call, so the push here and the pop below stay paired.
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, colour4(kAccent, 0.55f));
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label, ImVec2(width, kButtonHeight));
  if (!enabled) ImGui::EndDisabled();
  if (selected) ImGui::PopStyleColor();
  return clicked && enabled;
}

// The new clip is intersected with the current one, so it can only narrow it. The caller must end
// it with PopClipRect.
void clip_to(const ScreenRect& r) {
  ImGui::PushClipRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), true);
}

// The text cut to `width` with "…" at its end when it does not fit.
std::string fitted_text(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  std::string cut = text;
  while (!cut.empty()) {
    // Drop one UTF-8 code point.
    std::size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    // `end` is now the lead byte of the last character. For the six bytes of "文件" it goes from 5
    // back to 3, and the three bytes of "文" remain.
    cut.resize(end);
    if (ImGui::CalcTextSize((cut + "…").c_str()).x <= width) break;
  }
  // If not even one character fits, the loop empties the string and "…" comes back alone, whatever
  // its width; show_status_line's clip cuts what sticks out.
  return cut + "…";
}

// The tool flags: measuring's in the application, the text and table tools' in the table
// editor.
bottom_bar::ToolFlags tool_flags(const ExporterApp& app) {
  const DocumentTableEditor& editor = app.table_editor;
  bottom_bar::ToolFlags flags;
  flags.measuring_active = app.tools.measurement_busy;
  flags.text_tool_active = editor.text_tool_on;
  flags.stone_sheet_tool_active = editor.table_tool_on;
  flags.text_editor_open = editor.text_modal_open;
  flags.table_editor_open = editor.table_window_open;
  flags.placement_armed = editor.awaiting_placement;
  return flags;
}

// The inverse of tool_flags: the same six values go back to the same places. A new flag has to be
// added to both functions, or a click would lose it.
void apply_tool_flags(ExporterApp& app, const bottom_bar::ToolFlags& flags) {
  DocumentTableEditor& editor = app.table_editor;
  app.tools.measurement_busy = flags.measuring_active;
  editor.text_tool_on = flags.text_tool_active;
  editor.table_tool_on = flags.stone_sheet_tool_active;
  editor.text_modal_open = flags.text_editor_open;
  editor.table_window_open = flags.table_editor_open;
  editor.awaiting_placement = flags.placement_armed;
}

// Draws the adjustment buttons and applies their clicks. One rectangle is appended to `rects` for
// each button, in drawing order, whether it is enabled or not.
void show_adjustment_buttons(ExporterApp& app, UiContext& ui, const ScreenRect& group,
                             const ScreenRect& bar, std::vector<ScreenRect>& rects) {
  clip_to(group);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, ImGui::GetStyle().FramePadding.y));
  const bool file_current = app.selected_file.has_value();
  // The list is built before the loop, so a click shows its effect on the selection and the
  // enabled state in the next frame.
  const auto buttons = bottom_bar::adjustment_buttons(file_current, bottom_bar::load_tab(ui.memory),
                                                      tool_flags(app).stone_sheet_tool_active);
  const float minimum = bottom_bar::adjustment_button_width(group);
  float x = group.min_x;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const std::string label(buttons[i].label);
    // The extra 4 points are the 2 points of frame padding on each side pushed above. A label of
    // 70 points with a minimum of 60 gives a button of 74, and the next one starts 78 further on.
    const float width = std::max(minimum, ImGui::CalcTextSize(label.c_str()).x + 4);
    const bool clicked =
        bar_button(label.c_str(), x, width, bar, buttons[i].selected, buttons[i].enabled);
    rects.push_back(last_item_rect());
    x += width + 4;
    if (!clicked) continue;
    give_up_focus();
    // The click works on a fresh copy of the flags, which is written back before the app's own
    // actions below run, so those already see the new tool state.
    bottom_bar::ToolFlags flags = tool_flags(app);
    const bottom_bar::AdjustmentClick click =
        bottom_bar::click_adjustment_button(ui.memory, flags, i, file_current);
    apply_tool_flags(app, flags);
    if (click.clear_snap_data) app.has_snap_capture = false;
    // The pending measuring point belongs to a file, so there is nothing to clear when none is
    // selected.
    if (click.clear_measure_point && app.selected_file) {
      app.files[*app.selected_file].measure.pending.reset();
    }
    if (click.show_stone_sheet) app.show_stone_sheet();
    if (click.request_preview) app.request_preview();
  }
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
}

void show_display_mode_buttons(ExporterApp& app, const ScreenRect& group, const ScreenRect& bar,
                               std::vector<ScreenRect>& rects) {
  clip_to(group);
  const float width = bottom_bar::display_button_width(group);
  float x = group.min_x;
  for (const bottom_bar::DisplayButton& button : bottom_bar::display_buttons(app)) {
    const std::string label(button.label);
    const bool clicked = bar_button(label.c_str(), x, width, bar, button.selected);
    rects.push_back(last_item_rect());
    x += width + 4;
    if (clicked) {
      // Must stay next to the button: it looks at the last item, and the action after it may do
      // anything to the app.
      give_up_focus();
      app.run_preview_action(button.command);
    }
  }
  ImGui::PopClipRect();
}

// Shows the file count, then a separator and the status text in the width that is left.
void show_status_line(const ExporterApp& app, const ScreenRect& group) {
  clip_to(group);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float line_height = ImGui::GetTextLineHeight();
  const float y = group.min_y + (group.height() - line_height) / 2;
  const std::string label = bottom_bar::file_count_label(app.files.size());
  ImGui::SetCursorScreenPos(ImVec2(group.min_x, y));
  ImGui::TextColored(colour4(bottom_bar::kCountColour), "%s", label.c_str());
  const float after = ImGui::GetItemRectMax().x + spacing;
  // The status is chosen knowing the width to the right of the count. It may be absent, and then
  // the separator is not drawn either.
  const bottom_bar::StatusLine line = bottom_bar::status_line(app, group.max_x - after);
  if (line.text) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddLine(ImVec2(after, y), ImVec2(after, y + line_height),
                  ImGui::GetColorU32(ImGuiCol_Separator));
    // One point is for the separator. With a count ending at 100, a spacing of 8 and a group
    // ending at 600, the line is at 108 and the text at 117, with 483 points to fit into.
    const float text_x = after + 1 + spacing;
    const std::string shown = fitted_text(*line.text, std::max(group.max_x - text_x, 0.0f));
    ImGui::SetCursorScreenPos(ImVec2(text_x, y));
    ImGui::TextUnformatted(shown.c_str());
    // The hover text is the whole message, not the shortened one, wrapped at 35 times the font
    // size.
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
      ImGui::TextUnformatted(line.text->c_str());
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  ImGui::PopClipRect();
}

}  // namespace

// Draws the whole bar and records it. The groups are drawn one after another, and the records are
// stored once the last button rectangle is known.
void show_menus(ExporterApp& app, UiContext& ui, const ScreenRect& bar, bool smoke_mode) {
  const bottom_bar::BarGeometry geometry = bottom_bar::bar_geometry(bar);
  bottom_bar::BarButtons buttons;
  const ScreenRect& column = geometry.export_column;
  clip_to(column);
  ImGui::SetCursorScreenPos(
      ImVec2(column.min_x, column.min_y + (column.height() - kButtonHeight) / 2));
  buttons.export_button = show_export_button(app, column.width());
  ImGui::PopClipRect();
  show_display_mode_buttons(app, geometry.display, bar, buttons.display);

  // A copy of the stored menu state: clicks change only this copy until store_bar_records receives
  // it below.
  MenuFlags flags = ui.memory.read<MenuFlags>(ui_ids::floating_menu_open());
  clip_to(geometry.menu);
  for (std::size_t j = 0; j < bottom_bar::kMenuLabels.size(); ++j) {
    const std::string label(bottom_bar::kMenuLabels[j]);
    const float x = geometry.menu.min_x + static_cast<float>(j) * (geometry.button + 4);
    const bool clicked = bar_button(label.c_str(), x, geometry.button, bar, flags.open[j]);
    // The floating panel of menu j opens at the left edge of its anchor, so the index here must
    // match the one in MenuFlags::open.
    buttons.menu_anchors.rects[j] = last_item_rect();
    if (clicked) {
      bottom_bar::click_menu(flags, j);
      give_up_focus();
    }
  }
  ImGui::PopClipRect();

  show_adjustment_buttons(app, ui, geometry.adjustment, bar, buttons.adjustment);
  // Comes after the adjustment buttons because `buttons` is complete only then.
  bottom_bar::store_bar_records(ui.memory, bar, geometry, flags, buttons, smoke_mode);
  show_status_line(app, geometry.status);
}

// Draws the view icons in one row and the display toggles in the next. It returns the clicked
// action instead of running it, since the app is read-only here; without a click the result is
// empty.
std::optional<PreviewAction> show_view_strip(const ExporterApp& app, float icon_size) {
  std::optional<PreviewAction> command;
  const auto& bindings = app.hotkeys.file.bindings;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
  // The theme is judged by the red channel of the window background alone: below one half counts
  // as dark.
  const bool dark = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5f;
  const auto& icons = app.view_icons[view_strip::icon_set(dark)];
  const float image = view_strip::icon_image_size(icon_size);
  const auto buttons = view_strip::view_buttons(app.document_view, bindings);
  for (std::size_t k = 0; k < buttons.size(); ++k) {
    if (k > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(k));
    if (buttons[k].selected) ImGui::PushStyleColor(ImGuiCol_Button, colour4(kAccent, 0.55f));
    // The padding makes the button at least the icon size.
    const int padding = static_cast<int>(std::max((icon_size - image) / 2, 4.0f));
    const bool clicked = ImGui::ImageButton(shell::texture_of(icons[k]), ImVec2(image, image),
                                            ImVec2(0, 0), ImVec2(1, 1), padding);
    if (buttons[k].selected) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", buttons[k].tooltip.c_str());
    if (clicked) {
      give_up_focus();
      command = buttons[k].action;
    }
    ImGui::PopID();
  }
  const auto toggles =
      view_strip::display_toggles(app.document_camera_color, app.alternate_hidden, bindings);
  for (std::size_t t = 0; t < toggles.size(); ++t) {
    if (t > 0) ImGui::SameLine();
    const bool selected = toggles[t].selected;
    // Exactly one of the two colours is pushed, which is why a single pop follows the button.
    if (!selected) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, colour4(kAccent, 0.55f));
    const bool clicked = ImGui::Button(toggles[t].text.c_str());
    ImGui::PopStyleColor();
    if (toggles[t].tooltip && ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", toggles[t].tooltip->c_str());
    }
    if (clicked) {
      give_up_focus();
      command = toggles[t].action;
    }
  }
  ImGui::PopStyleVar(2);
  return command;
}

// Opens a fixed, undecorated window across the bottom of the display and draws the bar in it,
// inset by the margin on the left and right.
void show_bottom_panel(ExporterApp& app, UiContext& ui, ImVec2 display, bool smoke_mode) {
  constexpr float kHeight = 56;
  constexpr float kMargin = 18;
  ImGui::SetNextWindowPos(ImVec2(0, display.y - kHeight));
  ImGui::SetNextWindowSize(ImVec2(display.x, kHeight));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour4(kBarFill));
  ImGui::Begin("status", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  // On a display 1000 points wide the bar runs from 18 to 982. The lower bound keeps its right
  // edge from passing left of its left edge on a very narrow one.
  const ScreenRect bar{kMargin, display.y - kHeight, std::max(display.x - kMargin, kMargin),
                       display.y};
  show_menus(app, ui, bar, smoke_mode);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

namespace {

// A fixed overlay window over the panel at `pos`, sized by its content: an 8-point margin, a
// 1-point outline, the panel fill at `alpha`. `content` draws inside; returns the rectangle.
ScreenRect overlay_window(const char* id, ImVec2 pos, float rounding, float alpha,
                          const std::function<void()>& content) {
  ImGui::SetNextWindowPos(pos);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  // `alpha` is given on a scale of 0 to 255, so 240 becomes about 0.94.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour4(kPanelFill, alpha / 255.0f));
  ImGui::PushStyleColor(ImGuiCol_Border, colour4(kOutline));
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
  content();
  // Read before End, while this window is still the current one. An auto-sized window takes its
  // size from content already laid out, so the rectangle can trail a change by a frame.
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  return ScreenRect{min.x, min.y, min.x + size.x, min.y + size.y};
}

// The export progress window at the top of the panel while an export with results runs;
// returns its rectangle when shown.
std::optional<ScreenRect> show_progress_window(const ExporterApp& app, const ScreenRect& panel,
                                               const OverlayBand& band) {
  // Without a running export, or before it has any tasks, no window is opened and no rectangle is
  // reported.
  if (!app.export_events || app.export_total_tasks == 0) return std::nullopt;
  const ProgressPlacement placement = export_progress_placement(panel, band, app.document_page);
  return overlay_window("preview-export-progress", ImVec2(placement.x, placement.y), 10, 240,
                        [&] { show_export_progress(app, placement.width); });
}

}  // namespace

// Draws what lies over the preview and then handles the pointer. On the document page that is only
// the export progress; elsewhere the view strip comes first.
void show_preview_overlays(ExporterApp& app, UiContext& ui, const ScreenRect& panel) {
  // Cleared before any return, so a frame that draws no strip or progress window leaves no old
  // rectangle behind.
  app.toolbar_rect.reset();
  app.progress_rect.reset();
  const auto as_array = [](const ScreenRect& r) {
    return std::array{r.min_x, r.min_y, r.max_x, r.max_y};
  };
  if (!app.selected_file) return;
  const HeldInput held = held_input(ImGui::GetIO());
  // These are the menu rectangles the floating panel stored when it was last drawn.
  const OverlayBand band =
      overlay_band(panel, ui.memory.read<MenuRectList>(ui_ids::floating_menu_rects()).rects);
  if (app.document_page) {
    document_pointer::SlotRects slots;
    document_pointer::PickerRects pickers;
    if (app.viewport_rects_valid) {
      for (std::size_t i = 0; i < drawn_slots(app.viewport_count); ++i) {
        const auto& r = app.viewport_rects[i];
        // Slot rectangles start at index 1 while the pickers start at 0: viewport 0 fills slots[1]
        // and pickers[0]. Index 0 of the slots is left as it was.
        slots[i + 1] = ScreenRect{r[0], r[1], r[2], r[3]};
        const float x = r[0] + document_view_picker::kInset;
        const float y = r[1] + document_view_picker::kInset;
        pickers[i] = ScreenRect{x, y, x + document_view_picker::kAreaWidth,
                                y + document_view_picker::kAreaHeight};
      }
    }
    // While the scope tool runs it keeps the pointer, and the camera gesture is not handled on
    // this page.
    if (!app.tools.scope_tool.running()) {
      document_pointer::handle_camera_gesture(app, ui, held, slots, pickers, std::nullopt);
    }
    if (const auto progress = show_progress_window(app, panel, band)) {
      app.progress_rect = as_array(*progress);
    }
    return;
  }
  // With the slots hidden a slot drag in progress ends.
  document_pointer::handle_camera_gesture(app, ui, held, {}, {}, std::nullopt);

  const ViewStripPlacement placement = view_strip_placement(panel, band);
  std::optional<PreviewAction> command;
  const ScreenRect strip =
      overlay_window("preview-view-icons", ImVec2(placement.x, placement.y), 6, 232,
                     [&] { command = show_view_strip(app, placement.icon_size); });
  const std::optional<ScreenRect> progress = show_progress_window(app, panel, band);
  app.toolbar_rect = as_array(strip);
  if (progress) app.progress_rect = as_array(*progress);
  // The action waits until both overlay windows are closed, so it does not change the app while
  // they are being drawn from it.
  if (command) app.run_preview_action(*command);
  // Comes last because it needs the strip and progress rectangles of this very frame.
  preview_pointer::handle_preview_pointer(app, ui, held, panel, {strip, progress});
}

}  // namespace layout
}  // namespace ov::exporter
