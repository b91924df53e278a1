// The long-lived GPU object of the preview: the cached scene (geometry batches, material table,
// CSG node buffer), the wire uploads, the per-view frame slots, the frame timestamps, the
// display state and the counters the statistics report. Owned by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kz-exporter/gpu_preview/camera_uniform.hpp"
#include "kz-exporter/gpu_preview/csg.hpp"
#include "kz-exporter/gpu_preview/frame.hpp"
#include "kz-exporter/gpu_preview/memory_budget.hpp"
#include "kz-exporter/gpu_preview/timestamps.hpp"
#include "kz-exporter/gpu_preview/wire.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-gpu/commands.hpp"
#include "kz-exporter/gpu_preview/viewport_mesh.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::string_view kCameraRefused =
    "GPU viewport requires a bounded affine working camera";

// A cached geometry batch: one draw call.
struct CachedBatch {
  std::vector<std::array<float, 6>> instance_bounds;  // world box per instance
  std::shared_ptr<gpu::Buffer> vertices;              // "CAD cached vertices"
  std::shared_ptr<gpu::Buffer> indices;               // "CAD cached triangle indices"
  std::shared_ptr<gpu::Buffer> instances;             // "CAD cached instances"
  std::uint32_t index_count = 0;
  std::uint32_t instance_count = 0;
};

// What the image-space Boolean pass needs besides its pipelines: the node buffer, a placeholder
// texture, the storage budget and the per-view capacities.
struct GpuCsgResources {
  std::array<std::optional<CsgWorkspace>, kViewSlots> workspaces;
  std::shared_ptr<gpu::RenderPipeline> capture;         // "CAD CSG all-surface capture"
  std::shared_ptr<const gpu::ComputePipeline> resolve;  // "CAD GPU CSG depth sweep"
  std::shared_ptr<gpu::Buffer> nodes;                   // "CAD cached CSG circuit"
  std::shared_ptr<gpu::Texture> placeholder;            // "CAD unused CSG background"
  std::uint64_t budget = 0;
  std::uint64_t max_storage_binding = 0;
  std::array<std::uint32_t, kViewSlots> event_capacity{};
  std::array<std::uint32_t, kViewSlots> circuit_slots{};
  std::uint64_t node_count = 0;

  // The budget inputs of the scene upload.
  struct BudgetInputs {
    std::uint64_t allowance = 0;
    std::optional<std::uint64_t> gpu_headroom;
    std::uint64_t reserve = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t extra = 0;
  };
  // "display budget overflow", "GPU CSG storage limits unavailable", or a creation failure
  // (a shader the driver refuses included).
  static std::expected<GpuCsgResources, std::string> build(
      const std::shared_ptr<gpu::Device>& device, const BudgetInputs& inputs,
      std::span<const scene::GpuCsgNode> nodes);
  // Frees every workspace whose slot is not among the first `count` of `views` (count 1 to 4;
  // any other count frees nothing).
  void release_unshown_views(std::span<const std::uint32_t> views, std::uint32_t count);
};

// What the GPU view job remembers between jobs: the scene in the renderer, a scene the GPU cannot
// show, and an unexpected failure that makes the next job start from scratch.
struct GpuSceneKey {
  const void* content = nullptr;  // the shared document content (identity, not equality)
  session::DocumentVersionKey version;
  session::LayerState layers{};
  std::uint8_t display_mode = 0;
  bool operator==(const GpuSceneKey&) const = default;
};

struct GpuJobMemory {
  std::optional<std::pair<GpuSceneKey, std::string>> refused_scene;
  std::optional<std::string> caught_failure;
  std::optional<GpuSceneKey> uploaded_scene;
  std::shared_ptr<const void> retained_content;
};

struct RendererCounters {
  std::uint64_t scene_uploads = 0;
  std::uint64_t rendered_frames = 0;
  std::uint64_t uploaded_bytes = 0;
  std::uint64_t draw_calls = 0;
  std::uint64_t frame_submissions = 0;
  std::uint64_t peak_pending_frames = 0;
  std::uint64_t peak_frame_jobs = 0;
  std::uint64_t timed_frames = 0;
  std::uint64_t csg_retries = 0;
};

