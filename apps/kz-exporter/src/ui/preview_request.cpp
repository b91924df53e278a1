#include "kz-exporter/ui/preview_request.hpp"

#include <algorithm>
#include <cmath>

namespace ov::exporter {

app::StandardView standard_view_of(std::uint64_t view_index) {
  static constexpr app::StandardView kCodes[kPreviewViewCount] = {
      app::StandardView::Front, app::StandardView::Back, app::StandardView::Left,
      app::StandardView::Right, app::StandardView::Top,  app::StandardView::Bottom,
      app::StandardView::ThreeD};
  return kCodes[std::min<std::uint64_t>(view_index, kPreviewViewCount - 1)];
}

bool same_camera(const ViewCamera& a, const ViewCamera& b) {
  if (!(a.zoom == b.zoom && a.pan_x == b.pan_x && a.pan_y == b.pan_y && a.orbit[0] == b.orbit[0] &&
        a.orbit[1] == b.orbit[1])) {
    return false;
  }
  if (a.orientation.has_value() != b.orientation.has_value()) return false;
  if (!a.orientation) return true;
  for (std::size_t i = 0; i < 16; ++i) {
    if (!((*a.orientation)[i] == (*b.orientation)[i])) return false;
  }
  return true;
}

bool pan_by(ViewCamera& camera, float dx, float dy) {
  const float zoom = std::isfinite(camera.zoom) && camera.zoom > 0 ? camera.zoom : 1.0f;
  const ViewCamera before = camera;
  camera.pan_x += dx / zoom;
  camera.pan_y += dy / zoom;
  return !same_camera(before, camera);
}

bool zoom_at(ViewCamera& camera, float anchor_x, float anchor_y, float factor) {
  const float old_zoom = std::isfinite(camera.zoom) && camera.zoom > 0 ? camera.zoom : 1.0f;
  const float new_zoom = std::clamp(old_zoom * factor, 0.05f, 40.0f);
  if (!std::isfinite(new_zoom) || new_zoom == camera.zoom) return false;
  // The point under the anchor, in unzoomed view fractions, stays under the anchor.
  const float sx = anchor_x - 0.5f;
  const float sy = anchor_y - 0.5f;
  camera.pan_x += sx / new_zoom - sx / old_zoom;
  camera.pan_y += sy / new_zoom - sy / old_zoom;
  camera.zoom = new_zoom;
  return true;
}

bool orbit(ViewCamera& camera, app::StandardView view, unsigned axis, float angle) {
  app::ViewCameraParams params;
  if (camera.orientation) params.orientation = geometry::Mat4{*camera.orientation};
  params.zoom = camera.zoom;
  params.yaw = camera.orbit[0];
  params.pitch = camera.orbit[1];
  const app::ViewCameraParams turned = params.rotated(view, axis, angle).normalized();
  ViewCamera next = camera;
  next.orientation.reset();
  if (turned.orientation) next.orientation = turned.orientation->m;
  next.zoom = turned.zoom;
  next.orbit = {turned.yaw, turned.pitch};
  const bool changed = !same_camera(camera, next);
  camera = next;
  return changed;
}

}  // namespace ov::exporter
