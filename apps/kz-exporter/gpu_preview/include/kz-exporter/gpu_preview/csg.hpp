// The image-space Boolean of the preview: every surface fragment of the tree's solids is captured
// per pixel in bands of rows, then a compute pass sorts each pixel's fragments by depth, turns each
// solid into inside intervals, runs the tree as a circuit front to back and composites the visible
// surfaces. Both passes are bounded; what overflows is reported in a four-byte status word read
// back after the frame, and the collector raises the bound for that view and renders it again.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov-views/view_camera.hpp"
#include "ov-gpu/commands.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::uint32_t kInitialEventCapacity = 96;
inline constexpr std::uint32_t kInitialCircuitSlots = 128;
inline constexpr std::uint64_t kEventBytes = 12;
inline constexpr std::uint64_t kCircuitSlotBytes = 768;  // scratch charged per circuit slot

// Per-view Boolean buffers, sized for the view's frame and event capacity.
struct CsgWorkspace {
  std::shared_ptr<gpu::Buffer> hit_counts;     // "CAD CSG hit counts"
  std::shared_ptr<gpu::Buffer> bounded_hits;   // "CAD CSG bounded hits"
  std::shared_ptr<gpu::Buffer> refusal_flags;  // "CAD CSG refusal flags"
  std::shared_ptr<gpu::Buffer> feedback;       // "CAD CSG four-byte feedback"
  std::shared_ptr<gpu::Buffer> band_cameras;   // "CAD CSG per-band cameras"
  std::vector<std::shared_ptr<const gpu::BindGroup>> band_camera_groups;  // "CAD CSG band camera"
  std::vector<std::shared_ptr<const gpu::BindGroup>> capture_groups;  // "CAD CSG capture buffers"
  std::vector<std::shared_ptr<const gpu::BindGroup>> resolve_groups;  // "CAD CSG resolve buffers"
  std::shared_ptr<const gpu::ComputePipeline> resolve;  // shared, or the view's dynamic one
  std::uint64_t camera_stride = 0;
  std::uint32_t band_slots = 1;
  std::uint64_t hit_count_bytes = 0;
  std::uint32_t band_rows = 0;
};

// How a workspace is sized: band rows, band count, the bounded-hits bytes and the uncapped need.
struct CsgWorkspaceSize {
  std::uint32_t band_rows = 0;
  std::uint32_t band_count = 0;
  std::uint64_t bytes = 0;          // min(row bytes x height, limit), a multiple of 256
  std::uint64_t need_or_limit = 0;  // min(row bytes x height, limit) before rounding
};

// "invalid CSG workspace dimensions" for a zero size or capacity, "dynamic GPU budget: CSG cannot
// allocate one pixel row" when not one row of `capacity` events fits the limit (the smaller of the
// scratch budget and the storage binding limit).
std::expected<CsgWorkspaceSize, std::string> csg_workspace_size(std::uint32_t width,
                                                                std::uint32_t height,
                                                                std::uint32_t capacity,
                                                                std::uint64_t scratch,
                                                                std::uint64_t storage_limit);

// "GPU CSG pixel capacity exceeded (flags=…, max_events=…); use CPU" for a non-zero status.
std::string csg_capacity_message(std::uint32_t status);

// The limits a refused Boolean frame asks for; nothing when no retry can help.
struct CsgRetry {
  std::uint32_t event_capacity = 0;
  std::uint32_t circuit_slots = 0;
};
std::optional<CsgRetry> csg_retry(std::uint32_t status, std::uint32_t width,
                                  std::uint32_t event_capacity, std::uint32_t circuit_slots,
                                  std::uint64_t node_count, std::uint64_t scratch,
                                  std::uint64_t storage_limit);

// One collected frame.
struct CsgViewResult {
  std::uint32_t kind = 0;  // 0 plain or wire, 1 Boolean
  std::uint32_t bands = 0;
  std::optional<std::string> error;
  bool timed = false;
  float first_pass_ms = 0;
  float resolve_ms = 0;
  float frame_ms = 0;
  std::uint64_t view = 0;
  views::RenderCamera camera;
};

// The shader texts as GLSL 4.50. The capture fragment stage follows the material shader's own
// fragment text (whose shade_material it calls); the resolve is a compute shader whose circuit
// size comes in as NODE_LIMIT. Bindings arrive as defines (CAMERA_BINDING, MATERIAL_BINDING,
// COUNTS_BINDING, ... see the defines functions).
const std::string& csg_capture_fragment_shader();
const std::string& csg_resolve_shader();
std::vector<std::string> csg_capture_defines();
std::vector<std::string> csg_resolve_defines(std::uint32_t node_limit);

}  // namespace ov::exporter::gpu_preview
