#pragma once
// The skeleton contract of the assemble mode: which skeleton objects count as its components,
// which may receive a mesh, and the check that the assembled model's bounding box describes
// its new geometry.

#include <vector>

#include "ov-3dm/library.hpp"
#include "ov-3dm/mesh.hpp"

namespace ov::meshwright {

inline constexpr const char* k_placeholder_key = "KZ.MeshPlaceholder";
inline constexpr const char* k_placeholder_value = "KZ_NATIVE_PLACEHOLDER_V1";

// The model's geometry components among its objects, in model order: every object but the
// render lights, which are components of their own kind. Final object indices count these.
std::vector<threedm::ModelObject> model_geometry(std::vector<threedm::ModelObject> objects);

// True when the object carries the placeholder mark with exactly the mark's value.
bool is_placeholder(const threedm::ModelObject& object);

// The union of the objects' valid boxes must equal the model's geometry box (a NaN on either
// side counts as a difference); throws "Assembled document retained a placeholder bounding
// box" otherwise.
void check_assembled_bounding_box(const threedm::ModelBoxes& boxes);

}  // namespace ov::meshwright
