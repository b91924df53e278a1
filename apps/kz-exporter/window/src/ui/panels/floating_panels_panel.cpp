/*
 * Draws the floating panel of the open menu, with its file list, export settings or view count,
 * and the export button and progress rows used elsewhere in the window. show_open_floating_panel
 * reads the menu state and anchors from the UI memory, draws at most one panel and stores its
 * rectangle for the pointer tools. The setting cards edit ExportSettings in place and decide from
 * the chosen formats what to show. File rows only record requests, which are applied once the list
 * is done. Messages from the folder opener come back through a channel that is emptied at the
 * start of the panel's frame.
 */
#include "kz-exporter/ui/panels/floating_panels_panel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kz-exporter/ui/panels/export_cards.hpp"
#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"

namespace ov::exporter::layout {
namespace fs = std::filesystem;

namespace {

// The channels run from 0 to 255: colour4 turns them into ImGui's 0 to 1 for style colours, while
// draw lists get them through shell::colour.
constexpr std::array<std::uint8_t, 3> kCardFill{32, 38, 48};
constexpr std::array<std::uint8_t, 3> kBadgeFill{21, 25, 31};
constexpr std::array<std::uint8_t, 3> kStageText{64, 201, 176};
constexpr std::array<std::uint8_t, 3> kButtonText{21, 25, 31};
constexpr std::array<std::uint8_t, 3> kExportHovered{104, 220, 199};
constexpr std::array<std::uint8_t, 3> kExportHeld{48, 168, 147};

ImVec4 colour4(const std::array<std::uint8_t, 3>& rgb, float alpha = 1.0f) {
  return ImVec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, alpha);
}

// Tests the last item, so it has to follow the clicked button directly. Clearing the window focus
// lets the next keys go to something other than that button.
void give_up_focus() {
  if (ImGui::IsItemFocused()) ImGui::SetWindowFocus(nullptr);
}

// A label of `size` points (bold has no face of its own here: the size carries the weight).
void sized_label(std::string_view text, float size, std::optional<ImVec4> colour = std::nullopt) {
  // GetFontSize already includes the window's scale, so multiplying by that scale cancels it. With
  // a base size of 16 and a scale of 1.5 the size is 24, and 18 / 24 * 1.5 gives 1.125, which
  // draws at 18.
  ImGui::SetWindowFontScale(size / ImGui::GetFontSize() *
                            ImGui::GetCurrentWindow()->FontWindowScale);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (colour) ImGui::PopStyleColor();
  // The scale returns to 1, not to the value found on entry.
  ImGui::SetWindowFontScale(1.0f);
}

void heading(std::string_view text) { sized_label(text, 18); }

// Fills the button with the accent when selected. It only reports the click; changing the value is
// up to the caller, which is why one helper serves both single choices and toggles.
bool selectable_button(const char* label, ImVec2 size, bool selected) {
  if (selected) ImGui::PushStyleColor(ImGuiCol_Button, colour4(kAccent, 0.55f));
  const bool clicked = ImGui::Button(label, size);
  if (selected) ImGui::PopStyleColor();
  return clicked;
}

// Text in a box, cut with an ellipsis when it does not fit, its whole text as hover text.
void clipped_label(std::string_view text, ImVec2 size, ImU32 colour, float font_size,
                   bool tooltip) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The dummy reserves the box and becomes the last item, so the caller can still test the label
  // for hovering after this returns. The text itself is painted straight into the draw list.
  ImGui::Dummy(size);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, 0, begin, end);
  // Centres the line in the box; text taller than the box is cut by the clip below.
  const float y = min.y + (size.y - extent.y) / 2;
  list.PushClipRect(min, ImVec2(min.x + size.x, min.y + size.y), true);
  if (extent.x <= size.x) {
    list.AddText(font, font_size, ImVec2(min.x, y), colour, begin, end);
  } else {
    const char* ellipsis = "…";
    const float ellipsis_width = font->CalcTextSizeA(font_size, FLT_MAX, 0, ellipsis).x;
    const char* cut = begin;
    // Whole UTF-8 characters up to the width left for the ellipsis.
    while (cut < end) {
      unsigned int c = 0;
      const int step = ImTextCharFromUtf8(&c, cut, end);
      if (step <= 0) break;
      // Stops at the first character that would push the ellipsis out of the box. With a box of
      // 100, an ellipsis of 10 and characters of 14, six take 84 + 10 = 94, while a seventh would
      // need 108.
      if (font->CalcTextSizeA(font_size, FLT_MAX, 0, begin, cut + step).x + ellipsis_width > size.x)
        break;
      cut += step;
    }
    list.AddText(font, font_size, ImVec2(min.x, y), colour, begin, cut);
    const float left = min.x + font->CalcTextSizeA(font_size, FLT_MAX, 0, begin, cut).x;
    list.AddText(font, font_size, ImVec2(left, y), colour, ellipsis);
  }
  list.PopClipRect();
  if (tooltip && ImGui::IsItemHovered()) {
    // The length is passed along because a string_view need not end in a zero byte.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

// Draws one row of N equal buttons of which a click picks one, and writes the choice to `value`.
// ImGui tells buttons apart by label, so two rows with the same labels on one card need an ID
// pushed around them.
template <typename T, std::size_t N>
void choice_row(T& value, const std::array<ChoiceOption<T>, N>& options) {
  const float cell = option_cell_width(ImGui::GetContentRegionAvail().x, N);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  for (std::size_t k = 0; k < N; ++k) {
    if (k > 0) ImGui::SameLine();
    const std::string label(options[k].label);
    if (selectable_button(label.c_str(), ImVec2(cell, 32), value == options[k].value)) {
      value = options[k].value;
    }
  }
  ImGui::PopStyleVar();
}

void view_panel(ExporterApp& app) {
  heading("视图");
  ImGui::Dummy(ImVec2(0, 8));
  for (const ViewCountChoice& choice : kViewCountChoices) {
    const std::string label(choice.label);
    if (selectable_button(label.c_str(), ImVec2(ImGui::GetContentRegionAvail().x, 32),
                          app.viewport_count == choice.count)) {
      app.set_viewport_count(choice.count);
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
}

// Lays out the scrolling cards, the output folder row and, if the settings have a problem, its
// text. While an export runs, the cards and the folder choice are disabled.
void export_settings_panel(ExporterApp& app, PanelServices& services) {
  const bool running = app.export_events.has_value();
  heading("导出设置");
  ImGui::Dummy(ImVec2(0, 10));
  // 54 points stay free below the cards for the gap and the folder row, so 300 points left give
  // the cards 246. The floor keeps them usable in a low panel, and it keeps the height positive,
  // since ImGui would read 0 as "fill the rest".
  const float limit = std::max(ImGui::GetContentRegionAvail().y - 54, 80.0f);
  // The scroll bar stays hidden; the wheel still scrolls the cards.
  ImGui::BeginChild("parameters", ImVec2(0, limit), false, ImGuiWindowFlags_NoScrollbar);
  show_export_options(running, app.settings);
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, 10));
  show_output_folder_row(app, running, services);
  if (auto problem = export_settings_problem(app.settings)) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour4(kErrorText));
    ImGui::TextWrapped("%s", problem->c_str());
    ImGui::PopStyleColor();
  }
}

