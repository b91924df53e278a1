#include "kz-exporter/ui/stones/stone_scope_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/stones/stone_scope_box.hpp"

namespace ov::exporter::layout {

namespace {

ImVec4 colour4(const std::array<std::uint8_t, 3>& rgb, float alpha = 1.0f) {
  return ImVec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, alpha);
}

const ImVec2 kPromptPadding(14, 8);

// The stone sheet's editor window as it was last laid out, while it is shown.
std::optional<ScreenRect> sheet_window_rect() {
  const ImGuiWindow* window = ImGui::FindWindowByName("###document-table-editor");
  if (window == nullptr || !(window->Active || window->WasActive) || window->Hidden) {
    return std::nullopt;
  }
  return ScreenRect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                    window->Pos.y + window->Size.y};
}

// The prompt under the top of the window on a framed dark band, as the other overlays of the
// preview are, so that its light text reads on the light preview background; clear of the stone
// sheet's window, which opens at that height, and in front of every other. It takes no input:
// a click on it reaches what lies below. Returns its rectangle.
ScreenRect show_prompt(std::string_view text) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const auto origin = stone_scope::prompt_origin(
      ScreenRect{viewport.Pos.x, viewport.Pos.y, viewport.Pos.x + viewport.Size.x,
                 viewport.Pos.y + viewport.Size.y},
      {extent.x + 2 * kPromptPadding.x, extent.y + 2 * kPromptPadding.y}, sheet_window_rect());
  ImGui::SetNextWindowPos(ImVec2(origin[0], origin[1]), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPromptPadding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour4(kPanelFill, 240 / 255.0f));
  ImGui::PushStyleColor(ImGuiCol_Border, colour4(kOutline));
  ImGui::PushStyleColor(ImGuiCol_Text, colour4(kLightText));
  const std::string id(stone_scope::kPromptId);
  ImGui::Begin(id.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoInputs);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  return {min.x, min.y, min.x + size.x, min.y + size.y};
}

}  // namespace

void show_stone_scope(ExporterApp& app, UiContext& ui, const std::array<ScreenRect, 4>& slots,
                      const std::array<ScreenRect, 4>& pickers,
                      const std::optional<ScreenRect>& progress) {
  const std::optional<std::string_view> text = stone_scope::scope_prompt(app, ui);
  if (!text) return;
  const ScreenRect prompt = show_prompt(*text);
  const auto box = stone_scope::scope_box(app, ui, slots, pickers, prompt, progress);
  if (!box) return;
  ImGui::GetForegroundDrawList()->AddRect(shell::min_of(*box), shell::max_of(*box),
                                          shell::colour(stone_scope::kBoxColour), 0, 0,
                                          stone_scope::kBoxLineWidth);
}

}  // namespace ov::exporter::layout
