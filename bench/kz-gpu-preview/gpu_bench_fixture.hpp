// The shared set-up of the GPU preview benchmarks: one headless device for the whole program
// (none where no OpenGL 4.5 context opens), memory budget sources roomy enough that no budget
// limits what is measured, and grid meshes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kz-exporter/gpu_preview/renderer.hpp"
#include "ov-gpu/device.hpp"
#include "kz-exporter/gpu_preview/viewport_mesh.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace ov::bench {

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

inline exporter::gpu_preview::MemoryBudgetSources roomy() {
  exporter::gpu_preview::MemoryBudgetSources sources;
  sources.adapters = [] {
    return std::optional<std::vector<exporter::gpu_preview::AdapterMemoryReport>>();
  };
  sources.available_physical = [] { return std::optional<std::uint64_t>(16 * kGiB); };
  sources.coordinator = [] {
    resources::ResourceStatus status;
    status.memory_budget = 16 * kGiB;
    return status;
  };
  return sources;
}

inline std::shared_ptr<gpu::Device> device() {
  static auto opened = gpu::Device::open_headless(true);
  return opened ? *opened : nullptr;
}

// A side x side grid of one chunk whose vertex in column x and row y is `vertex_at(x, y)`: two
// triangles a cell, 2 (side - 1)^2 in all, and one identity instance. The bounds are the
// caller's.
template <class VertexAt>
exporter::gpu_preview::ViewportMesh grid_mesh(std::uint32_t side, VertexAt vertex_at) {
  exporter::gpu_preview::ViewportMeshChunk chunk;
  chunk.vertices.reserve(std::size_t{side} * side);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) chunk.vertices.push_back(vertex_at(x, y));
  }
  chunk.indices.reserve(std::size_t{6} * (side - 1) * (side - 1));
  for (std::uint32_t y = 0; y + 1 < side; ++y) {
    for (std::uint32_t x = 0; x + 1 < side; ++x) {
      const std::uint32_t a = y * side + x;
      chunk.indices.insert(chunk.indices.end(),
                           {a, a + 1, a + side, a + 1, a + side + 1, a + side});
    }
  }
  chunk.instances.push_back(
      *scene::make_gpu_instance(geometry::Mat4::identity(), scene::GpuMaterial::neutral()));
  exporter::gpu_preview::ViewportMesh mesh;
  mesh.chunks.push_back(std::move(chunk));
  return mesh;
}

}  // namespace ov::bench
