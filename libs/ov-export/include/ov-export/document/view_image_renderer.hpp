// The CPU view image renderer of the document export: one view of the loaded document as a
// 24-bit raster. The pipeline: prepare the view render at the supersampled size, choose the
// scene (shaded with the document's materials, or an empty scene for a line drawing), build and
// check the raster snapshot, rasterise it in bands of at most 64 rows, draw the line pass,
// down-sample by the anti-alias factor. Every step reports a phase ("<label> · 渲染", ...) and
// reads the run's cancel flag.
//
// Pixels are three bytes each in B, G, R order, rows from the top. Failures are one text; a
// SessionError::Command reaches the caller as its display text ("command: ...").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/activity.hpp"
#include "ov-export/job/export_settings.hpp"
#include "ov-export/document/view_line_pass.hpp"
#include "ov-views/image_export.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-core/cancel.hpp"

namespace ov::exporter {

using Pixels = std::vector<std::uint8_t>;

// The raster failure: precondition, cancellation during the bands, preparation or render.
std::string raster_failure_text();

// One view of the document image, framed by the viewport's camera: "文档视口方向无效" for a view
// index above 6 (before the document is read), document_render_bounds' errors, then the common
// pipeline. Shaded renders never get fallback lines.
std::expected<Pixels, std::string> render_document_view_image(
    const session::Session& session, const ExportSettings& settings, const DocumentViewSlot& view,
    bool shaded, std::uint32_t width, std::uint32_t height, const ViewProgress& progress);

// One preview view on the CPU, framed by the viewport's camera: display mode 0 draws only the
// wires (in the line drawing's colour) over the background, 1 the shaded model without lines, any
// other mode the shaded model with every wire in the render's colours. document_render_bounds'
// errors first, then the common pipeline.
std::expected<Pixels, std::string> render_preview_view_image(
    const session::Session& session, const ExportSettings& settings, views::StandardView view,
    std::uint8_t display_mode, const views::ViewCamera& camera, std::uint32_t width,
    std::uint32_t height, const ViewProgress& progress);

// One PDF page view in one piece, with the default camera of the standard view; shaded unless
// `pdf_wire` is set and the view is not the 3d view. `settings.anti_alias` is the page's
// effective factor.
std::expected<Pixels, std::string> render_pdf_view_image(const session::Session& session,
                                                         const ExportSettings& settings,
                                                         views::StandardView view, bool pdf_wire,
                                                         std::uint32_t width, std::uint32_t height,
                                                         const ViewProgress& progress);

// A band of rendered rows [first, end) of a width-wide image, handed to the caller as it is done.
using BandSink = std::function<std::expected<void, std::string>(
    std::uint32_t first, std::uint32_t end, std::span<std::uint8_t> band)>;

// A PDF page too large for one image, rendered in bands of at most 64 rows with one sample per
// pixel and handed to `sink` one band at a time (curve lines drawn into each band when the scene
// has no objects). Errors: "没有文档", the preparation's text, "分段PDF使用原像素光影图",
// "command: 图片输出已取消" (cancelled before rendering), materials and snapshot texts,
// raster_failure_text(), "已取消" (cancelled between bands) and the sink's text.
std::expected<void, std::string> render_pdf_view_tiles(
    const session::Session& session, const ExportSettings& settings, views::StandardView view,
    std::uint32_t width, std::uint32_t height, const ViewProgress& progress, const BandSink& sink);

// The box filter of the down-sampling: each output channel is the sum S of its factor × factor
// samples, (S + ⌊n²/2⌋) ÷ n² rounded down. `sample` holds (width·n) × (height·n) pixels. Before
// every output row the phase "<label> · 抗锯齿" is reported and the cancel flag read.
std::expected<Pixels, std::string> downsample(std::span<const std::uint8_t> sample,
                                              std::uint32_t width, std::uint32_t height,
                                              std::uint32_t factor, const ViewProgress& progress);

// The colour word of a snapshot header for (R, G, B): R in bits 16..23, G in 8..15, B in 0..7.
std::uint32_t background_word(std::array<std::uint8_t, 3> rgb);

}  // namespace ov::exporter
