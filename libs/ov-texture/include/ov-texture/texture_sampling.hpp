// Reading textures during shading: texture coordinates by mapping mode, the bilinear colour
// sampler and the bump-gradient sampler. All read the texture in place and cannot fail; they
// require a view with width and height of at least 1 whose pixels cover height x stride bytes.
#pragma once

#include <array>
#include <cstdint>

#include "ov-geometry/transform.hpp"
#include "ov-texture/texture_image.hpp"

namespace ov::texture {

// The mapping modes of a material's texture matrix.
inline constexpr std::uint32_t kMappingVertex = 0;       // the mesh's own (u, v)
inline constexpr std::uint32_t kMappingPlanar = 1;       // ((x + 1) / 2, (y + 1) / 2)
inline constexpr std::uint32_t kMappingCylindrical = 2;  // angle of (x, y), (z + 1) / 2
inline constexpr std::uint32_t kMappingSpherical = 3;    // angle of (x, y), elevation

struct TextureCoordinates {
  double u = 0;
  double v = 0;
  bool operator==(const TextureCoordinates&) const = default;
};

// (u, v) of a surface point for `mode`: p = project_texture_uv(matrix, position); mode 0 returns
// the interpolated vertex (u, v), 1 planar, 2 cylindrical, 3 spherical (u = 0 on the axis, where
// p.x^2 + p.y^2 < 1e-5 in single precision; u >= 0.5 where p.y < 0), any other mode (0, 0).
TextureCoordinates texture_coordinates(std::uint32_t mode, const geometry::Mat4& matrix,
                                       geometry::Point3f position, double vertex_u,
                                       double vertex_v);

// Bilinear colour at (u, v), wrapping in both directions (u = 1 samples like u = 0, u = -0.25
// like u = 0.75; v = 0 is the first stored row, the bottom of the picture). Returns red, green,
// blue, each 0 to 1. Coordinates beyond the 32-bit texel range saturate; NaN reads texel 0 and
// gives NaN.
std::array<float, 3> sample_texture_rgb(const TextureView& texture, double u, double v);

// Height gradient (du, dv) at (u, v): texel brightness (sum of its three bytes, scaled by 1/765),
// central differences, bilinear weights, wrapping like the colour sampler. A texture of one
// colour has the gradient (0, 0) everywhere.
std::array<float, 2> sample_bump_gradient(const TextureView& texture, double u, double v);

}  // namespace ov::texture
