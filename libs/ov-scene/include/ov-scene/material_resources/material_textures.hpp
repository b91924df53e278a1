// Material textures: turning a material's texture path text (written on another machine: an
// absolute path that no longer exists, a bare name, a path relative to the material's folder or
// to a "TxtrMap" folder) into candidate files, and loading the first that opens as a BMP picture
// into a texture list shared by the materials of one render request.
//
// Path texts are data. '\' is read as a separator; a drive, share or root prefix is never
// followed: an absolute text keeps only its last component (found by name under the configured
// folders), a drive-relative one loses its drive. A text that climbs out of the folder it is
// joined to gives no candidate there, and the working folder is never searched. "TxtrMap" is
// matched as one folder name in any ASCII letter case.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov-texture/texture_image.hpp"

namespace ov::scene {

using texture::TextureImage;

inline constexpr std::uint64_t kMaxTextureFileBytes = 67108864;    // one file
inline constexpr std::uint64_t kMaxTexturePixelBytes = 67108864;   // one decoded picture
inline constexpr std::uint64_t kMaxTextureTableBytes = 268435456;  // all pictures of a loader
// What the raster snapshot accepts per picture; a loader made for rendering refuses more.
inline constexpr std::uint32_t kMaxRasterTextureSide = 16384;
inline constexpr std::uint32_t kMaxRasterTextureStride = 1048576;

// A texture file carried inside a native project: an identifying key and the file's bytes.
struct EmbeddedTexture {
  std::string key;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// (material key, slot) -> embedded texture; consulted before a path is tried.
using EmbeddedTextures = std::map<std::pair<std::string, std::size_t>, EmbeddedTexture>;

// The folders and overrides the session configured.
struct TextureSources {
  std::filesystem::path texture_root;  // may be empty: no candidates there
  std::vector<std::filesystem::path> texture_folders;
  // Path text -> the file to use instead (a configured path, opened as given).
  std::map<std::string, std::filesystem::path> texture_path_overrides;
};

// One candidate file. `path` spells the TxtrMap folder as "TxtrMap"; `txtrmap_parent` names the
// folder in which that name is matched in any letter case when the candidate is opened.
struct TextureCandidate {
  std::filesystem::path path;
  std::optional<std::filesystem::path> txtrmap_parent;
  bool operator==(const TextureCandidate&) const = default;
};

// The text with ".bmp" appended unless a "." stands within its last four UTF-16 units:
// a.bmp, a.jpg and "a." stay; a becomes a.bmp and a.jpeg becomes a.jpeg.bmp.
std::string texture_file_name(std::string_view text);

// The candidates for a path text in the order they are tried, p being texture_file_name(text):
// the override found for the text, for p or for p's last component; then, for the relative
// form q of p, material_folder/q and material_folder/TxtrMap/q; each texture folder F/q and
// F/TxtrMap/q; texture_root/TxtrMap/q and texture_root/q. Does not touch the file system.
std::vector<TextureCandidate> resolve_texture_path(std::string_view text,
                                                   const std::filesystem::path* material_folder,
                                                   const TextureSources& sources);

// The pictures of one load run, with caches so that each file and each embedded texture is
// decoded at most once (successes and failures both cached). One thread at a time.
class TextureLoader {
 public:
  // `render_limits` also refuses pictures the raster snapshot cannot hold (a side above 16384 or
  // a row above 1 MiB), so that such a texture fails alone instead of every image of the scene.
  explicit TextureLoader(TextureSources sources, bool render_limits = false);

  // Decodes a BMP file into the list within 64 MiB per picture and 256 MiB in all; returns the
  // new picture's 1-based reference or the reader's text. A failure changes nothing.
  std::expected<std::uint32_t, std::string> decode_texture(std::span<const std::uint8_t> bytes);

  // Tries the candidates of `text` in order. The first that is cached gives its cached outcome;
  // the first that opens is read (at most 64 MiB: "BMP file exceeds input size limit") and
  // decoded, its outcome, "{path}: {text}" on failure, cached under its normalised absolute path
  // (letter case kept) and returned whatever later candidates hold. When none opens: the last
  // candidate's "{path}: {system text}".
  std::expected<std::uint32_t, std::string> load_texture_by_path(
      std::string_view text, const std::filesystem::path* material_folder);

  // Decodes an embedded texture once per key; its failure text is the reader's, unprefixed.
  std::expected<std::uint32_t, std::string> load_embedded_texture(const EmbeddedTexture& texture);

  const std::vector<TextureImage>& textures() const { return textures_; }
  std::vector<TextureImage> take_textures() { return std::move(textures_); }
  std::uint64_t total_bytes() const { return total_bytes_; }

 private:
  std::filesystem::path locate(const TextureCandidate& candidate);

  using Outcome = std::expected<std::uint32_t, std::string>;
  TextureSources sources_;
  bool render_limits_ = false;
  std::vector<TextureImage> textures_;
  std::map<std::filesystem::path, Outcome> path_cache_;
  std::map<std::string, Outcome> embedded_cache_;
  std::map<std::filesystem::path, std::string> txtrmap_names_;
  std::uint64_t total_bytes_ = 0;
};

// One picture for a path text without a loader (no cache, no total): the first candidate that
// opens decides: its read failure as "{path}: {text}", else the decoded picture (64 MiB limit) or
// the reader's text without the path. None opens: the last candidate's "{path}: {system text}".
std::expected<TextureImage, std::string> load_material_textures(
    std::string_view text, const std::filesystem::path* material_folder,
    const TextureSources& sources);

// The file bytes behind load_material_textures, with the same candidates and failures, returned
// only once they decode as a picture (the picture goes to `decoded` when given). With no
// candidate at all the failure is `no_candidate_text` when given.
std::expected<std::vector<std::uint8_t>, std::string> load_material_texture_bytes(
    std::string_view text, const std::filesystem::path* material_folder,
    const TextureSources& sources, TextureImage* decoded = nullptr,
    std::string_view no_candidate_text = {});

}  // namespace ov::scene
