// How a source object's saved tessellation lies in the scene: its placed points widened to f64,
// and whether a reference placed it through a mirroring matrix (its triangles then turn over).
#pragma once

#include <vector>

#include "ov-geometry/transform.hpp"
#include "ov-scene/scene_root_lists.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

inline std::vector<solid::Point3> placed_positions(const scene::SceneObject& object) {
  std::vector<solid::Point3> positions;
  const auto placed = object.scene_points();
  positions.reserve(placed.size());
  for (const auto& p : placed)
    positions.push_back(
        {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)});
  return positions;
}

inline bool placed_mirrored(const scene::SceneObject& object) {
  return object.instanced == 1 && geometry::transform::determinant(object.frame_b, 4) < 0.0;
}

}  // namespace ov::production
