// Naming a colour in words: one RGB colour to one of 48 Chinese colour names. Chromatic classes
// are numbered 0 to 43 (thirteen hue families of three shades, then pink, light pink, brown,
// dark brown and beige); black, dark grey, grey and white have no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::scene {

inline constexpr std::size_t kColorClasses = 44;
inline constexpr std::size_t kColorFamilies = 16;

struct ColorClass {
  std::string_view name;
  std::optional<std::uint8_t> number;  // chromatic classes only
  bool operator==(const ColorClass&) const = default;
};

// Classifies a colour, all arithmetic in double precision on the byte values; the first test
// that holds decides: black (max <= 28); greys by max when the chroma is at most 16; pink and
// light pink for reds and rose hues that are light and pale; brown and dark brown for dark
// oranges; beige for pale light oranges and yellows; otherwise hue family and shade (dark up to
// max 112, light from 208 when the saturation is below 0.38).
ColorClass classify_rgb_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The name of a chromatic class (0 to 43).
std::string_view color_class_name(std::uint8_t number);

// The histogram family of a chromatic class: 0 to 12 for the hue families, 13 pinks, 14 browns,
// 15 beige.
std::uint8_t color_family(std::uint8_t number);

}  // namespace ov::scene
