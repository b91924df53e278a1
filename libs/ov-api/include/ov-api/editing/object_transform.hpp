// Moving one object (and everything inside a Group) by a 4x4 transform, in place, with every
// written coordinate checked to be finite.
#pragma once

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::api {

// A transform as the materialisation produces it: the matrix and whether it reverses
// orientation.
struct NumericTransform {
  ov::geometry::Mat4 matrix;
  bool mirrored = false;
};

// The identity changes nothing (not even with `mirrored`). Points move by the transform; header
// object matrices and placements take it after themselves; the header frame keeps unit axes and
// moves its origin; a mirroring transform flips a Surface's orientation and a Facet's winding
// bit. On error the object may be partly moved and the caller discards it.
ApiResult<void> transform_object(ov::jcd::JcdObject& object, const NumericTransform& transform);
ApiResult<void> transform_object_header(ov::jcd::JcdObjectHeader& header,
                                        const NumericTransform& transform);

}  // namespace ov::api