class GpuViewportRenderer {
 public:
  // Builds the layouts, the initial material table (0, 4, 0, 0), the triangle and gem-instance
  // pipeline and, where the device has timestamp queries, the frame timestamps. Fails only when
  // the driver refuses the built-in shaders or runs out of memory.
  static std::expected<std::unique_ptr<GpuViewportRenderer>, std::string> create(
      std::shared_ptr<gpu::Device> device, MemoryBudgetSources sources);

  // The budget as measured now (never fails).
  GpuMemoryBudget memory_budget(bool wire_only) const;

  // Checks, charges and uploads a viewport mesh, then replaces the scene; on any failure the
  // renderer stays as it was. `extra_bytes` is the wire geometry that will follow.
  std::expected<void, std::string> upload_scene(const gpu_preview::ViewportMesh& mesh,
                                                std::uint64_t extra_bytes);
  // Replaces the wire overlay (none empties it).
  std::expected<void, std::string> upload_wire_geometry(const WireScene* scene);
  // Replaces the whole scene by a wire-only one: no batches, no materials, no CSG, the wire
  // scene's bounds; the overlay is emptied.
  std::expected<void, std::string> upload_wire_only_scene(const WireScene& scene);
  const std::optional<WireUpload>& wire_only() const { return wire_only_; }

  // kCameraRefused for a zero or oversize size, a non-finite or non-affine view or projection.
  std::expected<void, std::string> check_camera(const views::RenderCamera& camera) const;
  // The slot's current frame shows exactly this camera at the present generation.
  bool frame_is_current(std::uint32_t slot, const views::RenderCamera& camera) const;

  // The statistics object: adapter, sceneUploads, renderedFrames, uploadedBytes, drawCalls,
  // prepareMs.
  nlohmann::ordered_json stats_json() const;

  // Targets of a view ("CAD viewport color", "CAD viewport depth", the 176-byte camera block and
  // its binding).
  std::expected<ViewTargets, std::string> create_view_targets(std::uint32_t width,
                                                              std::uint32_t height) const;
  // The camera block of a view from the renderer's colours and display state.
  CameraUniform camera_uniform(const views::RenderCamera& camera) const;
  // Records the cached batches with the triangle pipeline inside an open render pass whose
  // targets are the view's.
  void draw_batches(gpu::CommandEncoder& encoder, const ViewTargets& targets) const;

  // Records and submits the frames of the requests (one submission; two or more views recorded
  // on scoped threads). Never fails as a whole: problems are per view in the outcome.
  ViewportFrameOutcome render_viewports(std::span<const ViewFrameRequest> requests);
  // One view: the first failure's message, else whether a frame was recorded.
  std::expected<bool, std::string> render_view(std::uint32_t slot, const views::RenderCamera& camera);
  // Drops the current frames, spare targets, sizes, last cameras and CSG workspaces of every view
  // not among the first `count` (1..4) of `views`; pending frames stay.
  void invalidate_views(const std::array<std::uint64_t, 4>& views, std::uint32_t count);
  // Collects every finished pending frame without blocking; retries Boolean views whose limits
  // can grow. Fails only when the device poll fails.
  std::expected<std::vector<CsgViewResult>, std::string> render_csg_views();
  // Forgets every upload and frame and returns to the construction state; waits (at most 2 s)
  // for the device when anything was held. Throws std::runtime_error when that wait fails.
  void release_targets();

  // The frame slots.
  const std::optional<CurrentFrame>& current_frame(std::uint32_t slot) const {
    return current_frames_.at(slot);
  }
  const std::optional<PendingFrame>& pending_frame(std::uint32_t slot) const {
    return pending_frames_.at(slot);
  }
  const std::optional<ViewTargets>& spare_targets(std::uint32_t slot) const {
    return spare_targets_.at(slot);
  }
  const std::optional<views::RenderCamera>& last_camera(std::uint32_t slot) const {
    return last_cameras_.at(slot);
  }
  const TargetSizes& target_sizes() const { return target_sizes_; }

