// The application layer's facade over the documents open in one process: a Session hands out
// document identities, owns every open document as a DocumentEntry, remembers the current one
// and holds the resource settings applied to the documents it opens.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ov-api/reference_chain.hpp"
#include "ov-session/identity.hpp"
#include "ov-session/render_snapshot.hpp"
#include "ov-session/session_error.hpp"
#include "ov-session/sha256_hex.hpp"
#include "ov-doc/document.hpp"
#include "ov-doc/persistent_root_ids.hpp"
#include "ov-io/file_stamp.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/material_resources/material_library.hpp"

namespace ov::io {
struct ProjectResources;
}
namespace ov::resources {
class Coordinator;
}

namespace ov::session {

using Path = std::filesystem::path;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Largest gem library file the session reads: 512 MiB.
inline constexpr std::uint64_t kGemLibraryReadLimit = 536'870'912;

// The resources a session applies to the documents it opens. Shared parts are immutable.
struct ResourceSettings {
  std::optional<Path> material_directory;
  std::optional<Path> texture_root;
  std::optional<Path> database_directory;
  std::optional<Path> gem_library_path;
  std::optional<std::string> gem_library_hash;
  std::shared_ptr<const scene::MaterialLibrary> material_library;
  std::shared_ptr<const api::ReferenceLibrary> reference_library;
  scene::SharedGemLibrary gem_library;

  // No folders, no material library, the built-in standard gem library and its hash.
  static ResourceSettings builtin();
  // The folders a user configured: paths inside a document resolve only under these.
  std::vector<Path> configured_folders() const;
};

// The file a document came from.
struct SourceRecord {
  Sha256Hex sha256;
  std::uint64_t length = 0;
  Sha256Hex content_sha256;
  SharedBytes bytes;  // the whole file, shared and immutable
  // The file's stamp taken before the bytes were read: while the file still shows it (and it
  // was settled), the file still holds these bytes.
  std::optional<io::FileStamp> stamp;
};

// The stamps by which the preview decides whether uploaded geometry is stale.
struct DocumentVersionKey {
  std::string id;
  std::uint64_t revision = 0;
  std::uint64_t revision_again = 0;
  std::uint64_t change_counter = 0;
  std::uint64_t resource_revision = 0;
  std::uint64_t reserved = 0;
  friend bool operator==(const DocumentVersionKey&, const DocumentVersionKey&) = default;
};

// One open document. Libraries, resources, file bytes and the render cache are shared by
// reference counting and immutable once built, so snapshots handed to other threads outlive
// changes of the entry.
class DocumentEntry {
 public:
  DocumentEntry(DocumentId id, doc::Document document, doc::PersistentRootIds roots);
  DocumentEntry(DocumentEntry&&) noexcept = default;
  DocumentEntry& operator=(DocumentEntry&&) noexcept = default;

  doc::Document document;
  DocumentId id;
  ObjectIdTable object_ids;
  doc::PersistentRootIds persistent_roots;

  std::optional<SourceRecord> source_record;
  Path source_path;
  std::string path_text;  // the path as UTF-8
  std::optional<Sha256Hex> source_sha256;
  std::uint64_t source_length = 0;
  std::optional<Sha256Hex> current_content_sha256;
  std::optional<Sha256Hex> baseline_content_sha256;
  std::optional<Sha256Hex> content_hash;  // dropped by every content change
  bool native_project = false;

  std::shared_ptr<const api::ReferenceLibrary> reference_library;
  scene::SharedGemLibrary gem_library;
  std::shared_ptr<const scene::MaterialLibrary> material_library;
  std::optional<Path> gem_library_path;
  std::optional<std::string> gem_library_hash;
  std::optional<Path> material_directory;
  std::optional<Path> texture_root;
  std::optional<Path> database_directory;
  std::map<std::string, Path> texture_overrides;
  // The embedded resources of a native project; while present, session settings never apply.
  std::shared_ptr<const io::ProjectResources> project_resources;
  std::map<std::string, SharedBytes> blob_cache;  // embedded texture bytes by SHA-256 key

