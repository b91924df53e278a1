/*
 * Draws ImGui widgets that edit caller-owned values in place: text fields over a std::string, a
 * font picker, a close button and an alloy list. The text fields share one callback, which lets
 * the string grow while ImGui types into it. add_font_families loads font files into an atlas and
 * returns a map from family name to font, and ImGuiTextMeasure looks families up in its own map to
 * size text. Selections are written straight to the reference passed in, and the functions that
 * return a bool report whether it changed.
 */
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "kz-exporter/ui/stones/material_density.hpp"
#include "kz-exporter/ui/annotations/text_tool/font_definitions.hpp"
#include "kz-exporter/ui/annotations/text_tool/spreadsheet.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"

namespace ov::exporter::text_tool {
namespace {

// Resizes the std::string behind an ImGui text field as it grows, and cuts it to the character
// limit (ImGui's own limit counts bytes).
struct TextFieldState {
  std::string* text;
  std::size_t max_chars;
};

int text_field_callback(ImGuiInputTextCallbackData* data) {
  auto* state = static_cast<TextFieldState*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    // BufTextLen is the length ImGui needs now. The resize can move the string's storage, so Buf
    // must be pointed at the new address afterwards, or ImGui would go on writing to the old one.
    state->text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = state->text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit && state->max_chars != 0) {
    // A max_chars of 0 means no limit. Otherwise the bytes past the kept prefix are deleted: a
    // limit of 3 on five three-byte characters keeps 9 of 15 bytes, so 6 bytes go from position 9.
    const std::string_view current(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    const std::string_view kept = spreadsheet::limit_chars(current, state->max_chars);
    if (kept.size() < current.size()) {
      data->DeleteChars(static_cast<int>(kept.size()),
                        static_cast<int>(current.size() - kept.size()));
    }
  }
  return 0;
}

}  // namespace

ImFont* ImGuiTextMeasure::font_of(const FontFamily& family) const {
  // An unset family and a name the map does not hold both end at the proportional font, so
  // measuring does not fail on an unknown family.
  if (family) {
    if (const auto it = families_.find(*family); it != families_.end()) return it->second;
  }
  return proportional_;
}

bool ImGuiTextMeasure::has_family(const std::string& family) const {
  return families_.contains(family);
}

PieceMetrics ImGuiTextMeasure::measure(const FontFamily& family, float size,
                                       std::string_view text) const {
  ImFont* font = font_of(family);
  const ImVec2 extent =
      font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  PieceMetrics metrics{extent.x, extent.y, std::nullopt};
  // Every glyph of a line sits on the font's ascent below the line's top.
  if (!text.empty() && font->FontSize > 0) metrics.baseline = font->Ascent * size / font->FontSize;
  return metrics;
}

bool show_font_choices(std::string& font, std::span<const system_fonts::SystemFont> catalogue) {
  bool changed = false;
  const std::string label(kDefaultFontLabel);
  if (ImGui::Selectable(label.c_str(), font == views::TextStyle::kDefaultFont)) {
    changed |= choose_font(font, views::TextStyle::kDefaultFont);
  }
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    // ImGui derives an item's ID from its label, so two catalogue fonts with the same name would
    // clash without the index.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(catalogue[i].name.c_str(), font == catalogue[i].id)) {
      changed |= choose_font(font, catalogue[i].id);
    }
    ImGui::PopID();
  }
  return changed;
}

void show_panel_close_button(bool& close_request) {
  if (ImGui::Button("关闭")) close_request = true;
}

bool input_text_chars(const char* id, std::string& text, std::size_t max_chars,
                      ImGuiInputTextFlags flags) {
  TextFieldState state{&text, max_chars};
  // The size handed over is the string's capacity plus its terminator. When the text outgrows it,
  // ImGui calls back for a resize. `state` can live on the stack because the callback runs inside
  // this call.
  const bool changed = ImGui::InputText(
      id, text.data(), text.capacity() + 1,
      flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit,
      text_field_callback, &state);
  return changed;
}

