/*
 * Turns pointer, wheel and key input over the four document viewports into camera changes.
 * handle_camera_gesture runs once per pass: it condenses the events with gesture_input, applies
 * wheel zoom, then continues, cancels or starts a drag. The running drag lives in the UI memory
 * between passes; it is taken out at the start and stored again only while it goes on. Each drag
 * step is computed from the camera saved at the press, and a change stamps the app with the time
 * of the first change.
 */
#include "kz-exporter/ui/panels/document_pointer.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/pointer_input.hpp"
#include "kz-exporter/ui/preview/preview_request.hpp"

namespace ov::exporter {

namespace {
constexpr std::uint16_t kVkEscape = 0x1B;
// One point of pointer movement turns the camera by this many radians.
constexpr float kOrbitPerPoint = 0.01f;
}  // namespace

// Held state comes from the context and the held input, presses and releases from the events. A
// quick click can therefore set both pressed and released in one frame.
GestureInput gesture_input(const UiContext& context, const HeldInput& held) {
  GestureInput in;
  in.focused = context.window_focused;
  in.tab_held = held.tab;
  in.ctrl_or_command = context.ctrl_held || context.command_held;
  in.hover = context.pointer;
  in.interaction = context.pointer;
  in.primary_down = held.primary;
  in.middle_down = held.middle;
  in.popup_open = context.popup_open;
  in.wheel_lines = wheel_lines(context);
  for (const InputEvent& event : context.events) {
    if (const auto* key = std::get_if<preview_hotkeys::KeyEvent>(&event)) {
      if (key->pressed && key->vk == kVkEscape) ++in.escape_presses;
    } else if (const auto* button = std::get_if<ButtonEvent>(&event)) {
      if (button->button == PointerButton::Primary) {
        (button->pressed ? in.primary_pressed : in.primary_released) = true;
      } else if (button->button == PointerButton::Middle) {
        (button->pressed ? in.middle_pressed : in.middle_released) = true;
      }
    }
  }
  return in;
}

namespace document_pointer {

namespace {

// Later changes keep the earlier time until the stamp is cleared elsewhere, so it marks the start
// of a run of changes.
void stamp_if_unset(ExporterApp& app) {
  if (!app.camera_changed_at) app.camera_changed_at = app.now();
}

// The x and y translation of the view matrix of camera `k` for the frame `fit`.
std::array<float, 2> view_translation(views::StandardView view, const views::Bounds& bounds,
                                      std::array<std::uint32_t, 2> size,
                                      const views::RenderCamera& fit, const views::ViewCamera& k) {
  // Both calls in dragged_camera pass the same fit, which makes the two translations comparable.
  const views::RenderCamera camera =
      views::RenderCamera::from_view_camera(view, bounds, size[0], size[1], k.to_render_camera(fit));
  return {camera.view[12], camera.view[13]};
}

// The size is converted to float before the subtraction, so 0 gives -1 and not a huge unsigned
// number. The floor of 1 covers sizes 0 and 1.
float divisor(std::uint32_t size) { return std::max(static_cast<float>(size) - 1.0f, 1.0f); }

}  // namespace

// Slot i uses rectangle i + 1; rectangle 0 is not tested here. A point on a slot's picker does not
// count as that slot, so the picker keeps its own clicks and wheel.
std::optional<std::size_t> slot_under_pointer(float x, float y, const SlotRects& slots,
                                              const PickerRects& pickers) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (slots[i + 1].contains(x, y) && !pickers[i].contains(x, y)) return i;
  }
  return std::nullopt;
}

bool zoom_slot_at(std::array<views::ViewCamera, 4>& cameras, std::size_t slot, const ScreenRect& rect,
                  float x, float y, float amount) {
  if (slot > 3) return false;
  const float width = rect.width();
  const float height = rect.height();
  // Written as negated comparisons so that a NaN size is refused along with zero and negative
  // ones.
  if (!(width > 0) || !(height > 0)) return false;
  if (amount == 0 || !std::isfinite(amount)) return false;
  const float factor = std::pow(1.1f, std::clamp(amount, -100.0f, 100.0f));
  return cameras[slot].zoom_at((x - rect.min_x) / width, (y - rect.min_y) / height, factor);
}

