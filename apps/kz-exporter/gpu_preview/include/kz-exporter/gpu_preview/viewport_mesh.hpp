// Everything the GPU preview uploads and draws for one document: triangle chunks with their
// vertices, indices and instances (geometry used more than once is stored once and instanced),
// the render materials, the GPU CSG tree when the image-space Boolean pass is needed, bounds and
// counts. A scene the GPU path cannot draw gets a one-line reason to render on the CPU instead.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-scene/material_resources/render_materials.hpp"
#include "ov-scene/scene_root_lists.hpp"
#include "ov-scene/viewport_mesh/csg.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace ov::exporter::gpu_preview {

struct ViewportMeshChunk {
  std::vector<scene::GpuVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<scene::GpuInstance> instances;
};

struct ViewportMesh {
  std::vector<ViewportMeshChunk> chunks;  // the scene chunk first, then shared chunks
  scene::RenderMaterials materials;       // facet mapping matrices rebased into the facet frame
  std::optional<scene::GpuCsgTree> csg_tree;
  std::array<float, 3> bounds_min{};
  std::array<float, 3> bounds_max{};
  std::uint64_t object_count = 0;
  std::uint64_t reference_instances = 0;
  std::uint64_t drawn_triangles = 0;
  std::uint64_t gpu_bytes = 0;
};

std::expected<ViewportMesh, std::string> build_viewport_mesh(const scene::SceneRootLists& scene,
                                                             scene::RenderMaterials materials,
                                                             std::uint64_t device_limit,
                                                             std::uint64_t allowance,
                                                             const core::CancelFlag* cancel);

// The SHA-256 that identifies a surface's geometry for sharing: grid words, from_document, the
// source placement and the control points.
std::array<std::uint8_t, 32> surface_digest(const scene::SceneObject& object,
                                            std::span<const geometry::Point3f> points);

}  // namespace ov::exporter::gpu_preview