bool show_text_box(float width, float height, std::string& text) {
  // The floor of 1 matters because ImGui reads a zero or negative size as a request for a default
  // or a right-aligned width.
  const float region_width = std::max(width - 48.0f, 1.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Four lines of text plus the 12 points of padding above and below them is the least height.
  const float lines4 = ImGui::GetTextLineHeight() * 4 + 24.0f;
  const ImVec2 size(region_width, std::max(height, lines4));
  // The field is a child window of its own, drawn over this window: its fill is painted here,
  // beneath it, and the field itself left clear, so that the placeholder painted here too shows
  // through the empty field.
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                     ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
  // This padding and the placeholder's offset of 14 and 12 must stay equal, so that typed text
  // starts where the placeholder stood.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 12));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  TextFieldState state{&text, 0};
  const bool changed =
      ImGui::InputTextMultiline("##text-content", text.data(), text.capacity() + 1, size,
                                ImGuiInputTextFlags_CallbackResize, text_field_callback, &state);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  if (text.empty()) {
    const std::string placeholder(kTextPlaceholder);
    list.AddText(ImVec2(origin.x + 14, origin.y + 12), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                 placeholder.c_str());
  }
  return changed;
}

std::map<std::string, ImFont*> add_font_families(ImFontAtlas& atlas,
                                                 const FontDefinitions& definitions, float size,
                                                 const ImWchar* ranges) {
  // A font that is listed but has no bytes counts as missing, just like a name that is not listed.
  const auto font_named = [&](const std::string& name) -> const FontDefinitions::Font* {
    for (const auto& font : definitions.fonts) {
      if (font.name == name && font.bytes && !font.bytes->empty()) return &font;
    }
    return nullptr;
  };
  std::map<std::string, ImFont*> families;
  for (const auto& [family, members] : definitions.families) {
    ImFont* built = nullptr;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const FontDefinitions::Font* font = font_named(members[i]);
      if (font == nullptr || font->bytes->size() > static_cast<std::size_t>(INT32_MAX)) {
        // The first member is the base the others merge into, so without it the family is left out
        // of the result. A later member that is missing is skipped and the family is still built.
        if (i == 0) break;
        continue;
      }
      ImFontConfig config;
      config.FontNo = static_cast<int>(font->face_index);
      // Merging adds glyphs to the font added last, so the members of one family must be added in
      // a row, with no other font between them.
      config.MergeMode = i > 0;
      // The atlas keeps its own copy: the definitions share their bytes between families.
      config.FontDataOwnedByAtlas = true;
      // The atlas frees this block with ImGui's allocator, so it has to come from IM_ALLOC.
      void* copy = IM_ALLOC(font->bytes->size());
      std::memcpy(copy, font->bytes->data(), font->bytes->size());
      ImFont* added = atlas.AddFontFromMemoryTTF(copy, static_cast<int>(font->bytes->size()), size,
                                                 &config, ranges);
      if (i == 0) built = added;
    }
    if (built != nullptr) families.emplace(family, built);
  }
  return families;
}

}  // namespace ov::exporter::text_tool

namespace ov::exporter::material_density {

void show_alloy_list(schedule::MetalChoice& choice, bool english, float entry_height, ImVec2 item_spacing,
                     ImVec2 frame_padding) {
  // Pushed before the widths are measured, because the row width below reads the frame padding.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, item_spacing);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, frame_padding);
  float widest = 0;
  for (std::size_t i = 0; i < kAlloys.size(); ++i) {
    widest = std::max(widest, ImGui::CalcTextSize(alloy_entry_label(i, english).c_str()).x);
  }
  const float width =
      std::max(widest + 2 * ImGui::GetStyle().FramePadding.x, ImGui::GetContentRegionAvail().x);
  // Read once before the rows, so a click does not move the highlight until the next frame. An
  // empty preset equals no index and marks the custom row instead.
  const auto preset = preset_of(choice);
  for (std::size_t i = 0; i < kAlloys.size(); ++i) {
    const std::string label = alloy_entry_label(i, english);
    if (ImGui::Selectable(label.c_str(), preset == i, 0, ImVec2(width, entry_height))) {
      choice.preset = i;
    }
  }
  const std::string custom(custom_entry_label(english));
  if (ImGui::Selectable(custom.c_str(), !preset, 0, ImVec2(width, entry_height))) {
    choice.preset.reset();
  }
  // Asked again after the clicks, so the density field appears or goes in the same frame as the
  // choice.
  if (!preset_of(choice)) {
    double density = choice.density;
    const double low = kMinCustomDensity;
    const double high = kMaxCustomDensity;
    const std::string format = std::string("%.3f") + std::string(kDensitySuffix);
    ImGui::DragScalar("##custom-density", ImGuiDataType_Double, &density, kCustomDensitySpeed, &low,
                      &high, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    // Written back in each frame that shows the field, edited or not.
    choice.density = clamp_custom_density(density);
  }
  ImGui::PopStyleVar(2);
}

}  // namespace ov::exporter::material_density
