#include "kz-exporter/ui/panels/panels.hpp"

#include <imgui.h>

#include <cmath>
#include <string>
#include <utility>

#include "kz-exporter/ui/annotations/slot_annotations.hpp"
#include "kz-exporter/ui/panels/document_view_picker.hpp"
#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/annotations/adjustment_panel.hpp"
#include "kz-exporter/ui/panels/bottom_bar_panel.hpp"
#include "kz-exporter/ui/annotations/measure_painting.hpp"
#include "kz-exporter/ui/stones/stone_scope_panel.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_and_table_tools.hpp"

namespace ov::exporter {

namespace layout {

namespace {

using shell::colour;
using shell::max_of;
using shell::min_of;

ImVec2 centre_of(const ScreenRect& r) { return {(r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2}; }

void drop_home(ImDrawList& list, const UiContext& ui, const ScreenRect& panel) {
  const ImVec2 c = centre_of(panel);
  const ImVec2 box_min(c.x - 165, c.y - 51), box_max(c.x + 165, c.y + 51);
  list.PushClipRect(min_of(panel), max_of(panel), true);
  list.AddRectFilled(box_min, box_max, colour(kPanelFill), 10);
  // The outline lies inside the box's edge.
  const bool dragging = !ui.hovered_files.empty();
  const float width = dragging ? 2.0f : 1.0f;
  const float inset = width / 2;
  list.AddRect(ImVec2(box_min.x + inset, box_min.y + inset),
               ImVec2(box_max.x - inset, box_max.y - inset), colour(dragging ? kAccent : kOutline),
               10, 0, width);
  shell::centred_text(list, ImVec2(c.x, c.y - 14), 22, IM_COL32_WHITE, kDropTitle);
  shell::centred_text(list, ImVec2(c.x, c.y + 20), 14, colour(kMutedText), kDropHint);
  list.PopClipRect();
}

void document_view(ExporterApp& app, ImDrawList& list, const ScreenRect& panel) {
  if (!app.document_texture) {
    // The placeholder label, centred in the panel less 24 points on every side.
    const ImVec2 c = centre_of(panel);
    if (app.preview_pending) return;
    list.PushClipRect(ImVec2(panel.min_x + 24, panel.min_y + 24),
                      ImVec2(panel.max_x - 24, panel.max_y - 24), true);
    // A failure of the whole render counts as the preview's failure.
    const auto& error = app.preview_error ? app.preview_error : app.render_error;
    const float width = panel.width() - 48;
    if (error) {
      shell::centred_text(list, c, ImGui::GetFontSize(), colour(kErrorText), *error, width);
    } else {
      shell::centred_text(list, c, 19, colour(kMutedText), kChooseFileHint, width);
    }
    list.PopClipRect();
    return;
  }
  const auto image =
      reprojected_image_rect(panel, app.document_camera, app.rendered_document_camera);
  if (!image) return;  // the cameras differ in more than zoom and pan
  list.PushClipRect(min_of(panel), max_of(panel), true);
  list.AddImage(shell::texture_of(*app.document_texture), min_of(*image), max_of(*image));
  list.PopClipRect();
}

void loading_box(ImDrawList& list, const UiContext& ui, const ScreenRect& panel) {
  const ImVec2 c = centre_of(panel);
  list.AddRectFilled(ImVec2(c.x - 58, c.y - 54), ImVec2(c.x + 58, c.y + 54),
                     colour(kPanelFill, 224), 12);
  // The spinner: an arc of three quarters turning with the pass count, 32 points across.
  const ImVec2 spin(c.x, c.y - 12);
  const float start = static_cast<float>(ui.pass % 60) * (6.2831853f / 60);
  list.PathArcTo(spin, 13, start, start + 4.712389f, 24);
  list.PathStroke(colour(kAccent), 0, 3);
  shell::centred_text(list, ImVec2(c.x, c.y + 24), 14, colour(kLightText), kLoadingText);
}

std::array<float, 4> as_array(const ScreenRect& r) { return {r.min_x, r.min_y, r.max_x, r.max_y}; }

}  // namespace

std::array<std::uint32_t, 2> show_central_panel(ExporterApp& app, UiContext& ui,
                                                const ScreenRect& panel) {
  // 1. The panel's own widget: clicks and drags in the document view, hover over the slots.
  ImGui::SetCursorScreenPos(min_of(panel));
  const ImVec2 size(std::max(panel.width(), 1.0f), std::max(panel.height(), 1.0f));
  bool clicked = false;
  if (!app.document_page) {
    clicked = ImGui::InvisibleButton(
        "central-panel", size,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    clicked = clicked && ImGui::IsItemFocused();
  } else {
    ImGui::Dummy(size);
  }
  app.document_canvas_rect = as_array(panel);
  ImDrawList& list = *ImGui::GetWindowDrawList();

  // 2. Background.
  list.AddRectFilled(min_of(panel), max_of(panel), colour(app.settings.background));

  // 3. The drop home.
  if (!app.selected_file) {
    app.viewport_rects_valid = false;
    drop_home(list, ui, panel);
    adjustment_tools::show_panel(ui, app, panel.height());
    return {};
  }

  // 4, 5. The preview pixel size, settled before it is requested; frames keep coming meanwhile.
  const auto pixels = preview_pixel_size(
      first_viewport(panel, app.document_page, app.viewport_count), ui.pixels_per_point);
  app.note_preview_area(pixels, app.now());
  if (app.resize_pending) ui.request_repaint(std::chrono::milliseconds(80));

  // 6. The main screen.
  if (app.document_page) {
    show_main_layout(app, ui, panel);
  } else {
    document_view(app, list, panel);
  }

  // 7. The loading box.
  if (loading_box_shown(app)) {
    loading_box(list, ui, panel);
    ui.request_repaint(std::chrono::milliseconds(16));
  }

  // The view strip and the camera gestures over the main screen.
  show_preview_overlays(app, ui, panel);

  // 12. A clicked panel gives up the keyboard focus.
  if (clicked) ImGui::SetWindowFocus(nullptr);
  return pixels;
}

std::array<ScreenRect, 4> show_main_layout(ExporterApp& app, UiContext& ui,
                                           const ScreenRect& area) {
  // 1. The text and table tool gathers its tools in one panel; a scope selection hides the
  //    adjustment panel's rectangle.
  ui.memory.store(ui_ids::consolidated_adjustments(), Flag{true});
  if (app.tools.scope_tool.running()) {
    ui.memory.remove<ScreenRect>(ui_ids::adjustment_panel_rect());
  }

  // 2. The slot rectangles.
  const auto slots = slot_rects(area, app.viewport_count);
  app.viewport_rects_valid = true;
  app.preview_area_rect = as_array(area);
  for (std::size_t i = 0; i < 4; ++i) app.viewport_rects[i] = as_array(slots[i]);
  std::array<ScreenRect, 4> picker_rects{};

  ImDrawList& list = *ImGui::GetWindowDrawList();
  const text_tool::ImGuiTextMeasure measure = text_tool::text_measure(ui);
  const annotations::AnnotationFonts fonts{measure, annotations::annotation_catalogue(app)};
  for (std::size_t i = 0; i < drawn_slots(app.viewport_count); ++i) {
    const ScreenRect& slot = slots[i];
    if (slot.is_empty()) continue;
    // 3.1 The slot's image or message.
    list.PushClipRect(min_of(slot), max_of(slot), true);
    if (app.viewport_textures[i]) {
      const ScreenRect image =
          slot_image_rect(slot, app.viewport_views[i], app.rendered_viewport_views[i],
                          app.viewport_cameras[i], app.rendered_viewport_cameras[i]);
      list.AddImage(shell::texture_of(*app.viewport_textures[i]), min_of(image), max_of(image));
    } else if (const auto& message =
                   app.viewport_errors[i] ? app.viewport_errors[i] : app.render_error) {
      // A failure of the whole render is the message of every slot without its own.
      shell::centred_text(list, centre_of(slot), 12, colour(kErrorText), *message,
                          slot.width() - 16);
    }
    list.PopClipRect();
    // 3.2 The current file's measurements in this slot, then its annotations.
    if (app.selected_file) paint_slot_measurements(app, ui, i, slot);
    annotations::paint_slot_annotations(app, ui, fonts, i, slot);

    // 3.3 The view picker in a child area at the slot's corner.
    const ImVec2 corner(slot.min_x + document_view_picker::kInset,
                        slot.min_y + document_view_picker::kInset);
    ImGui::SetCursorScreenPos(corner);
    const std::string child = "slot-view-picker-" + std::to_string(i);
    std::uint64_t selected = std::min<std::uint64_t>(app.viewport_views[i], 6);
    if (ImGui::BeginChild(
            child.c_str(),
            ImVec2(document_view_picker::kAreaWidth, document_view_picker::kAreaHeight), false,
            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                ImGuiWindowFlags_NoScrollWithMouse)) {
      document_view_picker::show(i, selected);
    }
    const ImVec2 child_min = ImGui::GetWindowPos();
    const ImVec2 child_size = ImGui::GetWindowSize();
    ImGui::EndChild();
    picker_rects[i] = {child_min.x, child_min.y, child_min.x + child_size.x,
                       child_min.y + child_size.y};
    apply_picked_view(app, i, selected);
  }

  // The export progress window as the overlays last laid it out; the pointer there is its.
  std::optional<ScreenRect> progress;
  if (const auto& r = app.progress_rect) progress = ScreenRect{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};

  // 4. The stone-scope selection, while one is armed or awaits its statistics.
  show_stone_scope(app, ui, slots, picker_rects, progress);

  // 5. The text and table tools with the current document's stone sheet, the adjustment panel
  //    (slot 0's height is the measurement labels' scale), then measuring while its tool is
  //    active.
  stone_table_requests(app, ui);
  const std::optional<ScreenRect> panel_rect =
      adjustment_tools::show_panel(ui, app, slots[0].height());

  // The annotations at work in the slots, outside the adjustment panel drawn this frame and the
  // export progress window.
  const annotations::InteractionArea annotation_area{slots, picker_rects, panel_rect, progress};
  const bool pointer_consumed =
      annotations::annotation_interaction(app, ui, fonts, annotation_area);

  const std::span<const ScreenRect> drawn(slots.data(), drawn_slots(app.viewport_count));
  if (app.selected_file && app.tools.measurement_busy) {
    measure_clicks(app, ui, drawn, picker_rects, pointer_consumed);
  }

  // 6. A scope command of the tools, once at the end of the frame.
  if (const std::optional<bool> action = std::exchange(app.pending_scope_action, std::nullopt)) {
    app.begin_scope_selection(*action);
  }

  // 8. The slots' camera gestures, with the pickers where they were really laid out; none while
  //    a scope selection takes the pointer.
  if (!app.tools.scope_tool.running()) {
    document_pointer::SlotRects gesture_slots{};
    for (std::size_t i = 0; i < drawn_slots(app.viewport_count); ++i) {
      gesture_slots[i + 1] = slots[i];
    }
    document_pointer::handle_camera_gesture(app, ui, held_input(ImGui::GetIO()), gesture_slots,
                                            picker_rects, progress);
  }

  // 9. Slot borders: 1 point, inside each slot's edge.
  for (const ScreenRect& slot : slots) {
    if (slot.is_empty()) continue;
    list.AddRect(ImVec2(slot.min_x + 0.5f, slot.min_y + 0.5f),
                 ImVec2(slot.max_x - 0.5f, slot.max_y - 0.5f), colour(kOutline), 0, 0, 1.0f);
  }
  return picker_rects;
}

}  // namespace layout

namespace document_view_picker {

bool show(std::size_t slot, std::uint64_t& selected) {
  bool changed = false;
  ImGui::PushID("document-view-picker");
  ImGui::PushID(static_cast<int>(slot));
  ImGui::SetNextItemWidth(kComboWidth);
  const std::string current(label_of(selected));
  if (ImGui::BeginCombo("##view", current.c_str())) {
    for (std::uint64_t view = 0; view < kViewLabels.size(); ++view) {
      const std::string label(kViewLabels[view]);
      if (ImGui::Selectable(label.c_str(), view == selected)) {
        changed = choose(selected, view) || changed;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::PopID();
  return changed;
}

}  // namespace document_view_picker

}  // namespace ov::exporter
