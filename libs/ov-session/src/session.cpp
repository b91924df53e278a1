/*
 * Keeps the open documents of a session and the resource settings they receive. Opening loads an
 * entry under a fresh id, applies the settings, stores the entry and makes it current. Configuring
 * builds a complete new settings value first and only then gives it to the current document and
 * the session. Entries count their content and resource changes and hold a render cache behind a
 * mutex, dropped on content edits. The last two functions pick a data folder from environment
 * values and from what exists on disk.
 */
#include "ov-session/session.hpp"

#include <system_error>

#include "ov-api/staging.hpp"
#include "ov-session/content.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/charged_read.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace ov::session {

ResourceSettings ResourceSettings::builtin() {
  const auto& standard = scene::embedded_gemlib::standard_gemlib();
  ResourceSettings settings;
  settings.gem_library_hash = standard.digest_hex;
  settings.reference_library = standard.reference_objects;
  settings.gem_library = standard.gem_library;
  return settings;
}

std::vector<Path> ResourceSettings::configured_folders() const {
  std::vector<Path> folders;
  for (const auto* folder : {&material_directory, &texture_root, &database_directory})
    if (*folder) folders.push_back(**folder);
  // The gem library is a file, so its parent folder is listed; a bare file name has no parent and
  // adds nothing.
  if (gem_library_path && gem_library_path->has_parent_path())
    folders.push_back(gem_library_path->parent_path());
  return folders;
}

DocumentEntry::DocumentEntry(DocumentId id_in, doc::Document document_in,
                             doc::PersistentRootIds roots)
    : document(std::move(document_in)), id(std::move(id_in)), persistent_roots(std::move(roots)) {}

// Replaces the entry's resource fields as a group, so a path unset in the settings also clears the
// one held before. The entry and its resource_revision stay untouched if it has project resources
// of its own, or if the settings hold neither a path nor a reference library.
void DocumentEntry::apply_resource_settings(const ResourceSettings& settings) {
  if (project_resources) return;
  if (!settings.material_directory && !settings.texture_root && !settings.database_directory &&
      !settings.gem_library_path && !settings.reference_library)
    return;
  material_directory = settings.material_directory;
  texture_root = settings.texture_root;
  database_directory = settings.database_directory;
  gem_library_path = settings.gem_library_path;
  gem_library_hash = settings.gem_library_hash;
  material_library = settings.material_library;
  reference_library = settings.reference_library;
  gem_library = settings.gem_library;
  ++resource_revision;
}

// Drops the hash and the cached render, both derived from the old content. A render already handed
// out by cached_render lives on through its shared pointer.
void DocumentEntry::invalidate_content() {
  content_hash.reset();
  ++content_revision;
  std::lock_guard lock(cache_slot_->mutex);
  cache_slot_->cache.reset();
}

// Invalidates before handing out the reference, even if the caller then changes nothing. A
// reference kept for a later edit does not invalidate again.
doc::Document& DocumentEntry::edit_content() {
  invalidate_content();
  return document;
}

std::vector<std::size_t> DocumentEntry::selected_object_ids() const {
  return {document.selected_objects.begin(), document.selected_objects.end()};
}

std::uint64_t DocumentEntry::change_counter() const { return document.selection_revision; }

LayerState DocumentEntry::layer_state() const { return document.switches; }

DocumentVersionKey DocumentEntry::version_key() const {
  return {id.text(), revision, revision, change_counter(), resource_revision, 0};
}

// Run this after the object list changes. With three slots of which slot 1 is not live, the ids
// are rebuilt for 0, 1 and 2 while the roots are 0 and 2.
void DocumentEntry::refresh_indexes() {
  api::refresh_live_index(document);
  // Every slot is an object row of the list, and the live staged ones are its roots: both follow
  // from the slot and its staged state alone, so no payload is decoded for them (the object
  // list's snapshot gives the same rows and roots, decoding each payload for its names).
  std::vector<std::size_t> indices(document.objects.size());
  std::vector<std::uint64_t> roots;
  roots.reserve(document.objects.size());
  for (std::size_t i = 0; i < document.objects.size(); ++i) {
    indices[i] = i;
    if (document.objects[i].is_live()) roots.push_back(i);
  }
  object_ids.rebuild(indices);
  persistent_roots.ensure_roots(roots);
}

std::shared_ptr<const RenderCache> DocumentEntry::cached_render() const {
  // The pointer is copied under the lock, so the caller's render survives a later reset of the
  // slot.
  std::lock_guard lock(cache_slot_->mutex);
  return cache_slot_->cache;
}

Session::Session(resources::Coordinator* coordinator)
    : instance_id_(instance_id_text(next_identity())),
      settings_(ResourceSettings::builtin()),
      coordinator_(coordinator) {}

