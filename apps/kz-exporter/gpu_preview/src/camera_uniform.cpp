#include "kz-exporter/gpu_preview/camera_uniform.hpp"

#include <cstring>

namespace ov::exporter::gpu_preview {

std::array<std::uint8_t, CameraUniform::kBytes> CameraUniform::bytes() const {
  std::array<std::uint8_t, kBytes> out{};
  std::memcpy(out.data(), view.data(), 64);
  std::memcpy(out.data() + 64, composed.data(), 64);
  std::memcpy(out.data() + 128, frame.data(), 16);
  std::memcpy(out.data() + 144, tile.data(), 16);
  std::memcpy(out.data() + 160, colors.data(), 16);
  return out;
}

}  // namespace ov::exporter::gpu_preview
