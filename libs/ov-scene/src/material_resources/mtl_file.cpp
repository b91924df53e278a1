/*
 * Reads, writes and checks .mtl material files. A file holds a 16-byte signature, eleven
 * little-endian 32-bit integers and one length-prefixed path per texture slot. parse_mtl checks
 * only the structure and accepts integers of any value; the ranges are left to
 * validate_material_edit, which write_mtl does not call itself.
 */
#include "ov-scene/material_resources/mtl_file.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#include "ov-core/stop.hpp"
#include "ov-core/utf8.hpp"

namespace ov::scene {
namespace {

constexpr std::string_view kSignature = "SILKIDEAMATL0100";
// The signature and the integers: 16 + 11 * 4 = 60.
constexpr std::size_t kFixedBytes = 60;
constexpr std::size_t kMaxEditedPathBytes = 4096;

// The caller must make sure that four bytes exist at this position. Bytes are widened to unsigned
// first, so shifting the top one by 24 cannot overflow a signed int.
std::int32_t i32_at(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint32_t u =
      static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
      static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  return static_cast<std::int32_t>(u);
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

// The eleven integers in file order (M is MtlMaterial or const MtlMaterial).
template <class M>
auto fields(M& m) {
  // The parser and the writer both walk this list, which keeps them in the same order; changing it
  // changes the file format in both directions.
  return std::array{&m.ambient[0],  &m.ambient[1],        &m.ambient[2],          &m.diffuse[0],
                    &m.diffuse[1],  &m.diffuse[2],        &m.specular[0],         &m.specular[1],
                    &m.specular[2], &m.shininess_percent, &m.transparency_percent};
}

bool channels_in_range(const std::array<std::int32_t, 3>& c) {
  for (const std::int32_t v : c) {
    if (v < 0 || v > 255) return false;
  }
  return true;
}

// A control character below U+0020 or in U+007F..U+009F (C1 controls are two bytes: C2 80..9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The lead byte alone proves nothing: C2 85 is a control character, but C2 A0 is not.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool path_acceptable(const std::string& path) {
  if (path.size() > kMaxEditedPathBytes) return false;
  if (has_control(path)) return false;
  // The limit and control checks above see the raw bytes; only the test for a blank path works on
  // repaired text.
  const std::string text =
      core::utf8::is_valid(path)
          ? path
          : core::utf8::lossy({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
  return !core::utf8::trim_white_space(text).empty();
}

}  // namespace

const char* texture_slot_name(std::size_t slot) {
  static constexpr const char* kNames[kTextureSlots] = {"纹理", "凹凸", "反射", "光泽"};
  return slot < kTextureSlots ? kNames[slot] : "";
}

std::expected<MtlMaterial, std::string> parse_mtl(std::span<const std::uint8_t> bytes) {
  // Must precede the signature comparison and the integer reads, which do no bounds checks of
  // their own.
  if (bytes.size() < kFixedBytes) {
    return std::unexpected(fmt::format(".mtl is only {} bytes", bytes.size()));
  }
  if (std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0) {
    return std::unexpected(std::string(".mtl does not start with SILKIDEAMATL0100"));
  }
  MtlMaterial m;
  std::size_t at = kSignature.size();
  for (std::int32_t* field : fields(m)) {
    *field = i32_at(bytes, at);
    at += 4;
  }
  // Positions stay below bytes.size() + 4 + 2^31, far inside 64 bits.
  std::uint64_t p = kFixedBytes;
  for (std::size_t slot = 0; slot < kTextureSlots; ++slot) {
    if (p + 4 > bytes.size())
      return std::unexpected(std::string(".mtl texture table is truncated"));
    const std::int32_t length = i32_at(bytes, static_cast<std::size_t>(p));
    if (length < 0) {
      return std::unexpected(fmt::format(".mtl texture path length {} is negative", length));
    }
    // The next slot starts where this path ends: a length of 5 at position 60 gives 60 + 4 + 5 =
    // 69. Bytes left after the last slot are ignored.
    const std::uint64_t end = p + 4 + static_cast<std::uint64_t>(length);
    if (end > bytes.size()) {
      return std::unexpected(std::string(".mtl texture path runs past the end of the file"));
    }
    // A zero length leaves the slot unset, and write_mtl stores an unset slot as zero again.
    if (length > 0) {
      m.texture_paths[slot] = core::utf8::lossy(
          bytes.subspan(static_cast<std::size_t>(p + 4), static_cast<std::size_t>(length)));
    }
    p = end;
  }
  return m;
}

std::vector<std::uint8_t> write_mtl(const MtlMaterial& material) {
  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  for (const std::int32_t* field : fields(material)) put_i32(out, *field);
  for (const auto& path : material.texture_paths) {
    if (!path || path->empty()) {
      put_i32(out, 0);
      continue;
    }
    // The length field is a signed 32-bit integer, and the parser rejects negative lengths.
    core::require(path->size() <= 0x7FFFFFFF, "material path of 2^31 bytes or more");
    put_i32(out, static_cast<std::int32_t>(path->size()));
    out.insert(out.end(), path->begin(), path->end());
  }
  return out;
}

// Stops at the first broken rule, so one message is returned even when several values are wrong.
std::expected<void, std::string> validate_material_edit(const MtlMaterial& material) {
  const std::pair<const std::array<std::int32_t, 3>*, const char*> groups[] = {
      {&material.ambient, "环境色"}, {&material.diffuse, "漫反射"}, {&material.specular, "高光"}};
  for (const auto& [channels, name] : groups) {
    if (!channels_in_range(*channels)) {
      return std::unexpected(fmt::format("{} 分量需在 0..=255", name));
    }
  }
  if (material.shininess_percent < 0 || material.shininess_percent > 100) {
    return std::unexpected(std::string("光泽度需在 0..=100%"));
  }
  if (material.transparency_percent < 0 || material.transparency_percent > 100) {
    return std::unexpected(std::string("透明度需在 0..=100%"));
  }
  for (const auto& path : material.texture_paths) {
    // An unset slot passes, but a slot set to an empty or blank string is refused.
    if (path && !path_acceptable(*path)) {
      return std::unexpected(
          std::string("贴图路径不能包含控制字符、空白路径或超过 4096 字节；清空槽位请留空"));
    }
  }
  return {};
}

}  // namespace ov::scene
