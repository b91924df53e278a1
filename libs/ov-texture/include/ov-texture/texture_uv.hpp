// Texture-space projection of a point, also the point transform of referenced geometry.
#pragma once

#include "ov-geometry/transform.hpp"

namespace ov::texture {

// x' = m12 + (x m0 + (y m4 + z m8)) (likewise y', z'), in double in that order, stored as f32.
// When m3 is not zero (NaN included) the three are then scaled by 1 / ((m3 - z') m3 + 1) in
// double and stored again. Cannot fail; the caller tests the result for finiteness.
geometry::Point3f project_texture_uv(const geometry::Mat4& m, geometry::Point3f p);

}  // namespace ov::texture
