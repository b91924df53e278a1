/*
 * Sorts an RGB colour into a named class by brightness, chroma, hue and saturation. Black, greys
 * and white are settled first and carry no number; the rest get an index into the name table,
 * which color_family folds into 16 families. The table's order is therefore shared by
 * classify_rgb_color and color_family.
 */
#include "ov-scene/material_color/classification.hpp"

#include <algorithm>
#include <array>

namespace ov::scene {
namespace {

constexpr std::array<std::string_view, kColorClasses> kNames = {
    "深红色", "红色",     "浅红色", "深橙色",   "橙色",     "浅橙色",   "深黄色",   "黄色",
    "浅黄色", "深黄绿色", "黄绿色", "浅黄绿色", "深绿色",   "绿色",     "浅绿色",   "深蓝绿色",
    "蓝绿色", "浅蓝绿色", "深青色", "青色",     "浅青色",   "深天蓝色", "天蓝色",   "浅天蓝色",
    "深蓝色", "蓝色",     "浅蓝色", "深蓝紫色", "蓝紫色",   "浅蓝紫色", "深紫色",   "紫色",
    "浅紫色", "深紫红色", "紫红色", "浅紫红色", "深玫红色", "玫红色",   "浅玫红色", "粉色",
    "浅粉色", "棕色",     "深棕色", "米色"};

// Lower bounds in degrees, inclusive. Family 0 wraps around: it holds hues from 345 up and those
// below 15.
constexpr std::array<double, 13> kHueBounds = {15,  45,  75,  100, 155, 175, 195,
                                               220, 255, 280, 295, 315, 345};

ColorClass chromatic(std::uint8_t number) { return {kNames[number], number}; }

}  // namespace

std::string_view color_class_name(std::uint8_t number) {
  return number < kColorClasses ? kNames[number] : std::string_view();
}

std::uint8_t color_family(std::uint8_t number) {
  if (number < 39) return static_cast<std::uint8_t>(number / 3);
  if (number <= 40) return 13;
  if (number <= 42) return 14;
  return 15;
}

ColorClass classify_rgb_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const double r = red, g = green, b = blue;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double chroma = max - min;
  if (max <= 28) return {"黑色", std::nullopt};
  // Returning here keeps a zero chroma out of the hue divisions below.
  if (chroma <= 16) {
    if (max < 80) return {"深灰色", std::nullopt};
    if (max < 176) return {"灰色", std::nullopt};
    return {"白色", std::nullopt};
  }
  double h = 0;
  if (max == r) {
    h = (g - b) / chroma;
  } else if (max == g) {
    h = (b - r) / chroma + 2;
  } else {
    h = (r - g) / chroma + 4;
  }
  double hue = 60 * h;
  if (hue < 0) hue += 360;
  const double s = chroma / max;
  // Pink, brown and beige are tested before the general hue families, which would otherwise claim
  // them.
  if ((hue < 15 || hue >= 315) && min / max >= 0.28 && (min + max) / 2 >= 160) {
    return chromatic(max >= 224 && s < 0.38 ? 40 : 39);
  }
  if (hue >= 15 && hue < 45 && max < 170) return chromatic(max < 96 ? 42 : 41);
  if (s < 0.25 && max >= 224 && hue >= 25 && hue < 65) return chromatic(43);
  std::size_t family = 0;
  // Counts the bounds at or below the hue: 120 passes 15, 45, 75 and 100, giving family 4, so
  // classes 12 to 14.
  for (const double bound : kHueBounds) family += bound <= hue ? 1 : 0;
  if (family == 13) family = 0;
  const std::size_t shade = max <= 112 ? 0 : (max >= 208 && s < 0.38 ? 2 : 1);
  return chromatic(static_cast<std::uint8_t>(3 * family + shade));
}

}  // namespace ov::scene
