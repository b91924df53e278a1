// The records the GPU preview draws from: the packed material of an object, the vertex and the
// instance, and the byte layouts in which they are uploaded. Offsets and widths are a format
// shared with the uploader and the viewport shader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ov-geometry/transform.hpp"

namespace ov::scene {

// 32 bytes: diffuse rgba (f32), ambient and specular as RGBA8 words, roughness, material id.
struct GpuMaterial {
  std::array<float, 4> diffuse{1, 1, 1, 1};
  std::uint32_t ambient = 0xFFFFFFFFu;
  std::uint32_t specular = 0xFFFFFFFFu;
  float roughness = 1.0f;
  std::uint32_t material_id = 0;

  // Multiplying by it changes nothing, and it never wins the material id maximum.
  static GpuMaterial neutral() { return {}; }
  std::array<std::uint32_t, 4> words() const;
  bool operator==(const GpuMaterial&) const = default;
};
static_assert(sizeof(GpuMaterial) == 32);

struct GpuVertex {
  std::array<float, 4> diffuse{};
  std::array<std::uint32_t, 4> vertex_material{};
  std::array<float, 2> uv{};
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  std::uint32_t vertex_source = 0;
};
static_assert(sizeof(GpuVertex) == 68);

struct GpuInstance {
  std::array<float, 16> model{};
  std::array<std::array<float, 4>, 3> normal_basis{};
  std::array<float, 4> material{};
  std::array<std::uint32_t, 4> instance_material{};
  std::uint32_t source = 0;
};
static_assert(sizeof(GpuInstance) == 148);

inline constexpr std::size_t kGpuVertexStride = 68;
inline constexpr std::size_t kGpuInstanceStride = 160;

// From the bytes of one 152-byte render material: "truncated GPU material" below 80 bytes,
// "non-finite GPU material" for an infinite or NaN colour or shininess.
std::expected<GpuMaterial, std::string> pack_gpu_material(std::span<const std::uint8_t> record);

// Instance of a finite affine placement (elements 3 and 7 cleared, 15 set to 1) with the
// transposed inverse of its linear part as normal basis: "GPU viewport requires finite affine
// placement", "GPU viewport refuses singular placement".
std::expected<GpuInstance, std::string> make_gpu_instance(geometry::Mat4 placement,
                                                          const GpuMaterial& material);

// The upload layouts: position 0, normal 12, diffuse 24, source 40, material 44, uv 60 for a
// vertex; model 0-63, normal basis 64-111, material 112, (source, 0, 0, 0) 128, material words
// 144 for an instance.
void write_vertex_record(const GpuVertex& vertex, std::span<std::uint8_t, kGpuVertexStride> out);
void write_instance_record(const GpuInstance& instance,
                           std::span<std::uint8_t, kGpuInstanceStride> out);

}  // namespace ov::scene
