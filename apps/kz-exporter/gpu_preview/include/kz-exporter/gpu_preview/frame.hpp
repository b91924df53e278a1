// Frames of the viewport renderer: the per-view targets that rotate between the spare, pending and
// current slots, the requests and outcome of one render call, the frame jobs handed to recorders
// and the recorded passes of one frame (wire, plain or Boolean).
//
// Recording touches no GL: a recorder fills a command buffer (queue writes included) that the
// renderer's own thread submits, so several views may be recorded on scoped threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kz-exporter/gpu_preview/camera_uniform.hpp"
#include "kz-exporter/gpu_preview/timestamps.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-gpu/commands.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::string_view kInvalidView = "invalid or repeated GPU view";
inline constexpr std::string_view kTargetReserveRefused =
    "GPU viewport target reserve exceeds available memory";

// The render targets and camera block of one view; moved between slots, never shared.
struct ViewTargets {
  std::shared_ptr<gpu::Texture> colour;                  // "CAD viewport color", rgba8
  std::shared_ptr<gpu::Texture> depth;                   // "CAD viewport depth", depth32f
  std::shared_ptr<gpu::Buffer> camera;                   // "CAD per-view camera", 176 bytes
  std::shared_ptr<const gpu::BindGroup> camera_binding;  // "CAD per-view camera binding"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A drawn frame of one view slot.
struct CurrentFrame {
  ViewTargets targets;
  std::optional<views::RenderCamera> camera;  // none: never a cache hit
  std::uint64_t generation = 0;
};

// One view of a render call. The camera carries the frame size as well.
struct ViewFrameRequest {
  std::uint64_t view = 0;  // slot 0..6
  views::RenderCamera camera;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ViewportFrameOutcome {
  std::vector<std::uint64_t> rendered;                          // request order
  std::vector<std::pair<std::uint64_t, std::string>> failures;  // order of arising
  std::uint64_t rendered_count = 0;
};

// The completion notice of a submitted frame: empty until the poll that sees the frame done (true)
// or the device abandons it (false). Filled inside a device poll, read by the collector.
struct FrameNotice {
  std::mutex lock;
  std::optional<bool> status;
};

// A view's frame after submission.
struct PendingFrame {
  std::uint32_t kind = 0;  // 0 wire or plain, 1 Boolean
  std::uint32_t bands = 0;
  std::shared_ptr<FrameNotice> notice;
  std::shared_ptr<gpu::Buffer> feedback;  // Boolean: "CAD CSG four-byte feedback"
  std::optional<PendingTimestampReadBack> timestamps;
  ViewTargets targets;
  views::RenderCamera camera;
  std::uint64_t generation = 0;
};

struct CsgWorkspace;

// What a recorder needs of one view. The GPU objects it may not create on its own thread (the
// timestamp read-back buffer) are made before it starts.
struct FrameJob {
  std::uint32_t view = 0;
  ViewTargets targets;
  views::RenderCamera camera;
  CameraUniform uniform;
  const CsgWorkspace* workspace = nullptr;  // Boolean frames: the view's workspace
  std::uint32_t event_capacity = 0;
  std::shared_ptr<gpu::Buffer> timestamp_buffer;  // when the device has timestamps
};

// A recorded frame, ready for the one submission of the call.
struct RecordedFrame {
  std::uint32_t kind = 0;
  std::uint32_t bands = 0;
  gpu::CommandBuffer commands;
  std::shared_ptr<FrameNotice> notice;
  std::shared_ptr<gpu::Buffer> feedback;
  std::optional<PendingTimestampReadBack> timestamps;
};

// Depth range of a frame: the eight corners of the scene box through view x composed (w = 0 counts
// as 1, NaN ignored), widened by max(|max - min|, 1) x 0.01 on each side.
std::pair<float, float> frame_depth_range(const std::array<float, 3>& bounds_min,
                                          const std::array<float, 3>& bounds_max,
                                          const views::RenderCamera& camera);

// Screen rows an instance may touch: its world box through `transform` (view x composed, with the
// perspective divide), least row - 1 to greatest + 1, NaN ignored.
std::pair<float, float> instance_row_interval(const std::array<float, 6>& box,
                                              const geometry::Mat4& transform);

// The bands of a Boolean frame of `height` rows with at most `band_rows` rows each: (first row,
// row count) per band.
std::vector<std::pair<std::uint32_t, std::uint32_t>> frame_bands(std::uint32_t height,
                                                                 std::uint32_t band_rows);

// Compute workgroups of 64 invocations for a band of `rows` x `width` pixels.
constexpr std::uint32_t resolve_workgroups(std::uint32_t rows, std::uint32_t width) {
  const std::uint64_t pixels = std::uint64_t{rows} * width;
  return static_cast<std::uint32_t>((pixels + 63) / 64);
}

}  // namespace ov::exporter::gpu_preview
