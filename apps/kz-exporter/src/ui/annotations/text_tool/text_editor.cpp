/*
 * Stateless helpers for the text annotation editor: they supply draft defaults, convert letter
 * spacing between units, size the modal and its rows from the space at hand, and choose the
 * wording of captions, prompts and buttons. The results depend on the arguments and on fixed
 * constants, so the same call gives the same layout in each frame. annotation_tool_texts calls the
 * wording helpers for both of their states and joins the results with fixed labels into one list.
 */
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"

#include <algorithm>
#include <cmath>

#include "kz-exporter/ui/stones/material_density.hpp"
#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/stone_sheet_toolbar.hpp"

namespace ov::exporter::text_tool {

// The draft's colour is not among the fields set here, so a reset keeps the colour last chosen.
void reset_draft(TextDraft& draft) {
  draft.text.clear();
  draft.font = views::TextStyle::kDefaultFont;
  draft.width_percent = 100.0f;
  draft.height_percent = 100.0f;
  draft.tracking_em = 0.0f;
  draft.size_percent = 4.5f;
}

// NaN needs its own branch because every comparison with it is false, so std::clamp would hand it
// back unchanged. min must not exceed max.
float FieldRange::clamp(float value) const {
  return std::isnan(value) ? min : std::clamp(value, min, max);
}

float tracking_mm(float tracking_em, float size_percent) { return tracking_em * size_percent; }

float tracking_em_after(float mm, float size_percent, float tracking_em_before) {
  if (!(size_percent > 0) || !std::isfinite(size_percent)) return tracking_em_before;
  return mm / size_percent;
}

// The margins are 48 across and 64 down. A 1000 by 700 screen gives 952 by 636; a 200 wide one
// gets the lower bound of 260, since the minimum is applied after the margin is taken off.
ContentSize modal_content_size(float screen_width, float screen_height) {
  return {std::min(1080.0f, std::max(260.0f, screen_width - 48.0f)),
          std::min(710.0f, std::max(300.0f, screen_height - 64.0f))};
}

bool shows_key_hint(float content_width) { return content_width > 700.0f; }

std::vector<std::vector<FormatCell>> format_grid_rows(float content_width) {
  using enum FormatField;
  if (content_width < 800.0f) {
    // Narrow layout in two equal columns: a content width of 700 gives cells of (700 - 72) / 2 =
    // 314.
    const float cell = (content_width - 72.0f) / 2.0f;
    return {{{Font, cell}, {Size, cell}}, {{Height, cell}, {Width, cell}}, {{Tracking, cell}}};
  }
  return {{{Font, 300.0f}, {Size, 178.0f}, {Height, 178.0f}},
          {{Width, 178.0f}, {Tracking, 178.0f}}};
}

std::string_view field_caption(FormatField field) {
  switch (field) {
    case FormatField::Font:
      return "字体";
    case FormatField::Size:
      return "字号";
    case FormatField::Height:
      return "高度";
    case FormatField::Width:
      return "宽度";
    case FormatField::Tracking:
      return "字距";
  }
  return "";
}

// The text area takes what the other rows leave. Content height 710 with 200 used gives 662 - 200
// - 78 = 384, and it never drops below 48.
float text_area_height(float content_height, float used_height) {
  return std::max(48.0f, (content_height - 48.0f) - used_height - 78.0f);
}

// The built-in keys are tested before the catalogue, so a system font with one of these keys
// cannot change their label. An unknown key yields a text saying that the default font is used.
std::string font_display_name(std::string_view font,
                              std::span<const system_fonts::SystemFont> catalogue) {
  if (font == views::TextStyle::kDefaultFont) return std::string(kDefaultFontLabel);
  if (font == "arial") return "Arial";
  if (font == "times") return "Times New Roman";
  if (font == "consolas") return "Consolas";
  if (const auto* entry = system_fonts::find_font(catalogue, font)) return entry->name;
  return "字体不可用（使用默认字体）";
}

// Reports whether the font changed, so picking the current one again can be told apart from an
// edit.
bool choose_font(std::string& font, std::string_view choice) {
  if (font == choice) return false;
  font = std::string(choice);
  return true;
}

std::string_view primary_button_text(bool editing_existing) {
  return editing_existing ? "保存修改" : "确认放置";
}

std::string_view scope_prompt_text(bool computation_pending) {
  return computation_pending
             ? "正在计算所选范围… Esc 取消"
             : "在一个视口拖出矩形；仅完整框入的宝石/对象组计入，物体不裁切。Esc 取消";
}

// std::max returns its first argument when that is NaN, hence the separate tests.
ContentSize table_window_size(float width, float height) {
  return {std::isnan(width) ? kTableWindowMinWidth : std::max(width, kTableWindowMinWidth),
          std::isnan(height) ? kTableWindowMinHeight : std::max(height, kTableWindowMinHeight)};
}

// The list is kept by hand: a label added elsewhere in the tool appears here only if it is entered
// too. Functions with two wordings are called once for each.
std::vector<std::string> annotation_tool_texts() {
  std::vector<std::string> texts{
      std::string(kSizeTooltip), std::string(kTrackingTooltip), std::string(kKeyHint),
      std::string(kTextPlaceholder), std::string(kDefaultFontLabel), "字体不可用（使用默认字体）",
      "文字编辑", "文字内容", "重置", "取消", "×", "编辑石单",
      std::string(primary_button_text(true)), std::string(primary_button_text(false)),
      std::string(scope_prompt_text(true)), std::string(scope_prompt_text(false)),
      std::string(kTableTooLong), std::string(kSourceGone), "增行", "在末尾增加一行", "增列",
      "增加一列", "删行", "删除当前行", "删列", "删除当前列", "复制",
      "复制整张石单的纯文字；列间三个制表符", "整件副本去重", "全部对象", "框选范围…", "清除范围",
      assembly_mode_text({1, 0}, 1), assembly_mode_text({0, 0}, 1), assembly_mode_tooltip(0, 0),
      assembly_mode_tooltip(0, 1), std::string(language_toggle_text(true)),
      std::string(language_toggle_tooltip(true)), std::string(material_density::kCustomChinese),
      material_density::alloy_tooltip(schedule::MetalChoice{}),
      // The stone sheet's cells: approximate weights and dashes.
      "≈—"};
  // A new FormatField has to be added here and in field_caption, which returns an empty text for a
  // value it does not list.
  for (FormatField f : {FormatField::Font, FormatField::Size, FormatField::Height,
                        FormatField::Width, FormatField::Tracking}) {
    texts.emplace_back(field_caption(f));
  }
  for (std::size_t i = 0; i < material_density::kAlloys.size(); ++i) {
    texts.push_back(material_density::alloy_entry_label(i, false));
  }
  return texts;
}

}  // namespace ov::exporter::text_tool
