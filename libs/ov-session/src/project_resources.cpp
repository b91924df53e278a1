/*
 * Moves resources between a project's embedded record and a live document entry. On opening,
 * apply_embedded_resources checks the manifest, materials, textures and library, then replaces the
 * entry's resources in one final run of assignments. On saving, assemble_project_resources
 * rebuilds a record from the entry, taking path texts and texture bytes from the project's own
 * record where there is one. Blobs are stored under a hash key, and materials and the library
 * refer to them by that key.
 */
#include "ov-session/project_resources.hpp"

#include <algorithm>
#include <set>

#include "ov-api/reference_chain.hpp"
#include "ov-texture/bmp_reader.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"
#include "path_text.hpp"

namespace ov::session {
namespace {

SessionError resource_error(std::string_view inner) {
  return SessionError::command(fmt::format("{}{}", kProjectResourcePrefix, inner));
}

// A path found inside a project is data: it is taken only when its canonical form lies under a
// folder the user configured, so a project cannot point the program at files elsewhere.
std::optional<Path> adopt_path(const std::optional<std::string>& text,
                               std::span<const Path> configured_folders) {
  if (!text) return std::nullopt;
  const Path given(*text);
  // A relative path would otherwise be resolved against the current working directory, so it is
  // refused.
  if (!given.is_absolute()) return std::nullopt;
  std::error_code error;
  // Links and dot-dot parts are resolved before the comparison, since a raw path could start with
  // a configured folder and still lead out of it. The weak form accepts a path whose last parts do
  // not exist.
  const Path canonical = std::filesystem::weakly_canonical(given, error);
  if (error) return std::nullopt;
  for (const Path& folder : configured_folders) {
    const Path root = std::filesystem::weakly_canonical(folder, error);
    // An empty root has no elements to match and would therefore accept every path. A folder that
    // fails to resolve is passed over, and the next call resets the error.
    if (error || root.empty()) continue;
    auto root_it = root.begin();
    auto path_it = canonical.begin();
    // Comparison goes by whole path elements, not characters: with root /data/tex, the path
    // /data/textures differs at the third element and is not adopted.
    while (root_it != root.end() && path_it != canonical.end() && *root_it == *path_it) {
      ++root_it;
      ++path_it;
    }
    // A trailing separator of the root reads as one empty last element.
    if (root_it != root.end() && root_it->empty() && std::next(root_it) == root.end()) ++root_it;
    if (root_it == root.end()) return canonical;
  }
  return std::nullopt;
}

// The keys of blobs bound by at least one texture slot. Being a set, it lists a blob shared by
// several slots once, so it is decoded and counted once.
struct CheckedMaterials {
  std::set<std::string> bound_textures;
};

// Parse, range check and exact write-back of every material, and the slots its blobs bind.
std::expected<CheckedMaterials, SessionError> check_materials(
    const io::ProjectResources& resources) {
  CheckedMaterials checked;
  for (const auto& [key, material] : resources.materials) {
    auto parsed = scene::parse_mtl(material.mtl);
    if (!parsed) return std::unexpected(resource_error(parsed.error()));
    if (auto valid = scene::validate_material_edit(*parsed); !valid)
      return std::unexpected(resource_error(valid.error()));
    // Writing the parsed material again must reproduce the stored text exactly, which exposes
    // content that the parser skipped or normalized.
    if (scene::write_mtl(*parsed) != material.mtl)
      return std::unexpected(resource_error("材料数据有多余字节"));
    for (std::size_t slot = 0; slot < material.textures.size(); ++slot) {
      if (!material.textures[slot]) continue;
      const auto& path = parsed->texture_paths[slot];
      // A blob may be bound only to a slot whose material names a texture path.
      if (!path || path->empty()) return std::unexpected(resource_error("贴图绑定指向空材料槽位"));
      checked.bound_textures.insert(*material.textures[slot]);
    }
  }
  return checked;
}

}  // namespace

// Everything that can be refused is checked and built in local variables first, so an error return
// leaves the entry as it was. Paths outside the configured folders are not errors; they are just
// not adopted.
std::expected<void, SessionError> apply_embedded_resources(
    DocumentEntry& entry, io::ProjectResources resources,
    std::span<const std::filesystem::path> configured_folders) {
  if (auto valid = io::validate_resource_manifest(resources); !valid)
    return std::unexpected(resource_error(valid.error().message));
  auto checked = check_materials(resources);
  if (!checked) return std::unexpected(std::move(checked.error()));
  std::vector<std::span<const std::uint8_t>> textures;
  for (const auto& key : checked->bound_textures) {
    const auto blob = resources.blobs.find(key);
    if (blob == resources.blobs.end())
      return std::unexpected(
          resource_error("project resource blobs/bindings are missing or unclaimed"));
    // The spans borrow from resources.blobs, which stays in place until the final move into the
    // entry.
    textures.emplace_back(blob->second);
  }
  if (auto decoded = check_embedded_textures(textures); !decoded)
    return std::unexpected(std::move(decoded.error()));

  auto library = std::make_shared<scene::MaterialLibrary>();
  for (const auto& [key, material] : resources.materials) {
    // The materials are parsed a second time because check_materials hands back only the bound
    // blob keys.
    auto parsed = scene::parse_mtl(material.mtl);
    if (!parsed) return std::unexpected(resource_error(parsed.error()));
    library->materials.emplace(key, std::move(*parsed));
    if (material.source_directory)
      library->source_directories.emplace(key, Path(*material.source_directory));
  }

  std::shared_ptr<const api::ReferenceLibrary> reference;
  scene::SharedGemLibrary gems;
  std::optional<std::string> gem_hash;
  // One blob feeds both the reference objects and the gem slots, and its key serves as the gem
  // library hash. Without a reference library all three stay empty and clear the entry's old
  // values below.
  if (resources.reference_library) {
    const auto blob = resources.blobs.find(*resources.reference_library);
    if (blob == resources.blobs.end())
      return std::unexpected(
          resource_error("project resource blobs/bindings are missing or unclaimed"));
    auto objects = api::load_reference_library(blob->second);
    if (!objects) return std::unexpected(resource_error(objects.error().message));
    auto slots = scene::load_gem_library(blob->second);
    if (!slots) return std::unexpected(resource_error(slots.error()));
    reference = std::make_shared<const api::ReferenceLibrary>(std::move(*objects));
    gems = std::make_shared<const scene::GemLibrary>(std::move(*slots));
    gem_hash = *resources.reference_library;
  }

  // Only bound textures enter the cache, as copies, because the originals move into
  // project_resources with the rest of the record.
  std::map<std::string, SharedBytes> blob_cache;
  for (const auto& key : checked->bound_textures)
    blob_cache.emplace(key, std::make_shared<const io::Bytes>(resources.blobs.at(key)));

  std::map<std::string, Path> overrides;
  // An override that is not adopted is missing from this map, but its text remains in
  // resources.paths and is written back on saving.
  for (const auto& [key, value] : resources.paths.texture_overrides)
    if (auto adopted = adopt_path(value, configured_folders)) overrides.emplace(key, *adopted);

  entry.material_library = std::move(library);
  entry.reference_library = std::move(reference);
  entry.gem_library = std::move(gems);
  entry.gem_library_hash = std::move(gem_hash);
  // A path that is absent or not adopted becomes nullopt, which also removes a folder left from
  // earlier resources.
  entry.material_directory = adopt_path(resources.paths.material_directory, configured_folders);
  entry.texture_root = adopt_path(resources.paths.texture_root, configured_folders);
  entry.database_directory = adopt_path(resources.paths.database_directory, configured_folders);
  entry.gem_library_path = adopt_path(resources.paths.reference_source, configured_folders);
  entry.texture_overrides = std::move(overrides);
  entry.blob_cache = std::move(blob_cache);
  // This move must follow the adopt_path calls, which still read resources.paths.
  entry.project_resources = std::make_shared<const io::ProjectResources>(std::move(resources));
  // DocumentEntry::render_snapshot compares this revision with its cached one, so the increment
  // makes it rebuild.
  ++entry.resource_revision;
  entry.invalidate_content();
  return {};
}

// Decodes the images one at a time and drops each before the next, so only their sizes add up. A
// total equal to the limit passes.
std::expected<void, SessionError> check_embedded_textures(
    std::span<const std::span<const std::uint8_t>> textures) {
  std::uint64_t total = 0;
  for (const auto texture : textures) {
    auto image = texture::read_bmp(texture, kEmbeddedTexturePixelLimit);
    if (!image) return std::unexpected(resource_error(image.error()));
    total += image->pixels.size();
    if (total > kEmbeddedTextureTotalLimit)
      return std::unexpected(resource_error("贴图解码总量超过 256 MiB"));
  }
  return {};
}

std::expected<void, SessionError> add_resource_blob(io::ProjectResources& resources,
                                                    std::string key, io::Bytes bytes,
                                                    const BlobLimits& limits) {
  // A key already present counts as success: the stored blob is kept and its size is not charged
  // twice.
  if (resources.blobs.contains(key)) return {};
  std::uint64_t total = 0;
  for (const auto& [existing, blob] : resources.blobs) total += blob.size();
  // Comparing with the remaining room avoids overflow in a sum, and the min keeps the subtraction
  // from wrapping when the total is already over. With a limit of 100 and 90 used, 10 bytes fit
  // and 11 are refused.
  if (bytes.size() > limits.per_blob || bytes.size() > limits.total - std::min(total, limits.total))
    return std::unexpected(resource_error("内嵌资源超过单项 64 MiB 或总量 256 MiB 上限"));
  resources.blobs.emplace(std::move(key), std::move(bytes));
  return {};
}

std::expected<std::optional<io::ProjectResources>, SessionError> assemble_project_resources(
    const DocumentEntry& entry, const BlobLimits& limits) {
  const io::ProjectResources* own = entry.project_resources.get();
  // Having nothing to record gives an empty optional, which is a success and differs from a record
  // with empty fields.
  if (!own && !entry.material_library && !entry.reference_library && !entry.material_directory &&
      !entry.texture_root && !entry.database_directory && entry.texture_overrides.empty())
    return std::nullopt;

  io::ProjectResources record;
  if (own) {
    // The project's own path texts: a path that was not adopted on opening stays as written.
    record.paths = own->paths;
  } else {
    const auto text = [](const std::optional<Path>& path) -> std::optional<std::string> {
      if (!path) return std::nullopt;
      return path_to_text(*path);
    };
    record.paths.material_directory = text(entry.material_directory);
    record.paths.texture_root = text(entry.texture_root);
    record.paths.database_directory = text(entry.database_directory);
    record.paths.reference_source = text(entry.gem_library_path);
    for (const auto& [key, path] : entry.texture_overrides)
      record.paths.texture_overrides.emplace(key, path_to_text(path));
  }

  if (entry.material_library) {
    for (const auto& [key, material] : entry.material_library->materials) {
      // The same validation runs when a project is opened, so a material that would be refused
      // there is refused before it is written.
      if (auto valid = scene::validate_material_edit(material); !valid)
        return std::unexpected(resource_error(valid.error()));
      io::EmbeddedMaterial embedded;
      if (const Path* folder = entry.material_library->source_directory(key))
        embedded.source_directory = path_to_text(*folder);
      // The text is generated anew from the library material, so edits are included and the exact
      // write-back test on opening compares like with like.
      embedded.mtl = scene::write_mtl(material);

      // Texture bytes travel only when the project already carried them for the same path.
      const io::EmbeddedMaterial* stored = nullptr;
      if (own)
        if (const auto found = own->materials.find(key); found != own->materials.end())
          stored = &found->second;
      std::optional<scene::MtlMaterial> stored_parsed;
      // If the stored text does not parse, stored_parsed stays empty and the material is written
      // without texture bytes.
      if (stored)
        if (auto parsed = scene::parse_mtl(stored->mtl)) stored_parsed = std::move(*parsed);
      for (std::size_t slot = 0; slot < scene::kTextureSlots; ++slot) {
        const auto& path = material.texture_paths[slot];
        // A set stored_parsed implies a non-null stored, so the order of these tests protects the
        // dereference.
        if (!path || path->empty() || !stored_parsed || !stored->textures[slot]) continue;
        // A slot changed from a.bmp to b.bmp since the project was stored no longer matches, so
        // the old image is not attached to the new path.
        if (stored_parsed->texture_paths[slot] != path) continue;
        const auto blob = own->blobs.find(*stored->textures[slot]);
        if (blob == own->blobs.end()) continue;
        io::Bytes bytes = blob->second;
        std::string key_hex = io::blob_sha256_hex(bytes);
        // The key is copied into the slot before the call below moves it. When two materials share
        // an image, the second call finds the key and the blob is stored once.
        embedded.textures[slot] = key_hex;
        if (auto added = add_resource_blob(record, std::move(key_hex), std::move(bytes), limits);
            !added)
          return std::unexpected(std::move(added.error()));
      }
      record.materials.emplace(key, std::move(embedded));
    }
  }

  // The library is encoded again from its entries, so the key is the hash of the new bytes and
  // need not equal the one the project was opened with.
  if (entry.reference_library) {
    auto bytes = api::library_entries_to_jcd(entry.reference_library->entries);
    if (!bytes) return std::unexpected(resource_error(bytes.error().message));
    std::string key = io::blob_sha256_hex(*bytes);
    record.reference_library = key;
    if (auto added = add_resource_blob(record, std::move(key), std::move(*bytes), limits); !added)
      return std::unexpected(std::move(added.error()));
  }

  // The finished record must pass the manifest check that apply_embedded_resources starts with.
  if (auto valid = io::validate_resource_manifest(record); !valid)
    return std::unexpected(resource_error(valid.error().message));
  return record;
}

}  // namespace ov::session
