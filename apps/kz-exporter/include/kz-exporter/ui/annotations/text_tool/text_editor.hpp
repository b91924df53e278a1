// The text edit modal apart from its drawing: the draft a text annotation is composed in, the
// modal's content size, the format grid's cells, the fields' ranges, tracking kept in
// typesetting millimetres across a size change, reset, the font shown for a font name, the font
// list's choice and the texts of the modal and the tool windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter::text_tool {

// The text being composed or edited. Sizes are in typesetting millimetres: every viewport
// counts 100 mm high, so `size_percent` is the annotation's size times 100.
struct TextDraft {
  std::string text;
  std::string font = views::TextStyle::kDefaultFont;
  std::optional<views::Rgb> color = views::Rgb{255, 255, 255};
  float width_percent = 100.0f;
  float height_percent = 100.0f;
  float tracking_em = 0.0f;
  float size_percent = 4.5f;

  friend bool operator==(const TextDraft&, const TextDraft&) = default;
};

// "重置": empty text, the default font, 100 %, 100 %, no tracking, 4.5 mm; the colour stays.
void reset_draft(TextDraft& draft);

// A number field's range.
struct FieldRange {
  float min = 0;
  float max = 0;
  float clamp(float value) const;  // NaN gives the low end
};
inline constexpr FieldRange kSizeRange{0.1f, 40.0f};       // "字号", mm
inline constexpr FieldRange kPercentRange{10.0f, 400.0f};  // "高度", "宽度"
inline constexpr FieldRange kTrackingRange{-10.0f, 40.0f}; // "字距", mm
inline constexpr float kMillimetreFieldSpeed = 0.1f;
inline constexpr std::string_view kSizeTooltip =
    "排版毫米：视口逻辑高度为100 mm；不是模型测量或实际纸面毫米。";
inline constexpr std::string_view kTrackingTooltip =
    "与字号使用相同的100 mm视口逻辑单位，宽度缩放前加入字距。";

// Tracking in millimetres before the fields are drawn, and back in em after them: a size change
// in between keeps the millimetres. A size that is not positive keeps the em.
float tracking_mm(float tracking_em, float size_percent);
float tracking_em_after(float tracking_mm, float size_percent, float tracking_em_before);

// The modal's content size on a screen of Sw x Sh points: min(1080, max(260, Sw - 48)) by
// min(710, max(300, Sh - 64)).
struct ContentSize {
  float width = 0;
  float height = 0;
  friend bool operator==(const ContentSize&, const ContentSize&) = default;
};
ContentSize modal_content_size(float screen_width, float screen_height);
// The keyboard hint shows when the content is wider than 700.
bool shows_key_hint(float content_width);
inline constexpr std::string_view kKeyHint = "Ctrl+Enter 确定 · Esc 取消";

// The format grid: narrow below a content width of 800 (cells (W - 72) / 2 in rows of two, two
// and one), else wide ("字体" 300, other cells 178, rows of three and two).
enum class FormatField : std::uint8_t { Font, Size, Height, Width, Tracking };
struct FormatCell {
  FormatField field = FormatField::Font;
  float width = 0;
  friend bool operator==(const FormatCell&, const FormatCell&) = default;
};
std::vector<std::vector<FormatCell>> format_grid_rows(float content_width);
std::string_view field_caption(FormatField field);
// The text area's height limit: max(48, (H - 48) - used - 78).
float text_area_height(float content_height, float used_height);
inline constexpr std::string_view kTextPlaceholder = "在此输入文字，支持多行…";

// The font picker's closed text: "默认字体", the three built-in names, a catalogue entry's
// name, or "字体不可用（使用默认字体）".
std::string font_display_name(std::string_view font,
                              std::span<const system_fonts::SystemFont> catalogue);
inline constexpr std::string_view kDefaultFontLabel = "默认字体";

// A click on a font list item: sets the name unless it already is that; true when it changed.
bool choose_font(std::string& font, std::string_view choice);

// The primary button of the modal and of the table editor: "保存修改" while an existing
// annotation is edited, else "确认放置".
std::string_view primary_button_text(bool editing_existing);

// The prompt while a stone-sheet scope rectangle is drawn, and while its computation runs.
std::string_view scope_prompt_text(bool computation_pending);

// The table editor window "编辑石单": first at (100, 80), 820 x 540, never below 520 x 320.
inline constexpr float kTableWindowX = 100.0f;
inline constexpr float kTableWindowY = 80.0f;
inline constexpr float kTableWindowWidth = 820.0f;
inline constexpr float kTableWindowHeight = 540.0f;
inline constexpr float kTableWindowMinWidth = 520.0f;
inline constexpr float kTableWindowMinHeight = 320.0f;
// A window size the user dragged, kept at the minimum.
ContentSize table_window_size(float width, float height);

// Every fixed text the annotation tools show (captions, buttons, tooltips, messages, alloy
// names), for the font atlas's glyph ranges.
std::vector<std::string> annotation_tool_texts();

}  // namespace ov::exporter::text_tool
