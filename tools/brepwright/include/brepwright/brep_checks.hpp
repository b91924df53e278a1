#pragma once
// The three checks on a planar B-rep: the library's validity verdict with the volume test,
// the signed volume from faces, loops and trims, and the exact comparison of a read-back B-rep
// with its source.

#include "brepwright/planar_brep_builder.hpp"
#include "ov-3dm/brep.hpp"
#include "ov-3dm/library.hpp"

namespace ov::brepwright {

// Signed volume by fans of each loop's points (trim start points evaluated on the face's
// surface) about vertex 0, added with compensated summation. Throws "Brep has no vertices",
// "Invalid loop during volume check".
double compute_brep_volume(const threedm::Brep& brep, const PatchEvaluator& evaluate);

// `check` is the library's verdict on the same B-rep (validity, solidity). Throws "Official
// Brep structural validation failed", "Official Brep is not a closed oriented manifold" or
// "Planar Brep volume/orientation differs from validated source" (volume not positive or off by
// more than max(1e-10 * |expected|, 1e-10)).
void validate_planar_brep(const threedm::Brep& brep, const threedm::BrepCheck& check,
                          double expected_volume, const PatchEvaluator& evaluate);

// Exact comparison, array by array; throws the message of the first differing stage.
void compare_planar_brep(const threedm::Brep& source, const threedm::Brep& other);

}  // namespace ov::brepwright
