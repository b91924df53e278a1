/*
 * Serializes a document into its native project form and hashes the bytes, giving a digest of the
 * content. Control starts in compute_content_sha256, which gathers geometry, root ids, feature
 * records, removed curves and resources before writing them out together. The two collectors walk
 * index lists supplied by the api layer and turn indices into persistent identities through
 * bound_id, so a live object without a bound identity makes the computation fail. The digest is
 * both returned and stored on the entry.
 */
#include "ov-api/object_edits.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/content.hpp"
#include "ov-session/project_resources.hpp"
#include "ov-io/native_project.hpp"

namespace ov::session {
namespace {

using core::identity::PersistentId;

// The identity of a root, counted only when it leads back to the same index.
std::optional<PersistentId> bound_id(const DocumentEntry& entry, std::uint64_t index) {
  return entry.persistent_roots.id_of_root(index);
}

// Decodes an object's extension as its feature recipe and binds it to the object's identity.
std::expected<doc::feature::FeatureRecord, SessionError> feature_of_object(
    const DocumentEntry& entry, std::uint64_t index, std::span<const std::uint8_t> extension) {
  // The view borrows the extension bytes without copying them and carries their length, so no
  // terminating zero is needed.
  const std::string_view text(reinterpret_cast<const char*>(extension.data()), extension.size());
  doc::json::Reader reader(text);
  auto recipe = doc::feature::FeatureRecipe::from_json(reader);
  if (recipe) {
    // A finish failure after a good parse replaces the recipe, so both kinds of error leave
    // through the single branch below and get the reader's location.
    if (auto end = reader.finish(); !end) recipe = std::unexpected(end.error());
  }
  if (!recipe)
    return std::unexpected(SessionError::command(
        fmt::format("{}{}", kFeatureAttachPrefix, reader.located(recipe.error()).to_string())));
  const auto id = bound_id(entry, index);
  if (!id)
    return std::unexpected(
        SessionError::command(fmt::format("{}特征身份未绑定", kFeatureAttachPrefix)));
  return doc::feature::FeatureRecord{*id, std::move(*recipe)};
}

}  // namespace

// Records follow the order of live_object_indices. The first undecodable recipe or unbound
// identity discards the ones gathered so far.
std::expected<std::vector<doc::feature::FeatureRecord>, SessionError> collect_feature_records(
    const DocumentEntry& entry) {
  std::vector<doc::feature::FeatureRecord> records;
  records.reserve(4);
  for (const std::uint64_t index : api::live_object_indices(entry.document)) {
    const auto& extension = entry.document.objects[index].extension;
    // An empty extension marks an object without a feature, which is skipped and is not an error.
    if (extension.empty()) continue;
    auto record = feature_of_object(entry, index, extension);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

std::expected<std::vector<io::RemovedCurveRecord>, SessionError> collect_removed_curve_records(
    const DocumentEntry& entry) {
  std::vector<io::RemovedCurveRecord> records;
  records.reserve(4);
  for (const std::uint64_t index : api::removed_curve_indices(entry.document)) {
    const auto id = bound_id(entry, index);
    if (!id) return std::unexpected(SessionError::command("暂存曲线身份缺失"));
    std::string text = id->to_string();
    // The range test has to stay ahead of the liveness test, which already reads objects[index].
    if (index >= entry.document.objects.size() || !entry.document.objects[index].is_live())
      return std::unexpected(SessionError::command(api::absent_object(index).message));
    const auto& object = entry.document.objects[index];
    // Zero means the object carries no removed-curve metadata, so its state could not be recorded
    // meaningfully and the collection fails.
    if (object.removed_curve == 0)
      return std::unexpected(SessionError::command("暂存曲线元数据缺失"));
    records.push_back({std::move(text), object.removed_curve_state});
  }
  return records;
}

std::expected<Sha256Hex, SessionError> compute_content_sha256(DocumentEntry& entry) {
  entry.refresh_indexes();
  io::NativeProject project;
  project.document_id = entry.persistent_roots.document_namespace();
  auto geometry = api::document_to_jcd(entry.document);
  if (!geometry) return std::unexpected(SessionError::decode(std::move(geometry.error().message)));

  // Every live object is a root of the native form and must carry its identity.
  project.root_ids.reserve(4);
  for (const std::uint64_t index : api::live_object_indices(entry.document)) {
    const auto id = bound_id(entry, index);
    if (!id) return std::unexpected(SessionError::decode("unbound persistent root identity"));
    project.root_ids.push_back(*id);
  }
  auto features = collect_feature_records(entry);
  if (!features) return std::unexpected(std::move(features.error()));
  auto removed = collect_removed_curve_records(entry);
  if (!removed) return std::unexpected(std::move(removed.error()));
  auto resources = assemble_project_resources(entry, kReadableBlobLimits);
  if (!resources) return std::unexpected(std::move(resources.error()));

  project.geometry = std::move(*geometry);
  project.features = std::move(*features);
  project.removed_curves = std::move(*removed);
  project.resources = std::move(*resources);
  auto bytes = io::write_native_project(project);
  if (!bytes) return std::unexpected(decode_error_from_display(std::move(bytes.error())));
  // Short-circuit order protects the dereference: the source bytes are reached only when
  // source_record is set and holds some. Otherwise the digest comes from the new bytes alone.
  Sha256Hex digest =
      entry.source_record && entry.source_record->bytes
          ? digest_reusing(*bytes, *entry.source_record->bytes, entry.source_record->sha256)
          : content_sha256_hex(*bytes);
  // This function assigns both fields only here, after the steps that can fail, so an error return
  // does not replace them.
  entry.current_content_sha256 = digest;
  entry.content_hash = digest;
  return digest;
}

}  // namespace ov::session
