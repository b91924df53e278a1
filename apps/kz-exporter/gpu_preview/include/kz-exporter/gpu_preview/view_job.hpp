// The GPU view job: one preview view rendered on the GPU and copied back into memory. It uploads
// the document's scene when the uploaded one is stale, asks the renderer for a frame, drives the
// Boolean passes while it waits and reads the colour target back. Every failure is a text that
// sends the view to the CPU; scenes the GPU cannot show are remembered per document version.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kz-exporter/gpu_preview/renderer.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::string_view kPreviewCancelled = "预览已取消";
inline constexpr std::string_view kPreviewSizeInvalid = "GPU 预览尺寸无效";
inline constexpr std::string_view kNoModel = "没有模型";
inline constexpr std::string_view kNoImage = "GPU 未生成图像";
inline constexpr std::string_view kReadBackFailed = "GPU 图像回读失败";
inline constexpr std::string_view kReadBackTimedOut = "GPU 图像回读超时";
inline constexpr std::string_view kRenderTimedOut = "GPU 渲染超时，改用 CPU";
inline constexpr std::string_view kExecutionFault = "GPU 执行异常：";
inline constexpr std::string_view kUnknownFault = "未知异常";
inline constexpr std::string_view kWireBoundsRefused = "GPU wire requires finite world bounds";

// True when the request has been withdrawn.
using CancelTest = std::function<bool()>;

// The clock of the waiting loops; tests inject their own.
struct GpuWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
  };
};

// Nothing, or "预览已取消" when the request is cancelled.
std::expected<void, std::string> ensure_preview_not_cancelled(const CancelTest& cancelled);

// Bytes per row of a read-back: 4 x width rounded up to 256.
constexpr std::uint64_t read_back_row_pitch(std::uint32_t width) {
  return (std::uint64_t{width} * 4 + 255) / 256 * 256;
}

// The slot's current frame as tightly packed RGBA (premultiplied, rows top first). "GPU 未生成图像"
// when the slot has no frame of the present scene; "GPU 图像回读失败" when the mapping is
// abandoned, "GPU 图像回读超时" after 10 s, "预览已取消" when cancelled.
std::expected<std::vector<std::uint8_t>, std::string> read_back_preview_rgba(
    GpuViewportRenderer& renderer, std::uint32_t slot, const CancelTest& cancelled,
    const GpuWaitClock& clock = {});
// The same without cancellation (the GPU audit).
std::expected<std::vector<std::uint8_t>, std::string> read_back_audit_rgba(
    GpuViewportRenderer& renderer, std::uint32_t slot, const GpuWaitClock& clock = {});

// True when some element is not an object whose "gpu" is true, or some object's "painted_pixels"
// is the unsigned integer 0.
bool audit_has_failed_views(const std::vector<nlohmann::json>& views);

// "GPU 执行异常：" followed by the fault's message, or by "未知异常" when it carries none.
std::string gpu_fault_text(const std::exception_ptr& fault);

// True for texts the preview retries or never remembers: lack of memory or budget.
bool is_gpu_resource_error(std::string_view text);

// The arguments of one job.
struct GpuViewJob {
  std::uint32_t slot = 0;         // renderer view slot 0..6
  bool viewport = false;          // a preview viewport (slots 0..3 shown) or the document view
  std::uint8_t view = 0;          // StandardView code
  std::uint8_t display_mode = 1;  // 0 wire only, 1 shaded, 2 shaded with wires
  views::ViewCameraParams camera;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CancelTest cancelled = [] { return false; };
  GpuWaitClock clock;
};

// Renders the view of the session's current document; the image or the text that sends it to
// the CPU (a "[KZ GPU] fallback: " line is written unless the request was cancelled).
std::expected<std::vector<std::uint8_t>, std::string> gpu_view_job(GpuViewportRenderer& renderer,
                                                                   const session::Session& session,
                                                                   const GpuViewJob& job);

}  // namespace ov::exporter::gpu_preview