// delta is the whole movement since the press, not the step since the last frame, so rounding does
// not build up and returning the pointer to its start gives back the start view. In orbit mode 100
// points turn the camera by 1 radian, horizontal movement about axis 1 and vertical about axis 0.
views::ViewCamera dragged_camera(const views::ViewCamera& start, std::uint64_t view_index,
                               bool pan_mode, std::array<float, 2> delta, const ScreenRect& rect,
                               const views::Bounds& bounds, std::array<std::uint32_t, 2> pixel_size) {
  views::ViewCamera c = start;
  if (pan_mode) {
    c.pan_by(delta[0] / std::max(rect.width(), 1.0f), delta[1] / std::max(rect.height(), 1.0f));
    return c.normalized();
  }
  const views::StandardView view = standard_view_of(view_index);
  c.orbit(view, 1, delta[0] * kOrbitPerPoint);
  c.orbit(view, 0, delta[1] * kOrbitPerPoint);
  // The orbit turns about the model's centre at the start camera's pan; shift the pan so that
  // the point that was in the middle of the frame stays there.
  const views::RenderCamera fit =
      views::RenderCamera::for_standard_view(view, bounds, pixel_size[0], pixel_size[1], 1.0f);
  const auto before = view_translation(view, bounds, pixel_size, fit, start);
  const auto after = view_translation(view, bounds, pixel_size, fit, c);
  // The shift in view translation, times the fit's scale and divided by the pixel size less one,
  // becomes a pan correction. The vertical part is applied with the opposite sign. Normalizing
  // comes last so that it sees the corrected pan.
  const float correction_x = (before[0] - after[0]) * fit.scale / divisor(pixel_size[0]);
  const float correction_y = (before[1] - after[1]) * fit.scale / divisor(pixel_size[1]);
  c.pan[0] += correction_x;
  c.pan[1] -= correction_y;
  return c.normalized();
}

// Middle wins if both buttons go down in one frame, and it always pans. Primary needs Tab, with
// Ctrl or Command choosing pan over orbit; without Tab it starts nothing.
std::optional<DragStart> drag_start(const GestureInput& in) {
  if (in.middle_pressed) return DragStart{true, false, PointerButton::Middle};
  if (in.primary_pressed && in.tab_held) {
    return DragStart{in.ctrl_or_command, true, PointerButton::Primary};
  }
  return std::nullopt;
}

// drag_start creates Middle and Primary drags only, so whatever is not Middle is read as Primary
// here and in drag_button_released.
bool drag_button_down(const GestureInput& in, PointerButton button) {
  return button == PointerButton::Middle ? in.middle_down : in.primary_down;
}

bool drag_button_released(const GestureInput& in, PointerButton button) {
  return button == PointerButton::Middle ? in.middle_released : in.primary_released;
}

// Equality is negated instead of using !=, in line with the rule that anything not provably equal
// differs, NaN included. An orientation present on one side only is a difference; with none on
// either side the matrices are not read.
bool cameras_differ(const views::ViewCamera& a, const views::ViewCamera& b) {
  if (!(a.zoom == b.zoom) || !(a.pan[0] == b.pan[0]) || !(a.pan[1] == b.pan[1]) ||
      !(a.yaw == b.yaw) || !(a.pitch == b.pitch)) {
    return true;
  }
  if (a.orientation.has_value() != b.orientation.has_value()) return true;
  if (!a.orientation) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    if (!((*a.orientation)[i] == (*b.orientation)[i])) return true;
  }
  return false;
}

