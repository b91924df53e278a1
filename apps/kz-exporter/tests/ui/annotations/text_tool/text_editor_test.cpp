/*
 * Checks the arithmetic and texts of the text editing dialog without drawing it. Layout functions
 * turn an available size into field widths, heights and window sizes, held within limits. Others
 * work on a TextDraft or a single field: resetting, clamping, choosing a font, and converting
 * tracking between em and millimetres. The cases sit mainly on or just beside a limit, where a
 * changed constant shows first.
 */
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ov::exporter::text_tool {
namespace {

TEST(TextEditor, FormatGridNarrowAndWide) {
  using enum FormatField;
  // Below 800 the fields go two to a row: 799 less 72 leaves 727, or 363.5 each. From 800 on there
  // are three in the first row: Font takes 300, and 800 - 144 - 300 = 356 is shared as 178 each.
  EXPECT_EQ(format_grid_rows(799.0f),
            (std::vector<std::vector<FormatCell>>{{{Font, 363.5f}, {Size, 363.5f}},
                                                  {{Height, 363.5f}, {Width, 363.5f}},
                                                  {{Tracking, 363.5f}}}));
  EXPECT_EQ(format_grid_rows(800.0f),
            (std::vector<std::vector<FormatCell>>{{{Font, 300}, {Size, 178}, {Height, 178}},
                                                  {{Width, 178}, {Tracking, 178}}}));
  EXPECT_EQ(field_caption(Tracking), "字距");
  EXPECT_EQ(text_area_height(710.0f, 200.0f), 384.0f);
  // 710 - 200 leaves 510 and the area gets 126 less, 384; here the same sum would be negative, so
  // the minimum of 48 applies.
  EXPECT_EQ(text_area_height(300.0f, 200.0f), 48.0f);
}

TEST(TextEditor, TrackingKeepsItsMillimetresAcrossASizeChange) {
  TextDraft draft;
  draft.tracking_em = 0.2f;
  draft.size_percent = 5.0f;
  // The millimetres have to be taken before the size changes: 0.2 x 5 = 1 now, and 1 / 10 = 0.1 em
  // afterwards. Taken later, the old em would already read as 2 mm.
  const float mm = tracking_mm(draft.tracking_em, draft.size_percent);
  EXPECT_FLOAT_EQ(mm, 1.0f);
  draft.size_percent = 10.0f;  // the size field changes between the two steps
  draft.tracking_em = tracking_em_after(mm, draft.size_percent, draft.tracking_em);
  EXPECT_FLOAT_EQ(draft.tracking_em, 0.1f);
  EXPECT_FLOAT_EQ(tracking_mm(draft.tracking_em, draft.size_percent), 1.0f);
  // A size of 0 (an annotation stored with no height) keeps the em rather than dividing by it.
  EXPECT_EQ(tracking_em_after(1.0f, 0.0f, 0.3f), 0.3f);
}

TEST(TextEditor, ResetKeepsTheColour) {
  TextDraft draft{"文字", "sysfont:user:x.ttf:0", views::Rgb{1, 2, 3}, 50, 60, 0.4f, 12};
  reset_draft(draft);
  // The last four values return to 100, 100, 0 and 4.5, and the font to "default"; only the colour
  // survives.
  EXPECT_EQ(draft, (TextDraft{"", "default", views::Rgb{1, 2, 3}, 100, 100, 0, 4.5f}));
}

TEST(TextEditor, FieldRanges) {
  struct Case {
    FieldRange range;
    float in;
    float out;
  };
  // NaN has to end at the lower bound. It compares false with both limits, so a plain clamp would
  // let it through.
  for (const Case& c :
       {Case{kPercentRange, 5, 10}, Case{kPercentRange, 401, 400}, Case{kSizeRange, 0, 0.1f},
        Case{kSizeRange, 41, 40}, Case{kTrackingRange, -11, -10}, Case{kTrackingRange, 41, 40},
        Case{kTrackingRange, 3, 3}, Case{kSizeRange, std::nanf(""), 0.1f}}) {
    EXPECT_EQ(c.range.clamp(c.in), c.out) << c.in;
  }
}

TEST(TextEditor, FontNamesShown) {
  const std::vector<system_fonts::SystemFont> catalogue{
      {"sysfont:system:a.ttf:0", "思源黑体", "/f/a.ttf", 0}};
  EXPECT_EQ(font_display_name("default", catalogue), "默认字体");
  EXPECT_EQ(font_display_name("times", catalogue), "Times New Roman");
  EXPECT_EQ(font_display_name("arial", catalogue), "Arial");
  EXPECT_EQ(font_display_name("consolas", catalogue), "Consolas");
  EXPECT_EQ(font_display_name("sysfont:system:a.ttf:0", catalogue), "思源黑体");
  // A font id that is not in the catalogue gets a notice that the default font is used, not the
  // raw id.
  EXPECT_EQ(font_display_name("sysfont:system:gone.ttf:0", catalogue),
            "字体不可用（使用默认字体）");

  std::string font = "default";
  // The return value tells whether the choice changed, so picking the current font again reports
  // nothing.
  EXPECT_FALSE(choose_font(font, "default"));
  EXPECT_TRUE(choose_font(font, "sysfont:system:a.ttf:0"));
  EXPECT_EQ(font, "sysfont:system:a.ttf:0");
}

TEST(TextEditor, ModalSizeAndTexts) {
  // The width is the screen's less 48, held between 260 and 1080: 200 would leave 152 and becomes
  // 260.
  EXPECT_EQ(modal_content_size(800, 800).width, 752);
  EXPECT_TRUE(shows_key_hint(752));
  EXPECT_EQ(modal_content_size(700, 800).width, 652);
  EXPECT_FALSE(shows_key_hint(652));
  EXPECT_EQ(modal_content_size(200, 800).width, 260);
  EXPECT_EQ(modal_content_size(2000, 1200), (ContentSize{1080, 710}));
  EXPECT_EQ(modal_content_size(2000, 300).height, 300);
  EXPECT_EQ(primary_button_text(true), "保存修改");
  EXPECT_EQ(primary_button_text(false), "确认放置");
  EXPECT_EQ(scope_prompt_text(true), "正在计算所选范围… Esc 取消");
  EXPECT_TRUE(scope_prompt_text(false).starts_with("在一个视口拖出矩形"));
  // Only the lower limits act here; a size above 520 x 320 comes back unchanged.
  EXPECT_EQ(table_window_size(100, 100), (ContentSize{520, 320}));
  EXPECT_EQ(table_window_size(900, 600), (ContentSize{900, 600}));
}

TEST(TextEditor, AtlasTextsHoldTheAlloyNames) {
  const auto texts = annotation_tool_texts();
  // A needle may sit anywhere inside one of the texts, so the check does not depend on their order
  // or on the words around it.
  const auto has = [&](std::string_view needle) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(needle) != std::string::npos; });
  };
  EXPECT_TRUE(has("铂钌"));
  EXPECT_TRUE(has("钯白金"));
  EXPECT_TRUE(has("石单文字过长"));
  EXPECT_TRUE(has("字距"));
}

}  // namespace
}  // namespace ov::exporter::text_tool