void files_panel(ExporterApp& app) {
  // Runs before the rows are drawn, so that they show the entries after the write-back.
  write_back_current_file(app);
  show_file_list_header(app.files);
  ImGui::Dummy(ImVec2(0, 8));
  // Rows only note what was asked for. Removing a file while the clipper walks the list would
  // shift the indexes still to be drawn.
  FileRowRequests requests;
  const float limit = std::max(ImGui::GetContentRegionAvail().y - 48, 40.0f);
  const auto scroll = take_file_list_scroll(app);
  ImGui::BeginChild("files", ImVec2(0, limit), false);
  // Set inside the child window, because the call acts on the current window.
  if (scroll) ImGui::SetScrollY(*scroll);
  ImGuiListClipper clipper;
  // Only the rows in view are drawn. The height given must be the full step from one row to the
  // next as show_file_rows lays them out, or the rows and the scroll range drift apart.
  clipper.Begin(static_cast<int>(app.files.size()), kFileRowHeight);
  while (clipper.Step()) {
    show_file_rows(static_cast<std::size_t>(clipper.DisplayStart),
                   static_cast<std::size_t>(clipper.DisplayEnd), app.files, app.selected_file,
                   !app.export_events.has_value(), requests);
  }
  ImGui::EndChild();
  // From here on indexes into the list may be out of date, so nothing below uses them.
  apply_file_row_requests(app, requests);
  ImGui::Separator();
  // While dialog_results holds a value the button is off, so a second file dialog cannot be
  // started from here.
  ImGui::BeginDisabled(app.dialog_results.has_value());
  if (ImGui::Button("添加", ImVec2(ImGui::GetContentRegionAvail().x, 34))) {
    give_up_focus();
    app.open_files_dialog();
  }
  ImGui::EndDisabled();
}

}  // namespace

