// Opening a document's content: a JCD document or a native project, told apart by its first
// eight bytes, read once with its memory charged to the shared budget, staged, identified and
// hashed into a complete DocumentEntry.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ov-session/session.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-io/io_error.hpp"
#include "ov-io/removed_curve.hpp"

namespace ov::resources {
class Coordinator;
}

namespace ov::session {

// Loads the file at `path` into a new entry named `id`. Resource paths carried inside a native
// project are adopted only under `configured_folders`. Memory is charged to `coordinator` (the
// process coordinator when null) while the load runs and given back on every way out. Never
// writes a file; the entry is not yet part of a session.
std::expected<DocumentEntry, SessionError> load_document_content(
    const std::filesystem::path& path, DocumentId id,
    std::span<const std::filesystem::path> configured_folders,
    resources::Coordinator* coordinator = nullptr);

// Loads the document of `loaded` again into a new entry named `id`, from the source bytes its
// record keeps (read from the path when it keeps none): the same entry a load of the unchanged
// file gives, without reading or hashing the file again. Charged as load_document_content is.
std::expected<DocumentEntry, SessionError> reload_document_content(
    const DocumentEntry& loaded, DocumentId id,
    std::span<const std::filesystem::path> configured_folders,
    resources::Coordinator* coordinator = nullptr);

// The feature recipe as an object's extension: compact JSON, "sources", "parameters", then the
// matrices that are present.
std::string recipe_extension_json(const doc::feature::FeatureRecipe& recipe);

// Prefix of every failure to re-attach a feature recipe.
inline constexpr std::string_view kFeatureAttachPrefix = "关联建模失败: ";

// Loading steps of a native project, in this order after staging. Each feature's recipe becomes
// the extension of the root its output names ("关联建模失败: 特征结果未绑定" when no root has
// it); each removed-curve record marks its root again ("暂存曲线来源已丢失" when no root has its
// id). Every step counts as a content change.
std::expected<void, SessionError> attach_feature_records(
    DocumentEntry& entry, const std::vector<doc::feature::FeatureRecord>& features);
std::expected<void, SessionError> mark_removed_curve_records(
    DocumentEntry& entry, const std::vector<io::RemovedCurveRecord>& removed);

// The content SHA-256 of a native project's entry: the SHA-256 of the native project file its
// state serialises to, built in memory. Refreshes the entry's indexes first and stores the result
// as the entry's current content SHA-256 and content hash. A failure changes neither.
std::expected<Sha256Hex, SessionError> compute_content_sha256(DocumentEntry& entry);

// The feature record of every live object with an extension, ascending by object index.
std::expected<std::vector<doc::feature::FeatureRecord>, SessionError> collect_feature_records(
    const DocumentEntry& entry);

// The removed-curve record of every removed curve, ascending by object index.
std::expected<std::vector<io::RemovedCurveRecord>, SessionError> collect_removed_curve_records(
    const DocumentEntry& entry);

}  // namespace ov::session
