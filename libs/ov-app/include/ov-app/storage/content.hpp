// Opening a document's content: a JCD document or a native project, told apart by its first
// eight bytes, read once with its memory charged to the shared budget, staged, identified and
// hashed into a complete DocumentEntry.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ov-app/session.hpp"
#include "ov-doc/feature/recipe.hpp"

namespace ov::resources {
class Coordinator;
}

namespace ov::app {

// Loads the file at `path` into a new entry named `id`. Resource paths carried inside a native
// project are adopted only under `configured_folders`. Memory is charged to `coordinator` (the
// process coordinator when null) while the load runs and given back on every way out. Never
// writes a file; the entry is not yet part of a session.
std::expected<DocumentEntry, SessionError> load_document_content(
    const std::filesystem::path& path, DocumentId id,
    std::span<const std::filesystem::path> configured_folders,
    resources::Coordinator* coordinator = nullptr);

// The feature recipe as an object's extension: compact JSON, "sources", "parameters", then the
// matrices that are present.
std::string recipe_extension_json(const doc::feature::FeatureRecipe& recipe);

}  // namespace ov::app