void handle_camera_gesture(ExporterApp& app, UiContext& ui, const HeldInput& held,
                           const SlotRects& slots, const PickerRects& pickers,
                           const std::optional<ScreenRect>& export_progress_rect) {
  const UiId id = ui_id(kGestureId);
  if (!once_per_pass(ui, derived_id(id))) return;
  // The gesture is taken out of the memory, so every return before the store at the end also ends
  // the drag.
  std::optional<CameraGesture> gesture = ui.memory.take<CameraGesture>(id);
  const GestureInput in = gesture_input(ui, held);
  const bool slots_active = app.document_page;
  const auto blocked = [&](const std::array<float, 2>& p) {
    return pointer_over_floating_ui(ui, p[0], p[1]) ||
           (export_progress_rect && export_progress_rect->contains(p[0], p[1]));
  };

  // The wheel, only while no drag runs.
  if (!gesture && slots_active && in.focused && app.selected_file && !in.popup_open && in.hover &&
      !blocked(*in.hover)) {
    const auto [x, y] = *in.hover;
    if (const auto slot = slot_under_pointer(x, y, slots, pickers)) {
      const float amount = std::clamp(in.wheel_lines, -100.0f, 100.0f);
      // A frame without wheel movement has amount 0, for which zoom_slot_at returns false, so no
      // time is stamped.
      if (zoom_slot_at(app.viewport_cameras, *slot, slots[*slot + 1], x, y, amount)) {
        stamp_if_unset(app);
      }
    }
  }

  if (gesture) {
    // The drag holds only while the file, the slot's view and the slot's rectangle match those at
    // the press. Otherwise it is dropped and the camera stays as it is, because the saved start
    // may belong to another file or view.
    const bool valid = slots_active && app.selected_file &&
                       *app.selected_file == gesture->file_index &&
                       app.viewport_views[gesture->slot] == gesture->view_index &&
                       slots[gesture->slot + 1] == gesture->slot_rect;
    if (!valid) {
      gesture.reset();
    } else if (!in.focused || in.escape_presses > 0) {
      // Escape or loss of focus undoes the drag by restoring the camera from the press.
      app.viewport_cameras[gesture->slot] = gesture->start_camera;
      stamp_if_unset(app);
      gesture.reset();
    }
  }

  // A gesture dropped above also gets here, so a new press in the same frame can start the next
  // drag.
  if (!gesture) {
    if (!slots_active || !in.focused || in.popup_open || !app.selected_file || !in.interaction ||
        !app.scene_bounds) {
      return;
    }
    const auto [x, y] = *in.interaction;
    const auto slot = slot_under_pointer(x, y, slots, pickers);
    if (!slot || blocked(*in.interaction)) return;
    const std::optional<DragStart> how = drag_start(in);
    if (!how) return;
    // Bounds, pixel size and camera are copied at the press, so a change to the app's values
    // during the drag does not make the view jump.
    CameraGesture started;
    started.pan_mode = how->pan_mode;
    started.primary_started = how->primary_started;
    started.button = how->button;
    started.slot = *slot;
    started.start_camera = app.viewport_cameras[*slot];
    started.view_index = app.viewport_views[*slot];
    started.file_index = *app.selected_file;
    started.slot_rect = slots[*slot + 1];
    started.start_pos = *in.interaction;
    started.model_bounds = *app.scene_bounds;
    started.pixel_size = app.viewport_size;
    gesture = started;
  }

  // A primary drag ends when Tab is let go or Ctrl or Command changes, since the mode is fixed at
  // the press. The camera keeps its last position.
  if (gesture->primary_started && (!in.tab_held || in.ctrl_or_command != gesture->pan_mode)) {
    return;
  }
  // On the release frame the button is already up, so the release event is checked as well;
  // otherwise the last stretch of movement would be lost.
  const bool released = drag_button_released(in, gesture->button);
  const bool down = drag_button_down(in, gesture->button);
  if (!down && !released) return;
  if (in.interaction) {
    const std::array<float, 2> delta{(*in.interaction)[0] - gesture->start_pos[0],
                                     (*in.interaction)[1] - gesture->start_pos[1]};
    const views::ViewCamera c =
        dragged_camera(gesture->start_camera, gesture->view_index, gesture->pan_mode, delta,
                       gesture->slot_rect, gesture->model_bounds, gesture->pixel_size);
    views::ViewCamera& target = app.viewport_cameras[gesture->slot];
    // The camera is written and the time stamped only on a real difference, so holding the button
    // still does not count as a change.
    if (cameras_differ(c, target)) {
      target = c;
      if (app.selected_file) stamp_if_unset(app);
    }
  }
  ui.cursor = CursorShape::Grabbing;
  if (released || !down) return;
  ui.memory.store(id, *gesture);
}

}  // namespace document_pointer
}  // namespace ov::exporter
