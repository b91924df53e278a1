// The preview's CPU view render: one viewport or the document view of the preview session's
// current document, through the same raster pipeline as the exported images, at the settings'
// anti-alias factor and reduced to the requested size. The dispatcher renders it twice, over
// black and over white, and derives the alpha channel from the pair.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/document/view_image_renderer.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {

inline constexpr std::string_view kPreviewCancelledText = "预览已取消";

// True once the preview request has been withdrawn (a newer request, a cancelled progress or
// the request's cancel flag).
using PreviewCancelTest = std::function<bool()>;

// The view as B, G, R bytes, rows from the top, width × height pixels; or a failure text:
// "预览已取消" when withdrawn before the render starts, document_render_bounds' texts, "没有模型",
// the view preparation's message, "图片输出已取消" when withdrawn after the preparation, during the
// wires or the reduction, "图片渲染已取消或场景不能渲染" when the bands cannot render or are
// withdrawn, and the texts of the materials and of the raster snapshot. Display mode 0 draws
// only the wires (red 30, green 40, blue 55) over the background, 1 the shaded model without
// wires, any other mode the shaded model with its wires.
std::expected<Pixels, std::string> render_view_on_cpu(
    const session::Session& session, const ExportSettings& settings, std::uint8_t standard_view,
    std::uint8_t display_mode, const views::ViewCamera& camera, std::uint32_t width,
    std::uint32_t height, const PreviewCancelTest& cancelled);

}  // namespace ov::exporter
