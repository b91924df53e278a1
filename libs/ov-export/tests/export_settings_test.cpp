/*
 * Fixes the rules an export's settings must meet and the values derived from them. A table applies
 * one change at a time to fresh defaults and compares the single message validate returns, or
 * nullopt for a pass. The last test covers page sizes, anti-aliasing and view selection, and shows
 * that validate can also rewrite the settings it checks.
 */
#include "ov-export/job/export_settings.hpp"

#include <gtest/gtest.h>

namespace ov::exporter {
namespace {

ExportSettings defaults() { return default_export_settings("/opt/kz"); }

TEST(ExportSettings, DefaultsPassAndNeedAnInput) {
  ExportSettings s = defaults();
  EXPECT_EQ(s.output, "/opt/kz/output");
  EXPECT_GE(s.csg_workers, 1u);
  EXPECT_EQ(s.validate(1), std::nullopt);
  EXPECT_EQ(export_settings_problem(s), std::nullopt);
  EXPECT_EQ(s.validate(0), "没有选中的模型文件");
}

TEST(ExportSettings, ChecksInOrder) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing. A change that needs
    // outside data would not convert to it.
    void (*change)(ExportSettings&);
    std::optional<std::string> message;
  };
  // Several rows sit right at a limit: a compact tolerance of 0.01 passes and 0.0101 is refused.
  const std::vector<Case> cases = {
      {[](ExportSettings& s) { s.formats = {}; }, "至少选择一种导出格式"},
      {[](ExportSettings& s) {
         s.formats[3] = true;
         s.mesh_mode = MeshMode::Native;
         // 0.005 is within the permitted range, so this row fails because of the native mode and
         // not because of the number.
         s.compact_mm = 0.005;
       },
       "原版导出沿用保存细分，不使用自定义公差或成品简化"},
      {[](ExportSettings& s) { s.csg_workers = 0; }, "减体线程须大于零"},
      {[](ExportSettings& s) { s.compact_mm = 0.01; }, std::nullopt},
      {[](ExportSettings& s) { s.compact_mm = 0.0101; }, "成品简化公差须在 0.000001..0.01 mm"},
      {[](ExportSettings& s) {
         // There are seven views, numbered 0 to 6, so 7 is the first invalid index.
         s.bmp_preview = ImageViewChoice{7, {}, {}};
       },
       "图像当前预览视图无效"},
      {[](ExportSettings& s) { s.image_views = {}; }, "BMP / JPG 至少选择一个视图"},
      {[](ExportSettings& s) {
         s.formats[4] = true;
         s.pdf_views = {};
       },
       "PDF 至少选择一个视图"},
      {[](ExportSettings& s) { s.anti_alias = 4; }, "抗锯齿使用 1×/2×/3×"},
      {[](ExportSettings& s) { s.anti_alias = 3; },
       "图片尺寸须至少为 240×120，过大时请降低尺寸或抗锯齿"},
      {[](ExportSettings& s) {
         // Exactly 240×120 is accepted; the next row lowers the width alone to 239 and is refused.
         s.width = 240;
         s.height = 120;
       },
       std::nullopt},
      {[](ExportSettings& s) { s.width = 239; },
       "图片尺寸须至少为 240×120，过大时请降低尺寸或抗锯齿"},
      {[](ExportSettings& s) {
         // Only the first format is on, and it needs no picture, so even a width of 1 passes.
         s.formats = {true, false, false, false, false, false};
         s.width = 1;
       },
       std::nullopt},
      {[](ExportSettings& s) {
         s.formats[4] = true;
         s.pdf_dpi = 149;
       },
       "PDF DPI 使用 150–1200，单页最多 3.2 亿像素"},
      {[](ExportSettings& s) {
         // An A3 page at 1200 DPI has 19843 × 14032 pixels, about 278 million, which stays under
         // the limit of 320 million.
         s.formats[4] = true;
         s.pdf_dpi = 1200;
         s.pdf_a3 = true;
         s.pdf_wire = false;
       },
       std::nullopt},
      {[](ExportSettings& s) {
         // The tolerance is checked only with custom precision: the row after this one sets the
         // same 0.2 alone and passes.
         s.precision = Precision::Custom;
         s.tolerance = 0.2;
       },
       "模型采样公差须在 0.000001–0.1 mm"},
      {[](ExportSettings& s) { s.tolerance = 0.2; }, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ExportSettings s = defaults();
    cases[i].change(s);
    EXPECT_EQ(s.validate(1), cases[i].message) << "case " << i;
  }
}

TEST(ExportSettings, PdfPagesAntiAliasViewsAndStrategy) {
  ExportSettings s = defaults();
  EXPECT_EQ(pdf_page_pixels(s), (std::pair<std::uint32_t, std::uint32_t>{7016, 4961}));
  EXPECT_EQ(pdf_effective_anti_alias(s), 1u);
  s.pdf_dpi = 300;
  // A4 landscape is 297 × 210 mm. At 300 DPI that is 3507.9 by 2480.3 pixels, and both sides are
  // rounded up.
  EXPECT_EQ(pdf_page_pixels(s), (std::pair<std::uint32_t, std::uint32_t>{3508, 2481}));
  EXPECT_EQ(pdf_effective_anti_alias(s), 2u);
  s.pdf_a3 = true;
  s.pdf_dpi = 1200;
  EXPECT_EQ(pdf_page_pixels(s), (std::pair<std::uint32_t, std::uint32_t>{19843, 14032}));

  // A preview choice narrows the export to that one view, whatever the view flags say.
  s.bmp_preview = ImageViewChoice{2, {}, {}};
  const auto views = effective_image_views(s, nullptr);
  ASSERT_TRUE(views.has_value());
  EXPECT_EQ(*views, (std::array<bool, 7>{false, false, true, false, false, false, false}));

  ExportSettings frontier = defaults();
  frontier.csg_strategy = CsgStrategy::GroupedFrontier;
  ExportSettings fixed = frontier.clone();
  fixed.csg_adaptive = false;
  // validate changes its object: with adaptive on, GroupedFrontier becomes Grouped, and with
  // adaptive off it is kept. The clone lets both variants start from the same strategy.
  EXPECT_EQ(frontier.validate(1), std::nullopt);
  EXPECT_EQ(frontier.csg_strategy, CsgStrategy::Grouped);
  EXPECT_EQ(fixed.validate(1), std::nullopt);
  EXPECT_EQ(fixed.csg_strategy, CsgStrategy::GroupedFrontier);

  ExportSettings wire = defaults();
  wire.formats[4] = true;
  wire.pdf_views = {true, false, false, false, false, false, false};
  wire.pdf_dpi = 1200;
  wire.pdf_a3 = true;
  EXPECT_EQ(wire.validate(1), std::nullopt);  // no raster page: any page size
}

}  // namespace
}  // namespace ov::exporter
