/*
 * Prepares what a renderer needs from a document entry and summarizes its gem library.
 * DocumentEntry::render_snapshot encodes the document, reads it back as a parsed form and keeps
 * that in a shared cache until a revision, the change counter or the layer state differs. A
 * RenderSnapshot holds shared pointers to this data and derives root lists and bounds through the
 * cache while its inputs still match.
 */
#include "orvacad-jcd/reader.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/resources.hpp"
#include "ov-session/session.hpp"
#include "path_text.hpp"

namespace ov::session {

std::int32_t jcd_object_state(const jcd::JcdObject& object) {
  // A group without members gets the staged state whatever its header says, so this test comes
  // before the header is read.
  if (const auto* group = std::get_if<jcd::Group>(&object.kind); group && group->members.empty())
    return api::kEmptyGroupStagedState;
  // Only the low 16 bits form the state: 0x00020003 gives 3.
  return static_cast<std::int32_t>(object.header().state & 0xFFFFu);
}

scene::SceneRootLists build_root_lists(const jcd::JcdDocument& document,
                                       const scene::GemLibrary* gem_library,
                                       const LayerState& layer_state) {
  // A document without an object list borrows this static empty vector, so objects can be a
  // reference and nothing is copied.
  static const std::vector<jcd::JcdEntry> kNoObjects;
  const auto& objects = document.objects ? *document.objects : kNoObjects;
  scene::LayerOptions layers;
  layers.bytes = layer_state;
  return scene::build_scene_root_lists(objects, 0, gem_library, layers);
}

// Documents and gem libraries are compared by pointer, not content. A snapshot whose inputs were
// replaced after creation fails the test and computes its own results instead of using the cached
// ones.
bool RenderSnapshot::matches_cache() const {
  return cache && document == cache->document && layer_state == cache->layer_state &&
         gem_library == cache->gem_library;
}

std::shared_ptr<const scene::SceneRootLists> RenderSnapshot::scene_root_lists() const {
  const auto build = [&] {
    return std::make_shared<const scene::SceneRootLists>(
        build_root_lists(*document, gem_library.get(), layer_state));
  };
  if (matches_cache()) return cache->scene_root_lists.get(build);
  return build();
}

VisibleBounds RenderSnapshot::visible_bounds(
    const std::function<VisibleBounds(const RenderSnapshot&)>& compute) const {
  if (matches_cache()) return cache->visible_bounds.get([&] { return compute(*this); });
  return compute(*this);
}

std::expected<RenderSnapshot, SessionError> DocumentEntry::render_snapshot(
    std::uint32_t width, std::uint32_t height, std::uint8_t view,
    const RenderRequestOptions& options, std::uint8_t display_mode) const {
  const std::uint64_t counter = change_counter();
  const LayerState layers = layer_state();
  std::shared_ptr<const RenderCache> cache;
  {
    // The lock covers the check, the rebuild and the store, so a second caller waits and then
    // finds the finished cache instead of building another.
    std::lock_guard lock(cache_slot_->mutex);
    cache = cache_slot_->cache;
    // Size, view, display mode and options are not part of the test because they go only into the
    // snapshot; changing them reuses the parsed document.
    if (!cache || cache->layer_state != layers || cache->revision != revision ||
        cache->change_counter != counter || cache->resource_revision != resource_revision) {
      auto jcd = api::document_to_jcd(document);
      if (!jcd) return std::unexpected(SessionError::decode(std::move(jcd.error().message)));
      auto parsed = jcd::read_jcd_document(*jcd);
      if (!parsed) return std::unexpected(SessionError::decode(parsed.error().message()));
      auto fresh = std::make_shared<RenderCache>();
      fresh->layer_state = layers;
      fresh->document = std::make_shared<const jcd::JcdDocument>(std::move(*parsed));
      fresh->revision = revision;
      fresh->change_counter = counter;
      fresh->resource_revision = resource_revision;
      fresh->gem_library = gem_library;
      cache = std::move(fresh);
      // The cache is published only once complete, so a failed encode or read leaves the previous
      // one in the slot.
      cache_slot_->cache = cache;
    }
  }
  RenderSnapshot snapshot;
  snapshot.options = options;
  snapshot.resources = resolve_document_resources(*this);
  snapshot.layer_state = layers;
  // The document pointer must be copied out before the next line moves cache away.
  snapshot.document = cache->document;
  snapshot.cache = std::move(cache);
  snapshot.gem_library = gem_library;
  snapshot.material_library = material_library;
  snapshot.width = width;
  snapshot.height = height;
  snapshot.display_mode = display_mode;
  snapshot.view = view;
  return snapshot;
}

std::optional<GemLibrarySummary> DocumentEntry::gem_library_summary() const {
  if (!gem_library || !gem_library_hash) return std::nullopt;
  GemLibrarySummary summary;
  // The label prefers the library's own path, then the document's path text, and finally a fixed
  // label for an embedded library.
  if (gem_library_path)
    summary.label = path_to_text(*gem_library_path);
  else if (!source_path.empty())
    summary.label = path_text;
  else
    summary.label = "项目内嵌原石库";
  summary.sha256_hex = *gem_library_hash;
  summary.items.reserve(gem_library->size());
  for (const auto& slot : *gem_library) {
    GemLibraryItem item;
    item.reference = slot.reference.has_value();
    // Zero also stands for a slot without a reference, so item.reference has to be checked before
    // target_index is used.
    item.target_index =
        slot.reference ? static_cast<std::uint32_t>(slot.reference->target_index) : 0;
    item.library_index = slot.library_index;
    if (slot.facet_mesh) {
      item.point_count = slot.point_count;
      item.index_count = slot.facet_mesh->polygon_indices.size();
    }
    item.kind = slot.kind;
    // A slot is counted for one of these four kinds or for having a reference: kind 7 counts with
    // a reference and not without one.
    const bool solid_kind = slot.kind == 3 || slot.kind == 4 || slot.kind == 5 || slot.kind == 32;
    item.counted = solid_kind || item.reference;
    summary.items.push_back(item);
  }
  return summary;
}

}  // namespace ov::session