// Starts from the built-in settings, so an argument left empty clears that folder or returns to
// the standard gem library instead of keeping the former value. Each early return comes before the
// session or a document is changed. Of the open documents, only the current one receives the new
// settings.
std::expected<void, SessionError> Session::configure_resources(
    std::optional<Path> material_directory, std::optional<Path> texture_root,
    std::optional<Path> database_directory, std::optional<Path> gem_library_path) {
  std::shared_ptr<const scene::MaterialLibrary> material_library;
  if (material_directory) {
    auto loaded = scene::load_material_directory(*material_directory);
    if (!loaded) return std::unexpected(SessionError::command(std::move(loaded.error())));
    material_library = std::make_shared<const scene::MaterialLibrary>(std::move(*loaded));
  }
  ResourceSettings settings = ResourceSettings::builtin();
  settings.material_directory = std::move(material_directory);
  settings.texture_root = std::move(texture_root);
  settings.database_directory = std::move(database_directory);
  settings.material_library = std::move(material_library);
  if (gem_library_path) {
    // The library is charged to the shared memory budget while it is read and parsed.
    auto read = io::read_charged(*gem_library_path, kGemLibraryReadLimit, 1, coordinator_);
    if (!read) return std::unexpected(SessionError::io(std::move(read.error())));
    // Both parsers and the digest use this one buffer, so the two libraries and their hash
    // describe the same bytes.
    const std::vector<std::uint8_t>* bytes = &read->bytes;
    auto reference = api::load_reference_library(*bytes);
    if (!reference)
      return std::unexpected(
          SessionError::io(io::IoError::invalid_data(reference.error().message)));
    auto gems = scene::load_gem_library(*bytes);
    if (!gems) return std::unexpected(SessionError::command(std::move(gems.error())));
    settings.reference_library =
        std::make_shared<const api::ReferenceLibrary>(std::move(*reference));
    settings.gem_library = std::make_shared<const scene::GemLibrary>(std::move(*gems));
    settings.gem_library_hash = core::hash::digest_hex(core::hash::sha256(*bytes));
    settings.gem_library_path = std::move(gem_library_path);
  }
  // Must come before the move below, which empties the local settings.
  if (auto* current = current_document_mut()) current->apply_resource_settings(settings);
  settings_ = std::move(settings);
  return {};
}

// A failed load uses up an id but stores nothing and leaves the current document as it was.
std::expected<DocumentId, SessionError> Session::open_document(const Path& path) {
  DocumentId id = DocumentId::next();
  auto entry = load_document_content(path, id, settings_.configured_folders(), coordinator_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return adopt(std::move(id), std::move(*entry));
}

DocumentId Session::adopt(DocumentId id, DocumentEntry entry) {
  entry.apply_resource_settings(settings_);
  documents_.insert_or_assign(id, std::move(entry));
  current_ = id;
  return id;
}

std::expected<DocumentId, SessionError> Session::open_document_again(const DocumentEntry& loaded) {
  DocumentId id = DocumentId::next();
  auto entry = reload_document_content(loaded, id, settings_.configured_folders(), coordinator_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return adopt(std::move(id), std::move(*entry));
}

const DocumentEntry* Session::current_document() const {
  if (!current_) return nullptr;
  const auto found = documents_.find(*current_);
  return found == documents_.end() ? nullptr : &found->second;
}

// Null when no document was made current, and also when the current id is not in the map.
DocumentEntry* Session::current_document_mut() {
  if (!current_) return nullptr;
  const auto found = documents_.find(*current_);
  return found == documents_.end() ? nullptr : &found->second;
}

std::optional<Path> local_app_data_base(const EnvironmentLookup& lookup) {
  const auto value = [&](const char* name) -> std::optional<Path> {
    const char* text = lookup(name);
    // An empty variable counts as unset, so the search goes on to the next name.
    if (text == nullptr || *text == '\0') return std::nullopt;
    return Path(text);
  };
  if (auto local = value("LOCALAPPDATA")) return local;
  if (auto xdg = value("XDG_DATA_HOME")) return xdg;
  if (auto home = value("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

Path resolve_data_dir(const Path& base) {
  const Path primary = base / "orvacad-data";
  const Path legacy = base / "pelmora-data";
  std::error_code error;
  // symlink_status does not follow links, so even a dangling link under the new name wins over the
  // older folder. With the error-code overloads a failed lookup counts as absent instead of
  // throwing.
  if (std::filesystem::exists(std::filesystem::symlink_status(primary, error))) return primary;
  if (std::filesystem::is_directory(legacy, error)) return legacy;
  return primary;
}

}  // namespace ov::session
