// Wire lines of the GPU preview: curves, nets and surface iso-lines drawn as one-pixel lines over
// the shaded image (or alone, for a wire-only scene). The scene is built on the CPU with every
// byte charged to a dynamic budget, uploaded with its own line pipeline, and drawn per view with
// per-placement culling and a level of detail chosen from each surface's size on screen.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-gpu/commands.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/viewport_mesh/gpu_budget.hpp"

namespace ov::exporter::gpu_preview {

// 16 bytes: position, then 0 net, 1 curve, 2 picked.
struct WireVertex {
  std::array<float, 3> position{};
  std::uint32_t curve = 0;
};
static_assert(sizeof(WireVertex) == 16);

inline constexpr std::uint64_t kWireVertexBytes = 16;
inline constexpr std::uint64_t kWirePlacementBytes = 64;

using LevelRanges = std::array<std::pair<std::uint32_t, std::uint32_t>, 4>;

struct WireObject {
  std::vector<WireVertex> vertices;        // two per segment
  std::vector<geometry::Mat4> placements;  // each draws every segment once
  std::vector<geometry::Point3f> extra;    // culling and level points (surface samples)
  std::optional<LevelRanges> levels;       // (first, end) vertex per level, 0 finest
  std::uint8_t kind = 0;                   // 0 nets and surface lines, 1 curves
  std::uint8_t picked = 0;
};

// A wire scene under construction and its result.
struct WireScene {
  std::vector<WireObject> objects;
  std::array<float, 3> bounds_min{kFloatMax, kFloatMax, kFloatMax};
  std::array<float, 3> bounds_max{-kFloatMax, -kFloatMax, -kFloatMax};
  std::uint64_t segments = 0;
  scene::DynamicGpuBudget budget;

  static constexpr float kFloatMax = 3.40282347e38f;

  // Drops an object without vertices; otherwise counts its segments, charges its vertices (16 B)
  // and placements (64 B), and grows the bounds by its placed box. "non-finite wire vertex",
  // "wire placement overflows world coordinates" or a budget text leave the object out.
  std::expected<void, std::string> add_object(WireObject object);
  // The bytes charged: the wire geometry's size, announced to the scene upload.
  std::uint64_t bytes() const { return budget.scene_bytes; }
};

// One surface of a wire source: its sample grid (rows x columns points, row-major) and its four
// iso-line levels when they could be sampled.
struct WireSurfaceSource {
  std::vector<geometry::Point3f> samples;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::optional<std::array<std::vector<std::vector<geometry::Point3f>>, 4>> levels;
};

// The wire geometry of one object or reference target, drawn once per placement.
struct WireSource {
  std::vector<geometry::Mat4> placements;
  std::vector<std::array<geometry::Point3f, 2>> nets;
  std::vector<std::array<geometry::Point3f, 2>> curves;
  std::vector<WireSurfaceSource> surfaces;
  std::uint8_t picked = 0;
};

// The scene from its sources: per source a surface object per surface, then the curve object,
// then the net object; sorted stably by (picked, kind), the drawing order. "empty GPU wire
// scene" when nothing has a vertex.
std::expected<WireScene, std::string> build_wire_scene_from_sources(
    std::span<const WireSource> sources, std::uint64_t buffer_limit, std::uint64_t allowance);

// The scene of a document: its wire batches (selected objects picked), each surface sampled at
// the four levels.
std::expected<WireScene, std::string> build_wire_scene(const jcd::JcdDocument& document,
                                                       std::span<const std::uint8_t> layers,
                                                       const scene::GemLibrary* library,
                                                       std::span<const std::uint64_t> selected,
                                                       std::uint64_t buffer_limit,
                                                       std::uint64_t allowance);

// What the wire pass needs of a view.
struct WireCamera {
  geometry::Mat4 view;
  geometry::Mat4 composed;
  float width = 0;
  float height = 0;
};

// One draw of the pass: vertex range and placement run.
struct WireDraw {
  std::uint32_t object = 0;
  std::uint32_t first_vertex = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
  bool operator==(const WireDraw&) const = default;
};

struct WireObjectUpload {
  std::vector<std::vector<geometry::Point3f>> placed_points;  // per placement: extra, 8 corners
  std::shared_ptr<gpu::Buffer> vertices;                      // "CAD cached wire vertices"
  std::shared_ptr<gpu::Buffer> placements;                    // "CAD shared gem wire placements"
  std::optional<LevelRanges> levels;
  std::uint32_t vertex_count = 0;
};

struct WireUpload {
  std::vector<WireObjectUpload> objects;
  std::shared_ptr<gpu::RenderPipeline> pipeline;  // "CAD instanced line pipeline"
  std::uint64_t total_bytes = 0;

  // The draws of one view: culling and level choice on the CPU from the placed points.
  std::vector<WireDraw> plan_draws(const WireCamera& camera) const;
  // Records the pass "CAD GPU transparent wire" on the view's colour target (kept or cleared to
  // transparent black), with optional timestamps at `timestamp_index` and + 1.
  void draw_pass(gpu::CommandEncoder& encoder, std::shared_ptr<gpu::Texture> colour,
                 std::shared_ptr<const gpu::BindGroup> camera_group, const WireCamera& camera,
                 std::shared_ptr<gpu::QuerySet> timestamps, std::uint32_t timestamp_index,
                 bool keep) const;
};

// Per placement of the object: its extra points followed by the eight corners of its vertex box,
// placed by the placement (x' = m0 x + m4 y + m8 z + m12 and so on).
std::vector<std::vector<geometry::Point3f>> place_wire_points(const WireObject& object);

// Uploads the objects with a fresh budget of the limit and allowance: "GPU wire exceeds buffer
// budget" for a buffer above the device's largest, or a budget text.
std::expected<WireUpload, std::string> upload_wire_scene(const std::shared_ptr<gpu::Device>& device,
                                                         std::span<const WireObject> objects,
                                                         std::uint64_t buffer_limit,
                                                         std::uint64_t allowance);

// The wire shader ("CAD GPU ordinary wire") as GLSL vertex and fragment texts.
const std::string& wire_vertex_shader();
const std::string& wire_fragment_shader();

}  // namespace ov::exporter::gpu_preview
