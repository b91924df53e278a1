#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace ov::exporter::gpu_preview {

// Texture coordinates of a sampled surface grid of `rows` × `columns` points, row-major: the
// row and column index spread over [0, 1]. A single sampled row or column has no extent to
// spread over: its coordinate is 0 instead of a division by zero.
inline std::vector<std::array<float, 2>> surface_texture_coordinates(std::size_t rows,
                                                                     std::size_t columns,
                                                                     std::size_t count) {
  const float row_span = rows > 1 ? static_cast<float>(rows - 1) : 0.0f;
  const float column_span = columns > 1 ? static_cast<float>(columns - 1) : 0.0f;
  std::vector<std::array<float, 2>> uv(count);
  if (columns == 0) return uv;
  for (std::size_t k = 0; k < count; ++k) {
    const auto row = static_cast<float>(k / columns);
    const auto column = static_cast<float>(k % columns);
    uv[k] = {row_span > 0 ? row / row_span : 0.0f, column_span > 0 ? column / column_span : 0.0f};
  }
  return uv;
}

}  // namespace ov::exporter::gpu_preview
