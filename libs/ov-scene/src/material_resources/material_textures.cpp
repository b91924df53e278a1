/*
 * Finds and decodes the textures that materials name by path, usually paths written under Windows
 * rules. A text becomes an ordered list of candidates: an override, then the material's folder,
 * the texture folders and the texture root, each with its TxtrMap subfolder. The first candidate
 * that opens decides the result, even if reading or decoding it then fails. TextureLoader adds
 * caches and a byte budget over the images it holds; the free functions work without either.
 */
#include "ov-scene/material_resources/material_textures.hpp"

#include <dirent.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outside_file.hpp"
#include "ov-texture/bmp_reader.hpp"

namespace ov::scene {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTxtrMap = "TxtrMap";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The last component as the text's own (Windows) rules see it.
std::string_view last_component(std::string_view text) {
  // "C:\maps\a.bmp" and "C:a.bmp" both give "a.bmp".
  const std::size_t sep = text.find_last_of("\\/");
  if (sep != std::string_view::npos) return text.substr(sep + 1);
  return has_drive(text) ? text.substr(2) : text;
}

// The relative path under which the text is searched, or nothing when it names no file inside a
// folder: an absolute text (drive and root, a share, or a root) keeps its last component, a
// drive-relative one loses its drive, and a path that climbs above its start is refused.
std::optional<fs::path> confined_relative(std::string_view text) {
  // "C:\tex\gold.bmp" becomes "gold.bmp", while the drive-relative "C:tex\gold.bmp" becomes
  // "tex/gold.bmp".
  std::string_view rest = text;
  bool absolute = false;
  if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    absolute = true;
  } else if (has_drive(rest)) {
    rest.remove_prefix(2);
    absolute = !rest.empty() && is_separator(rest[0]);
  } else if (!rest.empty() && is_separator(rest[0])) {
    absolute = true;
  }
  std::string relative(absolute ? last_component(rest) : rest);
  // The path library splits only at '/' on this platform, so backslashes must be changed before
  // normalising.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // Normalising folds inner steps, so any climb above the start shows up as a leading "..":
  // "a/../b.bmp" becomes "b.bmp", and "a/../../b.bmp" becomes "../b.bmp", which is refused below.
  const fs::path normal = fs::path(relative).lexically_normal();
  if (normal.empty() || normal == "." || normal.filename().empty()) return std::nullopt;
  if (*normal.begin() == ".." || normal.is_absolute()) return std::nullopt;
  return normal;
}

void add_folder(std::vector<TextureCandidate>& out, const fs::path& folder, const fs::path& q,
                bool txtrmap_first) {
  const TextureCandidate direct{folder / q, std::nullopt};
  // Carries the standard spelling for now. The recorded parent tells the loaders to replace it
  // with the spelling found on disk.
  const TextureCandidate mapped{folder / kTxtrMap / q, folder};
  if (txtrmap_first) {
    out.push_back(mapped);
    out.push_back(direct);
  } else {
    out.push_back(direct);
    out.push_back(mapped);
  }
}

// The name of `parent`'s TxtrMap folder as it is spelt there: "TxtrMap" itself when present,
// else the first folder name equal to it in ASCII letter case; "TxtrMap" when there is none.
std::string find_txtrmap(const fs::path& parent) {
  std::vector<std::string> matches;
  // A folder that cannot be opened leaves no matches and yields the standard name; the later
  // attempt to open the texture reports the failure.
  if (DIR* dir = ::opendir(parent.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      // The comparison below reads as many characters from kTxtrMap as the name has, so the
      // lengths must agree first.
      if (name.size() != kTxtrMap.size()) continue;
      const bool same = std::equal(name.begin(), name.end(), kTxtrMap.begin(), [](char a, char b) {
        const auto lower = [](char c) {
          return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(a) == lower(b);
      });
      if (same) matches.emplace_back(name);
    }
    ::closedir(dir);
  }
  if (matches.empty() || std::ranges::find(matches, kTxtrMap) != matches.end()) {
    return std::string(kTxtrMap);
  }
  // The smallest name in byte order, so the choice does not depend on the order of the listing.
  return *std::ranges::min_element(matches);
}

// Needs a candidate with a txtrmap_parent. With the name "TXTRMAP", "/m/TxtrMap/a.bmp" becomes
// "/m/TXTRMAP/a.bmp".
fs::path with_txtrmap(const TextureCandidate& c, const std::string& name) {
  return *c.txtrmap_parent / name / c.path.lexically_relative(*c.txtrmap_parent / kTxtrMap);
}

// The cache key of a candidate: its absolute, lexically normal form, letter case kept.
fs::path path_key(const fs::path& candidate) {
  std::error_code ec;
  fs::path full = fs::absolute(candidate, ec);
  return ec ? candidate.lexically_normal() : full.lexically_normal();
}

std::string with_path(const fs::path& path, std::string_view text) {
  return fmt::format("{}: {}", path.string(), text);
}

std::string no_candidate(std::string_view text) {
  return with_path(texture_file_name(text), std::strerror(ENOENT));
}

}  // namespace

