/*
 * Draws the adjustment tools window above a stored anchor point and applies its controls to the
 * application's settings, files and table editor. Each run picks the tab to show, places the
 * window, and hands over to the tab dispatcher, which calls the painter of that tab. Two flags
 * travel back up: one closes the panel, the other asks for a new preview once the window is
 * finished. Screen rectangles of the panel and its colour controls go into per-id memory and are
 * dropped at the start of the next run, so a hidden panel leaves none behind.
 */
#include "kz-exporter/ui/annotations/adjustment_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kz-exporter/ui/panels/floating_panels.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"

namespace ov::exporter::adjustment_tools {
namespace fs = std::filesystem;

namespace {

using shell::colour;

constexpr float kLabelCellWidth = 48;
constexpr float kLabelCellHeight = 26;
constexpr float kSwatch = 20;

// Reads whichever item ImGui finished last, so it has to be called before another item is
// submitted. After EndGroup that item is the whole group.
ScreenRect last_item_rect() {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  return ScreenRect{min.x, min.y, max.x, max.y};
}

ImVec4 warning_colour() {
  return ImVec4(kWarningColor[0] / 255.0f, kWarningColor[1] / 255.0f, kWarningColor[2] / 255.0f,
                kWarningColor[3] / 255.0f);
}

void text_line(std::string_view text) {
  // Passing both ends lets a view without a terminating zero be drawn, and percent signs are not
  // read as a format.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void warning_line(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, warning_colour());
  // Position 0 wraps at the right edge of the window's content, so a long message breaks into
  // lines.
  ImGui::PushTextWrapPos(0);
  text_line(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A button drawn disabled while `enabled` is false; true on a click while enabled.
bool button(std::string_view label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(std::string(label).c_str());
  ImGui::EndDisabled();
  // The click is checked against `enabled` again, so callers can act on the result without testing
  // their condition a second time.
  return clicked && enabled;
}

void tooltip(std::string_view text) {
  // Disabled items do not normally count as hovered. The flag lets the hint show on greyed
  // controls too, such as the material path while its controls are off.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", std::string(text).c_str());
  }
}

// The toolkit's colour button with its picker (alpha fixed); true with `rgb` changed on an edit.
bool colour_button(const char* id, views::Rgb& rgb, std::string_view hover) {
  float values[3] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  // The toolkit's own tooltip is switched off so that `hover` is the only text shown over the
  // swatch.
  const bool edited =
      ImGui::ColorEdit3(id, values,
                        ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                            ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoAlpha);
  if (!hover.empty()) tooltip(hover);
  if (!edited) return false;
  views::Rgb next{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Rounding to the nearest step brings an untouched channel back to its byte: 128 becomes about
    // 0.502 and returns as 128. The clamp keeps the value within what a byte holds.
    next[i] = static_cast<std::uint8_t>(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 255.0f));
  }
  // The picker can report an edit smaller than one byte step. Comparing after rounding keeps
  // callers from applying a colour that has not changed.
  if (next == rgb) return false;
  rgb = next;
  return true;
}

// True only until the opened flag is stored, so the popup is opened once and can then be closed
// like any other.
bool opens_smoke_background_popup(const ExporterApp& app, const UiMemory& memory) {
  return smoke_background_popup(app) &&
         !memory.read<Flag>(ids::smoke_background_popup_opened()).value;
}

}  // namespace

const FolderPicker& system_folder_picker() {
  // The static is built on the first call and lives until the program ends, so callers may keep
  // the returned reference.
  static const FolderPicker picker = [](const fs::path& start) {
    return layout::pick_folder_with_zenity(start, kMaterialDialogTitle);
  };
  return picker;
}

// Returns the panel's rectangle, or none when no tab is shown or the tab has no stored anchor.
// Both early exits come after the old rectangles were removed, so memory then agrees that no panel
// is on screen.
std::optional<ScreenRect> show_panel(UiContext& ui, ExporterApp& app, float viewport_height,
                                     const FolderPicker& pick) {
  // 1, 2. What the last run left goes first; an open popup's layer is noted for the routing.
  ui.memory.remove<ScreenRect>(ui_ids::adjustment_panel_rect());
  ui.memory.remove<RectList>(ids::color_rects());
  // The popup check comes before the tab is decided, so the pass is stamped even when the panel
  // itself stays hidden.
  if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || ui.popup_open) {
    ui.memory.store(ui_ids::adjustment_popup_input_frame(), PassStamp{ui.pass});
  }
  // 3, 4. The tab shown.
  const DocumentTableEditor& editor = app.table_editor;
  const auto tab =
      shown_tab(load_tab(ui.memory), editor.text_modal_open || editor.table_window_open,
                editor.awaiting_placement);
  if (!tab) return std::nullopt;
  // 5, 6. The anchor and the placement on the screen.
  const auto anchor = ui.memory.get<UiPoint>(anchor_id(*tab));
  if (!anchor) return std::nullopt;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const PanelPlacement place = panel_placement(ScreenRect{0, 0, display.x, display.y}, *anchor);