// Supplies the desktop's folder picker and opener, with both ends of one channel: the opener's
// reports go in at the sender and come out in take_opener_messages.
PanelServices PanelServices::system() {
  auto [sender, receiver] = core::unbounded_channel<std::string>();
  return PanelServices{pick_output_folder_with_zenity, xdg_folder_opener(), std::move(sender),
                       std::move(receiver)};
}

// Empties the queue without waiting. Each message replaces the notice, so when several have
// arrived the last one is shown.
void take_opener_messages(ExporterApp& app, PanelServices& services) {
  while (auto message = services.opener_messages.try_recv()) app.notice = std::move(*message);
}

// Draws the panel of the first open menu and returns its rectangle, or an empty one when no menu
// is open.
ScreenRect show_open_floating_panel(ExporterApp& app, UiContext& ui, PanelServices& services,
                                    const ScreenRect& area) {
  take_opener_messages(app, services);
  const MenuFlags flags = ui.memory.read<MenuFlags>(ui_ids::floating_menu_open());
  const MenuAnchors anchors = ui.memory.read<MenuAnchors>(ui_ids::bottom_menu_anchors());
  // The pointer tools of the next frame run before this panel is drawn: the rectangle drawn now
  // is what keeps their wheel and clicks off the slots beneath it. A frame without a panel
  // leaves an empty list, so a closed panel blocks nothing.
  MenuRectList drawn;
  for (std::size_t j = 0; j < flags.open.size(); ++j) {
    if (!flags.open[j]) continue;
    // An anchor that is still empty, as before the bar has recorded its buttons, puts the panel at
    // the area's left edge.
    const float anchor = anchors.rects[j].is_empty() ? area.min_x : anchors.rects[j].min_x;
    const auto [left, top, right, bottom] =
        floating_menu_rect(j, {area.min_x, area.min_y, area.max_x, area.max_y}, anchor);
    ImGui::SetNextWindowPos(ImVec2(left, top));
    ImGui::SetNextWindowSize(ImVec2(right - left, bottom - top));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::Begin("floating-panel-window", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse);
    // The padding is read by Begin, so it is popped at once and does not spread to windows opened
    // inside the panel.
    ImGui::PopStyleVar();
    show_floating_panel(right - left, bottom - top, j, app, services);
    ImGui::End();
    drawn.rects.push_back(ScreenRect{left, top, right, bottom});
    // One panel at a time: further open flags are ignored.
    break;
  }
  ui.memory.store(ui_ids::floating_menu_rects(), drawn);
  return drawn.rects.empty() ? ScreenRect::empty() : drawn.rects.front();
}

// Chooses the content by the menu's position in MenuFlags::open: 0 is the file list, 1 the export
// settings, and any other index the view count.
void show_floating_panel(float width, float height, std::uint64_t index, ExporterApp& app,
                         PanelServices& services) {
  const auto [w, h] = panel_content_size(width, height);
  ImGui::BeginGroup();
  ImGui::PushID("floating-panel");
  // An empty item of the content width gives the group its full width even when the rows in it are
  // narrower.
  ImGui::Dummy(ImVec2(w, 0));
  if (index == 0) {
    files_panel(app);
  } else if (index == 1) {
    export_settings_panel(app, services);
  } else {
    view_panel(app);
  }
  ImGui::PopID();
  ImGui::EndGroup();
  (void)h;
}

