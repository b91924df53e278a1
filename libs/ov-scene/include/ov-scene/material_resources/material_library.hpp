// The VidirUVO materials found under one folder: every readable .mtl file of the folder and its
// subfolders, known by a key made from its file name, with the folder it was found in (texture
// paths resolve relative to it). Built once, immutable, shared by reference counting.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::scene {

// The lookup key of a material name: leading and trailing Unicode white space (the White_Space
// property, U+00A0 and U+3000 included) removed, then ASCII A to Z lower-cased; nothing else
// changes (Ä stays Ä). Ill-formed UTF-8 is first decoded with U+FFFD replacements.
std::string material_key(std::string_view name);

// Walk limits; each one exceeded fails the whole load.
inline constexpr std::size_t kMaxMaterialFolders = 4096;  // folders listed, the root included
inline constexpr std::size_t kMaxMaterialDepth = 16;      // folder levels below the root
inline constexpr std::size_t kMaxMaterials = 4096;        // distinct keys
inline constexpr std::uint64_t kMaxMtlFileBytes = 1048576;

struct MaterialLibrary {
  // Both maps hold the same keys, ordered by their UTF-8 bytes; keys are never empty.
  std::map<std::string, MtlMaterial> materials;
  // The folder as it was listed: the root exactly as passed, or the root joined with the
  // subfolder names leading to the file.
  std::map<std::string, std::filesystem::path> source_directories;

  // The material stored under material_key(name), or null (an empty or blank name finds none).
  const MtlMaterial* find(std::string_view name) const;
  // The folder of the material stored under `key` (already a material key), or null.
  const std::filesystem::path* source_directory(const std::string& key) const;
};

// Loads the library under `root`, breadth first: each folder's entries in ascending byte order of
// their names, files before the subfolders they queue. Symbolic links are never followed or
// read. A file is a candidate when it is not a folder or link and its extension (after the last
// dot, which may not be the first character) is "mtl" in any ASCII case; its stem's key must be
// non-empty; the first file of a key in visiting order wins, later ones are not read. A file that
// cannot be read within 1 MiB or does not parse is passed over and leaves its key free.
// Errors (the load then yields nothing): "read {folder}: {system text}" when a folder cannot be
// listed, the system text alone when reading a listing fails, "材料目录超过 4096
// 个目录的读取上限", "材料目录嵌套超过 16 层", "材料库超过 4096 项的读取上限".
std::expected<MaterialLibrary, std::string> load_material_directory(
    const std::filesystem::path& root);

}  // namespace ov::scene
