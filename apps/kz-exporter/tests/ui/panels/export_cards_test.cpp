/*
 * Checks the rules behind the export cards: which cards a choice of formats brings up, how option
 * grids fold, where sizes, tolerance and anti-aliasing are limited, and when precision matters.
 * The functions take settings or plain numbers and return a result, so a test sets the few fields
 * it is about and asks again. Format arrays are positional, so reordering the formats changes what
 * the literals here mean.
 */
#include "kz-exporter/ui/panels/export_cards.hpp"

#include <gtest/gtest.h>

namespace ov::exporter::layout {
namespace {

using Formats = std::array<bool, kExportFormatCount>;
using Cards = std::vector<std::string_view>;

ExportSettings defaults() { return default_export_settings("/opt/kz"); }

TEST(ExportCards, ShownForTheChosenFormats) {
  EXPECT_EQ(shown_export_cards(Formats{}), Cards{"格式"});
  EXPECT_EQ(shown_export_cards(Formats{false, false, false, false, true, false}),
            (Cards{"格式", "图像质量", "PDF 图纸"}));
  EXPECT_EQ(shown_export_cards(Formats{true, false, false, false, false, false}),
            (Cards{"格式", "网格导出"}));
  EXPECT_EQ(shown_export_cards(defaults().formats), (Cards{"格式", "图像质量", "网格导出"}));
  EXPECT_EQ(shown_export_cards(Formats{true, true, true, true, true, true}),
            (Cards{"格式", "图像质量", "PDF 图纸", "3DM 类型", "GoZ 部件", "网格导出"}));
}

TEST(ExportCards, ToggleGridColumnsAndRows) {
  // Cells are at least 76 points wide with gaps of 6: two columns need 2 * 76 + 6 = 158 and three
  // need 3 * 76 + 12 = 240. The count stays between 1 and 3, even for width 0.
  EXPECT_EQ(toggle_grid_columns(75), 1u);
  EXPECT_EQ(toggle_grid_columns(158), 2u);
  EXPECT_EQ(toggle_grid_columns(240), 3u);
  EXPECT_EQ(toggle_grid_columns(1000), 3u);
  EXPECT_EQ(toggle_grid_columns(0), 1u);
  EXPECT_EQ(toggle_grid_rows(7, 3), (std::vector<std::size_t>{3, 3, 1}));
  EXPECT_EQ(toggle_grid_rows(6, 1).size(), 6u);
  EXPECT_EQ(option_cell_width(240, 1), 240.0f);
  EXPECT_EQ(option_cell_width(240, 3), 76.0f);
}

TEST(ExportCards, AntiAliasLevelsFollowTheLimits) {
  struct Case {
    std::uint32_t width, height;
    std::array<bool, 3> allowed;
  };
  // 8000 by 8000 is 64,000,000 pixels and passes at level 1, while 8192 by 8192 is 67,108,864 and
  // fails, although clamp_image_side accepts that side length.
  const Case cases[] = {
      {4000, 3000, {true, true, false}},  {3200, 2400, {true, true, false}},
      {1600, 1200, {true, true, true}},   {8192, 8192, {false, false, false}},
      {8000, 8000, {true, false, false}}, {200, 3000, {false, false, false}},
  };
  for (const Case& c : cases) {
    ExportSettings s = defaults();
    s.width = c.width;
    s.height = c.height;
    for (std::uint32_t n = 1; n <= 3; ++n) {
      EXPECT_EQ(anti_alias_allowed(s, n), c.allowed[n - 1]) << c.width << " " << n;
    }
    // Asking about a level leaves the chosen one alone, even for sizes that rule out level 2.
    EXPECT_EQ(s.anti_alias, 2u);
  }
  // PDF alone: even A3 at 1200 DPI leaves every level.
  ExportSettings pdf = defaults();
  pdf.formats = {false, false, false, false, true, false};
  pdf.pdf_a3 = true;
  pdf.pdf_dpi = 1200;
  pdf.pdf_wire = false;
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(anti_alias_allowed(pdf, n));
  // At 1200 DPI, 420 mm is 19842.52 pixels and 297 mm is 14031.496. Both are rounded up, and the
  // longer side comes first.
  EXPECT_EQ(pdf_page_pixels(pdf), (std::pair<std::uint32_t, std::uint32_t>{19843, 14032}));
}

TEST(ExportCards, PresetsRangesAndHints) {
  EXPECT_EQ(selected_size_preset(4000, 3000)->label, "精细");
  // A preset counts as selected only when both sides match exactly.
  EXPECT_EQ(selected_size_preset(4000, 2999), nullptr);
  EXPECT_EQ(clamp_image_side(10000), 8192u);
  EXPECT_EQ(clamp_image_side(10), 64u);
  EXPECT_EQ(clamp_image_side(200), 200u);
  EXPECT_EQ(clamp_tolerance(0.5), 0.1);
  EXPECT_EQ(clamp_tolerance(0), 0.000001);
  EXPECT_EQ(three_dm_hint(ThreeDmGeometry::Strict),
            "仅精确曲线/曲面 · 网格或无精确曲面的布尔成品将停止导出");
  // No DPI button matches 150.
  for (const auto& o : kDpiFirstRow) EXPECT_NE(o.value, 150u);
  for (const auto& o : kDpiSecondRow) EXPECT_NE(o.value, 150u);
}

TEST(ExportCards, PrecisionOnlyWhenSomethingIsEvaluated) {
  ExportSettings s = defaults();
  s.formats = {true, false, false, false, false, false};
  EXPECT_FALSE(precision_needed(s));
  s.stl_mesh_mode = MeshMode::Evaluated;
  EXPECT_TRUE(precision_needed(s));
  s.formats = {false, false, true, false, false, false};
  EXPECT_TRUE(precision_needed(s));
  s.formats = {false, false, false, true, false, false};
  s.mesh_mode = MeshMode::Native;
  // stl_mesh_mode is still Evaluated here, but it does not count while STL is not chosen.
  EXPECT_FALSE(precision_needed(s));
  s.formats[0] = true;  // STL evaluated beside a native GoZ
  EXPECT_TRUE(precision_needed(s));
}

}  // namespace
}  // namespace ov::exporter::layout
