// The material table of the GPU preview: every material record, texture and shading block of a
// scene in one storage buffer of u32 words, read by the viewport material shader.
//
// Words: 0 the material count M; 1 the first texture header (4 + 38 M); 2 the first shading
// block; 3 zero; then the M records (38 words each, the 152 bytes of the RenderMaterial), one
// 4-word header per texture (width, height, first pixel word, 0), the pixels of each texture
// (packed RGBA, alpha 255, rows top first) and one 7-word shading block per material (diffuse
// r, g, b and 1.0 as f32 bits, packed ambient, packed specular, roughness as f32 bits).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ov-gpu/pipeline.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::uint32_t kMaterialRecordWords = 38;
inline constexpr std::uint32_t kShadingBlockWords = 7;

// The table of a scene without materials: 0, 4, 0, 0 (what a renderer starts with).
inline constexpr std::array<std::uint32_t, 4> kInitialMaterialWords = {0, 4, 0, 0};

// 4 + 45 M + 4 T + the sum of width x height over the textures (read as signed 32-bit values);
// "GPU material table overflow" for a negative size or a sum that does not fit 64 bits.
std::expected<std::uint64_t, std::string> material_table_words(
    const scene::RenderMaterials& materials);

// The table's words. Fails with the texts of validate_render_materials and pack_gpu_material,
// "GPU material table overflow", "GPU texture table overflow" (above 4,294,967,295 words) and
// "GPU material table allocation failed".
std::expected<std::vector<std::uint32_t>, std::string> build_material_words(
    const scene::RenderMaterials& materials);

// The storage buffer "CAD frozen material table" holding the words and the bind group
// "CAD material table" (group `group`, binding 0) that keeps it alive.
std::expected<std::shared_ptr<const gpu::BindGroup>, std::string> create_material_table(
    const std::shared_ptr<gpu::Device>& device, std::uint32_t group,
    std::span<const std::uint32_t> words);

// The viewport material shader ("vs_main", "fs_main", with shade_material,
// sample_material_texture and legacy_shade) as GLSL 4.50 vertex and fragment texts. The camera
// block binding and the material table binding come in as the defines CAMERA_BINDING and
// MATERIAL_BINDING, so one text serves every pipeline whatever group holds the table.
const std::string& material_vertex_shader();
const std::string& material_fragment_shader();
// The fragment text without its main: declarations, shade_material and fs_main, for a stage that
// brings its own entry (the Boolean capture).
const std::string& material_fragment_body();
std::vector<std::string> material_shader_defines(std::uint32_t material_group);

// The two vertex buffers of the triangle and gem-instance pipeline: GpuVertex per vertex
// (stride 68, locations 0, 1, 2, 11, 13, 15) and GpuInstance per instance (stride 160,
// locations 3 to 10, 12, 14).
std::vector<gpu::VertexBufferLayout> triangle_vertex_buffers();

}  // namespace ov::exporter::gpu_preview
