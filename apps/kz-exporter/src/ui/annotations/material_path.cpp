/*
 * Keeps the user's choice of material folder in a small JSON file, as a path string or null for
 * the built-in set. Reading runs the stored path through load_material_set again, and a failure
 * there leaves the directory unset with a notice. Saving first makes sure the settings folder
 * exists and belongs to the user, then commits the file.
 */
#include "kz-exporter/ui/annotations/material_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "ov-export/job/json.hpp"
#include "ov-core/utf8.hpp"
#include "ov-io/bounded_read.hpp"
#include "ov-io/temp_file.hpp"
#include "ov-scene/material_resources/material_library.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;

namespace {

bool named_material(const fs::path& folder) {
  std::string name = folder.filename().string();
  // A path with a trailing slash has an empty filename, so the name is taken from its parent path.
  if (name.empty()) name = folder.parent_path().filename().string();  // "…/Material/"
  // Lengths other than that of "material" are ruled out first, and only ASCII letters are folded
  // to lower case.
  if (name.size() != 8) return false;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "material";
}

}  // namespace

std::optional<fs::path> user_data_folder(const session::EnvironmentLookup& lookup) {
  const auto base = session::local_app_data_base(lookup);
  if (!base) return std::nullopt;
  return session::resolve_data_dir(*base);
}

std::optional<fs::path> material_path_settings_file(const session::EnvironmentLookup& lookup) {
  auto folder = user_data_folder(lookup);
  if (!folder) return std::nullopt;
  return *folder / kMaterialPathSettingName;
}

// Accepts either the material folder itself or a folder that contains it. Picking /sets/oak with a
// Material subfolder gives /sets/oak/Material, while picking /sets/Material stays as picked even
// if it contains another. A folder that loads but has no materials is an error too.
std::expected<fs::path, std::string> load_material_set(const fs::path& folder) {
  const fs::path candidate = folder / "Material";
  std::error_code error;
  const bool has_subfolder = fs::is_directory(candidate, error);
  const fs::path chosen = has_subfolder && !named_material(folder) ? candidate : folder;
  auto library = scene::load_material_directory(chosen);
  if (!library)
    return std::unexpected(std::string(kUnreadableMaterialFolderPrefix) + library.error());
  if (library->materials.empty()) return std::unexpected(std::string(kNoMaterialMessage));
  return chosen;
}

MaterialSetting read_material_path_setting(const fs::path& file) {
  MaterialSetting setting;
  auto bytes = io::read_bounded(file, kMaterialPathSettingLimit);
  if (!bytes) {
    // A missing file only means that nothing has been saved, so it gives no notice.
    if (bytes.error().kind != io::IoErrorKind::NotFound) {
      setting.notice = "材质路径设置无法读取，已使用内置材质：" + bytes.error().text();
    }
    return setting;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto value = parse_json(text);
  // Null is what saving writes for the built-in set, so it is a valid setting and not a fault.
  if (value && value->is_null()) return setting;
  if (!value || !value->is_string()) {
    setting.notice = std::string(kUnreadableSettingMessage);
    return setting;
  }
  // The folder is loaded again on each read because it may have been moved or emptied since it was
  // saved.
  auto folder = load_material_set(fs::path(value->get<std::string>()));
  if (folder) {
    setting.material_directory = std::move(*folder);
  } else {
    setting.notice = folder.error() + " 已使用内置材质。";
  }
  return setting;
}

std::optional<std::string> save_material_path_setting(const std::optional<fs::path>& folder,
                                                      const fs::path& file) {
  const std::string prefix(kMaterialPathSaveFailedPrefix);
  // A path that is not UTF-8 cannot be stored as a JSON string without changing it.
  if (folder && !core::utf8::is_valid(folder->string())) {
    return prefix + std::string(kMaterialPathNotUnicode);
  }
  // A bare file name gives no folder for the ownership check below.
  if (!file.has_parent_path()) return prefix + std::string(kNoMaterialSettingFolder);
  if (auto refused = ensure_private_folder(file.parent_path())) return prefix + *refused;
  const Json value = folder ? Json(folder->string()) : Json(nullptr);
  const std::string text = compact_json(value);
  auto committed = io::commit_file(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!committed) return prefix + committed.error().text();
  return std::nullopt;
}

std::optional<std::string> ensure_private_folder(const fs::path& folder) {
  // Every missing folder from the outermost down is made for this user alone.
  std::vector<fs::path> missing;
  // Collects missing folders from the inside out. If /data exists and /data/a/b is wanted, the
  // list is /data/a/b, /data/a, and the reversed loop below creates /data/a first. A relative path
  // ends the walk when its parent is empty.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::generic_category().message(errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // The folder may have appeared since the walk, so EEXIST is accepted and the check below
    // decides whether it can be used.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::generic_category().message(errno);
    }
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link in this place is refused as not being a
  // directory. The owner must be the effective user.
  if (::lstat(folder.c_str(), &st) != 0) return std::generic_category().message(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::string(kForeignSettingFolder) + folder.string();
  }
  return std::nullopt;
}

}  // namespace ov::exporter
