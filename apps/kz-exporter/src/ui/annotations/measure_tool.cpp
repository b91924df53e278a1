/*
 * Collects picked points in pairs and turns each completed pair into a Measurement. A first point
 * waits in state.pending until a second one from the same slot and view arrives at push_point.
 * free_point_on_work_plane feeds that same path: it projects the pointer onto the axis plane
 * through coordinate 0 and submits the result as kind 1.
 */
#include "kz-exporter/ui/annotations/measure_tool.hpp"

#include <algorithm>
#include <cmath>

#include "kz-exporter/ui/preview/render_dispatch.hpp"

namespace ov::exporter::measure_tool {

bool push_point(MeasureState& state, std::uint64_t slot, std::uint64_t view,
                std::array<float, 3> point, std::uint64_t kind, std::uint64_t axis, float font_size,
                float scale) {
  if (!std::all_of(point.begin(), point.end(), [](float v) { return std::isfinite(v); })) {
    return false;
  }
  // The exchange empties pending on both paths, so a finished pair leaves nothing behind and a
  // mismatched point replaces the old start. Axes are compared just between two kind 1 points.
  const std::optional<PendingMeasurePoint> pending = std::exchange(state.pending, std::nullopt);
  const bool starts = !pending || pending->slot != slot || pending->view != view ||
                      (pending->kind == 1 && kind == 1 && pending->axis != axis);
  if (starts) {
    state.pending = PendingMeasurePoint{kind, axis, slot, view, point};
    return true;
  }
  // Size is a fraction of scale: 14 over 600 gives about 0.023, while 96 over 1 is capped at 1.
  const float f = std::isfinite(font_size) ? std::clamp(font_size, 6.0f, 96.0f) : 14.0f;
  const float s = std::isfinite(scale) ? std::max(scale, 1.0f) : 600.0f;
  Measurement measurement;
  measurement.slot = pending->slot;
  measurement.view_index = pending->view;
  measurement.first = pending->point;
  measurement.second = point;
  measurement.size = std::clamp(f / s, 0.0001f, 1.0f);
  measurement.color = state.color;
  state.measurements.push_back(measurement);
  return true;
}

bool free_point_on_work_plane(MeasureState& state, std::uint64_t slot, std::uint64_t view,
                              const views::ViewCamera& camera, const views::Bounds& bounds,
                              std::array<std::uint32_t, 2> size, std::array<float, 2> pointer,
                              float font_size, float scale) {
  if (view > 6 || size[0] < 2 || size[1] < 2) return false;
  const auto code = static_cast<views::StandardView>(preview_standard_view(view));
  const auto base = views::RenderCamera::for_standard_view(code, bounds, size[0], size[1], 1.0f);
  const auto frame = views::RenderCamera::from_view_camera(code, bounds, size[0], size[1],
                                                         camera.to_render_camera(base));
  const geometry::Mat4 m = frame.view_projection();
  // The plane faces the view most along the axis the camera reads as its depth.
  const unsigned axis = frame.view_axis();
  const unsigned a = axis == 0 ? 1 : 0;
  const unsigned b = axis == 2 ? 1 : 2;
  // Determinant of the plane's two axes as they land on screen. Near zero the plane is edge-on and
  // unprojecting has no stable answer; the negated comparison also rejects NaN.
  const double det =
      static_cast<double>(m[4 * a]) * m[4 * b + 1] - static_cast<double>(m[4 * b]) * m[4 * a + 1];
  if (!(std::fabs(det) > 0.00001 * double{frame.scale} * frame.scale)) return false;
  const geometry::Point3f p = frame.unproject_to_axis_plane(pointer[0], pointer[1], 0.0f);
  return push_point(state, slot, view, {p.x, p.y, p.z}, 1, axis, font_size, scale);
}

}  // namespace ov::exporter::measure_tool
