/*
 * Checks the path from counted stones to finished table rows. A raw cut name is normalised for
 * display, add_row files a count under its key in the raw and display maps, and finish_rows folds
 * one such map into rows by name and tenth of a millimetre. Most keys are built by hand, so each
 * expected merge can be worked out from its integers. Both add_row and finish_rows also have to
 * turn a cancel request into an error.
 */
#include "ov-schedule/rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "../../ov-scene/tests/material_fixtures.hpp"
#include "ov-scene/material_resources/material_library.hpp"

namespace ov::schedule::stone_schedule {
namespace {

TEST(StoneRows, NormalisesCutNames) {
  struct Case {
    std::string_view raw;
    std::string_view shown;
  };
  // In these cases 圆形钻石 shrinks to 圆钻 when nothing follows it once the number is gone; with a size
  // suffix or other text behind it, it stays 圆形钻. The ideographic space U+3000 counts as white
  // space, so it goes with the number.
  const Case cases[] = {
      // " #" and its digits go with the white space after them; then 钻石 → 钻.
      {"圆形钻石 #3（1.0×1.0×0.6 mm）", "圆形钻（1.0×1.0×0.6 mm）"},
      {"圆形钻石 #12\u3000 x", "圆形钻x"},
      {"圆石", "圆钻"},
      {"圆钻", "圆钻"},
      {"圆形钻石", "圆钻"},
      {"资料库切型 #7", "资料库异形钻"},
      {"切型 #2（5.00×3.00×1.90 mm）", "异形钻（5.00×3.00×1.90 mm）"},
      // " #" without a digit stays, and only the first " #" is looked at.
      {"Stone #x", "Stone #x"},
      {"a #b #1", "a #b #1"},
      {"蓝宝石圆石", "蓝宝石圆钻"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised_cut_name(c.raw), c.shown) << c.raw;
}

// Diameters are in hundredths of a millimetre and weights in nano-carats: 104 is 1.04 mm and
// 10'000'000 is 0.01 ct.
StoneRowKey key(std::string name, std::uint64_t diameter_key, bool round,
                std::optional<std::uint64_t> carat_key = std::nullopt) {
  return {std::move(name), diameter_key, round, carat_key};
}

TEST(StoneRows, MergesRowsOfOneTenth) {
  session::ProgressHandle progress;
  // 1.00 and 1.04 mm share 1.0 mm; 1.05 mm rounds half up to 1.1 mm.
  StoneCountMap map{{key("圆钻", 100, true, 10'000'000), 1},
                    {key("圆钻", 104, true, 10'000'000), 2},
                    {key("圆钻", 105, true, 10'000'000), 4}};
  auto rows = finish_rows(map, &progress);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].diameter_mm, 1.0);
  EXPECT_EQ((*rows)[0].count, 3u);
  EXPECT_EQ((*rows)[0].carat_each, 0.01);  // equal weights: no division
  EXPECT_EQ((*rows)[1].diameter_mm, 1.1);
  EXPECT_EQ((*rows)[1].count, 4u);

  // 0.01 ct x 1 and 0.02 ct x 3: count 4, total 0.07, each 0.0175.
  StoneCountMap mixed{{key("切型", 10, false, 10'000'000), 1},
                      {key("切型", 11, false, 20'000'000), 3}};
  rows = finish_rows(mixed, &progress);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].count, 4u);
  EXPECT_DOUBLE_EQ(*(*rows)[0].carat_total, 0.07);
  EXPECT_DOUBLE_EQ(*(*rows)[0].carat_each, 0.0175);
  // Keys 10 and 11 are 0.10 and 0.11 mm. Both round to 0.1 mm, which is why the two different
  // weights meet in one row.
  EXPECT_EQ((*rows)[0].diameter_mm, 0.1);

  // A round stone of 2.00 mm without a weight: 0.0037 x 8 each.
  rows = finish_rows({{key("圆钻", 200, true), 5}}, &progress);
  ASSERT_TRUE(rows);
  // The estimate grows with the cube of the diameter, 0.0037 x 2 x 2 x 2 = 0.0296 ct, and the
  // total multiplies it by the five stones.
  EXPECT_DOUBLE_EQ(*(*rows)[0].carat_each, 0.0296);
  EXPECT_DOUBLE_EQ(*(*rows)[0].carat_total, 5 * 0.0296);

  // A non-round row without a weight spoils the merged weight, not the count.
  rows = finish_rows({{key("梨形", 300, false), 2}, {key("梨形", 301, false, 50'000'000), 1}},
                     &progress);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].count, 3u);
  // The known 0.05 ct of one stone is dropped too, since a sum over part of the three stones would
  // pass for the weight of all three.
  EXPECT_FALSE((*rows)[0].carat_each);
  EXPECT_FALSE((*rows)[0].carat_total);
}

