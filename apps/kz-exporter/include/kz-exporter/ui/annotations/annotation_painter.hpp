// What the annotations over a viewport slot look like, apart from the toolkit: the default
// colours by the preview background, the sizes texts and tables are drawn at, a table's column
// boundaries and row fills, and the lines a text breaks into. The window paints what these say.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ov-views/annotation.hpp"

namespace ov::exporter::annotation_painter {

// A colour with its alpha, unmultiplied.
using Rgba = std::array<std::uint8_t, 4>;

inline constexpr views::Rgb kSelectionColour{55, 150, 255};
inline constexpr float kSelectionWidth = 1.5f;
inline constexpr float kHandleSide = 10.0f;

// The colours an annotation takes when it names none.
struct DefaultColours {
  views::Rgb text;
  views::Rgb lines;
  Rgba strong_fill;  // the title row, the header and the last two rows
  Rgba zebra_fill;   // the even rows between them
  friend bool operator==(const DefaultColours&, const DefaultColours&) = default;
};

// The background is dark when 299 r + 587 g + 114 b is below 145000.
bool dark_background(const views::Rgb& background);
DefaultColours default_colours(const views::Rgb& background);

// The font size of a text annotation in a slot `slot_height` points high: a plain text at its
// size within 6..256 (6 when the size is not a number); a styled one at its own size, none
// (not drawn) when that is not finite or not above 0. None for a table.
std::optional<float> text_font_size(const views::TextAnnotation& annotation, float slot_height);

// A table's text height S in a slot: its size within 2..256 points (2 when not a number).
float table_text_size(const views::TextAnnotation& annotation, float slot_height);
// The table's width (8.5 S per column) and height (1.8 S per row, two rows more for the title
// and the header).
inline constexpr float kRowHeights = 1.8f;
inline constexpr float kColumnHeights = 8.5f;

// Whether a table of this many header cells is drawn: 1 to 8.
bool table_drawn(std::size_t headers);

// The column boundaries as fractions of the table width: 0, 0.34, 0.58, 0.72, 1 for four
// columns, i / n otherwise.
std::vector<float> column_bounds(std::size_t columns);

enum class RowFill : std::uint8_t { Strong, Zebra, None };
// The fill of row k (0 the header, k the table row k - 1) of a table of `rows` rows: the header
// and, from two rows on, the last two strong; the others zebra on even k.
RowFill row_fill(std::size_t k, std::size_t rows);

// A text's size fitted to `available` points when it measures `width` at `size`: shrunk to fit,
// never below min(size, 4).
float fitted_size(float size, float available, float width);

}  // namespace ov::exporter::annotation_painter
