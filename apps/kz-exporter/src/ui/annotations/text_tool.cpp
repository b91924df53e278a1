/*
 * Measures the screen rectangle an annotation covers and loads the system font its style names.
 * annotation_rect turns viewport fractions into screen units, then sizes a table from its cell
 * counts and a text from measured pieces. For styled text it first calls ensure_font, which reads
 * a missing font's file and stores extended definitions in the context memory. Until the measure
 * reports the new family, text is measured without one. Pending definitions in the same memory let
 * several fonts requested in one pass add up.
 */
#include "kz-exporter/ui/annotations/text_tool.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "kz-exporter/ui/annotations/text_tool/font_definitions.hpp"
#include "ov-core/utf8.hpp"

namespace ov::exporter::text_tool {
namespace {

constexpr std::string_view kSystemFontPrefix = "sysfont:";

// The definitions of system fonts requested in one frame, gathered until that frame ends.
struct PendingFontDefinitions {
  // The pass that gathered these definitions; when it differs from ui.pass, ensure_font ignores
  // them and starts from the current ones.
  std::uint64_t pass = 0;
  FontDefinitions definitions;
};

// One id per font, so the request stamps of different fonts do not overwrite each other.
UiId font_request_id(std::string_view font) {
  return derived_id(ui_id("system-font-request"), font);
}

UiId pending_definitions_id() { return ui_id("system-font-pending-definitions"); }

// A clamp that sends NaN to the low end, so that a rectangle is always a rectangle.
float clamp_or_low(float value, float low, float high) {
  return std::isnan(value) ? low : std::clamp(value, low, high);
}

// Turns both "\r\n" and a lone "\r" into one line feed, so "a\r\nb\rc" becomes "a\nb\nc" and no
// line break counts twice.
std::string line_ends_as_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

ScreenRect offset_rect(float x, float y, float min_x, float min_y, float max_x, float max_y) {
  return ScreenRect{x + min_x, y + min_y, x + max_x, y + max_y};
}

}  // namespace

FontDefinitions current_font_definitions(const UiContext& ui) {
  return ui.memory.read<FontDefinitions>(current_font_definitions_id());
}

// Writes under the next-definitions id, not the one current_font_definitions reads, and asks for a
// repaint without delay.
void set_font_definitions(UiContext& ui, FontDefinitions definitions) {
  ui.memory.store(next_font_definitions_id(), std::move(definitions));
  ui.request_repaint(std::chrono::milliseconds(0));
}

// The returned name is the same key under which ensure_font registers the family, so the two must
// stay in step.
FontFamily font_family(std::string_view font) {
  if (font == views::TextStyle::kDefaultFont) return std::nullopt;
  return std::string(font);
}

void ensure_font(UiContext& ui, std::string_view font,
                 std::span<const system_fonts::SystemFont> catalogue) {
  if (!font.starts_with(kSystemFontPrefix)) return;
  const std::string name(font);
  // Looked at in place: this runs for every styled annotation of every frame, and the
  // definitions hold every font loaded so far.
  const bool defined = ui.memory.inspect<FontDefinitions>(
      current_font_definitions_id(),
      [&](const FontDefinitions* current) { return current && current->families.contains(name); });
  if (defined) return;
  const system_fonts::SystemFont* entry = system_fonts::find_font(catalogue, font);
  if (entry == nullptr) return;
  const UiId request = font_request_id(font);
  // The stamp allows one file read per font and pass. It is set before the read, so a failing file
  // is not tried again for each annotation in that pass.
  if (ui.memory.read<PassStamp>(request).pass == ui.pass) return;
  ui.memory.store(request, PassStamp{ui.pass});
  auto bytes = system_fonts::read_font_file(entry->path);
  if (!bytes) return;

  // The current definitions lack fonts added earlier in this pass. Starting from them every time
  // would make the second font's set replace the first's.
  auto pending = ui.memory.get<PendingFontDefinitions>(pending_definitions_id());
  FontDefinitions definitions = pending && pending->pass == ui.pass
                                    ? std::move(pending->definitions)
                                    : current_font_definitions(ui);
  definitions.fonts.push_back(FontDefinitions::Font{
      name, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
      entry->face_index});
  // The loaded font stands first, ahead of the proportional fonts, so it is preferred within its
  // family.
  std::vector<std::string> family{name};
  family.insert(family.end(), definitions.proportional.begin(), definitions.proportional.end());
  definitions.families.insert_or_assign(name, std::move(family));
  // Stores a copy here, because the next line moves the definitions away.
  ui.memory.store(pending_definitions_id(), PendingFontDefinitions{ui.pass, definitions});
  set_font_definitions(ui, std::move(definitions));
}

ScreenRect annotation_rect(UiContext& ui, const TextMeasure& measure,
                           std::span<const system_fonts::SystemFont> catalogue,
                           const views::TextAnnotation& annotation, const ScreenRect& viewport) {
  const float width = viewport.max_x - viewport.min_x;
  const float height = viewport.max_y - viewport.min_y;
  const float px = viewport.min_x + annotation.x * width;
  const float py = viewport.min_y + annotation.y * height;

  // Counts two rows beyond the data rows. With 3 columns, 4 data rows and s = 20, the box is 8.5 *
  // 20 * 3 = 510 wide and 1.8 * 20 * 6 = 216 high.
  if (annotation.table) {
    const float s = clamp_or_low(height * annotation.size, 2.0f, 256.0f);
    const auto columns = static_cast<float>(annotation.table->headers.size());
    const auto rows = static_cast<float>(annotation.table->rows.size() + 2);
    return offset_rect(px, py, 0, 0, 8.5f * s * columns, 1.8f * s * rows);
  }
  const float s = height * annotation.size;
  // A NaN, infinite, subnormal, zero or negative text height ends in a fixed 8 by 8 box and never
  // reaches the measure.
  if (!std::isnormal(s) || s <= 0) return offset_rect(px, py, 0, 0, 8, 8);

  // Texts are UTF-8 as stored; a damaged one is measured as its lossy reading.
  std::string repaired;
  std::string_view text = annotation.text;
  if (!core::utf8::is_valid(text)) {
    repaired = core::utf8::lossy(std::span(
        reinterpret_cast<const std::uint8_t*>(annotation.text.data()), annotation.text.size()));
    text = repaired;
  }
  if (!annotation.style) {
    const PieceMetrics block = measure.measure(std::nullopt, std::clamp(s, 6.0f, 256.0f), text);
    return offset_rect(px, py, 0, 0, std::max(block.width, 8.0f), std::max(block.height, 8.0f));
  }

  const views::TextStyle& style = *annotation.style;
  ensure_font(ui, style.font, catalogue);
  FontFamily family = font_family(style.font);
  // A family the measure does not know yet is dropped, so the measuring below goes on without it.
  if (family && !measure.has_family(*family)) family.reset();
  const float sx = clamp_or_low(style.width_percent, 10.0f, 400.0f) / 100.0f;
  const float sy = clamp_or_low(style.height_percent, 10.0f, 400.0f) / 100.0f;
  const float tracking = style.tracking_em * s;

  // One "M" gives the line height and baseline for the whole text, whatever the metrics of its
  // single pieces.
  const PieceMetrics reference = measure.measure(family, s, "M");
  const float hm = reference.height;
  const float bm = reference.baseline.value_or(s);

  float pen = 0;
  float line = 0;
  float mx = 0;
  float my = 0;
  // The starting values are the least extent: an empty text is still 8 wide and one scaled line
  // high.
  float right = 8;
  float bottom = hm * sy;
  std::string converted;
  std::string_view laid = text;
  if (text.find('\r') != std::string_view::npos) {
    converted = line_ends_as_line_feeds(text);
    laid = converted;
  }
  for (std::size_t at = 0; at < laid.size();) {
    std::size_t length = 0;
    const char32_t cp = core::utf8::decode(laid, at, length);
    const std::string_view piece_text =
        cp == U'\t' ? std::string_view("    ") : laid.substr(at, length);
    at += length;
    if (cp == U'\n') {
      // Extends the bottom at the line feed itself, so a trailing empty line counts too.
      line += 1.2f * s;
      bottom = std::max(bottom, (line + hm) * sy);
      pen = 0;
      continue;
    }
    const PieceMetrics piece = measure.measure(family, s, piece_text);
    const float b = piece.baseline.value_or(bm);
    const float qx = pen * sx;
    // Lines up baselines: with bm = 15, b = 18 and sy = 1 on the first line, the piece starts at
    // -3, which is why the box may reach above the anchor.
    const float qy = (bm + line - b) * sy;
    bottom = std::max(bottom, qy + piece.height * sy);
    mx = std::min(mx, qx);
    my = std::min(my, qy);
    right = std::max(right, qx + piece.width * sx);
    // The pen stays unscaled, and sx is applied once in qx. After a piece 10 wide with tracking 2
    // and sx = 1.5, the next starts at 18. Negative tracking can carry it left of zero, which mx
    // catches.
    pen += piece.width + tracking;
  }
  return offset_rect(px, py, mx, my, right, bottom);
}

}  // namespace ov::exporter::text_tool
