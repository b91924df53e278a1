// The visibility walk shared by the wire collections: which objects of a document are walked,
// through Groups and reference targets, with the reference path and the placement budget.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvacad-jcd/model.hpp"
#include "ov-api/group_state.hpp"
#include "ov-views/wireframe.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/reference_chain.hpp"

namespace ov::views::wire_walk {

inline constexpr std::size_t kMaxReferencePath = 128;

// Walks the visible objects of a document; `leaf` receives Curves, Surfaces, Facets and Blocks,
// `on_ref` receives each Ref met (follow() is the usual answer: it hands the composed placement
// and the target's root object to a callback that walks it itself, through walk(), so that it
// can set up what the target's points go through).
class VisibleWalk {
 public:
  VisibleWalk(std::span<const std::uint8_t> layers, const scene::GemLibrary* library,
              std::uint64_t budget)
      : layers_(layers), library_(library), budget_(budget) {}

  // The top-level rule: visibility 0 or 1, a layer up to 19 shown in the table, and a Group
  // only with members.
  bool shown_at_top(const jcd::JcdObject& object) const {
    const std::uint32_t state = object.header().state;
    const std::uint32_t visibility = state & 0xffffu;
    const std::uint32_t layer = state >> 16;
    if (visibility > 1 || layer > 19 || layer >= layers_.size() || layers_[layer] != 1) {
      return false;
    }
    const auto* group = std::get_if<jcd::Group>(&object.kind);
    return group == nullptr || !group->members.empty();
  }

  template <class Leaf, class OnRef>
  void walk(const jcd::JcdObject& object, Leaf& leaf, OnRef& on_ref) {
    if (error) return;
    if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
      std::size_t count = group->members.size();
      if (count > 0 && api::group_subtype(*group) == api::kSubtractiveSubtype &&
          !api::subtractors_shown(object)) {
        count = 1;
      }
      for (std::size_t i = 0; i < count && !error; ++i) {
        const auto member_state = api::group_member_state(object, i);
        if (member_state && static_cast<std::uint32_t>(*member_state) < 2) {
          walk(group->members[i], leaf, on_ref);
        }
      }
    } else if (const auto* reference = std::get_if<jcd::Ref>(&object.kind)) {
      on_ref(*reference);
    } else if (!std::holds_alternative<jcd::Axis>(object.kind)) {
      leaf(object);
    }
  }

  // Resolves a Ref and walks its target through `target(composed placement, root object)`,
  // unless the chain fails, the target is being walked already or 128 targets are.
  template <class Target>
  void follow(const jcd::Ref& reference, Target&& target_walk) {
    if (library_ == nullptr) return;
    auto resolved =
        scene::resolve_reference_chain(*library_, static_cast<std::int32_t>(reference.target),
                                       scene::matrix_of(reference.transform));
    if (!resolved) return;
    const scene::LibrarySlot* target = resolved->slot;
    if (path_.size() >= kMaxReferencePath ||
        std::find(path_.begin(), path_.end(), target) != path_.end()) {
      return;
    }
    if (++visits_ > budget_) {
      error = fmt::format("reference placements exceed {} in one view walk", budget_);
      return;
    }
    path_.push_back(target);
    target_walk(resolved->transform, target->object);
    path_.pop_back();
  }

  // Resolves a Ref to its target and composed placement, or nothing (no library, failing chain).
  std::optional<scene::ResolvedReference> resolve(const jcd::Ref& reference) const {
    if (library_ == nullptr) return std::nullopt;
    auto resolved =
        scene::resolve_reference_chain(*library_, static_cast<std::int32_t>(reference.target),
                                       scene::matrix_of(reference.transform));
    if (!resolved) return std::nullopt;
    return *resolved;
  }

  void push_path(const scene::LibrarySlot* target) { path_.push_back(target); }
  void pop_path() { path_.pop_back(); }

  std::optional<std::string> error;

 private:
  std::span<const std::uint8_t> layers_;
  const scene::GemLibrary* library_;
  std::vector<const scene::LibrarySlot*> path_;
  std::uint64_t budget_;
  std::uint64_t visits_ = 0;
};

// Collects the wire lines of single objects as the document walk does, Refs flattened into
// their placed target lines.
class LineCollector {
 public:
  LineCollector(std::span<const std::uint8_t> layers, const scene::GemLibrary* library,
                std::uint64_t budget);
  // Appends the lines of `object` (walked with the Group and Ref rules) to `out`.
  void collect(const jcd::JcdObject& object, WireLines& out);

  VisibleWalk walk;

 private:
  void leaf(const jcd::JcdObject& object);
  void on_ref(const jcd::Ref& reference);

  WireLines* out_ = nullptr;
  std::map<std::uint32_t, geometry::BasisTable> tables_;  // curve step matrices by subdivision
};

// Transforms every point of `lines` by `placement` (with the perspective division when its
// element 11 is non-zero).
void place_lines(const geometry::Mat4& placement, WireLines& lines);

}  // namespace ov::views::wire_walk
