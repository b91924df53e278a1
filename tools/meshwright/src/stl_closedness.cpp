/*
 * Gets closed flags for large STL meshes through a bridge of its own, splitting each question from
 * its answer so the caller can work in between. Replies are matched to questions by order alone:
 * flags_[k] answers asked_[k].
 */
#include "meshwright/stl_closedness.hpp"

#include <algorithm>

#include "meshwright/built_mesh.hpp"
#include "ov-core/stop.hpp"

namespace ov::meshwright {

namespace {

constexpr const char* k_bridge_failed = "Official mesh creation failed";

}  // namespace

bool StlClosedness::takes(const MeshManifestPart& part, const threedm::MeshArrays& mesh) {
  return !part.precise_f64 && mesh.face_count() >= k_side_closed_triangles;
}

// Tells before reading whether a part could qualify. Without a range its size is not relied on, so
// the answer is yes.
bool StlClosedness::may_take(const MeshManifestPart& part) {
  return !part.precise_f64 && (!part.has_range || part.triangle_count >= k_side_closed_triangles);
}

void StlClosedness::prepare() { [[maybe_unused]] const auto launched = bridge_.launch(); }

void StlClosedness::ask(std::size_t index, const threedm::MeshArrays& mesh) {
  bridge_value(calls_.request_closed(mesh), k_bridge_failed);
  asked_.push_back(index);
}

bool StlClosedness::asked(std::size_t index) const {
  return std::find(asked_.begin(), asked_.end(), index) != asked_.end();
}

bool StlClosedness::closed(std::size_t index) {
  const auto at = std::find(asked_.begin(), asked_.end(), index);
  core::require(at != asked_.end(), "closed flag of a part that was not asked");
  const auto k = static_cast<std::size_t>(at - asked_.begin());
  // Collects replies up to the wanted one and keeps the earlier ones for later calls.
  while (flags_.size() <= k)
    flags_.push_back(bridge_value(calls_.closed_reply(), k_bridge_failed) ? 1 : 0);
  return flags_[k] != 0;
}

}  // namespace ov::meshwright
