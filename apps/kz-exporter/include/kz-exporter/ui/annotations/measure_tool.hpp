// Measuring in the preview viewports: each click adds a model point to the current file's
// measure state, and every second point of the same viewport and view completes a measurement.
// A click that hits no snap target takes a free point on the coordinate plane facing the view.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {

// The first point of a measurement being made.
struct PendingMeasurePoint {
  std::uint64_t kind = 0;  // 0 snapped, 1 free
  std::uint64_t axis = 0;  // work-plane normal of a free point: 0 x, 1 y, 2 z
  std::uint64_t slot = 0;
  std::uint64_t view = 0;
  std::array<float, 3> point{};
};

// One loaded file's measurements.
struct MeasureState {
  std::optional<PendingMeasurePoint> pending;
  std::vector<Measurement> measurements;
  std::optional<views::Rgb> color;
};

namespace measure_tool {

// Adds a point: false (nothing changed) when a coordinate is not finite. A point of another slot
// or view than the pending one, or a free point on another work plane after a free point,
// starts a new measurement; otherwise it completes one, labelled at the font size (6..96 px,
// 14 when not finite) over the scale (at least 1 px, 600 when not finite), within 0.0001..1.
bool push_point(MeasureState& state, std::uint64_t slot, std::uint64_t view,
                std::array<float, 3> point, std::uint64_t kind, std::uint64_t axis, float font_size,
                float scale);

// A free point under the pointer on the coordinate plane through the origin that faces the view
// most; false for a view index above 6, a viewport under 2 × 2 pixels or a plane seen edge-on.
bool free_point_on_work_plane(MeasureState& state, std::uint64_t slot, std::uint64_t view,
                              const views::ViewCamera& camera, const views::Bounds& bounds,
                              std::array<std::uint32_t, 2> size, std::array<float, 2> pointer,
                              float font_size, float scale);

}  // namespace measure_tool
}  // namespace ov::exporter
