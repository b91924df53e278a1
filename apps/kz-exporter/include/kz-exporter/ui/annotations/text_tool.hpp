// The text and table tool's measuring of annotations: the toolkit family a font name sets text
// in, and the screen rectangle of a text or table annotation in its viewport, each character
// measured alone and set on the baseline of "M" so that fallback glyphs share the line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter::text_tool {

// A toolkit font family: none for the default proportional family, else a named one.
using FontFamily = std::optional<std::string>;

// Exactly "default" gives the default proportional family; any other name (the empty one too)
// the family of that name.
FontFamily font_family(std::string_view font);

// What one piece of text measures when laid out alone, without wrapping.
struct PieceMetrics {
  float width = 0;
  float height = 0;
  std::optional<float> baseline;  // of its first glyph; none without glyphs
};

// The toolkit's text measuring.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // True when the toolkit's current fonts hold the family.
  virtual bool has_family(const std::string& family) const = 0;
  virtual PieceMetrics measure(const FontFamily& family, float size,
                               std::string_view text) const = 0;
};

// Makes a catalogue font usable by the toolkit from the next frame: names that are not
// "sysfont:" ids, families already defined and unknown ids need nothing; at most one request per
// font and frame; the file read whole (a failed read tries again next frame); its family is the
// font followed by every font of the default family, added to the definitions pending in this
// frame (or to a copy of the current ones) and set for the next frame.
void ensure_font(UiContext& ui, std::string_view font,
                 std::span<const system_fonts::SystemFont> catalogue);

// The annotation's screen rectangle in its viewport (always a rectangle). A table is 8.5 text
// heights per column and 1.8 per row with two more rows; a text is laid out character by
// character in its style (system font loaded on demand, the default family while it is absent).
ScreenRect annotation_rect(UiContext& ui, const TextMeasure& measure,
                           std::span<const system_fonts::SystemFont> catalogue,
                           const views::TextAnnotation& annotation, const ScreenRect& viewport);

}  // namespace ov::exporter::text_tool
