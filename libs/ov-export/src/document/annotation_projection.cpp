/*
 * Turns the texts, tables and measurements stored in the export settings into one JSON array for a
 * single view. Texts and tables keep their stored positions, while the two 3D ends of a
 * measurement are projected through the export camera and divided by the image size. The bounds
 * that projection needs come from the session's current document and are fetched at the first
 * selected measurement, so an export without one works with no model open.
 */
#include "ov-export/document/annotation_projection.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "ov-export/job/record_json.hpp"
#include "ov-views/image_export.hpp"
#include "ov-views/wireframe.hpp"

namespace ov::exporter {
namespace {

constexpr const char* kMeasureUnprojectable = "测量标注无法投影到导出视图";
constexpr std::uint32_t kBoundsSideLimit = 8192;
constexpr std::size_t kLayerCount = 20;

Json f32(float value) { return static_cast<double>(value); }

// An annotation passes when its own view is the wanted one, a restricted scope names its slot, and
// that slot still shows the view. One made for view 2 in slot 1 drops out once slot 1 shows view
// 3.
bool selected(const FileImageSettings& settings, std::uint64_t slot, std::uint64_t view,
              std::uint64_t wanted, AnnotationScope scope) {
  // The slot test has to come before document_views is indexed with it.
  if (view != wanted || slot >= 4) return false;
  if (scope.restricted && slot != scope.slot) return false;
  const auto& shown = settings.document_views[slot];
  return shown.has_value() && shown->view_index == wanted;
}

}  // namespace

views::ViewCamera slot_camera(const DocumentViewSlot& slot) {
  views::ViewCamera camera;
  if (slot.rotation) camera.orientation = geometry::Mat4{*slot.rotation};
  camera.zoom = slot.zoom;
  camera.pan = slot.pan;
  camera.yaw = slot.orbit[0];
  camera.pitch = slot.orbit[1];
  return camera;
}

views::RenderCamera export_view_camera(views::StandardView view, const views::Bounds& bounds,
                                     std::uint32_t width, std::uint32_t height,
                                     const views::ViewCamera& camera) {
  // The caller's camera is resolved against this standard one, so both calls must get the same
  // view, bounds and size.
  const auto base = views::RenderCamera::for_standard_view(view, bounds, width, height, 1.0f);
  return views::RenderCamera::from_view_camera(view, bounds, width, height,
                                             camera.to_render_camera(base));
}

std::expected<views::Bounds, std::string> document_render_bounds(const session::Session& session,
                                                               views::StandardView view,
                                                               std::uint32_t width,
                                                               std::uint32_t height) {
  if (width == 0 || height == 0 || width > kBoundsSideLimit || height > kBoundsSideLimit) {
    return std::unexpected(std::string("预览尺寸无效"));
  }
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有模型"));
  auto snapshot = entry->render_snapshot(width, height, static_cast<std::uint8_t>(view), {}, 1);
  if (!snapshot) return std::unexpected(snapshot.error().message());
  // first() does not check its count: layer_state must hold at least 20 entries. The span points
  // into the snapshot, which outlives the call below.
  const auto layers = std::span<const std::uint8_t>(snapshot->layer_state).first(kLayerCount);
  return views::visible_object_bounds(*snapshot->document, layers, snapshot->gem_library.get());
}

std::string distance_label(float distance) {
  // Halves round away from zero here, before formatting: 0.25 gives 2.5, then 3, and prints as
  // "0.3 mm".
  const double tenths = std::round(static_cast<double>(distance) * 10.0);
  return fmt::format("{:.1f} mm", tenths / 10.0);
}

std::optional<std::array<float, 2>> project_point_to_view(
    std::uint64_t view_index, const views::ViewCamera& camera, const views::Bounds& bounds,
    std::array<float, 3> point, std::uint32_t width, std::uint32_t height) {
  // The index is checked before it is cast to ExportView below.
  if (view_index > 6 || width < 2 || height < 2) return std::nullopt;
  for (float v : point)
    if (!std::isfinite(v)) return std::nullopt;
  const auto view =
      static_cast<views::StandardView>(standard_view_code(static_cast<ExportView>(view_index)));
  const auto frame = export_view_camera(view, bounds, width, height, camera);
  const auto p = frame.project_point({point[0], point[1], point[2]});
  // Only non-finite results are refused. A point outside the image is returned as it is, in pixels
  // that may be negative or exceed the size.
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
  return p;
}

// Texts and tables come first in stored order, then measurements. One measurement that fails to
// project fails the whole call, and the entries already gathered are dropped. Null settings give
// an empty array, not an error.
std::expected<Json, std::string> project_annotations_for_export(
    const session::Session& session, const FileImageSettings* settings, std::uint64_t view_index,
    AnnotationScope scope, const views::ViewCamera& camera, std::uint32_t width,
    std::uint32_t height) {
  Json out = Json::array();
  if (settings == nullptr) return out;
  for (const views::TextAnnotation& a : settings->text_annotations) {
    if (!selected(*settings, a.slot, a.view_index, view_index, scope)) continue;
    if (a.table) {
      out.push_back(Json{{"kind", "table"},
                         {"x", f32(a.x)},
                         {"y", f32(a.y)},
                         {"size", f32(a.size)},
                         {"title", a.table->title},
                         {"text_color", json_optional_rgb(a.table->text_color)},
                         {"headers", json_text_list(a.table->headers)},
                         {"rows", json_text_rows(a.table->rows)}});
    } else {
      out.push_back(Json{{"kind", "text"},
                         {"x", f32(a.x)},
                         {"y", f32(a.y)},
                         {"text", a.text},
                         {"size", f32(a.size)},
                         {"style", text_style_to_json(a.style)}});
    }
  }
  std::optional<views::Bounds> bounds;
  for (const Measurement& m : settings->measurements) {
    if (!selected(*settings, m.slot, m.view_index, view_index, scope)) continue;
    // View and size are the same for the whole call, so one set of bounds serves all the
    // measurements.
    if (!bounds) {
      if (view_index > 6) return std::unexpected(std::string(kMeasureUnprojectable));
      const auto view =
          static_cast<views::StandardView>(standard_view_code(static_cast<ExportView>(view_index)));
      // document_render_bounds refuses sides above 8192, so a 10000 pixel side is asked for as
      // 8192. The projection below still uses the full size.
      auto box = document_render_bounds(session, view, std::min(width, kBoundsSideLimit),
                                        std::min(height, kBoundsSideLimit));
      if (!box) return std::unexpected(box.error());
      bounds = *box;
    }
    const auto a = project_point_to_view(view_index, camera, *bounds, m.first, width, height);
    const auto b = project_point_to_view(view_index, camera, *bounds, m.second, width, height);
    if (!a || !b) return std::unexpected(std::string(kMeasureUnprojectable));
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    const float dx = m.second[0] - m.first[0];
    const float dy = m.second[1] - m.first[1];
    const float dz = m.second[2] - m.first[2];
    // The length is taken between the 3D points, so zoom and pan do not change it: (0,0,0) to
    // (3,4,0) gives 5 and the label "5.0 mm".
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // std::clamp would let a NaN through, hence the finite test first. An infinite size also
    // becomes 0.024 instead of the upper limit.
    const float size = std::isfinite(m.size) ? std::clamp(m.size, 0.0001f, 1.0f) : 0.024f;
    // Pixels become fractions of the image: x 960 in a width of 1920 is written as 0.5.
    out.push_back(Json{{"kind", "measure"},
                       {"x", f32((*a)[0] / fw)},
                       {"y", f32((*a)[1] / fh)},
                       {"x2", f32((*b)[0] / fw)},
                       {"y2", f32((*b)[1] / fh)},
                       {"text", distance_label(distance)},
                       {"color", json_optional_rgb(m.color)},
                       {"size", f32(size)}});
  }
  return out;
}

}  // namespace ov::exporter
