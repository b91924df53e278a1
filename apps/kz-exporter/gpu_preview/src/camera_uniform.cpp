/*
 * Packs the camera into the bytes of a uniform buffer and supplies the GLSL block that reads them,
 * so the two layouts must change together.
 */
#include "kz-exporter/gpu_preview/camera_uniform.hpp"

#include <cstring>

namespace ov::exporter::gpu_preview {

std::array<std::uint8_t, CameraUniform::kBytes> CameraUniform::bytes() const {
  std::array<std::uint8_t, kBytes> out{};
  // Offsets follow the std140 block below: matrices at 0 and 64, then vectors at 128, 144 and 160.
  std::memcpy(out.data(), view.data(), 64);
  std::memcpy(out.data() + 64, composed.data(), 64);
  std::memcpy(out.data() + 128, frame.data(), 16);
  std::memcpy(out.data() + 144, tile.data(), 16);
  std::memcpy(out.data() + 160, colors.data(), 16);
  return out;
}

// The including shader must define CAMERA_BINDING. unpack_rgb takes red from the lowest byte.
const std::string& camera_block_glsl() {
  static const std::string text = R"(
layout(std140, binding = CAMERA_BINDING) uniform Camera {
  mat4 view;
  mat4 composed;
  vec4 frame;
  uvec4 tile;
  uvec4 colors;
} camera;

vec3 unpack_rgb(uint word) {
  return vec3(float(word & 255u), float((word >> 8) & 255u), float((word >> 16) & 255u)) /
         255.0;
}
)";
  return text;
}

}  // namespace ov::exporter::gpu_preview
