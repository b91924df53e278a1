// Shared pieces of the GPU preview tests: a headless device (software adapters allowed; the test
// skips where no OpenGL 4.5 context exists), fixed budget sources, and one-triangle scenes.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kz-exporter/gpu_preview/renderer.hpp"
#include "ov-gpu/device.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace ov::exporter::gpu_preview::testing {

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A scratch folder for models and reports, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kz-gpu-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Plenty of memory, no adapter figures.
inline MemoryBudgetSources roomy_sources() {
  MemoryBudgetSources sources;
  sources.adapters = [] { return std::optional<std::vector<AdapterMemoryReport>>(); };
  sources.available_physical = [] { return std::optional<std::uint64_t>(8 * kGiB); };
  sources.coordinator = [] {
    resources::ResourceStatus status;
    status.memory_budget = 16 * kGiB;
    return status;
  };
  return sources;
}

// Null with `why` set when no context can be made; a renderer that cannot be built fails.
inline std::unique_ptr<GpuViewportRenderer> open_renderer(std::string& why,
                                                          MemoryBudgetSources sources) {
  auto device = gpu::Device::open_headless(true);
  if (!device) {
    why = "no headless OpenGL 4.5 context: " + device.error();
    return nullptr;
  }
  auto renderer = GpuViewportRenderer::create(*device, std::move(sources));
  if (!renderer) {
    ADD_FAILURE() << renderer.error();
    why = "renderer refused";
    return nullptr;
  }
  return std::move(*renderer);
}

// A triangle covering a 16 x 16 frame at depth 0.5 with one identity instance; the vertices
// carry `normal`, `diffuse` and the material words of `material`.
inline gpu_preview::ViewportMesh covering_triangle(std::array<float, 3> normal,
                                              std::array<float, 4> diffuse,
                                              const scene::GpuMaterial& material) {
  gpu_preview::ViewportMeshChunk chunk;
  for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, {40.0f, -1.0f}, {-1.0f, 40.0f}}) {
    scene::GpuVertex vertex;
    vertex.position = {x, y, 0.5f};
    vertex.normal = normal;
    vertex.diffuse = diffuse;
    vertex.vertex_material = material.words();
    vertex.uv = {0.25f, 0.5f};
    chunk.vertices.push_back(vertex);
  }
  chunk.indices = {0, 1, 2};
  chunk.instances.push_back(
      *scene::make_gpu_instance(geometry::Mat4::identity(), scene::GpuMaterial::neutral()));
  gpu_preview::ViewportMesh mesh;
  mesh.chunks.push_back(std::move(chunk));
  mesh.bounds_min = {-1, -1, 0.5f};
  mesh.bounds_max = {40, 40, 0.5f};
  return mesh;
}

// Pixel-space camera: identity view and projection over a size x size frame.
inline views::RenderCamera pixel_camera(std::uint32_t size) {
  views::RenderCamera camera;
  camera.view = geometry::Mat4::identity();
  camera.projection = geometry::Mat4::identity();
  camera.extra_transform = geometry::Mat4::identity();
  camera.width = size;
  camera.height = size;
  return camera;
}

}  // namespace ov::exporter::gpu_preview::testing

#define OV_GPU_RENDERER(renderer, sources)                                                      \
  std::string renderer##_why;                                                                   \
  auto renderer = ::ov::exporter::gpu_preview::testing::open_renderer(renderer##_why, sources); \
  if (renderer == nullptr) GTEST_SKIP() << renderer##_why
