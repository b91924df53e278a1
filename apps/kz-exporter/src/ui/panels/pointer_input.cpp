/*
 * Reduces one frame's list of input events to the few pointer facts the preview needs: position,
 * primary button edges and wheel travel in lines. The functions read the context without changing
 * it, except first_preview_pointer_call, which leaves a stamp in its memory.
 */
#include "kz-exporter/ui/panels/pointer_input.hpp"

#include <algorithm>

namespace ov::exporter {

PointerFrameInput pointer_frame_input(const UiContext& context) {
  PointerFrameInput input;
  input.position = context.pointer;
  for (const InputEvent& event : context.events) {
    const auto* button = std::get_if<ButtonEvent>(&event);
    // A press and a release in the same frame set both flags, so a quick click isn't lost.
    if (button == nullptr || button->button != PointerButton::Primary) continue;
    (button->pressed ? input.primary_pressed : input.primary_released) = true;
  }
  return input;
}

float wheel_lines(const UiContext& context) {
  // Negative zero is the exact identity of float addition, so the sum keeps even the sign of a
  // zero event.
  float lines = -0.0f;
  for (const InputEvent& event : context.events) {
    const auto* wheel = std::get_if<WheelEvent>(&event);
    if (wheel == nullptr) continue;
    const float factor = wheel->unit == WheelUnit::Points  ? kWheelLinesPerPoint
                         : wheel->unit == WheelUnit::Pages ? kWheelLinesPerPage
                                                           : 1.0f;
    lines += wheel->dy * factor;
  }
  return lines;
}

std::pair<bool, float> preview_wheel_input(const UiContext& context) {
  return {context.ctrl_held || context.command_held,
          std::clamp(wheel_lines(context), -100.0f, 100.0f)};
}

bool window_focused(const UiContext& context) { return context.window_focused; }

bool first_preview_pointer_call(UiContext& context, std::uint64_t pass) {
  const UiId id = ui_ids::preview_pointer_frame();
  // The stored pass number makes the first call in a pass return true and later calls with the
  // same number return false.
  if (auto stamp = context.memory.get<PassStamp>(id); stamp && stamp->pass == pass) return false;
  context.memory.store(id, PassStamp{pass});
  return true;
}

}  // namespace ov::exporter
