/*
 * Turns pointer and wheel input over the preview into camera changes. A drag lives in the UI
 * memory between frames: handle_drag takes it out, checks it against the current document state,
 * and stores it again only if continue_drag says it goes on. Wheel input is handled after the
 * drag, and either rolls the 3d view or zooms around the pointer. Both parts are limited to one
 * run per pass.
 */
#include "kz-exporter/ui/preview/preview_pointer.hpp"

#include <algorithm>
#include <cmath>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/pointer_input.hpp"

namespace ov::exporter::preview_pointer {

namespace {

// Half a degree in radians per wheel line when Ctrl rolls the 3d view.
constexpr float kRollPerLine = 0.5f * 0.017453292f;
constexpr std::uint64_t kThreeDView = 6;

void stamp_if_unset(ExporterApp& app) {
  // An earlier time is kept, so the stamp marks the first change since it was last cleared.
  if (!app.camera_changed_at) app.camera_changed_at = app.now();
}

// Carries one drag through this frame; false when it ends here.
bool continue_drag(ExporterApp& app, UiContext& ui, const GestureInput& in,
                   const PreviewCameraGesture& drag) {
  // A drag begun with the primary button depends on the held keys: letting go of Tab, or changing
  // Ctrl or Command, ends it with the camera as it stands.
  if (drag.primary_started && (!in.tab_held || in.ctrl_or_command != drag.pan_mode)) return false;
  const bool released = document_pointer::drag_button_released(in, drag.button);
  const bool down = document_pointer::drag_button_down(in, drag.button);
  if (!down && !released) return false;
  if (in.interaction) {
    // The movement is measured from the start position and applied to the start camera, so
    // rounding errors don't build up from frame to frame.
    const std::array<float, 2> delta{(*in.interaction)[0] - drag.start_pos[0],
                                     (*in.interaction)[1] - drag.start_pos[1]};
    const views::ViewCamera c =
        document_pointer::dragged_camera(drag.start_camera, drag.view_index, drag.pan_mode, delta,
                                         drag.preview_rect, drag.model_bounds, drag.pixel_size);
    if (document_pointer::cameras_differ(c, app.document_camera)) {
      app.document_camera = c;
      if (app.selected_file) stamp_if_unset(app);
    }
  }
  ui.cursor = CursorShape::Grabbing;
  // The release frame still applies its movement above before the drag ends.
  return !released && down;
}

void handle_drag(ExporterApp& app, UiContext& ui, const GestureInput& in, const ScreenRect& panel,
                 bool free_pointer) {
  const UiId id = ui_id(kGestureId);
  // Taking the gesture removes it from memory, so every return before the store at the end
  // finishes the drag.
  std::optional<PreviewCameraGesture> drag = ui.memory.take<PreviewCameraGesture>(id);
  if (drag) {
    // A drag is dropped, without restoring the camera, when the file, the view or the panel
    // rectangle has changed or a document page has appeared.
    const bool valid = app.selected_file && *app.selected_file == drag->file_index &&
                       app.document_view == drag->view_index && !app.document_page &&
                       panel == drag->preview_rect;
    if (!valid) {
      drag.reset();
    } else if (!in.focused) {
      app.document_camera = drag->start_camera;
      stamp_if_unset(app);
      return;
    } else if (in.escape_presses > 0) {
      // Escape puts back the camera from the start of the drag. Unlike the loss of focus, it
      // doesn't return, so drag_start is consulted again in the same frame.
      app.document_camera = drag->start_camera;
      stamp_if_unset(app);
      drag.reset();
    }
  }
  if (!drag) {
    if (!free_pointer || !in.focused || app.document_page || !app.selected_file ||
        !in.interaction || !app.scene_bounds) {
      return;
    }
    const auto how = document_pointer::drag_start(in);
    if (!how) return;
    PreviewCameraGesture started;
    started.pan_mode = how->pan_mode;
    started.primary_started = how->primary_started;
    started.button = how->button;
    started.start_camera = app.document_camera;
    started.start_pos = *in.interaction;
    started.file_index = *app.selected_file;
    started.view_index = app.document_view;
    started.preview_rect = panel;
    // Bounds and pixel size are captured once, so the whole drag uses the same scale even if the
    // scene's values change meanwhile.
    started.model_bounds = *app.scene_bounds;
    started.pixel_size = app.viewport_size;
    drag = started;
  }
  if (continue_drag(app, ui, in, *drag)) ui.memory.store(id, *drag);
}

}  // namespace

void handle_preview_pointer(ExporterApp& app, UiContext& ui, const HeldInput& held,
                            const ScreenRect& panel, const PreviewOverlays& overlays) {
  const GestureInput in = gesture_input(ui, held);
  bool free_pointer = false;
  if (in.hover) {
    const auto [x, y] = *in.hover;
    free_pointer = panel.contains(x, y) && !pointer_over_floating_ui(ui, x, y) &&
                   !(overlays.view_strip && overlays.view_strip->contains(x, y)) &&
                   !(overlays.export_progress && overlays.export_progress->contains(x, y));
  }
  // Runs even when the pointer isn't free, so a drag already under way continues over overlays or
  // outside the panel; free_pointer only limits starting one.
  if (once_per_pass(ui, derived_id(ui_id(kGestureId)))) {
    handle_drag(app, ui, in, panel, free_pointer);
  }

  if (app.document_page || !free_pointer || !app.selected_file) return;
  // Tested after the free-pointer check, so a call that can't use the wheel doesn't use up the
  // pass.
  if (!first_preview_pointer_call(ui, ui.pass)) return;
  const auto [command, amount] = preview_wheel_input(ui);
  if (amount == 0) return;
  if (command) {
    if (app.document_view == kThreeDView) {
      // Two wheel lines roll the view by one degree. In other views the wheel with Ctrl or Command
      // does nothing, rather than zooming.
      app.run_preview_action(preview_action::Orbit{amount * kRollPerLine, 2});
    }
    return;
  }
  // free_pointer is true only when hover holds a position, so the dereference is valid here.
  const auto [x, y] = *in.hover;
  // The anchor is given as a fraction of the panel, with (0.5, 0.5) at its centre. Each line
  // multiplies the zoom factor by 1.1, so two lines give 1.21 and minus two about 0.83.
  app.zoom_document_view({(x - panel.min_x) / panel.width(), (y - panel.min_y) / panel.height()},
                         std::pow(1.1f, amount));
}

}  // namespace ov::exporter::preview_pointer
