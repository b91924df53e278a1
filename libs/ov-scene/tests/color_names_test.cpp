#include "ov-scene/material_resources/color_names.hpp"

#include <gtest/gtest.h>

#include "../../ov-texture/tests/bmp_fixtures.hpp"
#include "material_fixtures.hpp"

namespace ov::scene {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using testing::write_file;

// A 24-bit picture of the given texels (red, green, blue), one row.
TextureImage row_of(const std::vector<std::array<std::uint8_t, 3>>& rgb) {
  TextureImage t;
  t.width = static_cast<std::uint32_t>(rgb.size());
  t.height = 1;
  t.stride = (3 * t.width + 3) / 4 * 4;
  t.pixels.assign(t.stride, 0);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    t.pixels[3 * i] = rgb[i][2];
    t.pixels[3 * i + 1] = rgb[i][1];
    t.pixels[3 * i + 2] = rgb[i][0];
  }
  return t;
}

std::vector<std::uint8_t> bmp_of(const TextureImage& t) {
  auto file = texture::testing::make_bmp(24, t.width, t.height);
  std::copy(t.pixels.begin(), t.pixels.end(), file.begin() + 54);
  return file;
}

TEST(ClassifyMaterialColor, HistogramWinnerOrMean) {
  const MtlMaterial black;  // diffuse 0: the screen blend keeps the map's colours
  const CancelCheck never = [] { return false; };
  // Nothing binned: the rounded mean of all pixels, which may itself be chromatic.
  EXPECT_EQ(classify_material_color(black, row_of({{28, 0, 0}, {45, 30, 30}}), 0, never),
            (MaterialColor{"深红色", {37, 15, 15}}));
  // Equal counts: the higher family (blue, 8) beats red (0).
  EXPECT_EQ(classify_material_color(black, row_of({{255, 0, 0}, {0, 0, 255}}), 0, never),
            (MaterialColor{"蓝色", {0, 0, 255}}));
  // A winner below an eighth of the pixels gives way to the mean of all.
  std::vector<std::array<std::uint8_t, 3>> mostly_grey(8, {128, 128, 128});
  mostly_grey.push_back({255, 0, 0});
  const auto grey = classify_material_color(black, row_of(mostly_grey), 0, never);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->rgb, (std::array<std::uint8_t, 3>{142, 114, 114}));
  // The reflection ramp: t = 1.2 v; a white texel gives 0.8 (1 - d) + d, here d = 0.5 -> 0.9.
  MtlMaterial half;
  half.diffuse = {255, 0, 0};
  const auto reflected = classify_material_color(half, row_of({{255, 255, 255}}), 2, never);
  ASSERT_TRUE(reflected);
  EXPECT_EQ(reflected->rgb, (std::array<std::uint8_t, 3>{255, 204, 204}));
}

TEST(ClassifyMaterialColor, CancelChecksPerRowAndEvery1024Pixels) {
  TextureImage wide = row_of(std::vector<std::array<std::uint8_t, 3>>(2049, {9, 9, 9}));
  // Checks: the row, pixels 0, 1024 and 2048, the end: five in all.
  for (int allowed = 0; allowed <= 5; ++allowed) {
    int calls = 0;
    const CancelCheck after = [&] { return calls++ >= allowed; };
    const auto result = classify_material_color(MtlMaterial{}, wide, 0, after);
    EXPECT_EQ(result.has_value(), allowed == 5) << allowed;
    if (!result) {
      EXPECT_EQ(result.error(), "操作已取消");
    }
  }
}

TEST(MaterialColorName, MapsThenBaseColourAndCache) {
  TempTree tree;
  const fs::path m = tree.root();
  // Reflection map missing, texture map present: named from the texture map.
  write_file(m / "blue.mtl", testing::mtl_bytes({"blue", std::nullopt, "gone", std::nullopt}));
  write_file(m / "TxtrMap" / "blue.bmp", bmp_of(row_of({{0, 0, 255}})));
  // Both maps missing: the material's own colours, (1,2,3) and (4,5,6) -> black.
  write_file(m / "plain.mtl", testing::mtl_bytes({"gone", std::nullopt, "gone", std::nullopt}));
  auto library = load_material_directory(m);
  ASSERT_TRUE(library) << library.error();
  bool cancel = false;
  MaterialColorNamer namer(
      {}, {}, [&] { return cancel; }, std::make_shared<const MaterialLibrary>(std::move(*library)));
  const auto blue = material_color_name(namer, " BLUE ");
  ASSERT_TRUE(blue);
  ASSERT_TRUE(*blue);
  EXPECT_EQ((*blue)->name, "蓝色");
  const auto plain = material_color_name(namer, "plain");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(**plain, material_base_color(*namer.library->find("plain")));
  EXPECT_EQ((*plain)->rgb, (std::array<std::uint8_t, 3>{5, 6, 8}));
  const auto unknown = material_color_name(namer, "unknown");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(namer.name_cache.size(), 3u);
  // A cancelled namer fails at once and caches nothing, even for names it knows.
  cancel = true;
  EXPECT_EQ(material_color_name(namer, "blue"), std::unexpected(std::string("操作已取消")));
  EXPECT_EQ(namer.name_cache.size(), 3u);
  // No library: absent.
  MaterialColorNamer bare({}, {}, {}, nullptr);
  const auto none = material_color_name(bare, "blue");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace ov::scene