void show_file_list_header(std::vector<FileEntry>& files) {
  // The button ends at the content's right edge; the panel's content is a group, whose offset a
  // position from the window's left edge would add again.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  heading("文件");
  ImGui::SameLine();
  // In a narrow panel the button follows the heading instead of sliding left over it.
  ImGui::SetCursorScreenPos(
      ImVec2(std::max(right - 70, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
  const bool all = all_files_included(files);
  // With no files there is nothing to select, so the button is disabled.
  ImGui::BeginDisabled(files.empty());
  if (selectable_button("全选", ImVec2(70, 32), all)) {
    give_up_focus();
    toggle_all_files(files);
  }
  ImGui::EndDisabled();
}

// Draws the rows from `first` up to but not including `end`. Checkboxes write to the entry at
// once, while selecting and removing go into `requests` by index; if several rows ask, the last
// one wins.
void show_file_rows(std::size_t first, std::size_t end, std::vector<FileEntry>& files,
                    std::optional<std::size_t> current, bool editable, FileRowRequests& requests) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The second test guards against a range that reaches past the list.
  for (std::size_t i = first; i < end && i < files.size(); ++i) {
    FileEntry& e = files[i];
    const std::string path_text = e.path.string();
    // The path is the ID, so a row's ImGui state stays with its file when rows above it go. Two
    // entries with one path would share an ID.
    ImGui::PushID(path_text.c_str());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 max(min.x + width, min.y + 40);
    const float cy = (min.y + max.y) / 2;
    const ImU32 text = shell::colour(file_row_text_colour(e.background));
    list.AddRectFilled(min, max, shell::colour(e.background), 8);
    if (current == i) {
      // The outline is moved in by half its thickness, 1 for the 2-point and 0.5 for the 1-point
      // one, so that it stays inside the row.
      list.AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1),
                   shell::colour(kAccent), 8, 0, 2);
    } else {
      list.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                   shell::colour(kOutline), 8, 0, 1);
    }
    std::optional<ExportBadge> badge;
    if (e.export_state) {
      badge = export_badge(*e.export_state);
      // The badge spans 55 to 37 points from the right edge, between the end of the name at 64 and
      // the remove button at 32.
      list.AddCircleFilled(ImVec2(max.x - 46, cy), 9, shell::colour(kBadgeFill));
      shell::centred_text(list, ImVec2(max.x - 46, cy), 14, shell::colour(badge->colour),
                          badge->mark);
    }
    // The row's own click area first, so that the checkbox and the remove button over it win.
    ImGui::SetItemAllowOverlap();
    const bool row_clicked = ImGui::InvisibleButton("row", ImVec2(width, 40));
    ImGui::SetItemAllowOverlap();
    if (ImGui::IsItemHovered()) {
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      if (badge && in_badge_box(mouse.x, mouse.y, max.x, cy)) {
        ImGui::SetTooltip("%s", badge->text.c_str());
      } else {
        ImGui::SetTooltip("%s", path_text.c_str());
      }
    }
    // The place of the next row, kept because the controls below move the cursor back into this
    // one. It is restored once they are drawn.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 8, min.y + 7));
    const bool checked = ImGui::Checkbox("##include", &e.export_checked);
    ImGui::SetCursorScreenPos(ImVec2(max.x - 32, min.y + 7));
    // Only removal is blocked while an export runs; the checkbox stays active.
    ImGui::BeginDisabled(!editable);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(text));
    const bool removed = ImGui::Button("×", ImVec2(26, 26));
    ImGui::PopStyleColor(2);
    // A disabled item does not count as hovered without this flag, and the hint should show then
    // too.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("移除");
    ImGui::EndDisabled();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 40, min.y));
    // In a row 300 points wide the name gets 300 - 64 - 40 = 196 points.
    clipped_label(file_row_name(e.path), ImVec2(std::max((max.x - 64) - (min.x + 40), 0.0f), 40),
                  text, 14, false);
    ImGui::SetCursorScreenPos(after);
    // The place where the press began, not where it ended, decides whether the click belonged to a
    // control.
    const ImVec2 click = ImGui::GetIO().MouseClickedPos[0];
    const bool in_controls = ImRect(min.x + 8, min.y + 7, min.x + 32, min.y + 33).Contains(click) ||
                             ImRect(max.x - 32, min.y + 7, max.x - 6, min.y + 33).Contains(click);
    if (removed) requests.remove = i;
    // The click results alone are not enough: a disabled remove button reports no click, and the
    // rectangle test keeps a press on it from selecting the row.
    if (row_clicked && !checked && !removed && !in_controls) requests.select = i;
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

