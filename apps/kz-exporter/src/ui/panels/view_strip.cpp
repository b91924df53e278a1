/*
 * Builds the data behind the preview's view buttons and display toggles: labels, key hints,
 * selected state and the action each one carries. Nothing is drawn or run here. Key text is looked
 * up in the given bindings on each call, so the hints follow whatever bindings the caller passes.
 */
#include "kz-exporter/ui/panels/view_strip.hpp"

#include <algorithm>

namespace ov::exporter::view_strip {

namespace {
struct ViewRow {
  std::string_view label;
  std::uint16_t command;
};
// Row order is significant: the index of each of the first seven rows is the view number placed in
// SetView and compared with the document's view. The last row is the fit action, so moving or
// inserting rows changes what the buttons do.
constexpr std::array<ViewRow, 8> kViewRows{{
    {"正视", 3201},
    {"后视", 3204},
    {"左视", 3205},
    {"右视", 3202},
    {"俯视", 3203},
    {"仰视", 3206},
    {"立体", 3200},
    {"适配", 3413},
}};
constexpr std::uint16_t kLinesCommand = 3101;
constexpr std::uint16_t kShadedCommand = 3105;
constexpr std::uint16_t kAlternateHiddenCommand = 2004;
}  // namespace

std::array<ViewButton, 8> view_buttons(std::uint64_t document_view,
                                       std::span<const preview_hotkeys::HotkeyBinding> bindings) {
  std::array<ViewButton, 8> buttons;
  for (std::size_t k = 0; k < kViewRows.size(); ++k) {
    ViewButton& b = buttons[k];
    b.label = kViewRows[k].label;
    b.command = kViewRows[k].command;
    const auto keys = preview_hotkeys::command_key_text(bindings, b.command);
    b.tooltip = keys ? std::string(b.label) + " · " + *keys : std::string(b.label);
    // The fit row is never marked selected, even if the document's view number were 7.
    b.selected = k < 7 && k == document_view;
    if (k < 7) {
      b.action = preview_action::SetView{k};
    } else {
      b.action = preview_action::Fit{};
    }
  }
  return buttons;
}

std::array<DisplayToggle, 3> display_toggles(
    bool colour, bool alternate_hidden, std::span<const preview_hotkeys::HotkeyBinding> bindings) {
  const auto bracketed = [&](std::string_view text, std::uint16_t command) {
    // These two toggles show the unbound text when no key is assigned, while the third leaves out
    // the brackets altogether.
    const auto keys = preview_hotkeys::command_key_text(bindings, command);
    return std::string(text) + " [" + keys.value_or(std::string(kUnbound)) + "]";
  };
  std::array<DisplayToggle, 3> toggles;
  // The first two toggles read the same flag in opposite senses, so exactly one of them is on.
  toggles[0] = {bracketed("线图", kLinesCommand), !colour, std::nullopt,
                preview_action::SetColor{false}};
  toggles[1] = {bracketed("光影图", kShadedCommand), colour, std::nullopt,
                preview_action::SetColor{true}};
  std::string hidden = "交替隐藏";
  if (const auto keys = preview_hotkeys::command_key_text(bindings, kAlternateHiddenCommand)) {
    hidden += " [" + *keys + "]";
  }
  toggles[2] = {std::move(hidden), alternate_hidden, std::string(kAlternateHiddenHint),
                preview_action::ToggleAlternateHidden{}};
  return toggles;
}

// Leaves 4 on each side of the image until the floor of 16 applies: an icon size of 36 gives 28,
// and 20 gives 16.
float icon_image_size(float icon_size) { return std::max(icon_size - 8, 16.0f); }

}  // namespace ov::exporter::view_strip
