// The view image renderer and its line pass: the drawing primitive, the point-grid fallback,
// the box filter, the background colour word, renders of the sample ring (line drawing and
// shaded) and the failure texts of limits and cancellation.
#include "ov-export/document/view_image_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "exporter_test_support.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/document/view_line_pass.hpp"
#include "sample-model/sample_model.hpp"
#include "sample_ring_session.hpp"

namespace ov::exporter {
namespace {

using geometry::Mat4;
using geometry::Point3f;
using testing::ScratchFolder;

std::vector<std::pair<int, int>> painted(const std::vector<std::uint8_t>& pixels,
                                         std::uint32_t width) {
  std::vector<std::pair<int, int>> out;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
    if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0)
      out.emplace_back(static_cast<int>(i / 3 % width), static_cast<int>(i / 3 / width));
  return out;
}

TEST(LinePass, SegmentsArePlottedEndToEndAndClipped) {
  std::vector<std::uint8_t> pixels(10 * 8 * 3, 0);
  LineCanvas canvas{pixels, 10, 8, {1, 2, 3}, 0};
  draw_projected_segment(Mat4::identity(), {2, 5, 0}, {6, 5, 0}, 10, 8, canvas);
  EXPECT_EQ(painted(pixels, 10),
            (std::vector<std::pair<int, int>>{{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}));
  EXPECT_EQ(pixels[(5 * 10 + 2) * 3 + 2], 3);  // B, G, R bytes as given

  std::fill(pixels.begin(), pixels.end(), 0);
  draw_projected_segment(Mat4::identity(), {4, 4, 0}, {4, 4, 0}, 10, 8, canvas);
  EXPECT_EQ(painted(pixels, 10).size(), 1u);

  std::fill(pixels.begin(), pixels.end(), 0);  // crosses the right border: only x 7..9 drawn
  draw_projected_segment(Mat4::identity(), {7, 1, 0}, {20, 1, 0}, 10, 8, canvas);
  EXPECT_EQ(painted(pixels, 10), (std::vector<std::pair<int, int>>{{7, 1}, {8, 1}, {9, 1}}));

  std::fill(pixels.begin(), pixels.end(), 0);  // outside, and not finite: nothing
  draw_projected_segment(Mat4::identity(), {-5, -5, 0}, {-1, -9, 0}, 10, 8, canvas);
  draw_projected_segment(Mat4::identity(), {std::nanf(""), 1, 0}, {2, 2, 0}, 10, 8, canvas);
  EXPECT_TRUE(painted(pixels, 10).empty());

  // A band canvas keeps only its own rows.
  std::vector<std::uint8_t> band(10 * 2 * 3, 0);
  LineCanvas rows{band, 10, 8, {9, 9, 9}, 3};
  draw_projected_segment(Mat4::identity(), {1, 0, 0}, {1, 7, 0}, 10, 8, rows);
  EXPECT_EQ(painted(band, 10), (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}));
}

TEST(LinePass, AFailedPointGridIsDrawnWhenWholeAndOrderAndCancel) {
  jcd::Surface grid;  // 2 rows x 3 columns; the subdivision makes sampling fail
  grid.rows = 2;
  grid.columns = 3;
  grid.row_subdivision = grid.column_subdivision = 5000;
  for (float y : {0.0f, 4.0f})
    for (float x : {0.0f, 4.0f, 8.0f}) grid.points.push_back({x, y, 0, 0});
  views::WireLines lines;
  lines.surfaces.push_back(grid);
  std::vector<std::uint8_t> pixels(10 * 6 * 3, 0);
  LineCanvas canvas{pixels, 10, 6, {}, 0};
  core::CancelFlag cancel;
  Activity activity("v");
  std::vector<std::string> phases;
  const ViewProgress progress{"正视", cancel, activity,
                              [&](std::string_view p) { phases.emplace_back(p); }};
  ASSERT_TRUE(
      draw_wire_lines(lines, Mat4::identity(), false, {1, 1, 1}, {2, 2, 2}, canvas, progress));
  // 7 segments: two per row and three between the rows, a 9 x 5 ladder of 27 pixels.
  EXPECT_EQ(painted(pixels, 10).size(), 27u);
  EXPECT_EQ(phases, std::vector<std::string>{"正视 · 绘制线图"});

  std::fill(pixels.begin(), pixels.end(), 0);  // a grid that is not whole draws nothing
  lines.surfaces[0].points.pop_back();
  ASSERT_TRUE(
      draw_wire_lines(lines, Mat4::identity(), false, {1, 1, 1}, {2, 2, 2}, canvas, progress));
  EXPECT_TRUE(painted(pixels, 10).empty());

  // Shaded: only curves, in the curve colour; the surfaces still count in the total.
  lines.curve_lines.push_back({{0, 1, 0}, {3, 1, 0}});
  lines.net_lines.push_back({{0, 3, 0}, {3, 3, 0}});
  ASSERT_TRUE(
      draw_wire_lines(lines, Mat4::identity(), true, {1, 1, 1}, {2, 2, 2}, canvas, progress));
  EXPECT_EQ(painted(pixels, 10).size(), 4u);
  EXPECT_EQ(pixels[(1 * 10) * 3], 2);
  EXPECT_EQ(activity.snapshot().total, 3u);

  cancel.cancel();
  EXPECT_EQ(draw_wire_lines(lines, Mat4::identity(), false, {1, 1, 1}, {2, 2, 2}, canvas, progress)
                .error(),
            "command: 图片输出已取消");
}

TEST(ViewImage, BoxFilterRoundsHalfUpAndColourWord) {
  core::CancelFlag cancel;
  Activity activity("v");
  const ViewProgress progress{"立体", cancel, activity};
  // A 2 x 1 output at factor 2: pixel 0 from samples 0,0,0,1, pixel 1 from 0,1,1,1.
  std::vector<std::uint8_t> sample(4 * 2 * 3, 0);
  auto set = [&](int x, int y, std::uint8_t v) { sample[(y * 4 + x) * 3] = v; };
  set(1, 1, 1);
  set(3, 0, 1), set(2, 1, 1), set(3, 1, 1);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) sample[(y * 4 + x) * 3 + 1] = 255;
  const auto out = downsample(sample, 2, 1, 2, progress);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::uint8_t>{0, 255, 0, 1, 255, 0}));
  EXPECT_EQ(activity.snapshot().phase, "立体 · 抗锯齿");
  cancel.cancel();
  EXPECT_EQ(downsample(sample, 2, 1, 2, progress).error(), "command: 图片输出已取消");

  EXPECT_EQ(background_word({1, 2, 3}), 0x010203u);
}