// Shows the output folder with buttons to choose and to open it. Choosing is blocked while an
// export runs, opening is not.
void show_output_folder_row(ExporterApp& app, bool running, PanelServices& services) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, ImGui::GetStyle().FramePadding.y));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("输出：");
  ImGui::SameLine();
  const std::string shown = shown_output_folder(app).string();
  // The 88 points are the two buttons of 40 and the two gaps of 4 beside them. The path gets the
  // rest, but at least 12.
  clipped_label(shown, ImVec2(std::max(ImGui::GetContentRegionAvail().x - 88, 12.0f), 28),
                shell::colour(kMutedText), ImGui::GetFontSize(), true);
  ImGui::SameLine();
  ImGui::BeginDisabled(running);
  // The service may be an empty function; the click then does nothing.
  if (ImGui::Button("选择", ImVec2(40, 28)) && services.pick_folder) {
    apply_picked_output_folder(app, services.pick_folder(app.settings.output));
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("打开", ImVec2(40, 28)) && services.open_folder) {
    open_output_folder(app, services.open_folder,
                       [sender = services.opener_reports](std::string message) mutable {
                         (void)sender.send(std::move(message));
                       });
  }
  ImGui::PopStyleVar(2);
}

void show_export_options(bool running, ExportSettings& settings) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  ImGui::BeginGroup();
  show_export_cards(!running, settings);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

// Draws the format card and then the cards that the chosen formats call for.
void show_export_cards(bool editable, ExportSettings& settings) {
  ImGui::BeginDisabled(!editable);
  option_card(kFormatCard, [&] { show_format_card(settings.formats); });
  // Asked after the format card has handled its clicks, so a format switched on in this frame
  // brings up its card at once.
  for (std::string_view card : shown_export_cards(settings.formats)) {
    if (card == kImageQualityCard) option_card(card, [&] { show_image_quality_card(settings); });
    if (card == kPdfCard) option_card(card, [&] { show_pdf_card(settings); });
    if (card == kThreeDmCard)
      option_card(card, [&] { show_three_dm_card(settings.three_dm_geometry); });
    if (card == kGozCard) option_card(card, [&] { show_goz_card(settings.goz_split); });
    if (card == kMeshCard) option_card(card, [&] { show_mesh_export_card(settings); });
  }
  ImGui::EndDisabled();
}