// Consumes the open file. The reader's general limit message is exchanged for one about BMP files;
// other messages pass through unchanged.
std::expected<std::vector<std::uint8_t>, std::string> read_texture_file(io::OpenFile file) {
  auto bytes = read_outside_file(std::move(file), kMaxTextureFileBytes);
  if (bytes) return std::move(*bytes);
  if (bytes.error().message == io::kBoundedReadLimitMessage) {
    return std::unexpected(std::string("BMP file exceeds input size limit"));
  }
  return std::unexpected(std::move(bytes.error().message));
}

// Adds ".bmp" unless a dot stands among the last four UTF-16 units, the dot included. "gold.bmp"
// is kept, "gold" becomes "gold.bmp", and "gold.jpeg" becomes "gold.jpeg.bmp" because its dot is
// the fifth unit from the end.
std::string texture_file_name(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = text.size(); i > 0 && units <= 4;) {
    --i;
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a multi-byte character
    units += byte >= 0xF0 ? 2 : 1;        // four-byte characters are surrogate pairs
    if (byte == '.' && units <= 4) return std::string(text);
  }
  return std::string(text) + ".bmp";
}

std::vector<TextureCandidate> resolve_texture_path(std::string_view text,
                                                   const fs::path* material_folder,
                                                   const TextureSources& sources) {
  std::vector<TextureCandidate> out;
  const std::string p = texture_file_name(text);
  const auto& overrides = sources.texture_path_overrides;
  // Overrides are tried under the text as given, then with its extension, then by last component
  // alone; the first hit is the only one used.
  for (const std::string_view key : {text, std::string_view(p), last_component(p)}) {
    const auto it = overrides.find(std::string(key));
    if (it != overrides.end()) {
      out.push_back({it->second, std::nullopt});
      break;
    }
  }
  const std::optional<fs::path> q = confined_relative(p);
  // A text that names no file inside a folder can still be served by an override.
  if (!q) return out;
  if (material_folder != nullptr) add_folder(out, *material_folder, *q, false);
  for (const fs::path& folder : sources.texture_folders) add_folder(out, folder, *q, false);
  // The texture root is the one place where the TxtrMap subfolder is tried before the folder
  // itself.
  if (!sources.texture_root.empty()) add_folder(out, sources.texture_root, *q, true);
  return out;
}

TextureLoader::TextureLoader(TextureSources sources, bool render_limits)
    : sources_(std::move(sources)), render_limits_(render_limits) {}

// Appends the image to the table and returns its number, counted from 1: the first texture is 1,
// at index 0.
std::expected<std::uint32_t, std::string> TextureLoader::decode_texture(
    std::span<const std::uint8_t> bytes) {
  // An image may use at most what is left of the table's budget, and never more than the limit for
  // a single image.
  const std::uint64_t limit = std::min(kMaxTextureTableBytes - total_bytes_, kMaxTexturePixelBytes);
  auto image = texture::read_bmp(bytes, limit);
  if (!image) return std::unexpected(std::move(image.error()));
  // Checked before the image is counted or stored, so a refused one uses up no budget.
  if (render_limits_ &&
      (image->width > kMaxRasterTextureSide || image->height > kMaxRasterTextureSide ||
       image->stride > kMaxRasterTextureStride)) {
    return std::unexpected(std::string("BMP exceeds the renderer's texture size limit"));
  }
  total_bytes_ += image->pixels.size();
  textures_.push_back(std::move(*image));
  return static_cast<std::uint32_t>(textures_.size());
}

