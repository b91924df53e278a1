// The document view's strip of view buttons and display toggles: labels, tooltips with the bound
// keys, selected states, icon sizes and the command a click leaves. The window shell draws them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kz-exporter/ui/preview/preview_action.hpp"
#include "kz-exporter/ui/shell/preview_hotkeys.hpp"

namespace ov::exporter::view_strip {

inline constexpr std::string_view kUnbound = "未绑定";
inline constexpr std::string_view kAlternateHiddenHint =
    "交换原文件显示/隐藏空间，仅影响临时模型预览。石单、框选和导出保持原空间；四视口会恢复原空间。";

struct ViewButton {
  std::string_view label;
  std::uint16_t command = 0;
  std::string tooltip;
  bool selected = false;
  PreviewAction action;
};
// The seven views and the fit button; the fit button is never selected.
std::array<ViewButton, 8> view_buttons(std::uint64_t document_view,
                                       std::span<const preview_hotkeys::HotkeyBinding> bindings);

struct DisplayToggle {
  std::string text;
  bool selected = false;
  std::optional<std::string> tooltip;
  PreviewAction action;
};
// "线图", "光影图" and "交替隐藏" with their key texts.
std::array<DisplayToggle, 3> display_toggles(
    bool colour, bool alternate_hidden, std::span<const preview_hotkeys::HotkeyBinding> bindings);

// The icon image size for the icon size i: max(i - 8, 16) points.
float icon_image_size(float icon_size);
// The icon set of the visuals: 0 light, 1 dark.
inline std::size_t icon_set(bool dark_visuals) { return dark_visuals ? 1 : 0; }

}  // namespace ov::exporter::view_strip
