// The annotation painter in a headless Dear ImGui context with its built-in font: what a slot's
// texts and tables put into the draw list (colours, vertex positions, glyph quads).
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "headless_gui.hpp"
#include "kz-exporter/ui/annotations/annotation_painter.hpp"
#include "kz-exporter/ui/annotations/slot_annotations.hpp"

namespace ov::exporter::annotations {
namespace {

const views::Rgb kDark{0, 0, 0};
const views::Rgb kLight{255, 255, 255};
const views::Rgb kRed{250, 10, 10};
const ScreenRect kSlot{100, 100, 500, 300};  // 400 x 200

ImU32 packed(const views::Rgb& c, std::uint8_t alpha = 255) {
  return IM_COL32(c[0], c[1], c[2], alpha);
}

struct Painter {
  testing::HeadlessGui gui{ImVec2(800, 600)};
  UiContext ui;
  std::vector<ImDrawVert> vertices;

  Painter() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedLines = false;
    style.AntiAliasedFill = false;
  }

  void paint(const SlotPaint& paint, const ScreenRect& slot = kSlot, std::uint64_t index = 0) {
    ui.begin_pass();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const int first = list.VtxBuffer.Size;
    const text_tool::ImGuiTextMeasure measure(ImGui::GetFont(), {});
    paint_annotations(list, ui, AnnotationFonts{measure, {}}, paint, index, slot);
    vertices.assign(list.VtxBuffer.begin() + first, list.VtxBuffer.end());
    ImGui::End();
    ImGui::Render();
  }

