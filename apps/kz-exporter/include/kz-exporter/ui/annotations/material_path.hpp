// The window's material set: where the per-user material-path setting lives, how a folder the
// user points at becomes the material folder actually used, and reading and saving the setting.
// The setting is one JSON value: the folder as a string, or null for the built-in materials.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ov-session/session.hpp"

namespace ov::exporter {

inline constexpr std::string_view kMaterialPathSettingName = "kz-exporter-material-path.json";
// The setting holds one short path; anything larger is not ours.
inline constexpr std::uint64_t kMaterialPathSettingLimit = 65536;

inline constexpr std::string_view kNoMaterialMessage =
    "选中的目录没有可读取的 .mtl 材质，请选择材质文件夹或 VidirUVO 安装目录。";
inline constexpr std::string_view kUnreadableMaterialFolderPrefix = "无法读取材质目录：";
inline constexpr std::string_view kUnreadableSettingMessage =
    "材质路径设置无法读取，已使用内置材质。";

// The application data folder of this user (`resolve_data_dir` of the local application-data
// base), or none when no base folder is known. Never the shared temporary folder: another user
// could plant or race files there.
std::optional<std::filesystem::path> user_data_folder(
    const session::EnvironmentLookup& lookup = std::getenv);

// The setting file's full path in the user data folder; none without one. Checks nothing.
std::optional<std::filesystem::path> material_path_settings_file(
    const session::EnvironmentLookup& lookup = std::getenv);

// The material folder to use for `folder`: its "Material" subfolder when there is one and the
// folder is not itself named material (any ASCII case), else the folder. Errors:
// "无法读取材质目录：" + the reader's error, or the no-material message when it holds none.
std::expected<std::filesystem::path, std::string> load_material_set(
    const std::filesystem::path& folder);

// What the stored setting asks for: a material folder (none: built-in materials) and the notice
// to show, if any.
struct MaterialSetting {
  std::optional<std::filesystem::path> material_directory;
  std::optional<std::string> notice;
};

// Reads the setting file (a regular file, bounded) and validates a stored folder:
// missing file or null → built-in, no notice; another read error → "材质路径设置无法读取，
// 已使用内置材质：" + error; a string → load_material_set, whose failure gives "{error} 已使用
// 内置材质。"; anything else → "材质路径设置无法读取，已使用内置材质。".
MaterialSetting read_material_path_setting(const std::filesystem::path& file);

inline constexpr std::string_view kMaterialPathSaveFailedPrefix = "无法保存材质路径：";
inline constexpr std::string_view kNoMaterialSettingFolder = "无法定位材质路径设置目录";
inline constexpr std::string_view kMaterialPathNotUnicode = "路径不是有效的 UTF-8 文本";
inline constexpr std::string_view kForeignSettingFolder =
    "设置目录不是本用户的文件夹（或是符号链接）：";

// Stores the folder (or null) at `file` through a temporary sibling (created exclusively, links
// not followed) renamed into place. The file's folder is created for this user alone when
// missing and refused when it is a link or another user's. Error: "无法保存材质路径：" + reason.
std::optional<std::string> save_material_path_setting(
    const std::optional<std::filesystem::path>& folder, const std::filesystem::path& file);

// Makes `folder` and every missing folder above it with mode 0700; none when the folder is then
// a real directory (not a link) owned by this user, else the reason.
std::optional<std::string> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace ov::exporter