  // State the frame and the GPU view job set.
  void set_target_size(std::uint32_t slot, std::uint32_t width, std::uint32_t height);
  void set_current_frame(std::uint32_t slot, CurrentFrame frame);
  // Raises the generation when anything changes.
  void set_display_state(bool transparent, std::uint32_t picked,
                         std::array<std::uint8_t, 3> background);
  void set_net_colour(std::uint32_t packed);
  void set_prepare_ms(std::uint64_t ms) { prepare_ms_ = ms; }
  GpuJobMemory& job_memory() { return job_memory_; }
  const GpuJobMemory& job_memory() const { return job_memory_; }

  const gpu::AdapterInfo& adapter() const { return adapter_; }
  const RendererCounters& counters() const { return counters_; }
  std::uint64_t generation() const { return generation_; }
  const std::vector<CachedBatch>& batches() const { return batches_; }
  std::uint64_t material_table_bytes() const { return material_table_bytes_; }
  std::uint64_t material_count() const { return material_count_; }
  const std::optional<FrameTimestamps>& timestamps() const { return timestamps_; }
  const std::optional<GpuCsgResources>& csg() const { return csg_; }
  std::optional<GpuCsgResources>& csg() { return csg_; }
  const std::optional<WireUpload>& wire_overlay() const { return wire_overlay_; }
  const std::array<float, 3>& bounds_min() const { return bounds_min_; }
  const std::array<float, 3>& bounds_max() const { return bounds_max_; }
  std::uint32_t background_packed() const;
  std::uint32_t curve_colour() const { return curve_colour_; }
  std::uint32_t net_colour() const { return net_colour_; }
  const std::shared_ptr<gpu::Device>& device() const { return device_; }

 private:
  GpuViewportRenderer() = default;
  // Makes the view's Boolean workspace ready for a frame of width x height.
  std::expected<void, std::string> prepare_csg_workspace(std::uint32_t view, std::uint32_t width,
                                                         std::uint32_t height);
  // Records one frame job; touches no GL (runs on a frame thread).
  std::expected<RecordedFrame, std::string> render_view_frame(const FrameJob& job) const;
  bool cache_hit(std::uint32_t view, const views::RenderCamera& camera) const;

  std::array<std::optional<PendingFrame>, kViewSlots> pending_frames_;

  std::array<std::optional<views::RenderCamera>, kViewSlots> last_cameras_;
  std::array<std::optional<CurrentFrame>, kViewSlots> current_frames_;
  std::array<std::optional<ViewTargets>, kViewSlots> spare_targets_;
  gpu::AdapterInfo adapter_;
  std::vector<CachedBatch> batches_;
  std::optional<WireUpload> wire_only_;
  std::optional<WireUpload> wire_overlay_;
  std::optional<GpuCsgResources> csg_;
  std::optional<FrameTimestamps> timestamps_;
  std::shared_ptr<const gpu::BindGroup> material_table_;
  std::uint64_t material_table_bytes_ = 16;
  std::uint64_t material_count_ = 0;
  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<gpu::RenderPipeline> triangle_pipeline_;
  std::uint64_t wire_bytes_ = 0;
  std::uint32_t curve_colour_ = 0xFFB1B541u;
  std::uint32_t net_colour_ = 0xFFE8E1DCu;
  std::array<float, 3> bounds_min_{WireScene::kFloatMax, WireScene::kFloatMax,
                                   WireScene::kFloatMax};
  std::array<float, 3> bounds_max_{-WireScene::kFloatMax, -WireScene::kFloatMax,
                                   -WireScene::kFloatMax};
  std::uint64_t generation_ = 0;
  RendererCounters counters_;
  std::uint64_t prepare_ms_ = 0;
  TargetSizes target_sizes_;
  bool transparent_ = false;
  std::uint32_t picked_colour_ = 0xFFFFFFFFu;
  std::array<std::uint8_t, 3> background_{200, 200, 200};
  MemoryBudgetSources sources_;
  GpuJobMemory job_memory_;
};

}  // namespace ov::exporter::gpu_preview
