/*
 * Maps a point through a row-vector matrix product, then applies a perspective scale derived from
 * m[3] alone; m[7], m[11] and m[15] are not read.
 */
#include "ov-raster/texture_uv.hpp"

namespace ov::raster {

geometry::Point3f project_texture_uv(const geometry::Mat4& m, geometry::Point3f p) {
  const double x = p.x, y = p.y, z = p.z;
  const float tx = static_cast<float>(x * m[0] + y * m[4] + z * m[8] + m[12]);
  const float ty = static_cast<float>(x * m[1] + y * m[5] + z * m[9] + m[13]);
  const float tz = static_cast<float>(x * m[2] + y * m[6] + z * m[10] + m[14]);
  const float s = m[3];
  if (s == 0) return {tx, ty, tz};
  // With s = 0.5 and tz = 0 the divisor is 1.25 and the scale 0.8.
  const double scale = 1.0 / ((static_cast<double>(s) - tz) * s + 1.0);
  return {static_cast<float>(tx * scale), static_cast<float>(ty * scale),
          static_cast<float>(tz * scale)};
}

}  // namespace ov::raster
