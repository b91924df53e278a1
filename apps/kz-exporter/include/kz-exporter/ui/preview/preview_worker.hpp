// The preview worker: the one background thread that turns the window's preview requests into
// results. For each request it reuses or opens the document, renders the shown viewports or the
// document view through the per-view dispatch, computes the stone schedule, prepares the snap
// capture and its viewport indexes, sends the result, and then sends the metal-mass estimate.
// Only the newest waiting request is served; a request overtaken by a newer one gets no result.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kz-exporter/ui/preview/preview_request.hpp"
#include "kz-exporter/ui/preview/render_dispatch.hpp"

namespace ov::resources {
class Coordinator;
}

namespace ov::exporter {

namespace gpu_preview {
class GpuViewportRenderer;
}

inline constexpr std::string_view kNoGpuDevice = "GPU 设备不可用";
inline constexpr std::string_view kSoftwareAdapter = "当前图形适配器为软件设备";
inline constexpr std::string_view kTooFewVertexAttributes = "当前 GPU 不支持模型顶点属性";
inline constexpr std::string_view kPipelineInitFailed = "GPU 管线初始化失败";
inline constexpr std::string_view kGpuInitFailed = "GPU 初始化失败";
// The document's read was refused by the memory budget the session's processes share: what the
// user can do, and that the window tries again by itself.
inline constexpr std::string_view kPreviewMemoryRefused =
    "当前可用内存不足，暂时无法载入此文件。请关闭其他程序或文件以释放内存；内存足够后预览会自动重新载入";

// The GPU the worker may render on: its adapter, its vertex attribute limit and the maker of the
// viewport renderer on it.
struct PreviewGpuState {
  std::string adapter_name;
  bool software = false;  // a software rasteriser
  std::uint32_t max_vertex_attributes = 0;
  std::function<std::expected<std::unique_ptr<gpu_preview::GpuViewportRenderer>, std::string>()>
      create_renderer;
};

// The renderer, or the text saying why there is none.
using PreviewRendererSlot =
    std::variant<std::unique_ptr<gpu_preview::GpuViewportRenderer>, std::string>;

// The start-up decision: "GPU 设备不可用" without a state, "当前图形适配器为软件设备" for a
// software adapter unless `allow_software`, "当前 GPU 不支持模型顶点属性" under 16 vertex
// attributes, "GPU 管线初始化失败" when the renderer cannot be made; else the renderer and the line
// "[KZ GPU] adapter=<name>".
PreviewRendererSlot start_preview_renderer(const std::optional<PreviewGpuState>& state,
                                           bool allow_software,
                                           const std::function<void(std::string_view)>& log);

// "导出计算异常：" followed by the failure's message, or by "未知异常" when it carries none.
std::string panic_message(const std::exception_ptr& failure);

// What the worker reaches outside itself; tests replace parts of it.
struct PreviewWorkerOptions {
  // Called once on the worker thread at start: the GPU state (default: a headless device of
  // the worker's own), none without a GPU.
  std::function<std::optional<PreviewGpuState>()> gpu_state;
  // Whether a software adapter may render (default: KZ_GPU_ALLOW_SOFTWARE is "1").
  std::optional<bool> allow_software_adapter;
  // The SHA-256 text of a file, or the error's text.
  std::function<std::expected<std::string, std::string>(const std::filesystem::path&)> hash_file;
  // Asks the window to draw again (after each result sent).
  std::function<void()> request_redraw;
  std::function<void(std::string_view)> log = write_preview_log;
  // Replaces the CPU render of every view (tests).
  PreviewCpuPath cpu = render_view_on_cpu;
  // The coordinator the documents' reads are charged to (the process coordinator when null);
  // it must outlive the worker.
  resources::Coordinator* coordinator = nullptr;
};

// The thread body: returns when the request channel is closed and empty, or when nobody receives
// results any more.
void preview_worker_loop(PreviewWorkerEnds ends, PreviewWorkerOptions options);

// The document camera fitted to the bounds for a width × height view of `view` (a StandardView
// code): zoom 0.85 × the fitting scale over the frame's scale, within 0.05..40, pan cleared;
// otherwise the normalised camera with its pan clamped.
views::ViewCamera fit_document_camera(const views::ViewCamera& camera, std::uint8_t view,
                                    const views::Bounds& bounds, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace ov::exporter
