/*
 * Works out how annotations look without keeping any state: default colours from the background,
 * font sizes from the slot height, and the column and row pattern of tables.
 */
#include "kz-exporter/ui/annotations/annotation_painter.hpp"

#include <algorithm>
#include <cmath>

namespace ov::exporter::annotation_painter {

bool dark_background(const views::Rgb& background) {
  // The weights add up to 1000, so the limit equals a grey of 145: grey 144 gives 144000 and is
  // dark, 145 is not.
  const std::uint32_t luma = 299u * background[0] + 587u * background[1] + 114u * background[2];
  return luma < 145000u;
}

DefaultColours default_colours(const views::Rgb& background) {
  if (dark_background(background)) {
    return {{239, 242, 246}, {175, 180, 187}, {255, 255, 255, 18}, {255, 255, 255, 7}};
  }
  return {{20, 26, 32}, {80, 83, 88}, {0, 0, 0, 18}, {0, 0, 0, 6}};
}

std::optional<float> text_font_size(const views::TextAnnotation& annotation, float slot_height) {
  if (annotation.table) return std::nullopt;
  const float s = annotation.size * slot_height;
  if (!annotation.style) return std::isnan(s) ? 6.0f : std::clamp(s, 6.0f, 256.0f);
  // Styled text is not clamped, but a size that is not finite or not positive yields none.
  if (!std::isfinite(s) || s <= 0) return std::nullopt;
  return s;
}

float table_text_size(const views::TextAnnotation& annotation, float slot_height) {
  const float s = annotation.size * slot_height;
  return std::isnan(s) ? 2.0f : std::clamp(s, 2.0f, 256.0f);
}

bool table_drawn(std::size_t headers) { return headers >= 1 && headers <= 8; }

std::vector<float> column_bounds(std::size_t columns) {
  if (columns == 4) return {0.0f, 0.34f, 0.58f, 0.72f, 1.0f};
  // Needs at least one column, because each bound is divided by the count.
  std::vector<float> bounds(columns + 1);
  for (std::size_t i = 0; i <= columns; ++i) {
    bounds[i] = static_cast<float>(i) / static_cast<float>(columns);
  }
  return bounds;
}

RowFill row_fill(std::size_t k, std::size_t rows) {
  // Marks the first and last rows. With five rows these are 0 and 4, row 2 is Zebra, and 1 and 3
  // have no fill.
  if (k == 0 || (rows >= 2 && k + 2 > rows)) return RowFill::Strong;
  return k % 2 == 0 ? RowFill::Zebra : RowFill::None;
}

float fitted_size(float size, float available, float width) {
  const float fitted = size * std::min(1.0f, std::max(available, 1.0f) / std::max(width, 1.0f));
  // Shrinking stops at 4, and a size already below 4 is kept: 12 fitted from 400 into 50 would be
  // 1.5 and becomes 4.
  return std::max(fitted, std::min(size, 4.0f));
}

}  // namespace ov::exporter::annotation_painter
