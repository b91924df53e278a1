#include <gtest/gtest.h>

#include <set>

#include "../../../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "kz-exporter/ui/annotations/text_tool.hpp"
#include "kz-exporter/ui/annotations/text_tool/font_definitions.hpp"

namespace ov::exporter::text_tool {
namespace {

namespace fs = std::filesystem;

// Every glyph is half the size wide (a space a quarter), the size high, its baseline at 0.8 of
// it; "g" hangs lower (baseline 0.6) as a fallback font's glyph might.
class FakeMeasure : public TextMeasure {
 public:
  std::set<std::string> families;
  mutable std::vector<FontFamily> used;

  bool has_family(const std::string& family) const override { return families.contains(family); }
  PieceMetrics measure(const FontFamily& family, float size, std::string_view text) const override {
    used.push_back(family);
    PieceMetrics m;
    for (char c : text) m.width += (c == ' ' ? 0.25f : 0.5f) * size;
    m.height = text.empty() ? 0 : size;
    if (!text.empty()) m.baseline = (text == "g" ? 0.6f : 0.8f) * size;
    return m;
  }
};

const ScreenRect kViewport{10, 20, 110, 220};  // 100 x 200

views::TextAnnotation text_at(std::string text, float size, std::optional<views::TextStyle> style) {
  views::TextAnnotation a;
  a.text = std::move(text);
  a.size = size;
  a.style = std::move(style);
  a.x = 0.5f;
  a.y = 0.25f;
  return a;
}

ScreenRect rect_of(const views::TextAnnotation& a, const FakeMeasure& measure) {
  UiContext ui;
  return annotation_rect(ui, measure, {}, a, kViewport);
}

TEST(TextLayout, FontFamilies) {
  EXPECT_EQ(font_family("default"), std::nullopt);
  EXPECT_EQ(font_family(""), std::optional<std::string>(""));
  EXPECT_EQ(font_family("sysfont:system:a.ttf:0"), "sysfont:system:a.ttf:0");
}

TEST(TextLayout, TableAndDegenerateSizes) {
  FakeMeasure measure;
  views::TextAnnotation table = text_at("", 0.1f, std::nullopt);  // 200 x 0.1 = 20
  table.table = views::AnnotationTable{"t", std::nullopt, {"a", "b", "c"}, {{"1"}, {"2"}}};
  EXPECT_EQ(rect_of(table, measure), (ScreenRect{60, 70, 570, 214}));  // 510 x 144
  table.size = 10.0f;                                                  // 2000 -> 256
  EXPECT_FLOAT_EQ(rect_of(table, measure).width(), 8.5f * 256 * 3);

  for (float size : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-44f}) {
    EXPECT_EQ(rect_of(text_at("abc", size, views::TextStyle{}), measure),
              (ScreenRect{60, 70, 68, 78}))
        << size;
  }
}

TEST(TextLayout, UnstyledTextIsOneBlock) {
  FakeMeasure measure;
  // 200 x 0.01 = 2, clamped to 6: "ab" is 6 wide (at least 8) and 6 high (at least 8).
  EXPECT_EQ(rect_of(text_at("ab", 0.01f, std::nullopt), measure), (ScreenRect{60, 70, 68, 78}));
  EXPECT_EQ(rect_of(text_at("abcd", 0.1f, std::nullopt), measure), (ScreenRect{60, 70, 100, 90}));
  EXPECT_EQ(measure.used.back(), std::nullopt);
}

TEST(TextLayout, StyledTextCharacterByCharacter) {
  FakeMeasure measure;
  views::TextStyle style;
  // Empty: 8 wide, one "M" high.
  EXPECT_EQ(rect_of(text_at("", 0.1f, style), measure), (ScreenRect{60, 70, 68, 90}));
  // A CR LF B CR C: three lines, each 1.2 sizes below the last.
  const ScreenRect three = rect_of(text_at("A\r\nB\rC", 0.1f, style), measure);
  EXPECT_FLOAT_EQ(three.height(), 2 * 24.0f + 20.0f);
  EXPECT_FLOAT_EQ(three.width(), 10.0f);
  // A tab advances like four spaces.
  EXPECT_EQ(rect_of(text_at("\tX", 0.1f, style), measure),
            rect_of(text_at("    X", 0.1f, style), measure));
  // Tracking adds to the pen before the width scale; widths are clamped to 10..400 %.
  style.tracking_em = 0.5f;
  style.width_percent = 5.0f;
  const float ten = rect_of(text_at("ab", 0.1f, style), measure).width();
  style.width_percent = 10.0f;
  EXPECT_FLOAT_EQ(rect_of(text_at("ab", 0.1f, style), measure).width(), ten);
  EXPECT_FLOAT_EQ(ten, std::max(8.0f, (10.0f + 10.0f + 10.0f) * 0.1f));
  style.width_percent = 1000.0f;
  style.height_percent = 1000.0f;
  const ScreenRect wide = rect_of(text_at("ab", 0.1f, style), measure);
  EXPECT_FLOAT_EQ(wide.width(), (10.0f + 10.0f + 10.0f) * 4.0f);
  EXPECT_FLOAT_EQ(wide.height(), 80.0f);
  // Damaged UTF-8 is measured as its lossy reading: "a" then one replacement character.
  EXPECT_FLOAT_EQ(rect_of(text_at("a\xff", 0.1f, views::TextStyle{}), measure).width(),
                  10.0f + 30.0f);
  // A glyph with a lower baseline sits on the line of "M": its top rises above the anchor.
  style = views::TextStyle{};
  const ScreenRect hanging = rect_of(text_at("g", 0.1f, style), measure);
  EXPECT_FLOAT_EQ(hanging.min_y, 70.0f);
  EXPECT_FLOAT_EQ(hanging.max_y, 70.0f + 4.0f + 20.0f);
}

TEST(TextLayout, UnknownFontIsMeasuredInTheDefaultFamily) {
  FakeMeasure measure;
  measure.families = {"sysfont:system:known.ttf:0"};
  views::TextStyle style;
  style.font = "sysfont:system:missing.ttf:0";
  rect_of(text_at("a", 0.1f, style), measure);
  EXPECT_EQ(measure.used.back(), std::nullopt);
  style.font = "sysfont:system:known.ttf:0";
  rect_of(text_at("a", 0.1f, style), measure);
  EXPECT_EQ(measure.used.back(), "sysfont:system:known.ttf:0");
}

TEST(TextLayout, EnsureFontAddsAFamilyForTheNextFrame) {
  testing::ScratchFolder scratch;
  const fs::path a = scratch.path() / "a.ttf";
  const fs::path b = scratch.path() / "b.ttc";
  testing::write_bytes(a, "AAAA");
  testing::write_bytes(b, "BBBBBB");
  const std::vector<system_fonts::SystemFont> catalogue{
      {"sysfont:system:a.ttf:0", "Alpha", a, 0},
      {"sysfont:system:b.ttc:3", "Beta", b, 3},
      {"sysfont:system:gone.ttf:0", "Gone", scratch.path() / "gone.ttf", 0}};
  UiContext ui;
  ui.begin_pass();
  FontDefinitions base;
  base.proportional = {"noto-cjk", "icons"};
  ui.memory.store(current_font_definitions_id(), base);

  // Not a system font, an unknown id, an unreadable file: nothing is set.
  for (const char* font :
       {"default", "times", "sysfont:system:x.ttf:0", "sysfont:system:gone.ttf:0"}) {
    ensure_font(ui, font, catalogue);
  }
  EXPECT_FALSE(ui.memory.get<FontDefinitions>(next_font_definitions_id()));

  // Two fonts in one frame accumulate; the family is the font then the default family.
  ensure_font(ui, "sysfont:system:a.ttf:0", catalogue);
  ensure_font(ui, "sysfont:system:b.ttc:3", catalogue);
  ensure_font(ui, "sysfont:system:a.ttf:0", catalogue);  // once per frame
  auto next = ui.memory.get<FontDefinitions>(next_font_definitions_id());
  ASSERT_TRUE(next);
  ASSERT_EQ(next->fonts.size(), 2u);
  EXPECT_EQ(*next->fonts[0].bytes, (std::vector<std::uint8_t>{'A', 'A', 'A', 'A'}));
  EXPECT_EQ(next->fonts[1].face_index, 3u);
  EXPECT_EQ(next->families.at("sysfont:system:b.ttc:3"),
            (std::vector<std::string>{"sysfont:system:b.ttc:3", "noto-cjk", "icons"}));
  EXPECT_EQ(ui.repaint_after, std::chrono::milliseconds(0));

  // Once the window has built them, the family is there and nothing more is asked.
  ui.memory.store(current_font_definitions_id(),
                  *ui.memory.take<FontDefinitions>(next_font_definitions_id()));
  ui.begin_pass();
  ensure_font(ui, "sysfont:system:a.ttf:0", catalogue);
  EXPECT_FALSE(ui.memory.get<FontDefinitions>(next_font_definitions_id()));

  // A family still missing in a later frame is asked for again, from the current definitions.
  ui.memory.store(current_font_definitions_id(), base);
  ensure_font(ui, "sysfont:system:a.ttf:0", catalogue);
  next = ui.memory.get<FontDefinitions>(next_font_definitions_id());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->fonts.size(), 1u);
}

}  // namespace
}  // namespace ov::exporter::text_tool