  std::uint64_t revision = 0;  // no operation changes it
  std::uint64_t content_revision = 0;
  std::uint64_t resource_revision = 0;

  // Copies the settings' resources into the entry (resource revision +1), unless the entry
  // holds project resources or the settings name no path and carry no reference library.
  void apply_resource_settings(const ResourceSettings& settings);
  // The only way to change the content: drops the content hash and the render cache and counts
  // the change.
  doc::Document& edit_content();
  // The same invalidation without handing out the document.
  void invalidate_content();
  // The document's selected object indices, ascending.
  std::vector<std::size_t> selected_object_ids() const;
  DocumentVersionKey version_key() const;
  // The document's change counter and its layers' display state.
  std::uint64_t change_counter() const;
  LayerState layer_state() const;

  // Rebuilds the live index, the object-id table and the persistent identities of live roots.
  void refresh_indexes();

  // A snapshot for one render request, reusing the cached document while it is current. Needs
  // only shared access: the cache has its own lock.
  std::expected<RenderSnapshot, SessionError> render_snapshot(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::uint8_t view,
                                                              const RenderRequestOptions& options,
                                                              std::uint8_t display_mode) const;
  // The cache the next matching snapshot would share (null when none).
  std::shared_ptr<const RenderCache> cached_render() const;
  std::optional<GemLibrarySummary> gem_library_summary() const;

 private:
  struct CacheSlot {
    std::mutex mutex;
    std::shared_ptr<const RenderCache> cache;
  };
  std::unique_ptr<CacheSlot> cache_slot_ = std::make_unique<CacheSlot>();
};

class Session {
 public:
  // Draws the instance id; no documents; the built-in resource settings. Memory charges of
  // document loads go to `coordinator` (the process coordinator when null).
  explicit Session(resources::Coordinator* coordinator = nullptr);

  const std::string& instance_id() const { return instance_id_; }
  const ResourceSettings& resource_settings() const { return settings_; }
  const std::map<DocumentId, DocumentEntry>& documents() const { return documents_; }

  // Loads a material folder and a gem library into new settings (built-in otherwise), applies
  // them to the current document and keeps them for later opens. A failure changes nothing.
  std::expected<void, SessionError> configure_resources(std::optional<Path> material_directory,
                                                        std::optional<Path> texture_root,
                                                        std::optional<Path> database_directory,
                                                        std::optional<Path> gem_library_path);
  // Opens a JCD document or native project as a new, current document.
  std::expected<DocumentId, SessionError> open_document(const Path& path);
  // Opens the document of `loaded` (an entry of any session) again as a new, current document,
  // from the source bytes it keeps: what open_document gives for its unchanged file.
  std::expected<DocumentId, SessionError> open_document_again(const DocumentEntry& loaded);

  const DocumentEntry* current_document() const;
  DocumentEntry* current_document_mut();

 private:
  // Makes a loaded entry the current document, with the session's resource settings applied.
  DocumentId adopt(DocumentId id, DocumentEntry entry);

  std::string instance_id_;
  std::optional<DocumentId> current_;
  ResourceSettings settings_;
  std::map<DocumentId, DocumentEntry> documents_;
  resources::Coordinator* coordinator_;
};

// Reads one environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The base of the application data folders: $LOCALAPPDATA when set and not empty, else
// $XDG_DATA_HOME, else $HOME/.local/share; none when none of them is set.
std::optional<Path> local_app_data_base(const EnvironmentLookup& lookup = std::getenv);

// The application data folder under `base`: "orvacad-data" when anything exists there, else
// "pelmora-data" when that is a folder, else "orvacad-data". Creates nothing.
Path resolve_data_dir(const Path& base);

}  // namespace ov::session
