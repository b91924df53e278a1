// The render input of one document for one request. Turning the editable document into the form
// the scene builder reads is expensive, so each entry keeps the last result in a RenderCache
// that snapshots share until the content, the resources or the layers change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-session/document_resources.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/material_resources/material_library.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::session {

// The 40-byte display state of a document's 20 layers.
using LayerState = std::array<std::uint8_t, 40>;

// A value computed at most once, on first use; concurrent first callers wait for it.
template <class T>
class OnceValue {
 public:
  template <class F>
  const T& get(F&& compute) const {
    std::call_once(once_, [&] { value_.emplace(std::forward<F>(compute)()); });
    return *value_;
  }
  bool ready() const { return value_.has_value(); }

 private:
  mutable std::once_flag once_;
  mutable std::optional<T> value_;
};

// The visible-object bounds of a document, computed by the view export: minimum and maximum
// corners, absent when nothing is visible.
struct VisibleBounds {
  std::optional<std::array<std::array<double, 3>, 2>> box;
};

// The document as the scene builder reads it, with the stamps of the entry it was built from.
// Immutable apart from its lazily filled values.
struct RenderCache {
  LayerState layer_state{};
  std::shared_ptr<const jcd::JcdDocument> document;
  std::uint64_t revision = 0;
  std::uint64_t change_counter = 0;
  std::uint64_t resource_revision = 0;
  scene::SharedGemLibrary gem_library;

  OnceValue<std::shared_ptr<const scene::SceneRootLists>> scene_root_lists;
  OnceValue<VisibleBounds> visible_bounds;
};

// The caller's record of request options; no caller fills it yet.
struct RenderRequestOptions {};

// One render request's input. Everything shared in it is immutable; copying it copies only
// references and small records, and later edits of the entry never change it.
struct RenderSnapshot {
  RenderRequestOptions options;
  DocumentResources resources;
  LayerState layer_state{};
  std::shared_ptr<const jcd::JcdDocument> document;
  std::shared_ptr<const RenderCache> cache;
  scene::SharedGemLibrary gem_library;
  std::shared_ptr<const scene::MaterialLibrary> material_library;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t display_mode = 0;
  std::uint8_t view = 0;

  // True while the snapshot's document, layers and gem library are those of its cache, so the
  // cache's lazily computed values describe this snapshot.
  bool matches_cache() const;
  // The scene of the snapshot: the cache's (built once) while the snapshot matches it, else
  // built for this snapshot alone.
  std::shared_ptr<const scene::SceneRootLists> scene_root_lists() const;
  // The visible bounds: the cache's (computed once by `compute`) while the snapshot matches it,
  // else computed directly.
  VisibleBounds visible_bounds(
      const std::function<VisibleBounds(const RenderSnapshot&)>& compute) const;
};

// One slot of a gem library as the stone schedule lists it.
struct GemLibraryItem {
  bool reference = false;
  std::uint32_t target_index = 0;
  std::uint64_t library_index = 0;
  std::uint64_t point_count = 0;
  std::uint64_t index_count = 0;
  std::uint32_t kind = 0;
  // Surfaces, facets, blocks and groups count; of other kinds only references.
  bool counted = false;
};

struct GemLibrarySummary {
  std::string label;
  std::string sha256_hex;
  std::vector<GemLibraryItem> items;
};

// The visibility state of an object: the low 16 bits of its state word, zero-extended; -9999
// for a Group without members.
std::int32_t jcd_object_state(const jcd::JcdObject& object);

// The scene of a JCD document's objects with the gem library's slots and the layer state.
scene::SceneRootLists build_root_lists(const jcd::JcdDocument& document,
                                       const scene::GemLibrary* gem_library,
                                       const LayerState& layer_state);

}  // namespace ov::session