  // 7. A window whose bottom-left corner stays at the anchor, above every other window.
  ImGui::SetNextWindowPos(ImVec2(place.left, place.bottom), ImGuiCond_Always, ImVec2(0, 1));
  // Height 0 leaves that axis to ImGui, which fits it to the content; only the width is fixed.
  ImGui::SetNextWindowSize(ImVec2(place.width, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPanelMargin, kPanelMargin));
  ImGui::Begin("unified-adjustments", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  // Begin has already taken the padding, so it is popped here and popups opened from the contents
  // keep the normal one.
  ImGui::PopStyleVar();
  // This changes the drawing order only and leaves the keyboard focus where it is. It is repeated
  // each frame because clicking another window raises that one.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  bool close = false;
  bool preview = false;
  show_tab_contents(place.width - 2 * kPanelMargin, *tab, close, app, ui, preview, viewport_height,
                    pick);
  // A new window takes its place and size only after its first frame: the rectangle follows
  // the placement, with the size the toolkit has so far.
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::End();

  // 8-11.
  const ScreenRect rect{place.left, place.bottom - size.y, place.left + size.x, place.bottom};
  ui.memory.store(ui_ids::adjustment_panel_rect(), rect);
  // The old snap message is cleared together with the preview request, so the measuring tab goes
  // back to its hint.
  if (preview) {
    app.snap_message.reset();
    app.request_preview();
  }
  // Closing takes effect on the next run: this frame's panel is already drawn, and its rectangle
  // is still stored and returned.
  if (close) store_tab(ui.memory, std::nullopt);
  return rect;
}

// Draws the header, the contents of `tab` and the application's notice as one group. `close` can
// be set by the header and `preview` by the measuring tab; any index from 4 up shows the material
// path tab.
void show_tab_contents(float width, std::uint64_t tab, bool& close, ExporterApp& app, UiContext& ui,
                       bool& preview, float viewport_height, const FolderPicker& pick) {
  ImGui::PushID("adjustment-tab-contents");
  ImGui::BeginGroup();
  // An item without height claims the full width, so a tab with short contents does not make the
  // group narrower.
  ImGui::Dummy(ImVec2(width, 0));
  show_header(tab, close);
  ImGui::Separator();
  switch (tab) {
    case 0: {
      // Rectangles are collected in row order and stored only for this tab. For the others the
      // list stays removed, as the start of the run left it.
      RectList rows;
      for (std::size_t row = 0; row < kColorRowNames.size(); ++row) {
        rows.rects.push_back(show_color_row(ui, app, row, width));
      }
      ui.memory.store(ids::color_rects(), std::move(rows));
      break;
    }
    case 1:
      show_measure_tab(app, preview, viewport_height);
      break;
    case 2:
      show_stone_sheet_tab(app);
      break;
    case 3:
      show_text_tab(app);
      break;
    default:
      show_material_path_tab(app, width, pick);
      break;
  }
  // The application's notice (a refused or failed scope selection, for one) under every tab.
  if (app.adjustment_message) warning_line(*app.adjustment_message);
  ImGui::EndGroup();
  ImGui::PopID();
}

void show_header(std::uint64_t tab, bool& close) {
  const float height = ImGui::GetFrameHeight();
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::AlignTextToFramePadding();
  // Strong text: the body font in the brightest text colour.
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
  // An index past the last tab takes the last title instead of reading beyond the table.
  text_line(kTabTitles[std::min<std::uint64_t>(tab, kTabCount - 1)]);
  ImGui::PopStyleColor();
  ImGui::SameLine();
  text_tool::show_panel_close_button(close);
  // The row is at least as high as an interactive widget.
  const float below = ImGui::GetCursorScreenPos().y;
  if (below < top + height) ImGui::Dummy(ImVec2(0, top + height - below));
}

// Draws one row, name cell first and controls after it, and returns the rectangle of the whole
// row. Rows 0 and 1 are the text and table colours, 2 the background, and any other the measuring
// colour. All but the background need a current file and show a disabled button without one.
ScreenRect show_color_row(UiContext& ui, ExporterApp& app, std::size_t row, float width) {
  ImGui::PushID(static_cast<int>(row));
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The empty item stretches the row's group to the full width. The cursor then goes back so that
  // the contents are laid over it.
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::SetCursorScreenPos(start);
  // The row's name in a 48 x 26 cell.
  const std::string name(kColorRowNames[row]);
  ImGui::BeginGroup();
  // The cell is reserved by an empty item and the name painted straight into the draw list, so the
  // controls of every row start at the same x. A name 14 points high begins (26 - 14) / 2 = 6
  // points down.
  ImGui::Dummy(ImVec2(kLabelCellWidth, kLabelCellHeight));
  const ImVec2 text = ImGui::CalcTextSize(name.c_str());
  ImGui::GetWindowDrawList()->AddText(ImVec2(start.x, start.y + (kLabelCellHeight - text.y) / 2),
                                      ImGui::GetColorU32(ImGuiCol_Text), name.c_str());
  ImGui::EndGroup();
  ImGui::SameLine();
  const bool file_current = app.selected_file.has_value();
  switch (row) {
    case 0:
    case 1:
      if (!file_current) {
        button(kOpenModelFirst, false);
      } else {
        ImGui::PushID(row == 0 ? "unified-text-color" : "unified-table-color");
        show_annotation_color(ui, app, row == 1);
        ImGui::PopID();
      }
      break;
    case 2: {
      if (opens_smoke_background_popup(app, ui.memory)) {
        // ColorEdit3 opens its picker as "picker" under its own label. Pushing the same label here
        // gives the same id, so this opens the popup that the swatch below draws.
        ImGui::PushID("##background");
        ImGui::OpenPopup("picker");
        ImGui::PopID();
        ui.memory.store(ids::smoke_background_popup_opened(), Flag{true});
      }
      views::Rgb background = app.settings.background;
      if (colour_button("##background", background, {})) app.settings.background = background;
      // Stored before the quick colours are drawn, as they would become the last item.
      ui.memory.store(ids::background_swatch(), last_item_rect());
      ImGui::SameLine();
      if (auto picked = show_quick_colors(ui, app.settings.background, "background", true)) {
        app.settings.background = *picked;
      }
      break;
    }
    default:
      if (!file_current) {
        button(kOpenModelFirst, false);
      } else {
        ImGui::PushID("unified-measure-color");
        show_measure_color(ui, app.files[*app.selected_file]);
        ImGui::PopID();
      }
      break;
  }
  ImGui::EndGroup();
  ImGui::PopID();
  return last_item_rect();
}

void show_measure_color(UiContext& ui, FileEntry& entry) {
  MeasureState& state = entry.measure;
  views::Rgb shown = shown_measure_color(state.color);
  if (colour_button("##measure", shown, kMeasureColorHover)) {
    apply_measure_color(shown, state.color, state.measurements);
  }
  ImGui::SameLine();
  // The colour is read again here, so an edit just made with the button already decides which
  // swatch is marked.
  if (auto picked = show_quick_colors(ui, shown_measure_color(state.color), "measure", false)) {
    apply_measure_color(*picked, state.color, state.measurements);
  }
}

// Needs a current file, which the colour row checks before calling. The picker and the quick
// colours both apply through the same call, and the hover text tells whether a selected annotation
// or the draft is being coloured.
void show_annotation_color(UiContext& ui, ExporterApp& app, bool table) {
  FileEntry& entry = app.files[*app.selected_file];
  const std::uint64_t key = document_sheet_id(entry.path);
  auto& annotations = shown_annotations(entry);
  DocumentTableEditor& editor = app.table_editor;
  const AnnotationColor current = annotation_color(editor, key, annotations, table);
  views::Rgb shown = current.shown;
  if (colour_button("##annotation", shown,
                    current.selected ? kSelectedColorHover : kDraftColorHover)) {
    apply_annotation_color(editor, key, annotations, table, shown);
  }
  ImGui::SameLine();
  const std::string_view row_key = table ? "table" : "text";
  if (auto picked = show_quick_colors(ui, current.shown, row_key, false)) {
    apply_annotation_color(editor, key, annotations, table, *picked);
  }
}

// Draws the swatches in one line and returns the colour clicked in this frame, or none. The caller
// applies it. `key` separates both the widget ids and the stored rectangles of the rows that share
// this function.
std::optional<views::Rgb> show_quick_colors(UiContext& ui, const views::Rgb& current,
                                          std::string_view key, bool background) {
  std::optional<views::Rgb> clicked;
  RectList rects;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushID(std::string(key).c_str());
  const auto swatches = quick_colors(background);
  for (std::size_t i = 0; i < swatches.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::InvisibleButton("swatch", ImVec2(kSwatch, kSwatch))) clicked = swatches[i].rgb;
    tooltip(swatches[i].name);
    ImGui::PopID();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    rects.rects.push_back(last_item_rect());
    // The fill is inset by 2 points on each side, 16 x 16 within the 20-point swatch, which leaves
    // room for the thicker frame of the chosen colour.
    list.AddRectFilled(ImVec2(min.x + 2, min.y + 2), ImVec2(max.x - 2, max.y - 2),
                       colour(swatches[i].rgb), 3);
    const bool chosen = swatches[i].rgb == current;
    const ImU32 stroke = ImGui::GetColorU32(chosen ? style.Colors[ImGuiCol_ButtonActive]
                                                   : style.Colors[ImGuiCol_Border]);
    list.AddRect(min, max, stroke, 3, 0, chosen ? 2.0f : 1.0f);
  }
  ImGui::PopID();
  ui.memory.store(ids::quick_colors(key), std::move(rects));
  return clicked;
}