// Draws `content` inside a titled, filled card. The height is known only after the content is laid
// out, so the fill is painted last but into a lower layer.
void option_card(std::string_view title, const std::function<void()>& content) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Channel 1 takes the content and channel 0 the fill beneath it. ImGui does not allow a draw
  // list to be split twice, so `content` must not draw another card or split the list itself.
  list.ChannelsSplit(2);
  list.ChannelsSetCurrent(1);
  ImGui::PushID(title.data(), title.data() + title.size());
  ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 12));
  ImGui::BeginGroup();
  // 12 points are kept free on each side: a card 300 wide leaves 276 for the content. The dummy
  // below holds the group at that width.
  ImGui::PushItemWidth(width - 24);
  ImGui::Dummy(ImVec2(width - 24, 0));
  sized_label(title, 15);
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushClipRect(min, ImVec2(min.x + width - 12, FLT_MAX), true);
  // The content's right edge is the card's inner edge, 12 points inside it: rows that share
  // out the width left to them end there instead of under the clip.
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  // These are ImGui's own window fields, so they are saved here and must be put back after the
  // content, or everything below the card would be laid out too narrow.
  const float content_max = window.ContentRegionRect.Max.x;
  const float work_max = window.WorkRect.Max.x;
  window.ContentRegionRect.Max.x = std::min(content_max, min.x + width - 12);
  window.WorkRect.Max.x = std::min(work_max, min.x + width - 12);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, 0);
  content();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  window.ContentRegionRect.Max.x = content_max;
  window.WorkRect.Max.x = work_max;
  ImGui::PopClipRect();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopID();
  // After EndGroup the last item is the whole group, so its lower edge plus the margin is the
  // card's bottom.
  const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + 12);
  list.ChannelsSetCurrent(0);
  list.AddRectFilled(min, max, shell::colour(kCardFill), 10);
  list.AddRect(min, max, shell::colour(kOutline), 10, 0, 1.0f);
  list.ChannelsMerge();
  // The cursor returns to the card's corner, and one item of the full size moves the layout past
  // the card, margins included.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, max.y - min.y));
}

void option_caption(std::string_view text) { sized_label(text, 14, colour4(kMutedText)); }

void option_hint(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour4(kMutedText));
  // A wrap position of 0 means the right edge of the content area, which option_card has moved to
  // the card's inner edge.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Draws a grid of buttons that switch independently, each flipping its own flag. `labels` must