// The sample ring opened as an export session.
using Ring = testing::SampleRingSession;

TEST(ViewImage, LineDrawingAndShadedRendersOfTheRing) {
  Ring ring;
  ASSERT_TRUE(ring.session);
  ExportSettings settings;
  settings.anti_alias = 2;
  settings.background = {1, 2, 3};
  core::CancelFlag cancel;
  Activity activity("v");
  std::set<std::string> phases;
  const ViewProgress progress{"正视", cancel, activity,
                              [&](std::string_view p) { phases.emplace(p); }};
  DocumentViewSlot front;
  auto lines = render_document_view_image(*ring.session, settings, front, false, 120, 80, progress);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 120u * 80 * 3);
  // Background bytes 3, 2, 1 and the drawing colour (30, 40, 55) as 55, 40, 30 where lines are
  // dense; nothing else is darker than the background blended with lines.
  EXPECT_EQ((std::vector<std::uint8_t>(lines->begin(), lines->begin() + 3)),
            (std::vector<std::uint8_t>{3, 2, 1}));
  std::size_t line_pixels = 0;
  for (std::size_t i = 0; i < lines->size(); i += 3)
    line_pixels += (*lines)[i] == 55 && (*lines)[i + 1] == 40 && (*lines)[i + 2] == 30;
  EXPECT_GT(line_pixels, 0u);
  EXPECT_EQ(phases, (std::set<std::string>{"正视 · 准备场景", "正视 · 渲染", "正视 · 绘制线图",
                                           "正视 · 抗锯齿"}));

  phases.clear();
  settings.anti_alias = 1;
  auto shaded = render_pdf_view_image(*ring.session, settings, views::StandardView::ThreeD, true, 90,
                                      60, progress);
  ASSERT_TRUE(shaded) << shaded.error();
  std::size_t metal = 0;
  for (std::size_t i = 0; i < shaded->size(); i += 3)
    metal += (*shaded)[i] != 3 || (*shaded)[i + 1] != 2 || (*shaded)[i + 2] != 1;
  EXPECT_GT(metal, 100u);
  EXPECT_EQ(phases.count("正视 · 抗锯齿"), 0u);    // factor 1: no down-sampling
  EXPECT_EQ(phases.count("正视 · 绘制线图"), 0u);  // the scene has objects: no fallback lines
}

TEST(ViewImage, LimitsAndCancellationTexts) {
  Ring ring;
  ASSERT_TRUE(ring.session);
  ExportSettings settings;
  settings.anti_alias = 1;
  core::CancelFlag cancel;
  Activity activity("v");
  DocumentViewSlot slot;
  {
    const ViewProgress progress{"正视", cancel, activity};
    EXPECT_EQ(render_document_view_image(*ring.session, settings, slot, false, 8193, 100, progress)
                  .error(),
              "预览尺寸无效");
    EXPECT_EQ(render_pdf_view_image(*ring.session, settings, views::StandardView::Front, false, 8193,
                                    100, progress)
                  .error(),
              "command: 图片尺寸须在 1..8192，抗锯齿为 1/2/3");
    settings.anti_alias = 3;
    EXPECT_EQ(render_pdf_view_image(*ring.session, settings, views::StandardView::Front, false, 4000,
                                    3000, progress)
                  .error(),
              "command: 当前图片与抗锯齿组合超过 6400 万采样像素，请降低尺寸或抗锯齿");
    settings.anti_alias = 1;
    DocumentViewSlot bad;
    bad.view_index = 7;
    EXPECT_EQ(render_document_view_image(session::Session{}, settings, bad, false, 100, 100, progress)
                  .error(),
              "文档视口方向无效");
    EXPECT_EQ(render_pdf_view_image(session::Session{}, settings, views::StandardView::Front, false, 100,
                                    100, progress)
                  .error(),
              "没有模型");
  }
  // Cancelled at a phase: while the bands render, during the lines, during the down-sampling.
  const std::pair<const char*, const char*> cases[] = {
      {"正视 · 准备场景", "command: 图片输出已取消"},
      {"正视 · 渲染", "command: 图片渲染已取消或场景不能渲染"},
      {"正视 · 绘制线图", "command: 图片输出已取消"},
      {"正视 · 抗锯齿", "command: 图片输出已取消"},
  };
  settings.anti_alias = 2;
  for (const auto& [at, text] : cases) {
    core::CancelFlag flag;
    const ViewProgress progress{"正视", flag, activity, [&, at = at](std::string_view p) {
                                  if (p == at) flag.cancel();
                                }};
    EXPECT_EQ(
        render_document_view_image(*ring.session, settings, slot, false, 64, 48, progress).error(),
        text)
        << at;
  }
}

}  // namespace
}  // namespace ov::exporter
