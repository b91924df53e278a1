// A Dear ImGui context of a test's own: the built-in font, a fixed display, no ini file, Enter
// mapped to key 13; no window and no OpenGL.
#pragma once

#include <imgui.h>

namespace ov::exporter::testing {

class HeadlessGui {
 public:
  HeadlessGui(float width, float height) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    io.KeyMap[ImGuiKey_Enter] = 13;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

 private:
  ImGuiContext* context_;
};

}  // namespace ov::exporter::testing