// hold at least as many entries as `flags`, because one index reads both.
void toggle_grid(std::string_view id, std::span<bool> flags,
                 std::span<const std::string_view> labels) {
  const float available = ImGui::GetContentRegionAvail().x;
  const std::size_t columns = toggle_grid_columns(available);
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  std::size_t index = 0;
  for (std::size_t row : toggle_grid_rows(flags.size(), columns)) {
    // The cell width follows the number of buttons in this row, so a shorter last row is divided
    // up on its own.
    const float cell = option_cell_width(available, row);
    for (std::size_t k = 0; k < row; ++k, ++index) {
      if (k > 0) ImGui::SameLine();
      const std::string label(labels[index]);
      // The running index keeps buttons with equal labels apart.
      ImGui::PushID(static_cast<int>(index));
      if (selectable_button(label.c_str(), ImVec2(cell, 32), flags[index])) {
        flags[index] = !flags[index];
      }
      ImGui::PopID();
    }
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void show_format_card(std::array<bool, kExportFormatCount>& formats) {
  toggle_grid("formats", formats, kFormatLabels);
}

void show_image_quality_card(ExportSettings& settings) {
  const float available = ImGui::GetContentRegionAvail().x;
  // Width and height are offered only when BMP or JPG is chosen; the anti-aliasing row below is
  // shown in any case.
  if (settings.has(ExportFormat::Bmp) || settings.has(ExportFormat::Jpg)) {
    option_caption("尺寸");
    // The 32 points hold the "×" and the gaps around it: 276 points give two fields of 122. The
    // presets below take three cells with two gaps of 6, so 88 each.
    image_size_row((available - 32) / 2, settings.width, settings.height);
    image_size_presets((available - 12) / 3, settings.width, settings.height);
  }
  option_caption("抗锯齿");
  anti_alias_row(settings, (available - 12) / 3);
}

// Two drag fields for the image size in pixels, from 64 to 8192 on each side.
void image_size_row(float field_width, std::uint32_t& width, std::uint32_t& height) {
  static constexpr std::uint32_t kLow = 64, kHigh = 8192;
  // Both sides are clamped before they are drawn, so a stored value out of range is corrected even
  // when the user does not touch the field.
  width = clamp_image_side(width);
  height = clamp_image_side(height);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  ImGui::SetNextItemWidth(field_width);
  ImGui::DragScalar("##width", ImGuiDataType_U32, &width, 50.0f, &kLow, &kHigh, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("×");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(field_width);
  ImGui::DragScalar("##height", ImGuiDataType_U32, &height, 50.0f, &kLow, &kHigh, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopStyleVar();
}

// A click sets both sides together. A preset is highlighted only when both match, so a size typed
// by hand may highlight none.
void image_size_presets(float cell_width, std::uint32_t& width, std::uint32_t& height) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  bool first = true;
  for (const SizePreset& preset : kSizePresets) {
    if (!first) ImGui::SameLine();
    first = false;
    const std::string label(preset.label);
    if (selectable_button(label.c_str(), ImVec2(cell_width, 32),
                          preset.width == width && preset.height == height)) {
      width = preset.width;
      height = preset.height;
    }
  }
  ImGui::PopStyleVar();
}

void anti_alias_row(ExportSettings& settings, float cell_width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  for (std::uint32_t n = 1; n <= 3; ++n) {
    if (n > 1) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(n));
    // A factor that is not allowed cannot be clicked, but it keeps its highlight if it is the
    // current one; this row does not replace it.
    if (anti_alias_button(anti_alias_allowed(settings, n), cell_width, n, settings.anti_alias)) {
      settings.anti_alias = n;
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

bool anti_alias_button(bool enabled, float width, std::uint32_t factor, std::uint32_t current) {
  const std::string label = std::to_string(factor) + "×";
  ImGui::BeginDisabled(!enabled);
  const bool clicked = selectable_button(label.c_str(), ImVec2(width, 32), factor == current);
  ImGui::EndDisabled();
  return clicked;
}

void show_pdf_card(ExportSettings& settings) {
  choice_row(settings.pdf_a3, kPaperOptions);
  option_caption("清晰度");
  choice_row(settings.pdf_dpi, kDpiFirstRow);
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  // Both rows write to the same pdf_dpi, so a choice in one clears the highlight in the other. The
  // pushed ID keeps their buttons apart should a label repeat.
  ImGui::PushID("second");
  choice_row(settings.pdf_dpi, kDpiSecondRow);
  ImGui::PopID();
  option_caption("视图");
  toggle_grid("pdf-views", settings.pdf_views, kPdfViewLabels);
  ImGui::Checkbox("最后一页添加物料清单", &settings.pdf_include_material_list);
}

void show_three_dm_card(ThreeDmGeometry& geometry) {
  choice_row(geometry, kThreeDmOptions);
  // Read after the row, so the hint already matches a choice made in this frame.
  option_hint(three_dm_hint(geometry));
}

void show_goz_card(bool& goz_split) { choice_row(goz_split, kGozOptions); }

// Shows a mesh mode for STL and for GoZ, each when its format is chosen, then the precision if the
// settings need one, and the tolerance for custom precision.
void show_mesh_export_card(ExportSettings& settings) {
  if (settings.has(ExportFormat::Stl)) {
    option_caption("STL");
    // Both mode rows use the same option labels; without their own IDs a click could not be told
    // apart between them.
    ImGui::PushID("stl");
    choice_row(settings.stl_mesh_mode, kMeshModeOptions);
    ImGui::PopID();
  }
  if (settings.has(ExportFormat::GoZ)) {
    option_caption("GoZ");
    ImGui::PushID("goz");
    choice_row(settings.mesh_mode, kMeshModeOptions);
    ImGui::PopID();
  }
  if (!precision_needed(settings)) {
    option_hint(kNativeMeshHint);
    return;
  }
  option_caption("减体精度");
  choice_row(settings.precision, kPrecisionOptions);
  if (settings.precision != Precision::Custom) return;
  option_caption("公差");
  static constexpr double kLow = 0.000001, kHigh = 0.1;
  // Clamped before drawing, so the field starts from a value in range. At 0.001 a pixel, about 100
  // pixels of dragging cross the whole range up to 0.1.
  settings.tolerance = clamp_tolerance(settings.tolerance);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::DragScalar("##tolerance", ImGuiDataType_Double, &settings.tolerance, 0.001f, &kLow, &kHigh,
                    "%.6f mm", ImGuiSliderFlags_AlwaysClamp);
}

// One place in the bar serves two buttons: cancel while an export runs, start otherwise. It
// returns the rectangle of the one drawn, which the bar records.
ScreenRect show_export_button(ExporterApp& app, float width) {
  if (app.export_events) {
    if (ImGui::Button("取消导出", ImVec2(width, 32))) click_cancel_export(app);
  } else {
    const std::size_t n = included_count(app.files);
    ImGui::BeginDisabled(!export_button_enabled(app));
    // The main action in the accent in every state: hovered lighter, held darker (the
    // toolkit's own hover fill would make it look disabled).
    ImGui::PushStyleColor(ImGuiCol_Button, colour4(kAccent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour4(kExportHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour4(kExportHeld));
    ImGui::PushStyleColor(ImGuiCol_Text, colour4(kButtonText));
    const std::string label = export_button_label(n);
    if (ImGui::Button(label.c_str(), ImVec2(width, 32))) click_export(app);
    ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
  }
  // Whichever branch ran, its button is still the last item here, since ending the disabled state
  // adds none.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  return ScreenRect{min.x, min.y, max.x, max.y};
}

void spinner(float size, ImU32 colour) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, 24));
  const ImVec2 centre(min.x + size / 2, min.y + 12);
  // Six radians a second is a little under one turn a second. The arc of 4.2 radians covers about
  // 240 degrees, leaving a gap that makes the turning visible.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // At size 16 the radius is 6, and with half of the 2-point stroke the ring reaches 7, inside the
  // box's 8.
  list.PathArcTo(centre, size / 2 - 2, start, start + 4.2f, 16);
  list.PathStroke(colour, 0, 2.0f);
}

void progress_row(float fraction, const std::string& text) {
  // Taken before the bar is drawn, because the bar moves the cursor on and the text is centred
  // over this rectangle.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colour4(kAccent));
  // The empty overlay text turns off ImGui's own percentage, which would lie under the text drawn
  // below.
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(width, 24), "");
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PushClipRect(min, ImVec2(min.x + width, min.y + 24), true);
  shell::centred_text(list, ImVec2(min.x + width / 2, min.y + 12), 14, shell::colour(kLightText),
                      text);
  list.PopClipRect();
}

// Draws the header with spinner, time, stage and status, then a bar for the current stage and one
// for the whole run. The header and stage bar need a running export; the run bar is drawn
// regardless.
void show_export_progress(const ExporterApp& app, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(std::max(width - 20, 0.0f), 0));
  if (app.export_events) {
    const std::string time = elapsed_text(app.export_started_at, app.now());
    const std::string stage = export_stage_text(app);
    const float available = ImGui::GetContentRegionAvail().x;
    // Measured at size 13, the size the time is drawn at below; a different size would give the
    // wrong column width.
    const float time_width = ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, time.c_str()).x;
    const HeaderColumns columns = export_header_columns(available, time_width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    spinner(16, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::SameLine();
    clipped_label(time, ImVec2(columns.time, 24), shell::colour(kMutedText), 13, false);
    ImGui::SameLine();
    clipped_label(stage, ImVec2(columns.stage, 24), shell::colour(kStageText), 12, false);
    // Tests the stage label just drawn, whose own hover text is turned off so that the phase and
    // detail can be shown instead when they are known.
    if (ImGui::IsItemHovered()) {
      if (app.export_activity) {
        ImGui::SetTooltip("%s\n%s", app.export_activity->phase.c_str(),
                          app.export_activity->detail.c_str());
      } else {
        ImGui::SetTooltip("%s", stage.c_str());
      }
    }
    ImGui::SameLine();
    clipped_label(app.status_text, ImVec2(columns.status, 24), ImGui::GetColorU32(ImGuiCol_Text),
                  ImGui::GetFontSize(), true);
    // Popped before the bars, which use the outer horizontal spacing again.
    ImGui::PopStyleVar();
    const ProgressBar bar = export_stage_bar(app);
    progress_row(bar.fraction, bar.text);
  }
  const ProgressBar run = export_run_bar(app);
  progress_row(run.fraction, run.text);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

}  // namespace ov::exporter::layout