void show_measure_tab(ExporterApp& app, bool& preview, float viewport_height) {
  if (!app.selected_file) {
    text_line(kOpenModelFirst);
    return;
  }
  FileEntry& entry = app.files[*app.selected_file];
  // The checkbox edits a copy; the application's state changes only through the switch call, whose
  // result decides whether a new preview is requested.
  bool measuring = app.tools.measurement_busy;
  if (ImGui::Checkbox("启用测量", &measuring)) preview = switch_measuring(app, measuring);

  ImGui::AlignTextToFramePadding();
  text_line("字号");
  ImGui::SameLine();
  float font = entry.tool_values[1];
  // The size moves by 0.5 for each pixel dragged, so ten pixels change it by 5. The setter
  // receives the stored value and the existing measurements along with it.
  if (ImGui::DragFloat("##measure-font", &font, 0.5f, kMinMeasureFont, kMaxMeasureFont, "%.1f")) {
    set_measurement_font_size(font, viewport_height, entry.tool_values[1],
                              entry.measure.measurements);
  }

  if (app.snap_message) {
    warning_line(*app.snap_message);
  } else {
    text_line(kSnapHint);
  }
  text_line(entry.measure.pending ? "选择第二个点" : "选择第一个点");
  if (button("撤销测量", can_undo_measurement(entry.measure.measurements))) {
    undo_measurement(entry.measure.measurements, entry.measure.pending);
  }
}