// Remembers the spelling for each parent folder, so a folder is scanned once per loader and later
// changes to its name go unnoticed.
fs::path TextureLoader::locate(const TextureCandidate& candidate) {
  if (!candidate.txtrmap_parent) return candidate.path;
  auto it = txtrmap_names_.find(*candidate.txtrmap_parent);
  if (it == txtrmap_names_.end()) {
    it = txtrmap_names_.emplace(*candidate.txtrmap_parent, find_txtrmap(*candidate.txtrmap_parent))
             .first;
  }
  return with_txtrmap(candidate, it->second);
}

std::expected<std::uint32_t, std::string> TextureLoader::load_texture_by_path(
    std::string_view text, const fs::path* material_folder) {
  std::string last_failure = no_candidate(text);
  for (const TextureCandidate& candidate : resolve_texture_path(text, material_folder, sources_)) {
    const fs::path path = locate(candidate);
    const fs::path key = path_key(path);
    // The cached outcome may be a failure, which is returned just like a texture number.
    if (const auto hit = path_cache_.find(key); hit != path_cache_.end()) return hit->second;
    auto file = open_outside_file(path);
    if (!file) {
      // Failing to open moves on to the next candidate and is not cached, so a later call tries
      // the path again.
      last_failure = with_path(path, file.error().message);
      continue;
    }
    Outcome outcome;
    auto bytes = read_texture_file(std::move(*file));
    if (!bytes) {
      outcome = std::unexpected(with_path(path, bytes.error()));
    } else {
      outcome = decode_texture(*bytes);
      if (!outcome) outcome = std::unexpected(with_path(path, outcome.error()));
    }
    // Keeping failures avoids rereading a broken file; keeping successes stops one file from
    // filling several places in the table.
    path_cache_.emplace(key, outcome);
    return outcome;
  }
  return std::unexpected(std::move(last_failure));
}

std::expected<std::uint32_t, std::string> TextureLoader::load_embedded_texture(
    const EmbeddedTexture& texture) {
  // The key alone decides a hit and the bytes are not compared, so textures with different content
  // need different keys.
  if (const auto hit = embedded_cache_.find(texture.key); hit != embedded_cache_.end()) {
    return hit->second;
  }
  const std::span<const std::uint8_t> bytes = texture.bytes
                                                  ? std::span<const std::uint8_t>(*texture.bytes)
                                                  : std::span<const std::uint8_t>();
  Outcome outcome = decode_texture(bytes);
  embedded_cache_.emplace(texture.key, outcome);
  return outcome;
}

std::expected<TextureImage, std::string> load_material_textures(std::string_view text,
                                                                const fs::path* material_folder,
                                                                const TextureSources& sources) {
  TextureImage image;
  auto bytes = load_material_texture_bytes(text, material_folder, sources, &image);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return image;
}

std::expected<std::vector<std::uint8_t>, std::string> load_material_texture_bytes(
    std::string_view text, const fs::path* material_folder, const TextureSources& sources,
    TextureImage* decoded, std::string_view no_candidate_text) {
  const auto candidates = resolve_texture_path(text, material_folder, sources);
  // The caller's own text is used only when there is nothing to try; once a candidate exists, the
  // last failure to open is reported.
  std::string last_failure = candidates.empty() && !no_candidate_text.empty()
                                 ? std::string(no_candidate_text)
                                 : no_candidate(text);
  for (const TextureCandidate& candidate : candidates) {
    const fs::path path = candidate.txtrmap_parent
                              ? with_txtrmap(candidate, find_txtrmap(*candidate.txtrmap_parent))
                              : candidate.path;
    auto file = open_outside_file(path);
    if (!file) {
      last_failure = with_path(path, file.error().message);
      continue;
    }
    auto bytes = read_texture_file(std::move(*file));
    if (!bytes) return std::unexpected(with_path(path, bytes.error()));
    auto image = texture::read_bmp(*bytes, kMaxTexturePixelBytes);
    if (!image) return std::unexpected(std::move(image.error()));
    // Written only on success, so after an error the caller's image is untouched.
    if (decoded != nullptr) *decoded = std::move(*image);
    return std::move(*bytes);
  }
  return std::unexpected(std::move(last_failure));
}

}  // namespace ov::scene
