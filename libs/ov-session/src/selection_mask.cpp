/*
 * Marks which live objects are selected and cuts a JCD document down to its marked objects. The
 * mask works by position, so a mask made from the live list fits only a document whose objects
 * stand in that same order.
 */
#include "ov-session/selection_mask.hpp"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace ov::session {

std::vector<bool> selected_object_mask(std::span<const api::LiveObject> live,
                                       std::span<const std::size_t> selection) {
  const std::unordered_set<std::uint64_t> selected(selection.begin(), selection.end());
  std::vector<bool> mask;
  mask.reserve(live.size());
  for (const api::LiveObject& object : live) mask.push_back(selected.contains(object.index));
  return mask;
}

std::expected<void, std::string> retain_marked_objects(jcd::JcdDocument& document,
                                                       const std::vector<bool>& mask) {
  if (!document.objects) return {};
  std::vector<jcd::JcdEntry>& objects = *document.objects;
  // Checked before the first move, so a refused mask leaves the document unchanged.
  if (mask.size() != objects.size()) {
    return std::unexpected(
        fmt::format("selection mask has {} flags for {} objects", mask.size(), objects.size()));
  }
  std::vector<jcd::JcdEntry> kept;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (mask[i]) kept.push_back(std::move(objects[i]));
  }
  objects = std::move(kept);
  return {};
}

}  // namespace ov::session
