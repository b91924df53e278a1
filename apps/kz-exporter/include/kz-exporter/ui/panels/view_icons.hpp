// The pictures on the view strip's buttons: seven views and "fit", each 48 x 48 straight-alpha
// RGBA on a transparent ground, in a light and a dark variant, drawn at start-up from a few
// vector shapes, and registered as named textures of the window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::exporter::view_icons {

inline constexpr std::uint32_t kIconSize = 48;
inline constexpr std::size_t kIconCount = 8;

struct IconColours {
  std::array<std::uint8_t, 3> face;
  std::array<std::uint8_t, 3> outline;
  std::array<std::uint8_t, 3> accent;
};
inline constexpr IconColours kLight{{226, 234, 243}, {59, 101, 150}, {167, 106, 20}};
inline constexpr IconColours kDark{{44, 64, 90}, {164, 195, 234}, {233, 186, 101}};

using IconPixels = std::vector<std::uint8_t>;  // 48 x 48 x 4, rows from the top

// The eight pictures of a variant, index 0..6 the view indices, 7 "fit".
std::array<IconPixels, kIconCount> icon_pixels(const IconColours& colours);

// "kz-preview-view-" + variant + "-" + index.
std::string texture_name(std::string_view variant, std::size_t index);

// Registers the eight blocks of `variant` as named textures (linear filtering, clamped edges,
// no mipmaps) through `register_texture`, index order; returns the handles.
template <class Handle>
std::array<Handle, kIconCount> load_view_icons(
    const std::function<Handle(std::string_view, std::array<std::uint32_t, 2>,
                               std::vector<std::uint8_t>)>& register_texture,
    std::string_view variant, const std::array<IconPixels, kIconCount>& blocks) {
  std::array<Handle, kIconCount> handles{};
  for (std::size_t i = 0; i < kIconCount; ++i) {
    handles[i] = register_texture(texture_name(variant, i), {kIconSize, kIconSize}, blocks[i]);
  }
  return handles;
}

}  // namespace ov::exporter::view_icons
