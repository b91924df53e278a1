#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "kz-exporter/gpu_preview/viewport_mesh.hpp"

namespace ov::exporter::gpu_preview {

// The 64-bit key under which instanced facets are looked up for sharing. A hit is only a
// candidate: sharing needs the points, polygon sizes and indices equal byte for byte.
using FacetShareKey = std::uint64_t (*)(const scene::SceneObject&);

std::uint64_t facet_share_key(const scene::SceneObject& object);

// build_viewport_mesh with the share key given, so that colliding keys can be exercised.
std::expected<ViewportMesh, std::string> build_viewport_mesh_keyed(
    const scene::SceneRootLists& scene, scene::RenderMaterials materials,
    std::uint64_t device_limit, std::uint64_t allowance, const core::CancelFlag* cancel,
    FacetShareKey share_key);

}  // namespace ov::exporter::gpu_preview
