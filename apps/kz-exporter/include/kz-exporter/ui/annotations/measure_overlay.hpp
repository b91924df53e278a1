// Measuring in the viewport slots without a toolkit: what one slot shows of the current file's
// measurements (lines with end dots and length labels, the pending first point), and what a
// frame of the measuring tool does with the pointer (the snap marker or the free-point hint
// under it, and a click that adds a point snapped to the model or on the work plane). The
// window paints the shapes these return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kz-exporter/ui/annotations/snap_tool.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::layout {

inline constexpr views::Rgb kMeasureLineColour{255, 170, 20};
inline constexpr views::Rgb kMeasureLabelColour{255, 190, 35};
inline constexpr views::Rgb kLabelShadowColour{0, 0, 0};
inline constexpr views::Rgb kSnapColour{64, 201, 176};

inline constexpr std::string_view kSnapPreparingNotice = "正在准备自动捕捉，请稍后";
inline constexpr std::string_view kWorkPlaneRefusedNotice = "当前视图工作平面不可测量";
inline constexpr std::string_view kFreePointHint = "自由点（工作平面）";

// Painted shapes, in screen points.
struct OverlayLine {
  std::array<float, 2> from{};
  std::array<float, 2> to{};
  views::Rgb colour{};
  float width = 1;
};
// A filled disc, or a ring of `outline` points when that is set.
struct OverlayCircle {
  std::array<float, 2> centre{};
  float radius = 0;
  views::Rgb colour{};
  std::optional<float> outline;
};
enum class TextAnchor : std::uint8_t { BottomCentre, BottomLeft };
// Text at `size` points in the proportional font, its `anchor` corner at `at`.
struct OverlayText {
  std::array<float, 2> at{};
  TextAnchor anchor = TextAnchor::BottomLeft;
  float size = 12;
  views::Rgb colour{};
  std::string text;
};
using OverlayShape = std::variant<OverlayLine, OverlayCircle, OverlayText>;

// The slot's snap index when it was prepared for the view, camera (zoom, pan, orbit angles and
// orientation alike), pixel size and display the slot has now; otherwise none.
const SnapCache* snap_cache_for_slot(const std::optional<SnapCache>& entry, std::uint64_t view,
                                     const views::ViewCamera& camera,
                                     std::array<std::uint32_t, 2> size, bool color);

// The label size of a measurement in a slot `slot_height` points high: its size (a fraction of
// the slot height, within 0.0001..1, 0.024 when not finite) times the height, within 6..256.
float measurement_label_size(float size, float slot_height);

// What slot `slot` (rectangle `rect`) shows of the current file's measuring: each measurement
// taken in this slot and the view it shows now, then the pending point. Nothing without a current
// file, model bounds or a preview pixel size.
std::vector<OverlayShape> slot_measurement_shapes(const ExporterApp& app, std::size_t slot,
                                                  const ScreenRect& rect);

// One frame's input as the measuring clicks read it.
struct MeasureClickInput {
  bool escape_pressed = false;
  bool widget_focused = false;  // a widget holds the keyboard focus
  bool window_focused = true;
  bool tab_held = false;
  bool ctrl_or_command = false;
  bool popup_open = false;
  std::optional<std::array<float, 2>> pointer;
  bool over_floating_ui = false;  // the pointer lies on a floating panel, menu or popup
  bool primary_pressed = false;
};
// The measuring input of the frame: the context's facts with the held Tab and the widget focus
// that only the toolkit knows.
MeasureClickInput measure_click_input(const UiContext& context, bool tab_held, bool widget_focused);

// What the measuring tool shows this frame: the slot under the pointer, the snap marker or the
// free-point hint there (painted clipped to that slot), and whether the crosshair is wanted.
struct MeasureFrame {
  std::optional<std::size_t> slot;
  std::vector<OverlayShape> shapes;
  bool crosshair = false;
};

// One frame of the measuring tool over the drawn slots and their view pickers, while it is
// active and a file is current: Escape (no widget focused) drops the pending point and ends the
// tool; otherwise, with the window focused, no Tab or Ctrl held, the pointer not consumed by the
// annotations, no popup, the pointer off floating UI and the model bounds known, the slot under
// the pointer (not over its picker) searches its snap index and a primary press adds the hit, or
// a free point on the work plane, to the file's measuring state; its notices go to the status
// line (`notice`) and to `snap_message`.
MeasureFrame run_measure_clicks(ExporterApp& app, const MeasureClickInput& in,
                                std::span<const ScreenRect> slots,
                                std::span<const ScreenRect> pickers, bool pointer_consumed);

}  // namespace ov::exporter::layout
