// Per-view render dispatch of the preview: one viewport or the document view tried on the GPU,
// retried once after a memory-budget refusal, and otherwise rendered twice on the CPU (over black
// and over white) to recover the alpha channel. The result is premultiplied RGBA with a fully
// transparent background; the note tells the window which renderer made it and why the GPU did
// not.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "kz-exporter/ui/preview/cpu_view.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {

namespace gpu_preview {
class GpuViewportRenderer;
}

using RgbaPixels = std::vector<std::uint8_t>;

// Which view is rendered: none for the document view, else preview viewport 0..3.
using ViewSlot = std::optional<std::uint64_t>;
// "None", or "Some(i)".
std::string view_slot_text(ViewSlot slot);

// Which renderer made the request's images, and why not the GPU.
struct PreviewRendererNote {
  std::string label = "CPU";
  std::string detail;
};

// The GPU side of the dispatch: the view job of the worker's renderer, or a stand-in.
struct PreviewGpuPath {
  std::function<std::expected<RgbaPixels, std::string>(ViewSlot, std::uint64_t view_index,
                                                       const views::ViewCamera&)>
      render;
  std::function<std::string()> adapter_name;
  std::function<Json()> stats;
};

// The CPU side: render_view_on_cpu unless replaced.
using PreviewCpuPath = std::function<std::expected<Pixels, std::string>(
    const session::Session&, const ExportSettings&, std::uint8_t standard_view,
    std::uint8_t display_mode, const views::ViewCamera&, std::uint32_t width, std::uint32_t height,
    const PreviewCancelTest&)>;

// Writes a diagnostic line to standard error; a failed write is ignored.
void write_preview_log(std::string_view line);

// What one request's views share.
struct PreviewViewContext {
  const session::Session& session;
  PreviewCancelTest cancelled;
  std::optional<PreviewGpuPath> gpu;  // none when the GPU could not be started
  const ExportSettings& settings;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t display_mode = 1;
  PreviewRendererNote& note;
  std::optional<Json>& stats;
  std::optional<std::string> gpu_startup_failure;
  PreviewCpuPath cpu = render_view_on_cpu;
  // Receives each diagnostic line, line feed included (standard error unless replaced).
  std::function<void(std::string_view)> log = write_preview_log;
};

// The StandardView code of a preview view index 0..6 (front, back, left, right, top, bottom,
// 3d).
std::uint8_t preview_standard_view(std::uint64_t view_index);

// The GPU path through the worker's renderer: gpu_view_job on the session's current document;
// "GPU 文档视口索引无效" for a viewport above 3.
PreviewGpuPath renderer_gpu_path(gpu_preview::GpuViewportRenderer& renderer,
                                 const session::Session& session, std::uint8_t display_mode,
                                 std::uint32_t width, std::uint32_t height,
                                 PreviewCancelTest cancelled);

// The view as premultiplied RGBA, or "预览已取消", or the composed failure text: "CPU：c", or
// "GPU：" with the GPU failures joined by "；", then "；CPU：c". Writes "[KZ GPU] view=… slot=…
// first failure: …" (and "retry failure: …") and "[KZ CPU] view=… slot=… failure: …" lines.
std::expected<RgbaPixels, std::string> render_preview_views(const PreviewViewContext& context,
                                                            ViewSlot slot, std::uint64_t view_index,
                                                            const views::ViewCamera& camera);

// RGBA from renders over black (`black`) and over white (`white`), both B, G, R: alpha is 255 -
// the median of the channel differences (each at least 0), colour the black render's limited to
// alpha. "模型图层尺寸无效" when the lengths differ or are not whole pixels.
std::expected<RgbaPixels, std::string> alpha_from_black_and_white(
    std::span<const std::uint8_t> black, std::span<const std::uint8_t> white);

}  // namespace ov::exporter
