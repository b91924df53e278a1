/*
 * Draws the stone scope prompt and, when there is one, the box that goes with it. show_stone_scope
 * first asks for the prompt text; without one, nothing is drawn. Otherwise the prompt is laid out
 * as its own small window, and its measured rectangle goes to scope_box with the caller's slots,
 * pickers and progress, so the prompt has to come first.
 */
#include "kz-exporter/ui/shell/stone_scope_panel.hpp"

#include <imgui.h>

#include <string>

#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/stone_scope_box.hpp"

namespace ov::exporter::layout {

namespace {

// The prompt as a bare area centred under the top of the window; returns its rectangle.
ScreenRect show_prompt(std::string_view text) {
  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  // The pivot (0.5, 0) pins the window's top centre to this point, so the prompt stays centred
  // whatever width its text gives it.
  ImGui::SetNextWindowPos(
      ImVec2(viewport.Pos.x + viewport.Size.x / 2, viewport.Pos.y + stone_scope::kPromptTop),
      ImGuiCond_Always, ImVec2(0.5f, 0));
  const std::string id(stone_scope::kPromptId);
  // NoInputs lets clicks reach what lies beneath.
  ImGui::Begin(id.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoInputs);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  // Position and size refer to the current window, so they are read before End.
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::End();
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
  // The foreground list is painted over all windows, so no panel can cover the outline.
  ImGui::GetForegroundDrawList()->AddRect(shell::min_of(*box), shell::max_of(*box),
                                          shell::colour(stone_scope::kBoxColour), 0, 0,
                                          stone_scope::kBoxLineWidth);
}

}  // namespace ov::exporter::layout
