// VidirUVO material files (.mtl): the in-memory material, its reader, its writer and the check
// of edited values.
//
// File layout, little-endian, no padding: the 16 bytes "SILKIDEAMATL0100"; eleven signed 32-bit
// integers (ambient R G B, diffuse R G B, specular R G B, shininess %, transparency %); then four
// texture entries in slot order (0 texture map, 1 bump map, 2 reflection map, 3 gloss map), each
// a signed 32-bit byte count L and L bytes of UTF-8 path text. Bytes after the fourth entry are
// ignored. A file has at least 76 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ov::scene {

inline constexpr std::size_t kTextureSlots = 4;
inline constexpr std::size_t kTextureMapSlot = 0;     // "纹理"
inline constexpr std::size_t kBumpMapSlot = 1;        // "凹凸"
inline constexpr std::size_t kReflectionMapSlot = 2;  // "反射"
inline constexpr std::size_t kGlossMapSlot = 3;       // "光泽"

// The user-facing name of a texture slot (0 to 3).
const char* texture_slot_name(std::size_t slot);

// One material, a plain value. Values read from a file are kept exactly as stored (no range is
// tested, nothing scaled); a present path read from a file is never empty.
struct MtlMaterial {
  std::array<std::optional<std::string>, kTextureSlots> texture_paths;
  std::array<std::int32_t, 3> ambient{};
  std::array<std::int32_t, 3> diffuse{};  // the material's single colour where one is needed
  std::array<std::int32_t, 3> specular{};
  std::int32_t shininess_percent = 0;
  std::int32_t transparency_percent = 0;
  bool operator==(const MtlMaterial&) const = default;
};

// Reads a whole file. Errors, first failure only:
//   ".mtl is only {n} bytes" (fewer than 60), ".mtl does not start with SILKIDEAMATL0100"
//   (compared exactly, letter case included), ".mtl texture table is truncated",
//   ".mtl texture path length {L} is negative", ".mtl texture path runs past the end of the file".
// Path bytes are decoded as UTF-8 with each maximal ill-formed subpart replaced by U+FFFD; a
// count of 0 is an absent slot.
std::expected<MtlMaterial, std::string> parse_mtl(std::span<const std::uint8_t> bytes);

// The file bytes of `material`: 76 bytes plus the present paths. A present but empty path is
// written as absent. Every present path must be shorter than 2^31 bytes. For a file without
// trailing bytes and with valid UTF-8 paths, write_mtl(parse_mtl(file)) == file.
std::vector<std::uint8_t> write_mtl(const MtlMaterial& material);

// Checks edited values; returns the first failure's message, in this order: ambient, diffuse,
// specular channels in 0..=255 ("环境色 分量需在 0..=255", "漫反射 …", "高光 …"); shininess then
// transparency in 0..=100 ("光泽度需在 0..=100%", "透明度需在 0..=100%"); every present path not
// blank after trimming Unicode white space, at most 4096 UTF-8 bytes untrimmed and without
// U+0000..U+001F or U+007F..U+009F ("贴图路径不能包含控制字符、空白路径或超过 4096
// 字节；清空槽位请留空").
std::expected<void, std::string> validate_material_edit(const MtlMaterial& material);

}  // namespace ov::scene
