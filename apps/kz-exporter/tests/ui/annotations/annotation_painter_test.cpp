/*
 * Pins the numeric rules for drawing annotations: colours picked by background brightness, table
 * column bounds and row fills, and text sizes. The tests call free functions on plain values, so
 * no state is carried between them. Text sizes come from a fraction of a height in pixels and are
 * then clamped, while styled text skips the lower clamp and can be refused instead.
 */
#include "kz-exporter/ui/annotations/annotation_painter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ov::exporter::annotation_painter {
namespace {

TEST(AnnotationPainter, DefaultColoursSwitchAt145000) {
  // Equal channels of 145 reach 145000, so the channel weights add up to 1000. Taking one from
  // blue is enough to fall below the limit and count as dark.
  EXPECT_FALSE(dark_background({145, 145, 145}));  // exactly 145000: light
  EXPECT_TRUE(dark_background({145, 145, 144}));
  EXPECT_EQ(default_colours({0, 0, 0}).text, (views::Rgb{239, 242, 246}));
  EXPECT_EQ(default_colours({0, 0, 0}).strong_fill, (Rgba{255, 255, 255, 18}));
  EXPECT_EQ(default_colours({255, 255, 255}).lines, (views::Rgb{80, 83, 88}));
  EXPECT_EQ(default_colours({255, 255, 255}).zebra_fill, (Rgba{0, 0, 0, 6}));
}

TEST(AnnotationPainter, ColumnsAndDrawnTables) {
  // Four columns have a split of their own; three are divided evenly.
  EXPECT_EQ(column_bounds(4), (std::vector<float>{0, 0.34f, 0.58f, 0.72f, 1}));
  EXPECT_EQ(column_bounds(3), (std::vector<float>{0, 1.0f / 3, 2.0f / 3, 1}));
  EXPECT_FALSE(table_drawn(0));
  EXPECT_TRUE(table_drawn(1));
  EXPECT_TRUE(table_drawn(8));
  EXPECT_FALSE(table_drawn(9));
}

TEST(AnnotationPainter, RowFills) {
  // Header strong, the last two rows strong, zebra on even rows between.
  const RowFill five[] = {RowFill::Strong, RowFill::None,   RowFill::Zebra,
                          RowFill::None,   RowFill::Strong, RowFill::Strong};
  // The second argument leaves out the header, so 5 body rows give the indexes 0 to 5.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(row_fill(k, 5), five[k]) << k;
  EXPECT_EQ(row_fill(1, 1), RowFill::None);  // one row: odd and unfilled
  EXPECT_EQ(row_fill(1, 2), RowFill::Strong);
}

TEST(AnnotationPainter, TextSizes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  views::TextAnnotation plain;
  plain.size = 0.01f;
  EXPECT_EQ(text_font_size(plain, 100), 6.0f);  // 1 point: drawn at 6
  views::TextAnnotation styled = plain;
  styled.style = views::TextStyle{};
  EXPECT_FLOAT_EQ(*text_font_size(styled, 100), 1.0f);  // its own size
  for (float size : {0.0f, -1.0f, nan}) {
    styled.size = size;
    plain.size = size;
    EXPECT_FALSE(text_font_size(styled, 100)) << size;
    EXPECT_EQ(text_font_size(plain, 100), 6.0f) << size;
  }
  plain.size = 10;
  // 10 times 100 is 1000, cut to the upper limit of 256.
  EXPECT_EQ(text_font_size(plain, 100), 256.0f);
  plain.table = views::AnnotationTable{};
  EXPECT_FALSE(text_font_size(plain, 100));
  EXPECT_EQ(table_text_size(plain, 100), 256.0f);
  plain.size = nan;
  EXPECT_EQ(table_text_size(plain, 100), 2.0f);
}

TEST(AnnotationPainter, FittedSizes) {
  // The width 100 is twice the available 50, so 10 becomes 5.
  EXPECT_FLOAT_EQ(fitted_size(10, 50, 100), 5);    // halved to fit
  EXPECT_FLOAT_EQ(fitted_size(10, 200, 100), 10);  // never grown
  EXPECT_FLOAT_EQ(fitted_size(10, 0, 1000), 4);    // never below 4
  EXPECT_FLOAT_EQ(fitted_size(3, 0, 1000), 3);     // nor below a smaller size
}

}  // namespace
}  // namespace ov::exporter::annotation_painter
