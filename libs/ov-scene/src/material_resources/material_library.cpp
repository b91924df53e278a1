/*
 * Builds a material library by walking a directory tree breadth first and parsing the .mtl files
 * in it. Files are keyed by material_key of their stem, and the first readable file for a key
 * wins. A file that cannot be read or parsed is skipped, whereas a folder that cannot be listed or
 * an exceeded limit fails the whole load.
 */
#include "ov-scene/material_resources/material_library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "outside_file.hpp"
#include "ov-core/utf8.hpp"

namespace ov::scene {
namespace {

enum class EntryKind { Folder, Link, Other };

struct Entry {
  std::string name;  // the name's bytes as the file system holds them
  EntryKind kind = EntryKind::Other;
};

struct PendingFolder {
  std::filesystem::path path;
  std::size_t depth = 0;
};

std::string system_text(int err) { return std::strerror(err); }

EntryKind kind_of(DIR* dir, const dirent& e) {
  switch (e.d_type) {
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  // The listing did not say: ask about the entry itself, never about what a link points to.
  struct stat st {};
  // An entry that cannot be examined stays Other, so the loader still judges it by its name and
  // tries to open it as a file.
  if (::fstatat(::dirfd(dir), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// All entries of a folder ("." and ".." excluded), sorted by name bytes. The root is opened as
// configured; a queued subfolder is opened without following a link put in its place.
std::expected<std::vector<Entry>, std::string> list_folder(const std::filesystem::path& folder,
                                                           bool is_root) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
  const int fd = ::open(folder.c_str(), flags);
  if (fd < 0)
    return std::unexpected(fmt::format("read {}: {}", folder.string(), system_text(errno)));
  // On success the stream owns the descriptor and closedir releases both; on failure the
  // descriptor is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("read {}: {}", folder.string(), system_text(err)));
  }
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each turn because kind_of may have set it.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      const int err = errno;
      if (err == 0) break;
      ::closedir(dir);
      return std::unexpected(system_text(err));
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.push_back({e->d_name, kind_of(dir, *e)});
  }
  ::closedir(dir);
  // The system lists entries in no fixed order; sorting makes the winner among names with the same
  // key repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// The stem of a material file name, or nothing when the name has no "mtl" extension.
std::optional<std::string_view> mtl_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot alone leaves no stem, so ".mtl" is refused, while "a.b.MTL" yields "a.b".
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 != 3) return std::nullopt;
  for (std::size_t k = 0; k < 3; ++k) {
    const char c = name[dot + 1 + k];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != "mtl"[k]) return std::nullopt;
  }
  return name.substr(0, dot);
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<MtlMaterial> read_material(const std::filesystem::path& file) {
  auto opened = open_outside_file(file);
  if (!opened) return std::nullopt;
  auto bytes = read_outside_file(std::move(*opened), kMaxMtlFileBytes);
  if (!bytes) return std::nullopt;
  auto material = parse_mtl(*bytes);
  if (!material) return std::nullopt;
  return std::move(*material);
}

}  // namespace

// Lookup form of a name: repaired if it is not valid UTF-8, trimmed, and lowered in ASCII letters
// only. " Gold " and "GOLD" both become "gold".
std::string material_key(std::string_view name) {
  const std::string text =
      core::utf8::is_valid(name) ? std::string(name) : core::utf8::lossy(bytes_of(name));
  std::string key(core::utf8::trim_white_space(text));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The pointer refers into the map, so it lasts only as long as the entry does.
const MtlMaterial* MaterialLibrary::find(std::string_view name) const {
  const auto it = materials.find(material_key(name));
  return it == materials.end() ? nullptr : &it->second;
}

// Unlike find, this does not normalise: pass a key made by material_key.
const std::filesystem::path* MaterialLibrary::source_directory(const std::string& key) const {
  const auto it = source_directories.find(key);
  return it == source_directories.end() ? nullptr : &it->second;
}

std::expected<MaterialLibrary, std::string> load_material_directory(
    const std::filesystem::path& root) {
  MaterialLibrary library;
  // First in, first out, so a file in a shallower folder beats one with the same key deeper down.
  std::deque<PendingFolder> queue{{root, 0}};
  std::size_t folders = 0;
  while (!queue.empty()) {
    const PendingFolder folder = std::move(queue.front());
    queue.pop_front();
    if (++folders > kMaxMaterialFolders) {
      return std::unexpected(std::string("材料目录超过 4096 个目录的读取上限"));
    }
    auto entries = list_folder(folder.path, folders == 1);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const Entry& entry : *entries) {
      // Links are passed over whether they lead to files or folders, which also keeps the walk
      // from going round in a loop.
      if (entry.kind == EntryKind::Link) continue;
      if (entry.kind == EntryKind::Folder) {
        // Files in a folder at the depth limit are still read; only a further subfolder is an
        // error.
        if (folder.depth >= kMaxMaterialDepth) {
          return std::unexpected(std::string("材料目录嵌套超过 16 层"));
        }
        queue.push_back({folder.path / entry.name, folder.depth + 1});
        continue;
      }
      const auto stem = mtl_stem(entry.name);
      if (!stem) continue;
      std::string key = material_key(core::utf8::lossy(bytes_of(*stem)));
      // Checked before the count limit, so duplicates never trip it. A file that failed to parse
      // leaves its key free for a later one.
      if (key.empty() || library.materials.contains(key)) continue;
      if (library.materials.size() >= kMaxMaterials) {
        return std::unexpected(std::string("材料库超过 4096 项的读取上限"));
      }
      auto material = read_material(folder.path / entry.name);
      if (!material) continue;
      library.materials.emplace(key, std::move(*material));
      // The key is moved only here, after the materials map has taken its copy.
      library.source_directories.emplace(std::move(key), folder.path);
    }
  }
  return library;
}

}  // namespace ov::scene