void show_stone_sheet_tab(ExporterApp& app) {
  if (!app.selected_file) {
    text_line(kOpenModelFirst);
    return;
  }
  DocumentTableEditor& editor = app.table_editor;
  text_line(kPlaceTableHint);
  if (button("再放一份", can_place_table_again(editor))) place_table_again(editor);
  // The condition is asked again after the button, so the hint follows the state that a click has
  // just left.
  if (!can_place_table_again(editor)) text_line(kNewTableHint);
  if (editor.message) warning_line(*editor.message);
}

void show_text_tab(ExporterApp& app) {
  if (!app.selected_file) {
    text_line(kOpenModelFirst);
    return;
  }
  DocumentTableEditor& editor = app.table_editor;
  auto& annotations = shown_annotations(app.files[*app.selected_file]);
  text_line(kPlaceTextHint);
  if (button("撤销最后标注", can_undo_annotation(annotations))) {
    undo_last_annotation(editor, annotations);
  }
  if (button("再放一份", can_place_text_again(editor))) place_text_again(editor);
  if (button("编辑文字", true)) edit_text(editor);
  if (button("结束文字工具", true)) reset_text_and_table_tools(editor);
  if (editor.message) warning_line(*editor.message);
}

// The outer disabled block greys the path and both buttons together. The error is drawn after the
// block ends, so it keeps its full warning colour while the controls are off.
void show_material_path_tab(ExporterApp& app, float width, const FolderPicker& pick) {
  const bool enabled = material_controls_enabled(app);
  ImGui::BeginDisabled(!enabled);
  const fs::path shown = material_folder_shown(app.settings);
  const std::string text = shown.string();
  // One line, cut at the panel's width; the whole path as hover text.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  // The text is painted directly and is no item of its own. This empty item takes up the line and
  // gives the tooltip something to be hovered.
  ImGui::Dummy(ImVec2(width, line));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PushClipRect(start, ImVec2(start.x + width, start.y + line), true);
  list.AddText(start, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  list.PopClipRect();
  tooltip(text);
  show_material_folder_buttons(shown, app, pick);
  ImGui::EndDisabled();
  if (app.material_path_error) warning_line(*app.material_path_error);
}

void show_material_folder_buttons(const fs::path& shown, ExporterApp& app,
                                  const FolderPicker& pick) {
  const bool enabled = material_controls_enabled(app);
  // An empty picker makes the click do nothing. Otherwise the frame waits here until the picker
  // returns, and its result is passed on as it is.
  if (button(kChooseFolderLabel, enabled) && pick) {
    apply_chosen_material_folder(app,
                                 pick(material_dialog_start(shown, app.settings.resource_root)));
  }
  ImGui::SameLine();
  // Saving no folder drops the chosen one.
  if (button(kUseBuiltInLabel, can_use_built_in(app)))
    save_material_path_setting(app, std::nullopt);
}

}  // namespace ov::exporter::adjustment_tools
