/*
 * Runs the rectangle drag that selects part of a preview, from the prompt to the finished
 * selection. scope_prompt and scope_box share the app's scope tool and split one numbered
 * sequence: the first ends a selection that was cancelled, finished or belongs to another
 * document, the second tracks the drag. A drag keeps a snapshot of the view it began on, and is
 * abandoned once that view changes. On release the box is converted to image pixels and handed to
 * apply_scope_selection.
 */
#include "kz-exporter/ui/stones/stone_scope_box.hpp"

#include <algorithm>
#include <chrono>

#include "kz-exporter/ui/panels/document_pointer.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/pointer_input.hpp"
#include "kz-exporter/ui/preview/preview_request.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"

namespace ov::exporter {

// Compares just what decides the picture in the slot: camera, rectangle, view and preview
// generation. The start point plays no part.
bool ScopeDrag::same_view(const ScopeDrag& a, const ScopeDrag& b) {
  return !document_pointer::cameras_differ(a.camera, b.camera) && a.slot_rect == b.slot_rect &&
         a.view_index == b.view_index && a.generation == b.generation;
}

void ExporterApp::cancel_scope_selection() {
  // Must be read before the reset below, which wipes the busy state; a new preview is requested
  // just when one was being awaited.
  const bool awaited = tools.scope_tool.busy();
  tools.scope_tool = ScopeTool{};
  if (awaited) request_preview();
  table_editor.table_tool_on = true;
  table_editor.table_window_open = true;
  table_editor.awaiting_placement = false;
}

namespace stone_scope {

namespace {

bool preview_loading(const ExporterApp& app) {
  return app.preview_pending || app.preview_waiting || app.statistics_in_flight;
}

bool escape_pressed(const UiContext& ui) { return gesture_input(ui, {}).escape_presses > 0; }

// Sorts the corners so a drag may run in any direction: (300, 200) to (100, 50) gives the box 100,
// 50, 300, 200.
ScreenRect box_between(std::array<float, 2> a, std::array<float, 2> b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
}

// The slot of the press as the drag snapshot holds it, or none when no drag can start there.
std::optional<ScopeDrag> drag_from(const ExporterApp& app, const std::array<ScreenRect, 4>& slots,
                                   const std::array<ScreenRect, 4>& pickers,
                                   std::array<float, 2> position) {
  const auto slot = slot_under_pointer(app.viewport_count, slots, pickers, position);
  if (!slot || !app.scene_bounds) return std::nullopt;
  const auto camera = render_camera_for_slot(app.viewport_views[*slot], app.viewport_cameras[*slot],
                                             *app.scene_bounds, app.viewport_size);
  if (!camera) return std::nullopt;
  ScopeDrag drag;
  // The viewport camera is kept for comparing views later, while the matrix below is what the
  // finished selection carries.
  drag.camera = app.viewport_cameras[*slot];
  drag.slot = *slot;
  drag.start = position;
  drag.slot_rect = slots[*slot];
  drag.view_projection = camera->camera.view_projection().m;
  drag.view_index = app.viewport_views[*slot];
  drag.generation = app.preview_generation->load();
  return drag;
}

// Corner (x, y) of the slot in the pixels of its preview image.
std::array<float, 2> to_pixels(const ScreenRect& slot, std::array<std::uint32_t, 2> size, float x,
                               float y) {
  // Scales by image size over slot size: in a slot 400 wide starting at 100, with an image 800
  // wide, x = 200 becomes 100 * 800 / 400 = 200.
  return {(x - slot.min_x) * static_cast<float>(size[0]) / slot.width(),
          (y - slot.min_y) * static_cast<float>(size[1]) / slot.height()};
}

}  // namespace

std::optional<std::size_t> slot_under_pointer(std::uint64_t view_count,
                                              const std::array<ScreenRect, 4>& slots,
                                              const std::array<ScreenRect, 4>& pickers,
                                              std::array<float, 2> point) {
  document_pointer::SlotRects shown{};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(view_count, 4));
  // Visible slots are stored from entry 1 on, and entries past the view count keep their initial
  // value.
  for (std::size_t i = 0; i < count; ++i) shown[i + 1] = slots[i];
  return document_pointer::slot_under_pointer(point[0], point[1], shown, pickers);
}

std::optional<SlotCamera> render_camera_for_slot(std::uint64_t view_index,
                                                 const views::ViewCamera& camera,
                                                 const views::Bounds& bounds,
                                                 std::array<std::uint32_t, 2> pixel_size) {
  const auto [width, height] = pixel_size;
  // Sizes below 2 pixels and view numbers above 6 yield no camera, so no drag starts there.
  if (width < 2 || height < 2 || view_index > 6) return std::nullopt;
  const views::StandardView view = standard_view_of(view_index);
  // The fitted camera comes first because the viewport's own camera is converted relative to it.
  const auto fitted = views::RenderCamera::for_standard_view(view, bounds, width, height, 1.0f);
  return SlotCamera{view, views::RenderCamera::from_view_camera(view, bounds, width, height,
                                                              camera.to_render_camera(fitted))};
}

bool scope_pointer_blocked(const UiContext& ui, std::array<float, 2> point,
                           const ScreenRect& prompt, const std::optional<ScreenRect>& progress) {
  const auto [x, y] = point;
  return prompt.contains(x, y) || pointer_over_floating_ui(ui, x, y) ||
         (progress && progress->contains(x, y));
}

// Centres the prompt at the top, moving it right of, left of, or finally below the area to avoid.
// With a screen from 0 to 1000, a prompt 200 wide and an overlapping area from 350 to 650, the
// right side offers 992 - 658 = 334, so x becomes (658 + 992 - 200) / 2 = 725.
std::array<float, 2> prompt_origin(const ScreenRect& screen, std::array<float, 2> size,
                                   const std::optional<ScreenRect>& avoid) {
  constexpr float kGap = 8.0f;
  const float top = screen.min_y + kPromptTop;
  const auto centred_in = [&](float left, float right) { return (left + right - size[0]) / 2; };
  const std::array<float, 2> centred{centred_in(screen.min_x, screen.max_x), top};
  if (!avoid || avoid->is_empty()) return centred;
  const ScreenRect shown{centred[0], top, centred[0] + size[0], top + size[1]};
  // Edges that merely touch count as overlapping.
  const bool overlaps = shown.min_x <= avoid->max_x && avoid->min_x <= shown.max_x &&
                        shown.min_y <= avoid->max_y && avoid->min_y <= shown.max_y;
  if (!overlaps) return centred;
  const float right_room = screen.max_x - kGap - (avoid->max_x + kGap);
  if (right_room >= size[0]) return {centred_in(avoid->max_x + kGap, screen.max_x - kGap), top};
  const float left_room = avoid->min_x - kGap - (screen.min_x + kGap);
  if (left_room >= size[0]) return {centred_in(screen.min_x + kGap, avoid->min_x - kGap), top};
  return {centred[0], avoid->max_y + kGap};
}

// Returns the prompt to show, or nothing once the selection has ended. Steps 1 to 3 may reset or
// finish the tool, and scope_box continues the numbering on what they leave.
std::optional<std::string_view> scope_prompt(ExporterApp& app, UiContext& ui) {
  ScopeTool& scope = app.tools.scope_tool;
  if (!scope.running()) return std::nullopt;
  // 1. The selection belongs to the document it was made for.
  if (scope.document != app.selected_file) {
    scope = ScopeTool{};
    return std::nullopt;
  }
  // 2. Esc.
  if (escape_pressed(ui)) {
    app.cancel_scope_selection();
    return std::nullopt;
  }
  // 3. A request whose preview has finished; one refused for want of memory waits, computing,
  //    for the preview asked again once memory is free.
  if (scope.busy() && !preview_loading(app) && !app.memory_retry_free) {
    app.finish_scope_request();
    return std::nullopt;
  }
  // 4. The prompt, by whether statistics are being computed.
  return text_tool::scope_prompt_text(scope.busy());
}

std::optional<ScreenRect> scope_box(ExporterApp& app, UiContext& ui,
                                    const std::array<ScreenRect, 4>& slots,
                                    const std::array<ScreenRect, 4>& pickers,
                                    const ScreenRect& prompt,
                                    const std::optional<ScreenRect>& progress) {
  ScopeTool& scope = app.tools.scope_tool;
  // 5. Statistics on their way: keep the frames coming until they arrive.
  if (scope.busy()) {
    // A preview waiting for memory is looked after by the application's once-a-second check.
    ui.request_repaint(app.memory_retry_free ? kMemoryPoll : std::chrono::milliseconds(0));
    return std::nullopt;
  }
  if (!scope.armed) return std::nullopt;
  // 6. Armed.
  if (!window_focused(ui)) {
    scope.drag.reset();
    return std::nullopt;
  }
  const PointerFrameInput in = pointer_frame_input(ui);
  // Also ends a running drag when the pointer crosses the prompt, the progress area or floating
  // UI.
  if (ui.popup_open || (in.position && scope_pointer_blocked(ui, *in.position, prompt, progress))) {
    scope.drag.reset();
    return std::nullopt;
  }
  if (in.position && in.primary_pressed) {
    // A press where no drag can start leaves the stored drag as it is.
    if (auto started = drag_from(app, slots, pickers, *in.position)) scope.drag = *started;
  }
  if (!scope.drag) return std::nullopt;

  // The slot must still show the picture the drag began on.
  const ScopeDrag& drag = *scope.drag;
  // Copies the snapshot and replaces the fields same_view compares with their current values.
  ScopeDrag now = drag;
  now.camera = app.viewport_cameras[drag.slot];
  now.slot_rect = slots[drag.slot];
  now.view_index = app.viewport_views[drag.slot];
  now.generation = app.preview_generation->load();
  if (!ScopeDrag::same_view(drag, now)) {
    // Cancelling clears the tool that `drag` refers into, so nothing may read it after this call.
    app.cancel_scope_selection();
    return std::nullopt;
  }
  // Without a pointer position nothing is drawn, but the drag survives to the next frame.
  if (!in.position) return std::nullopt;

  const ScreenRect& slot = now.slot_rect;
  // Holds the end inside the slot: with a right edge at 500, a pointer at 620 counts as 500.
  const std::array<float, 2> end{std::clamp((*in.position)[0], slot.min_x, slot.max_x),
                                 std::clamp((*in.position)[1], slot.min_y, slot.max_y)};
  const ScreenRect box = box_between(drag.start, end);
  if (in.primary_released) {
    // Copied before the reset, since `drag` refers to the value being destroyed.
    const ScopeDrag released = drag;
    scope.drag.reset();
    // A box too small on either side is discarded while the tool stays armed for another try.
    if (box.width() >= kMinBoxSide && box.height() >= kMinBoxSide) {
      const auto low = to_pixels(slot, app.viewport_size, box.min_x, box.min_y);
      const auto high = to_pixels(slot, app.viewport_size, box.max_x, box.max_y);
      // The matrix stems from the press, and same_view has just confirmed that the slot still
      // shows that view, so pixels and matrix belong together.
      app.apply_scope_selection(
          views::SelectionScope{released.view_projection, low[0], low[1], high[0], high[1]});
    }
  }
  return box;
}

}  // namespace stone_scope
}  // namespace ov::exporter
