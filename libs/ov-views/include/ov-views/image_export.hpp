// The gate every shaded view image passes before it is rasterised (document views, PDF page
// images, the CPU preview): limits, the supersampled render snapshot, the model bounds, the
// output and sample cameras, the optional narrowing to the selection, and the materials.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "ov-session/render_snapshot.hpp"
#include "ov-session/session.hpp"
#include "ov-session/session_error.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::views::image_export {

using Rgb = std::array<std::uint8_t, 3>;

struct ViewRenderRequest {
  ViewCameraParams camera;
  std::uint32_t width = 0;  // output pixels
  std::uint32_t height = 0;
  std::uint32_t anti_alias = 1;  // supersampling factor per axis, 1..3
  StandardView view = StandardView::Front;
};

// What the raster scene builder and the line passes of a view render consume.
struct PreparedViewRender {
  session::RenderSnapshot snapshot;  // built for W × H = (w·a) × (h·a); narrowed for a selection
  std::expected<scene::RenderMaterials, std::string> materials;  // or why they failed
  RenderCamera camera;                                           // output size w × h
  RenderCamera sample_camera;                                    // the same view at W × H
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t anti_alias = 1;
  std::array<bool, 2> options{};  // both false; the image renderers may set them
  StandardView view = StandardView::Front;
  Rgb curve_line_colour{177, 181, 65};
  Rgb net_line_colour{169, 152, 142};
  Rgb background{200, 200, 200};
};

// The camera of `camera` at `anti_alias` times the size per axis: each output pixel covers an
// a × a block of samples centred on the output pixel centre.
RenderCamera sample_camera(const RenderCamera& camera, std::uint32_t anti_alias);

// Checks the limits (before any document work), then prepares the render. Errors of its own are
// SessionError::Command: "图片尺寸须在 1..8192，抗锯齿为 1/2/3" (image size or anti-alias),
// "PDF分段尺寸须在1..32768，额外抗锯齿为1×" (PDF size, or a PDF anti-alias other than 1),
// "当前图片与抗锯齿组合超过 6400 万采样像素，请降低尺寸或抗锯齿" (image over 64,000,000 samples),
// "PDF单页超过3.2亿像素，请降低DPI" (PDF over 320,000,000 samples), "没有选中对象可导出"
// (selection requested, none selected), the live-object listing's text, and
// "选中对象与文档对象不一致，无法只导出选中对象" when the live objects and the rendered document
// disagree on the object count. Snapshot errors pass unchanged; a material failure is kept in
// the result.
std::expected<PreparedViewRender, session::SessionError> prepare_view_render(
    const session::DocumentEntry& entry, bool selected_only, const ViewRenderRequest& request, bool pdf);

}  // namespace ov::views::image_export
