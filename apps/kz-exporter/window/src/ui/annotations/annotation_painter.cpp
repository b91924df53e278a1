/*
 * Draws the annotations of one slot into an ImGui draw list, in list order, so a later one covers
 * an earlier one. paint_annotations clips to the slot, turns the stored fractions into screen
 * positions and sends each annotation down one of three paths: paint_table, paint_styled for text
 * with a style, or a plain AddText call. The annotations are only read. A selection frame is drawn
 * right after its annotation, and only while the tool for that kind is on. The helpers rely on the
 * clip rectangle pushed at the start.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>
#include <string>

#include "kz-exporter/ui/annotations/annotation_painter.hpp"
#include "kz-exporter/ui/annotations/slot_annotations.hpp"
#include "kz-exporter/ui/annotations/text_tool.hpp"
#include "ov-core/utf8.hpp"

namespace ov::exporter::annotations {
namespace {

using namespace annotation_painter;

// These colours carry no alpha and are painted opaque.
ImU32 rgb(const views::Rgb& c) { return IM_COL32(c[0], c[1], c[2], 255); }
ImU32 rgba(const Rgba& c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// Gives a minimum above the maximum when the two do not meet; paint_selection tests for that with
// is_empty.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
          std::min(a.max_y, b.max_y)};
}

// Needs a clip rectangle on the stack, which paint_annotations has pushed by then. The pushes here
// intersect with the one before, so the innermost is already the whole visible area.
ScreenRect current_clip(const ImDrawList& list) {
  const ImVec4 c = list._ClipRectStack.back();
  return {c.x, c.y, c.z, c.w};
}

// Touching edges count as overlap: a box ending at x = 10 meets one starting at 10, so nothing on
// the border is dropped.
bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// Texts are UTF-8 as stored; a damaged one is drawn as its lossy reading.
std::string_view readable(const std::string& text, std::string& repaired) {
  // The view points into text or into repaired, so the caller has to keep both alive while using
  // it.
  if (core::utf8::is_valid(text)) return text;
  repaired =
      core::utf8::lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return repaired;
}

// One character laid out alone in the toolkit's font at `size`: its advance (a tab as four
// spaces) and the glyph drawn at `pos`, placed as the toolkit places it and stretched by
// (kx, ky) from the pixel `pos` falls in.
struct LaidCharacter {
  // Null for a tab, which takes up room but draws nothing, and when the font returns no glyph.
  const ImFontGlyph* glyph = nullptr;
  float width = 0;
};

// Advances scale with the size: one of 8 in a font of size 16 becomes 16 at size 32, and a tab
// whose space has that advance becomes 64. Without a glyph the width is 0.
LaidCharacter lay_character(ImFont& font, float size, char32_t cp) {
  const bool tab = cp == U'\t';
  const ImFontGlyph* glyph = font.FindGlyph(static_cast<ImWchar>(tab ? U' ' : cp));
  if (glyph == nullptr) return {};
  const float advance = glyph->AdvanceX * size / font.FontSize;
  return {tab ? nullptr : glyph, tab ? 4 * advance : advance};
}

void draw_stretched(ImDrawList& list, const ImFontGlyph& glyph, float scale, ImVec2 pos,
                    ImU32 colour, float kx, float ky) {
  // Blank glyphs such as the space need no quad; their advance was already counted by
  // lay_character.
  if (!glyph.Visible) return;
  const ImVec2 origin(std::floor(pos.x), std::floor(pos.y));
  // Room for one quad, 6 indices and 4 vertices, which PrimRectUV fills without checking. The quad
  // uses the list's current texture, so that must be the one holding the font's glyphs.
  list.PrimReserve(6, 4);
  list.PrimRectUV(ImVec2(origin.x + kx * glyph.X0 * scale, origin.y + ky * glyph.Y0 * scale),
                  ImVec2(origin.x + kx * glyph.X1 * scale, origin.y + ky * glyph.Y1 * scale),
                  ImVec2(glyph.U0, glyph.V0), ImVec2(glyph.U1, glyph.V1), colour);
}

// A styled text laid out character by character on the baseline of "M", stretched per axis and
// spaced by its tracking; it stops at the first line that starts below the clip rectangle.
void paint_styled(ImDrawList& list, UiContext& ui, const AnnotationFonts& fonts,
                  const views::TextAnnotation& a, ImVec2 anchor, float s, ImU32 colour,
                  const ScreenRect& clip) {
  // Needs a.style to be set, which paint_annotations checks before calling.
  const views::TextStyle& style = *a.style;
  // Comes before the has_family test, so that the test sees the result of this call.
  text_tool::ensure_font(ui, style.font, fonts.catalogue);
  text_tool::FontFamily family = text_tool::font_family(style.font);
  // A family that is not available falls back to the default font instead of leaving the text
  // undrawn.
  if (family && !fonts.measure.has_family(*family)) family.reset();
  ImFont& font = *fonts.measure.font_of(family);
  const float m = fonts.measure.measure(family, s, "M").baseline.value_or(s);
  // Percentages are held to 10 to 400 and turned into factors: 5 gives 0.1, 150 gives 1.5 and 1000
  // gives 4. A value that is not a number would pass through clamp unchanged, so it is caught
  // first and becomes 10.
  const auto scale = [](float percent) {
    return (std::isnan(percent) ? 10.0f : std::clamp(percent, 10.0f, 400.0f)) / 100.0f;
  };
  const float kx = scale(style.width_percent);
  const float ky = scale(style.height_percent);
  // Tracking is relative to the text size, so 0.1 at size 20 adds 2 after each character, before
  // the horizontal stretch.
  const float tracking = style.tracking_em * s;
  // Every glyph of a toolkit font sits on the font's ascent below its row's top.
  const float g = font.Ascent * s / font.FontSize;

  std::string repaired;
  const std::string_view text = readable(a.text, repaired);
  // x and v are distances from the anchor before stretching; kx and ky are applied only when a
  // position is computed.
  float x = 0;
  float v = 0;
  std::size_t feeds = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const char32_t cp = core::utf8::decode(text, at, length);
    at += length;
    if (cp == U'\r' || cp == U'\n') {
      // A carriage return, alone or before a line feed, ends a line as a line feed does.
      if (cp == U'\r' && at < text.size() && text[at] == '\n') ++at;
      // Line ends are only counted here and take effect at the next character, so those at the end
      // of the text do nothing.
      ++feeds;
      continue;
    }
    if (feeds > 0) {
      x = 0;
      // Lines are 1.2 sizes apart: two line ends in a row at size 20 move down by 48.
      v += 1.2f * s * static_cast<float>(feeds);
      feeds = 0;
    }
    // v never goes back up, so once a line starts below the clip the rest of the text does too.
    if (anchor.y + ky * v > clip.max_y) return;
    const LaidCharacter laid = lay_character(font, s, cp);
    // Moving the row by m - g puts the font's ascent on the baseline of "M". With m = 16 and g =
    // 15 the row starts 1 lower, or 2 lower when ky is 2.
    const ImVec2 pos(anchor.x + kx * x, anchor.y + ky * (v + m - g));
    const ScreenRect placed{pos.x, pos.y, pos.x + kx * laid.width, pos.y + ky * s};
    if (laid.glyph != nullptr && overlaps(placed, clip)) {
      draw_stretched(list, *laid.glyph, s / font.FontSize, pos, colour, kx, ky);
    }
    // Advances for characters outside the clip as well, or the visible ones after them would shift
    // left.
    x += laid.width + tracking;
  }
}

float text_width(ImFont& font, float size, std::string_view text) {
  // The wrap width of 0 turns wrapping off, so this is the width of the text as it stands.
  return font.CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// A 1-point line along an axis, as the pixels of a stroked line from `from` to `to` cover them.
void axis_line(ImDrawList& list, ImVec2 from, ImVec2 to, ImU32 colour) {
  // from has to be the upper left end. A line from (10, 5) to (50, 5) fills x 10 to 51 and y 5 to
  // 6.
  list.AddRectFilled(from, ImVec2(std::max(from.x, to.x) + 1, std::max(from.y, to.y) + 1), colour);
}

// Text at `pos` clipped to `box`; the clip rectangle is narrowed only when the text overhangs the
// box, since every narrowing starts a draw command of its own.
void clipped_text(ImDrawList& list, ImFont& font, float size, ImVec2 pos, float width, ImU32 colour,
                  std::string_view text, const ScreenRect& box) {
  // The text's height is taken to be its size. Push and pop below hang on this same value, so they
  // stay paired.
  const bool inside = pos.x >= box.min_x && pos.x + width <= box.max_x && pos.y >= box.min_y &&
                      pos.y + size <= box.max_y;
  if (!inside) list.PushClipRect(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), true);
  list.AddText(&font, size, pos, colour, text.data(), text.data() + text.size());
  if (!inside) list.PopClipRect();
}

// Returns the table's rectangle.
ScreenRect paint_table(ImDrawList& list, ImFont& font, const views::TextAnnotation& a, ImVec2 anchor,
                       float slot_height, const DefaultColours& defaults, const ScreenRect& slot) {
  // Needs a.table to be set. The size of the table follows from its text size, its column count
  // and its row count, not from the cell contents; long texts are shrunk to fit.
  const views::AnnotationTable& table = *a.table;
  const std::size_t n = table.headers.size();
  const std::size_t r = table.rows.size();
  const float S = table_text_size(a, slot_height);
  const float hr = kRowHeights * S;
  const float W = kColumnHeights * S * static_cast<float>(n);
  // The two extra rows are the title and the headers: 3 data rows give a height of 5 rows.
  const float H = hr * static_cast<float>(r + 2);
  const ScreenRect whole{anchor.x, anchor.y, anchor.x + W, anchor.y + H};
  // Fractions of the table width, read at 0 to n, so n columns need n + 1 entries.
  const std::vector<float> bounds = column_bounds(n);
  const ImU32 text_colour = rgb(table.text_color.value_or(defaults.text));
  const ImU32 line_colour = rgb(table.text_color.value_or(defaults.lines));
  const float top = anchor.y;
  const auto column_x = [&](std::size_t i) { return anchor.x + bounds[i] * W; };
  const auto horizontal = [&](float y) {
    axis_line(list, ImVec2(whole.min_x, y), ImVec2(whole.max_x, y), line_colour);
  };
  // A text's width at another size: the toolkit scales its advances with the size.
  const auto width_at = [](float width_at_s, float size, float s) { return width_at_s * size / s; };

  // The outer lines run the full height, while the inner ones start below the title, which spans
  // all columns.
  for (std::size_t i = 0; i <= n; ++i) {
    const float from = i == 0 || i == n ? top : top + hr;
    axis_line(list, ImVec2(column_x(i), from), ImVec2(column_x(i), whole.max_y), line_colour);
  }
  horizontal(top);

  const ScreenRect clip = current_clip(list);
  list.AddRectFilled(ImVec2(whole.min_x, top), ImVec2(whole.max_x, top + hr),
                     rgba(defaults.strong_fill));
  // Measured once at size S; the width at the fitted size follows by proportion, so 100 at size 20
  // becomes 75 at size 15.
  const float title_at_s = text_width(font, S, table.title);
  const float title_size = fitted_size(S, W - 1.4f * S, title_at_s);
  const float title_width = width_at(title_at_s, title_size, S);
  clipped_text(list, font, title_size,
               ImVec2(anchor.x + (W - title_width) / 2, top + (hr - title_size) / 2), title_width,
               text_colour, table.title,
               intersect(ScreenRect{whole.min_x, top, whole.max_x, top + hr}, clip));

  // Space on one side of a cell; twice this is the 1.1 S taken off the column width when a cell is
  // fitted.
  const float p = 0.55f * S;
  // Row 0 is the headers and row k shows rows[k - 1]. The title sits above them, so k = 2 starts 3
  // row heights below the top.
  for (std::size_t k = 0; k <= r; ++k) {
    const float row_top = top + static_cast<float>(k + 1) * hr;
    const float row_bottom = row_top + hr;
    // All later rows, and the closing line, lie lower still. The full rectangle is returned all
    // the same, as the selection frame needs it.
    if (row_top > slot.max_y) return whole;
    if (row_bottom < slot.min_y) continue;
    switch (row_fill(k, r)) {
      case RowFill::Strong:
        list.AddRectFilled(ImVec2(whole.min_x, row_top), ImVec2(whole.max_x, row_bottom),
                           rgba(defaults.strong_fill));
        break;
      case RowFill::Zebra:
        list.AddRectFilled(ImVec2(whole.min_x, row_top), ImVec2(whole.max_x, row_bottom),
                           rgba(defaults.zebra_fill));
        break;
      case RowFill::None:
        break;
    }
    // Drawn after the fill, which would otherwise cover it.
    horizontal(row_top);
    const std::vector<std::string>& cells = k == 0 ? table.headers : table.rows[k - 1];
    // A row with too few cells leaves the rest blank, and cells beyond the headers are ignored.
    for (std::size_t c = 0; c < std::min(n, cells.size()); ++c) {
      const float x0 = column_x(c);
      const float x1 = column_x(c + 1);
      const float at_s = text_width(font, S, cells[c]);
      const float size = fitted_size(S, x1 - x0 - 1.1f * S, at_s);
      const float width = width_at(at_s, size, S);
      // The first two columns are aligned left and the others right. For a column from 100 to 200
      // with p = 11 and a text 40 wide, x is 111 or 149.
      const float x = c < 2 ? x0 + p : x1 - p - width;
      clipped_text(list, font, size, ImVec2(x, row_top + (hr - size) / 2), width, text_colour,
                   cells[c], intersect(ScreenRect{x0, row_top, x1, row_bottom}, clip));
    }
  }
  horizontal(whole.max_y);
  return whole;
}

// Draws a frame just inside the rectangle and a filled square in its lower right corner. An empty
// rectangle, as left by a table outside the slot, draws nothing.
void paint_selection(ImDrawList& list, const ScreenRect& frame) {
  if (frame.is_empty()) return;
  const ImU32 colour = rgb(kSelectionColour);
  list.AddRect(ImVec2(frame.min_x + 0.5f, frame.min_y + 0.5f),
               ImVec2(frame.max_x - 0.5f, frame.max_y - 0.5f), colour, 0.0f, 0, kSelectionWidth);
  list.AddRectFilled(ImVec2(frame.max_x - kHandleSide, frame.max_y - kHandleSide),
                     ImVec2(frame.max_x, frame.max_y), colour, 1.0f);
}

}  // namespace

void paint_annotations(ImDrawList& list, UiContext& ui, const AnnotationFonts& fonts,
                       const SlotPaint& paint, std::uint64_t slot, const ScreenRect& rect) {
  // Narrows the clip to the slot. The loop leaves an annotation only with continue, so the
  // matching pop at the end is always reached.
  list.PushClipRect(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), true);
  const ScreenRect clip = current_clip(list);
  const DefaultColours defaults = default_colours(paint.background);
  ImFont& proportional = *fonts.measure.font_of(std::nullopt);
  const float w = rect.width();
  const float h = rect.height();
  for (std::size_t i = 0; i < paint.annotations.size(); ++i) {
    const views::TextAnnotation& a = paint.annotations[i];
    // Indices count through the whole list, not just this slot's entries, which is why
    // paint.selected can be compared with i.
    if (a.slot != slot || a.view_index != paint.view) continue;
    // Stored positions are fractions of the slot: x = 0.25 in a slot starting at 100 and 400 wide
    // gives 200. Annotations thus move with the slot when it is resized.
    const ImVec2 anchor(rect.min_x + a.x * w, rect.min_y + a.y * h);
    const bool selected = paint.selected == i;
    if (a.table) {
      if (!table_drawn(a.table->headers.size())) continue;
      const ScreenRect whole = paint_table(list, proportional, a, anchor, h, defaults, rect);
      if (selected && paint.table_tool_on) {
        paint_selection(list, intersect(intersect(whole, rect), clip));
      }
      continue;
    }
    const std::optional<float> size = text_font_size(a, h);
    // Without a usable font size neither the text nor its selection frame is drawn.
    if (!size) continue;
    // A style may leave its colour unset, and then the default for the background applies, as for
    // plain text.
    const ImU32 colour = rgb(a.style && a.style->color ? *a.style->color : defaults.text);
    if (a.style) {
      paint_styled(list, ui, fonts, a, anchor, *size, colour, clip);
    } else {
      std::string repaired;
      const std::string_view text = readable(a.text, repaired);
      list.AddText(&proportional, *size, anchor, colour, text.data(), text.data() + text.size());
    }
    if (selected && paint.text_tool_on) {
      // The same annotation_rect call sizes the clickable regions, so the frame matches the area
      // that reacts to the pointer.
      const ScreenRect whole =
          text_tool::annotation_rect(ui, fonts.measure, fonts.catalogue, a, rect);
      paint_selection(list, intersect(whole, rect));
    }
  }
  list.PopClipRect();
}

}  // namespace ov::exporter::annotations
