// The per-view camera block every viewport shader reads at group 0, binding 0: 176 bytes in
// std140 layout, matrices column-major (the bytes of a row-major, row-vector Mat4 as they are).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ov::exporter::gpu_preview {

struct CameraUniform {
  std::array<float, 16> view{};           // world to view
  std::array<float, 16> composed{};       // view to screen: x, y in pixels, z the depth value
  std::array<float, 4> frame{};           // width, height, minimum depth, maximum depth
  std::array<std::uint32_t, 4> tile{};    // CSG capture tile; the wire shader: curve, net colour
  std::array<std::uint32_t, 4> colors{};  // packed background RGBA, picked RGBA, 0, 0

  static constexpr std::size_t kBytes = 176;
  std::array<std::uint8_t, kBytes> bytes() const;
};

// The block as GLSL 4.50 text (`camera`, binding CAMERA_BINDING), shared by every viewport
// shader, followed by unpack_rgb(word), the rgb of a packed word in 0..1.
const std::string& camera_block_glsl();

// Packed RGBA words hold red in bits 0-7, green 8-15, blue 16-23 and alpha 24-31.
constexpr std::uint32_t pack_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) |
         (std::uint32_t{a} << 24);
}

}  // namespace ov::exporter::gpu_preview