  std::vector<ImDrawVert> of(ImU32 colour) const {
    std::vector<ImDrawVert> out;
    std::copy_if(vertices.begin(), vertices.end(), std::back_inserter(out),
                 [&](const ImDrawVert& v) { return v.col == colour; });
    return out;
  }
  bool has_x(ImU32 colour, float x) const {
    return std::ranges::any_of(of(colour),
                               [&](const ImDrawVert& v) { return std::abs(v.pos.x - x) < 0.01f; });
  }
  bool has_y(ImU32 colour, float y) const {
    return std::ranges::any_of(of(colour),
                               [&](const ImDrawVert& v) { return std::abs(v.pos.y - y) < 0.01f; });
  }
  ScreenRect bounds(ImU32 colour) const {
    ScreenRect r;
    for (const ImDrawVert& v : of(colour)) {
      r = {std::min(r.min_x, v.pos.x), std::min(r.min_y, v.pos.y), std::max(r.max_x, v.pos.x),
           std::max(r.max_y, v.pos.y)};
    }
    return r;
  }
};

SlotPaint slot_paint(std::span<const views::TextAnnotation> list, std::uint64_t view,
                     const views::Rgb& background, std::optional<std::uint64_t> selected = {},
                     bool text_tool = false, bool table_tool = false) {
  return SlotPaint{list, view, background, selected, text_tool, table_tool};
}

views::TextAnnotation table_of(std::size_t headers, std::size_t rows) {
  views::TextAnnotation a;
  a.size = 0.05f;  // S = 10 in a 200-point slot: row height 18, column 85
  a.table = views::AnnotationTable{"石单", std::nullopt, {}, {}};
  for (std::size_t i = 0; i < headers; ++i) a.table->headers.push_back(std::to_string(i));
  a.table->rows.assign(rows, std::vector<std::string>(headers, "1"));
  return a;
}

views::TextAnnotation text_of(std::string text, float size, bool styled) {
  views::TextAnnotation a;
  a.text = std::move(text);
  a.size = size;
  if (styled) a.style = views::TextStyle{"default", kRed, 100, 100, 0};
  return a;
}

TEST(AnnotationPainter, ColumnLinesOfFourAndThreeColumnTables) {
  Painter p;
  const ImU32 lines = packed({175, 180, 187});
  std::vector<views::TextAnnotation> list{table_of(4, 2)};  // W = 340 from x = 100
  p.paint(slot_paint(list, 0, kDark));
  // A 1-point vertical line at X spans X..X+1.
  for (float x : {100.0f, 100 + 0.34f * 340, 100 + 0.58f * 340, 100 + 0.72f * 340, 440.0f}) {
    EXPECT_TRUE(p.has_x(lines, x)) << x;
  }
  EXPECT_FALSE(p.has_x(lines, 100 + 0.25f * 340));
  list = {table_of(3, 2)};  // W = 255
  p.paint(slot_paint(list, 0, kDark));
  for (float x : {100.0f, 100 + 255.0f / 3, 100 + 2 * 255.0f / 3, 355.0f}) {
    EXPECT_TRUE(p.has_x(lines, x)) << x;
  }
  // No header, or nine: nothing at all.
  for (std::size_t headers : {0u, 9u}) {
    list = {table_of(headers, 2)};
    p.paint(slot_paint(list, 0, kDark));
    EXPECT_TRUE(p.vertices.empty()) << headers;
  }
}

TEST(AnnotationPainter, TitleHeaderAndLastTwoRowsStrongZebraOnEvenRows) {
  Painter p;
  const ImU32 strong = IM_COL32(255, 255, 255, 18);
  const ImU32 zebra = IM_COL32(255, 255, 255, 7);
  struct Case {
    std::size_t rows;
    std::size_t strong_rects;
    std::size_t zebra_rects;
  };
  // Rows k = 1..r; strong: title, header, the last two; zebra: the even k before them.
  for (const Case c : {Case{1, 2, 0}, Case{2, 4, 0}, Case{5, 4, 1}, Case{6, 4, 2}}) {
    std::vector<views::TextAnnotation> list{table_of(4, c.rows)};
    list[0].size = 0.02f;  // small enough to fit the slot
    p.paint(slot_paint(list, 0, kDark));
    EXPECT_EQ(p.of(strong).size(), 4 * c.strong_rects) << c.rows;
    EXPECT_EQ(p.of(zebra).size(), 4 * c.zebra_rects) << c.rows;
  }
  // Light background: the dark fills and lines.
  std::vector<views::TextAnnotation> list{table_of(4, 5)};
  list[0].size = 0.02f;
  p.paint(slot_paint(list, 0, kLight));
  EXPECT_EQ(p.of(IM_COL32(0, 0, 0, 18)).size(), 16u);
  EXPECT_EQ(p.of(IM_COL32(0, 0, 0, 6)).size(), 4u);
  EXPECT_FALSE(p.of(packed({80, 83, 88})).empty());
  EXPECT_FALSE(p.of(packed({20, 26, 32})).empty());
}

TEST(AnnotationPainter, ATableStopsAtTheFirstRowBelowTheSlot) {
  Painter p;
  std::vector<views::TextAnnotation> list{table_of(2, 100)};
  p.paint(slot_paint(list, 0, kDark));
  // Rows of 18 points from y = 100: the title, then rows k whose top is at most 300; the last
  // drawn row (k = 10) has its line along its top at 298, the next none at 316.
  const ImU32 lines = packed({175, 180, 187});
  EXPECT_TRUE(p.has_y(lines, 280));
  EXPECT_TRUE(p.has_y(lines, 298));
  EXPECT_FALSE(p.has_y(lines, 316));
}

TEST(AnnotationPainter, TextSizesUnstyledAtLeastSixStyledAsStored) {
  Painter p;
  const ImU32 text = packed({239, 242, 246});
  const ImU32 red = packed(kRed);
  const auto height_of = [&](views::TextAnnotation a, ImU32 colour) {
    std::vector<views::TextAnnotation> list{std::move(a)};
    p.paint(slot_paint(list, 0, kDark));
    return p.bounds(colour).height();
  };
  const float six = height_of(text_of("M", 6.0f / 200, false), text);
  ASSERT_GT(six, 0);
  EXPECT_EQ(height_of(text_of("M", 2.0f / 200, false), text), six);  // 2 points drawn at 6
  EXPECT_LT(height_of(text_of("M", 3.0f / 200, true), red), six);    // styled: its own 3
  EXPECT_EQ(height_of(text_of("M", 0, false), text), six);
  for (float size : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<views::TextAnnotation> list{text_of("M", size, true)};
    p.paint(slot_paint(list, 0, kDark));
    EXPECT_TRUE(p.vertices.empty()) << size;
  }
}

TEST(AnnotationPainter, LineBreaksStretchAndTheClipStop) {
  Painter p;
  const ImU32 red = packed(kRed);
  const auto bounds_of = [&](views::TextAnnotation a) {
    std::vector<views::TextAnnotation> list{std::move(a)};
    p.paint(slot_paint(list, 0, kDark));
    return p.bounds(red);
  };
  const float one_line = bounds_of(text_of("AB", 0.1f, true)).height();
  const float two_lines = bounds_of(text_of("A\nB", 0.1f, true)).height();
  EXPECT_GT(two_lines, one_line + 20);
  EXPECT_FLOAT_EQ(bounds_of(text_of("A\r\nB", 0.1f, true)).height(), two_lines);
  EXPECT_FLOAT_EQ(bounds_of(text_of("A\rB", 0.1f, true)).height(), two_lines);
  EXPECT_FLOAT_EQ(bounds_of(text_of("AB\n\n", 0.1f, true)).height(), one_line);

  views::TextAnnotation wide = text_of("M", 0.1f, true);
  const float normal = bounds_of(wide).width();
  wide.style->width_percent = 1000;  // limited to 400
  EXPECT_NEAR(bounds_of(wide).width(), 4 * normal, 0.01f);

  // 20-point lines every 24 points from y = 100: lines start at 100, 124, ..., 292; the line
  // at 316 and all after it are not drawn.
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "M\n";
  std::vector<views::TextAnnotation> list{text_of(lines, 0.1f, true)};
  p.paint(slot_paint(list, 0, kDark));
  EXPECT_EQ(p.of(red).size(), 4u * 9);
}

TEST(AnnotationPainter, OnlyTheSlotsViewIsDrawnAndTheSelectionIsFramed) {
  Painter p;
  const ImU32 selection = packed({55, 150, 255});
  std::vector<views::TextAnnotation> list{table_of(2, 1), text_of("M", 0.1f, false)};
  list[0].view_index = 4;
  list[1].slot = 1;
  p.paint(slot_paint(list, 3, kDark, 0, false, true));
  EXPECT_TRUE(p.vertices.empty());
  p.paint(slot_paint(list, 4, kDark, 0, false, true));
  EXPECT_FALSE(p.vertices.empty());
  // The table: 170 x 54 from (100, 100); its handle a 10-point square at its bottom-right.
  const ScreenRect frame = p.bounds(selection);
  EXPECT_NEAR(frame.max_x, 270, 0.5f);
  EXPECT_NEAR(frame.max_y, 154, 0.5f);
  EXPECT_TRUE(p.has_x(selection, 260));
  // Without the table tool it is not framed; the text tool frames only texts.
  p.paint(slot_paint(list, 4, kDark, 0, true, false));
  EXPECT_TRUE(p.of(selection).empty());
  list[1].slot = 0;
  list[1].view_index = 4;
  p.paint(slot_paint(list, 4, kDark, 1, true, false));
  EXPECT_FALSE(p.of(selection).empty());
  // A frame outside the slot is not drawn.
  list[1].x = 2;
  p.paint(slot_paint(list, 4, kDark, 1, true, false));
  EXPECT_TRUE(p.of(selection).empty());
}

}  // namespace
}  // namespace ov::exporter::annotations
