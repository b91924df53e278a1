// The annotation text tool's widgets in Dear ImGui: the toolkit's text measuring for annotation
// rectangles, the font list, the multi-line text box with its placeholder, the alloy list of the
// stone sheet toolbar, and text fields cut to a number of characters (not bytes).
#pragma once

#include <imgui.h>

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "ov-schedule/stone_table.hpp"
#include "kz-exporter/ui/annotations/text_tool.hpp"
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"

namespace ov::exporter::text_tool {

// Measures with the toolkit's fonts: the default proportional font and the families built into
// the atlas (a family's font with the default font merged behind it).
class ImGuiTextMeasure : public TextMeasure {
 public:
  ImGuiTextMeasure(ImFont* proportional, std::map<std::string, ImFont*> families)
      : proportional_(proportional), families_(std::move(families)) {}
  bool has_family(const std::string& family) const override;
  PieceMetrics measure(const FontFamily& family, float size, std::string_view text) const override;
  // The family's font, the proportional one for the default family or one not in the atlas.
  ImFont* font_of(const FontFamily& family) const;

 private:
  ImFont* proportional_;
  std::map<std::string, ImFont*> families_;
};

// The font list's content: "默认字体" then the catalogue in its order, the current name shown
// selected; a click on another item sets the name. True when the name changed.
bool show_font_choices(std::string& font, std::span<const system_fonts::SystemFont> catalogue);

// The multi-line text box in a region (width - 48) x height: no character limit, at least four
// lines high, inner margins 14 x 12, "在此输入文字，支持多行…" while empty. True when edited.
bool show_text_box(float width, float height, std::string& text);

// The adjustment tools panel's close button "关闭": a click sets the panel's close request.
void show_panel_close_button(bool& close_request);

// A single-line field without frame holding at most `max_chars` characters; typed or pasted text
// beyond that is cut at a character boundary. True when the text changed.
bool input_text_chars(const char* id, std::string& text, std::size_t max_chars,
                      ImGuiInputTextFlags flags = 0);

}  // namespace ov::exporter::text_tool

namespace ov::exporter::material_density {

// The alloy popup's content: the twelve alloys and the custom entry, each `entry_height` high
// and as wide as the widest label with button padding (at least the popup's width); the custom
// density's drag field while no preset is set. Edits the choice in place.
void show_alloy_list(schedule::MetalChoice& choice, bool english, float entry_height, ImVec2 item_spacing,
                     ImVec2 frame_padding);

}  // namespace ov::exporter::material_density

namespace ov::exporter::text_tool {

struct FontDefinitions;

// Builds the definitions' named families into the atlas at `size` points over `ranges`: each
// family is its first font with the family's other fonts merged behind it (characters missing
// from the chosen font come from the fallbacks). Fonts whose bytes are missing or that the
// atlas refuses leave their family out. Returns the family fonts by name; the caller builds the
// atlas texture.
std::map<std::string, ImFont*> add_font_families(ImFontAtlas& atlas,
                                                 const FontDefinitions& definitions, float size,
                                                 const ImWchar* ranges);

}  // namespace ov::exporter::text_tool
