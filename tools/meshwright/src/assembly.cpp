/*
 * Filters and checks the objects of an assembled model: lights are dropped, placeholder objects
 * are recognised by a user string, and the model's bounding box is compared with the union of its
 * objects' boxes.
 */
#include "meshwright/assembly.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace ov::meshwright {

std::vector<threedm::ModelObject> model_geometry(std::vector<threedm::ModelObject> objects) {
  std::erase_if(objects, [](const threedm::ModelObject& object) {
    return object.object_type == threedm::k_object_type_light;
  });
  return objects;
}

bool is_placeholder(const threedm::ModelObject& object) {
  // The first entry with the key decides; a later duplicate is not looked at.
  for (const auto& [key, value] : object.user_strings)
    if (key == k_placeholder_key) return value == k_placeholder_value;
  return false;
}

void check_assembled_bounding_box(const threedm::ModelBoxes& boxes) {
  std::optional<std::array<double, 6>> united;
  for (const auto& box : boxes.objects) {
    if (!box.valid) continue;
    if (!united) {
      united = box.corners;
      continue;
    }
    // Corners 0 to 2 hold the minimum and 3 to 5 the maximum.
    for (std::size_t k = 0; k < 3; ++k) {
      (*united)[k] = std::min((*united)[k], box.corners[k]);
      (*united)[k + 3] = std::max((*united)[k + 3], box.corners[k + 3]);
    }
  }
  // With no valid object box, the model box must be invalid too.
  bool same = united.has_value() == boxes.model.valid;
  if (same && united)
    for (std::size_t k = 0; k < 6; ++k) same = same && (*united)[k] == boxes.model.corners[k];
  if (!same) throw std::runtime_error("Assembled document retained a placeholder bounding box");
}

}  // namespace ov::meshwright
