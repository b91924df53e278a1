// A Dear ImGui context of a test's own: no window and no OpenGL, the built-in font with its
// atlas built, a fixed display size and frame time, no ini file, and Enter mapped to key 13 for
// the tests that press it.
#pragma once

#include <imgui.h>

namespace ov::exporter::testing {

class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 display) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    io.KeyMap[ImGuiKey_Enter] = 13;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

 private:
  ImGuiContext* context_;
};

}  // namespace ov::exporter::testing
