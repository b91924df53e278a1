// Read-only queries on the frame's input that the preview's pointer tools share: where the
// pointer is and whether the primary button went down or up, the wheel in lines, and a pass
// marker so that the preview's pointer handling runs once per pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter {

// Lines per wheel unit: 53 points make a line, a page is 400 points.
inline constexpr float kWheelLinesPerPoint = 0.018867925f;
inline constexpr float kWheelLinesPerPage = 7.5471697f;

struct PointerFrameInput {
  std::optional<std::array<float, 2>> position;
  bool primary_pressed = false;
  bool primary_released = false;
};

PointerFrameInput pointer_frame_input(const UiContext& context);
// The vertical wheel of the frame in lines (negative zero without wheel events), not clamped.
float wheel_lines(const UiContext& context);
// Whether Ctrl or Command is held, and the frame's wheel lines clamped to -100..100.
std::pair<bool, float> preview_wheel_input(const UiContext& context);
bool window_focused(const UiContext& context);
// True the first time in pass `pass` (stamping "preview-pointer-frame"), false after.
bool first_preview_pointer_call(UiContext& context, std::uint64_t pass);

}  // namespace ov::exporter
