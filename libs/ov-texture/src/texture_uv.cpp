#include "ov-texture/texture_uv.hpp"

namespace ov::texture {

geometry::Point3f project_texture_uv(const geometry::Mat4& m, geometry::Point3f p) {
  const double x = p.x, y = p.y, z = p.z;
  // The summation order is part of the result: translation + (x term + (y term + z term)).
  const float tx = static_cast<float>(m[12] + (x * m[0] + (y * m[4] + z * m[8])));
  const float ty = static_cast<float>(m[13] + (x * m[1] + (y * m[5] + z * m[9])));
  const float tz = static_cast<float>(m[14] + (x * m[2] + (y * m[6] + z * m[10])));
  const float s = m[3];
  if (s == 0) return {tx, ty, tz};
  const double scale = 1.0 / ((static_cast<double>(s) - tz) * s + 1.0);
  return {static_cast<float>(tx * scale), static_cast<float>(ty * scale),
          static_cast<float>(tz * scale)};
}

}  // namespace ov::texture
