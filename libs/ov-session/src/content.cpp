#include "ov-session/content.hpp"

#include <cstring>
#include <limits>

#include <tbb/task_group.h>

#include "ov-api/object_edits.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/project_resources.hpp"
#include "ov-core/hash.hpp"
#include "ov-core/identity.hpp"
#include "ov-core/utf8.hpp"
#include "ov-io/charged_read.hpp"
#include "ov-io/legacy_path.hpp"
#include "ov-io/native_project.hpp"
#include "path_text.hpp"

namespace ov::session {
namespace {

constexpr std::string_view kNativeSignature = "OVPRJ001";

bool is_native_project(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kNativeSignature.size() &&
         std::memcmp(bytes.data(), kNativeSignature.data(), kNativeSignature.size()) == 0;
}

std::expected<core::identity::Uint128, SessionError> draw_namespace() {
  auto drawn = core::identity::random_namespace();
  if (!drawn)
    return std::unexpected(SessionError::io(io::IoError::from_errno(drawn.error().value())));
  return *drawn;
}

// Steps shared by both kinds once the document is staged: the source and content hashes, the
// source kept once in a shared buffer, the entry and its indexes. `known` is the source record
// of an earlier load of the same bytes: its digests are taken over, as staging the same bytes
// again gives the same document. `stamp` is the file's stamp from before the bytes were read.
std::expected<DocumentEntry, SessionError> start_entry(
    const std::filesystem::path& path, DocumentId id, doc::Document document,
    doc::PersistentRootIds roots, SharedBytes file, bool native, const SourceRecord* known,
    std::optional<io::FileStamp> stamp, std::optional<Sha256Hex> digest = {}) {
  const Sha256Hex source_sha256 = known    ? known->sha256
                                  : digest ? std::move(*digest)
                                           : content_sha256_hex(*file);
  // A native project's content digest is always replaced by the digest of its native form once
  // the project is loaded, so its JCD form is neither written nor hashed here; the staged
  // objects have just been decoded, so writing them back cannot fail either. A file already in
  // written form (its payloads spell it) is its own content, and is not written again.
  Sha256Hex content_sha256 = source_sha256;
  if (!native && known) {
    content_sha256 = known->content_sha256;
  } else if (!native && !api::payloads_spell(document, *file)) {
    auto jcd = api::document_to_jcd(document);
    if (!jcd) return std::unexpected(SessionError::decode(std::move(jcd.error().message)));
    content_sha256 = digest_reusing(*jcd, *file, source_sha256);
  }

  const std::uint64_t length = file->size();
  DocumentEntry entry(std::move(id), std::move(document), std::move(roots));
  entry.source_path = path;
  entry.path_text = path_to_text(path);
  entry.source_sha256 = source_sha256;
  entry.source_length = length;
  entry.current_content_sha256 = content_sha256;
  entry.baseline_content_sha256 = content_sha256;
  entry.content_hash = content_sha256;
  entry.source_record =
      SourceRecord{source_sha256, length, content_sha256, std::move(file), std::move(stamp)};
  entry.refresh_indexes();
  return entry;
}

}  // namespace

std::string recipe_extension_json(const doc::feature::FeatureRecipe& recipe) {
  std::string out;
  out.reserve(128);
  recipe.to_json(out);
  return out;
}

std::expected<void, SessionError> attach_feature_records(
    DocumentEntry& entry, const std::vector<doc::feature::FeatureRecord>& features) {
  const auto& roots = entry.persistent_roots.roots_by_id();
  for (const auto& feature : features) {
    const auto root = roots.find(feature.output);
    if (root == roots.end())
      return std::unexpected(
          SessionError::command(fmt::format("{}特征结果未绑定", kFeatureAttachPrefix)));
    entry.invalidate_content();
    const std::string json = recipe_extension_json(feature.recipe);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    if (auto loaded = api::load_object_extension(entry.document, root->second, bytes); !loaded)
      return std::unexpected(
          SessionError::command(fmt::format("{}{}", kFeatureAttachPrefix, loaded.error().message)));
  }
  return {};
}

std::expected<void, SessionError> mark_removed_curve_records(
    DocumentEntry& entry, const std::vector<io::RemovedCurveRecord>& removed) {
  const auto& roots = entry.persistent_roots.roots_by_id();
  for (const auto& record : removed) {
    const auto id = core::identity::PersistentId::parse(record.object_id);
    if (!id)
      return std::unexpected(
          SessionError::command(std::string(doc::feature::k_persistent_id_message)));
    const auto root = roots.find(*id);
    if (root == roots.end()) return std::unexpected(SessionError::command("暂存曲线来源已丢失"));
    entry.invalidate_content();
    if (auto marked =
            api::mark_removed_curve(entry.document, root->second, record.original_state_word);
        !marked)
      return std::unexpected(SessionError::command(std::move(marked.error().message)));
  }
  return {};
}

namespace {

std::expected<DocumentEntry, SessionError> load_native_project(
    const std::filesystem::path& path, DocumentId id, SharedBytes file,
    std::span<const std::filesystem::path> configured_folders, const SourceRecord* known,
    std::optional<io::FileStamp> stamp) {
  auto project = io::read_native_project(*file);
  if (!project) return std::unexpected(SessionError::decode(std::move(project.error().message)));
  auto roots = doc::PersistentRootIds::open_saved(project->document_id, project->root_ids);
  if (!roots) return std::unexpected(SessionError::decode(roots.error().message()));
  project->root_ids = {};

  auto staged = api::stage_jcd_document(project->geometry);
  if (!staged) return std::unexpected(SessionError::decode(std::move(staged.error().message)));
  project->geometry = {};
  auto entry = start_entry(path, std::move(id), std::move(*staged), std::move(*roots),
                           std::move(file), true, known, std::move(stamp));
  if (!entry) return std::unexpected(std::move(entry.error()));
  entry->native_project = true;

  if (auto attached = attach_feature_records(*entry, project->features); !attached)
    return std::unexpected(std::move(attached.error()));
  if (auto marked = mark_removed_curve_records(*entry, project->removed_curves); !marked)
    return std::unexpected(std::move(marked.error()));
  if (project->resources) {
    if (auto applied =
            apply_embedded_resources(*entry, std::move(*project->resources), configured_folders);
        !applied)
      return std::unexpected(std::move(applied.error()));
  }
  project->features = {};
  project->removed_curves = {};

  entry->invalidate_content();
  auto content = compute_content_sha256(*entry);
  if (!content) return std::unexpected(std::move(content.error()));
  entry->baseline_content_sha256 = *content;
  entry->source_record->content_sha256 = *content;
  return entry;
}

// Loads the document held in `file`, the whole source file as read from `path`.
std::expected<DocumentEntry, SessionError> load_document_bytes(
    const std::filesystem::path& path, DocumentId id, SharedBytes file,
    std::span<const std::filesystem::path> configured_folders, const SourceRecord* known,
    std::optional<io::FileStamp> stamp) {
  if (is_native_project(*file))
    return load_native_project(path, std::move(id), std::move(file), configured_folders, known,
                               std::move(stamp));

  auto document_namespace = draw_namespace();
  if (!document_namespace) return std::unexpected(std::move(document_namespace.error()));
  auto allocation_namespace = draw_namespace();
  if (!allocation_namespace) return std::unexpected(std::move(allocation_namespace.error()));
  auto roots = doc::PersistentRootIds::from_saved(*document_namespace, *allocation_namespace, {});
  if (!roots) return std::unexpected(SessionError::decode(roots.error().message()));

  // The source digest is taken beside the staging: both only read the bytes.
  std::optional<Sha256Hex> digest;
  tbb::task_group hashing;
  if (known == nullptr) hashing.run([&] { digest = content_sha256_hex(*file); });
  auto staged = [&] {
    try {
      return api::stage_jcd_document(*file);
    } catch (...) {
      hashing.wait();
      throw;
    }
  }();
  hashing.wait();
  if (!staged) return std::unexpected(SessionError::decode(std::move(staged.error().message)));
  return start_entry(path, std::move(id), std::move(*staged), std::move(*roots), std::move(file),
                     false, known, std::move(stamp), std::move(digest));
}

}  // namespace

std::expected<DocumentEntry, SessionError> load_document_content(
    const std::filesystem::path& path, DocumentId id,
    std::span<const std::filesystem::path> configured_folders,
    resources::Coordinator* coordinator) {
  if (auto legacy = io::reject_legacy_project_path(path); !legacy)
    return std::unexpected(SessionError::io(std::move(legacy.error())));
  // The charge lives in `read` until this function returns, whatever the way out.
  auto read = io::read_charged(path, std::numeric_limits<std::uint64_t>::max(),
                               io::kDocumentChargeFactor, coordinator);
  if (!read) return std::unexpected(SessionError::io(std::move(read.error())));
  read->bytes.shrink_to_fit();
  auto file = std::make_shared<const std::vector<std::uint8_t>>(std::move(read->bytes));
  return load_document_bytes(path, std::move(id), std::move(file), configured_folders, nullptr,
                             read->stamp);
}

std::expected<DocumentEntry, SessionError> reload_document_content(
    const DocumentEntry& loaded, DocumentId id,
    std::span<const std::filesystem::path> configured_folders,
    resources::Coordinator* coordinator) {
  if (!loaded.source_record || !loaded.source_record->bytes)
    return load_document_content(loaded.source_path, std::move(id), configured_folders,
                                 coordinator);
  const SourceRecord& record = *loaded.source_record;
  // Charged as a load of the file is, for as long as this function runs.
  auto charge = io::charge_document(record.bytes->size(), io::kDocumentChargeFactor, coordinator);
  if (!charge) return std::unexpected(SessionError::io(std::move(charge.error())));
  return load_document_bytes(loaded.source_path, std::move(id), record.bytes, configured_folders,
                             &record, record.stamp);
}

}  // namespace ov::session