TEST(StoneRows, RewritesSizeSuffixesAndOrdersByNameThenSize) {
  session::ProgressHandle progress;
  StoneCountMap map{{key("异形钻（5.04×3.00×1.86 mm）", 504, false), 1},
                    {key("异形钻（3 mm）", 300, false), 1},    // no ×: kept
                    {key("异形钻（5×3 in）", 500, false), 1},  // no " mm）": kept
                    {key("B", 900, false), 1},
                    {key("B", 100, false), 1}};
  auto rows = finish_rows(map, &progress);
  ASSERT_TRUE(rows);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& r : *rows) got.emplace_back(r.cut_name, r.diameter_mm);
  // The order agrees with the bytes of the rewritten names, then the size: B comes before the
  // Chinese names, and "5.0" before "5×" because '.' is a smaller byte than the first of ×. The
  // first key's 5.04, 3.00 and 1.86 each become one decimal.
  const std::vector<std::pair<std::string, double>> want = {{"B", 1.0},
                                                            {"B", 9.0},
                                                            {"异形钻（3 mm）", 3.0},
                                                            {"异形钻（5.0×3.0×1.9 mm）", 5.0},
                                                            {"异形钻（5×3 in）", 5.0}};
  EXPECT_EQ(got, want);

  // Cancelling comes last because the handle is shared with the call above, which has to succeed.
  progress.cancel();
  EXPECT_EQ(finish_rows(map, &progress).error().message(), "command: 石单统计失败：操作已取消");
}

// Three facets carry the same stone key and differ in material name alone, so a split between them
// can come from nothing but the colour.
TEST(StoneRows, AddRowKeepsColoursApartInTheDisplayMapOnly) {
  scene::testing::TempTree tree;
  for (const auto& [name, rgb] : {std::pair{"red", std::array<int, 3>{255, 0, 0}},
                                  std::pair{"blue", std::array<int, 3>{0, 0, 255}}}) {
    scene::MtlMaterial m;
    m.diffuse = rgb;
    scene::testing::write_file(tree.root() / (std::string(name) + ".mtl"), scene::write_mtl(m));
  }
  auto library = scene::load_material_directory(tree.root());
  ASSERT_TRUE(library) << library.error();
  // The third argument is the cancel poll; it answers false here and true in the second namer
  // below.
  scene::MaterialColorNamer namer(
      {}, {}, [] { return false; },
      std::make_shared<const scene::MaterialLibrary>(std::move(*library)));
  jcd::Facet red, blue, plain;
  red.header.name = {'r', 'e', 'd'};
  blue.header.name = {'b', 'l', 'u', 'e'};
  StoneMaps maps;
  const StoneRowKey stone = key("圆形钻石 #1", 130, true);
  ASSERT_TRUE(add_row(maps, red, namer, stone, 2));
  ASSERT_TRUE(add_row(maps, blue, namer, stone, 3));
  ASSERT_TRUE(add_row(maps, plain, namer, stone, 1));  // no such material: no colour
  ASSERT_EQ(maps.raw.size(), 1u);
  // The counts 2 + 3 + 1 meet under the unchanged raw key, whose name still has its "#1".
  EXPECT_EQ(maps.raw.at(stone), 6u);
  ASSERT_EQ(maps.display.size(), 3u);
  std::set<std::string> names;
  for (const auto& [k, count] : maps.display) {
    // A colour goes in front of the normalised cut name, so the ending is the same for coloured
    // and plain stones.
    EXPECT_TRUE(k.name.ends_with("圆钻")) << k.name;
    names.insert(k.name);
  }
  EXPECT_TRUE(names.contains("圆钻"));
  EXPECT_EQ(names.size(), 3u);

  scene::MaterialColorNamer cancelled(
      {}, {}, [] { return true; }, namer.library);
  EXPECT_EQ(add_row(maps, red, cancelled, stone, 1).error().message(),
            "command: 石单统计失败：操作已取消");
  // A cancelled call must not leave a stone in the raw map that the display map lacks, so the
  // count stays at 6.
  EXPECT_EQ(maps.raw.at(stone), 6u);
}

}  // namespace
}  // namespace ov::schedule::stone_schedule
