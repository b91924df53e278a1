/*
 * Pins down how RGB values are sorted into named colours, and how colour numbers group into
 * families. The table checks names alone; the lines after it check numbers too.
 */
#include "ov-scene/material_color/classification.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::scene {
namespace {

TEST(ClassifyRgbColor, NamesAtTheBoundaries) {
  struct Case {
    std::uint8_t r, g, b;
    std::string_view name;
  };
  // Several rows sit on either side of a threshold: grey 28 is still black while 29 is dark grey,
  // and 79 is dark grey while 80 is grey.
  const Case cases[] = {
      {0, 0, 0, "黑色"},         {28, 28, 28, "黑色"},    {29, 29, 29, "深灰色"},
      {79, 79, 79, "深灰色"},    {80, 80, 80, "灰色"},    {100, 100, 116, "灰色"},
      {200, 210, 205, "白色"},   {255, 0, 0, "红色"},     {112, 0, 0, "深红色"},
      {255, 200, 200, "浅粉色"}, {255, 150, 170, "粉色"}, {250, 200, 150, "橙色"},
      {150, 100, 50, "棕色"},    {90, 60, 30, "深棕色"},  {250, 235, 210, "米色"},
      {100, 200, 250, "天蓝色"}, {255, 105, 55, "橙色"},  {255, 55, 105, "红色"},
      {37, 15, 15, "深红色"},    {0, 0, 255, "蓝色"},     {200, 255, 200, "浅绿色"},
  };
  for (const Case& c : cases) {
    // The int casts make a failure print numbers, as 8-bit values would stream as characters.
    EXPECT_EQ(classify_rgb_color(c.r, c.g, c.b).name, c.name)
        << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
  EXPECT_EQ(classify_rgb_color(0, 0, 0).number, std::nullopt);
  EXPECT_EQ(classify_rgb_color(255, 0, 0), (ColorClass{"红色", 1}));
  EXPECT_EQ(classify_rgb_color(250, 235, 210), (ColorClass{"米色", 43}));
  EXPECT_EQ(color_family(38), 12);
  EXPECT_EQ(color_family(40), 13);
  EXPECT_EQ(color_family(41), 14);
  EXPECT_EQ(color_family(43), 15);
}

}  // namespace
}  // namespace ov::scene
