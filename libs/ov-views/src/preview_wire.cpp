/*
 * Sorts the wire lines of the visible objects into batches, each a set of lines with the
 * placements to draw it at. One walk over the top-level objects sends ordinary geometry to the
 * plain or the selected lines, while a Ref met on the way adds a placement to the batch of its
 * target. A target's own lines are collected once per batch. An error recorded in the walk
 * discards the whole result.
 */
#include "ov-views/preview_wire.hpp"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "wire_walk.hpp"

namespace ov::views {
namespace {

constexpr const char* kNotAffine = "GPU wire requires finite affine gem placements";

// Elements 3, 7 and 15 may hold any finite value here, as they are overwritten before a placement
// is stored.
bool finite_affine(const geometry::Mat4& m) {
  for (float v : m.m) {
    if (!std::isfinite(v)) return false;
  }
  return m[11] == 0;
}

bool holds_lines(const WireLines& lines) {
  return !lines.curve_lines.empty() || !lines.surfaces.empty() || !lines.net_lines.empty();
}

}  // namespace

std::expected<std::vector<WireBatch>, std::string> preview_wire_geometry(
    const jcd::JcdDocument& document, std::span<const std::uint8_t> layers,
    const scene::GemLibrary* library, std::span<const std::uint64_t> selected, bool selected_only,
    std::uint64_t reference_budget) {
  const std::set<std::uint64_t> selection(selected.begin(), selected.end());
  WireLines plain, chosen;
  // Keyed by (library index of the target, selected).
  std::map<std::pair<std::uint64_t, bool>, WireBatch> targets;
  wire_walk::LineCollector collector(layers, library, reference_budget);
  wire_walk::VisibleWalk& walk = collector.walk;

  WireLines* into = nullptr;
  bool is_selected = false;
  auto leaf = [&](const jcd::JcdObject& object) { collector.collect(object, *into); };
  auto on_ref = [&](const jcd::Ref& reference) {
    const auto resolved = walk.resolve(reference);
    if (!resolved) return;
    geometry::Mat4 placement = resolved->transform;
    if (!finite_affine(placement)) {
      walk.error = kNotAffine;
      return;
    }
    const scene::LibrarySlot* target = resolved->slot;
    // Three Refs to one target, one of them under a selected object, give two batches with two and
    // one instances.
    auto [it, inserted] = targets.try_emplace({target->library_index, is_selected});
    WireBatch& batch = it->second;
    if (inserted) {
      batch.selected = is_selected;
      batch.from_reference = true;
      // Marks the target as being walked, so a Ref inside it that leads back to it is skipped.
      walk.push_path(target);
      collector.collect(target->object, batch.lines);
      walk.pop_path();
    }
    placement[3] = 0;
    placement[7] = 0;
    placement[15] = 1;
    batch.instances.push_back(placement);
  };

  if (document.objects) {
    const auto& objects = *document.objects;
    for (std::size_t i = 0; i < objects.size() && !walk.error; ++i) {
      const jcd::JcdObject& object = objects[i].object;
      is_selected = selection.contains(i);
      if (!walk.shown_at_top(object) || (selected_only && !is_selected)) continue;
      into = selected_only || is_selected ? &chosen : &plain;
      walk.walk(object, leaf, on_ref);
    }
  }
  if (walk.error) return std::unexpected(*walk.error);

  std::vector<WireBatch> batches;
  // This batch comes first even when it is empty; those of the targets come last, by library index
  // and unselected before selected.
  batches.push_back({std::move(plain), {geometry::Mat4::identity()}, false, false});
  if (holds_lines(chosen)) {
    batches.push_back({std::move(chosen), {geometry::Mat4::identity()}, true, false});
  }
  for (auto& [key, batch] : targets) batches.push_back(std::move(batch));
  return batches;
}

}  // namespace ov::views
