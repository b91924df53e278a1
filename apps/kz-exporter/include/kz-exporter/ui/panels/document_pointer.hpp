// Camera gestures of the viewport slots: the wheel zooms the slot under the pointer about the
// pointer, a middle drag pans, a primary drag with Tab held orbits (pans with Ctrl as well), and
// Escape or a lost window focus puts the camera back where the drag began. A drag is rebuilt
// every frame from its start camera and the whole pointer movement, so a frame never adds to the
// rounding of the one before. The frame's input is gathered once into a GestureInput, which the
// document view's twin (preview_pointer) reads as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {
class ExporterApp;

// What the window system holds down, which the frame's events alone do not tell.
struct HeldInput {
  bool tab = false;
  bool primary = false;
  bool middle = false;
};

// One frame's input as the camera gestures read it.
struct GestureInput {
  bool focused = true;
  std::uint32_t escape_presses = 0;  // repeats included
  bool tab_held = false;
  bool ctrl_or_command = false;
  std::optional<std::array<float, 2>> hover;
  std::optional<std::array<float, 2>> interaction;
  bool primary_pressed = false;
  bool primary_released = false;
  bool middle_pressed = false;
  bool middle_released = false;
  bool primary_down = false;
  bool middle_down = false;
  float wheel_lines = -0.0f;  // unclamped
  bool popup_open = false;
};
GestureInput gesture_input(const UiContext& context, const HeldInput& held);

namespace document_pointer {

inline constexpr std::string_view kGestureId = "document-camera-gesture";

// The state of one slot drag, kept between frames under kGestureId.
struct CameraGesture {
  views::ViewCamera start_camera;
  std::size_t slot = 0;
  std::uint64_t view_index = 0;
  std::size_t file_index = 0;
  ScreenRect slot_rect;
  std::array<float, 2> start_pos{};
  views::Bounds model_bounds{};
  std::array<std::uint32_t, 2> pixel_size{};
  bool pan_mode = false;
  bool primary_started = false;
  PointerButton button = PointerButton::Primary;
};

// Slot rectangles as the main layout hands them: entry 0 unused, entry i + 1 slot i.
using SlotRects = std::array<ScreenRect, 5>;
// The view pickers' rectangles of the four slots; a pointer there belongs to the picker.
using PickerRects = std::array<ScreenRect, 4>;

// The first slot whose rectangle holds the point while its picker does not.
std::optional<std::size_t> slot_under_pointer(float x, float y, const SlotRects& slots,
                                              const PickerRects& pickers);

// Zooms camera `slot` by 1.1^amount (amount clamped to -100..100) about the point taken as
// fractions of `rect`. False for a slot past 3, a rectangle without positive width and height,
// or an amount that is zero or not finite.
bool zoom_slot_at(std::array<views::ViewCamera, 4>& cameras, std::size_t slot, const ScreenRect& rect,
                  float x, float y, float amount);

// The camera of a drag: `start` panned by `delta` over the rectangle, or orbited 0.01 radian a
// point about the view's screen axes with its pan corrected so that the model stays in place;
// normalised as every camera update.
views::ViewCamera dragged_camera(const views::ViewCamera& start, std::uint64_t view_index,
                               bool pan_mode, std::array<float, 2> delta, const ScreenRect& rect,
                               const views::Bounds& bounds, std::array<std::uint32_t, 2> pixel_size);

// How a drag starts this frame: a middle press pans; a primary press with Tab held orbits, or
// pans with Ctrl or Command; anything else starts nothing.
struct DragStart {
  bool pan_mode = false;
  bool primary_started = false;
  PointerButton button = PointerButton::Primary;
};
std::optional<DragStart> drag_start(const GestureInput& in);
// Whether the drag's button is still down, and whether it was released this frame.
bool drag_button_down(const GestureInput& in, PointerButton button);
bool drag_button_released(const GestureInput& in, PointerButton button);

// Whether two cameras differ in zoom, pan, orbit angles or orientation (NaN differs).
bool cameras_differ(const views::ViewCamera& a, const views::ViewCamera& b);

// The slot gestures of one frame; a second call in the same pass does nothing. Called with
// empty rectangles while the slots are not shown, so that a drag in progress ends.
void handle_camera_gesture(ExporterApp& app, UiContext& ui, const HeldInput& held,
                           const SlotRects& slots, const PickerRects& pickers,
                           const std::optional<ScreenRect>& export_progress_rect);

}  // namespace document_pointer
}  // namespace ov::exporter
