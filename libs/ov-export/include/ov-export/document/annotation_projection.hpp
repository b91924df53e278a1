// The annotations of one exported view: the text and table notes the user placed on the
// document's viewports (kept at their viewport-relative place), and the measurements between
// model points, projected into the exported frame through the camera that renders it and
// labelled with their distance in millimetres. Also the bounds of what the current document
// shows, which the view renderers fit their cameras to.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {

// Which viewport items an export view takes: every viewport showing the view (a PDF page), or
// only slot `slot` (one document viewport).
struct AnnotationScope {
  bool restricted = false;
  std::uint64_t slot = 0;
};

// The f32 box of the visible objects of the session's current document, from its snapshot for
// `width` × `height` and the view. "预览尺寸无效" for a side of 0 or above 8192, "没有模型"
// without a current document, a snapshot's error as its text.
std::expected<views::Bounds, std::string> document_render_bounds(const session::Session& session,
                                                               views::StandardView view,
                                                               std::uint32_t width,
                                                               std::uint32_t height);

// The "annotations" array of export view `view_index` (an ExportView position): the selected
// text and table objects in stored order, then the measure objects. Without settings it is
// empty. A measurement that cannot be projected fails the whole list with
// "测量标注无法投影到导出视图"; a bounds failure with its text.
std::expected<Json, std::string> project_annotations_for_export(
    const session::Session& session, const FileImageSettings* settings, std::uint64_t view_index,
    AnnotationScope scope, const views::ViewCamera& camera, std::uint32_t width,
    std::uint32_t height);

// The label of a measured distance: rounded to one decimal, halves away from zero, and " mm"
// ("12.3 mm", "7.0 mm").
std::string distance_label(float distance);

// Pixel position of a model point in the export frame of `view_index` for the camera, fitted to
// `bounds`; none when the point or the result is not finite, the frame is narrower or lower
// than 2 pixels, or the view index is above 6.
std::optional<std::array<float, 2>> project_point_to_view(
    std::uint64_t view_index, const views::ViewCamera& camera, const views::Bounds& bounds,
    std::array<float, 3> point, std::uint32_t width, std::uint32_t height);

// The render camera of a viewport camera for export view `view` in a width × height frame fitted
// to `bounds`: the standard view at zoom 1, the viewport camera's working form on top.
views::RenderCamera export_view_camera(views::StandardView view, const views::Bounds& bounds,
                                     std::uint32_t width, std::uint32_t height,
                                     const views::ViewCamera& camera);

// The viewport camera of a document view slot.
views::ViewCamera slot_camera(const DocumentViewSlot& slot);

}  // namespace ov::exporter
