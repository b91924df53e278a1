// The text tool's widgets in a headless Dear ImGui context (no window, no OpenGL), driven by
// scripted pointer and keyboard input.
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>

#include "headless_gui.hpp"
#include "kz-exporter/ui/stones/material_density.hpp"
#include "kz-exporter/ui/annotations/text_tool/font_definitions.hpp"
#include "kz-exporter/ui/annotations/text_tool/spreadsheet.hpp"

namespace ov::exporter::text_tool {
namespace {

class Headless {
 public:
  // One frame with `body` inside a plain window at the top-left corner; returns the indices
  // drawn.
  int frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 500));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
    return ImGui::GetDrawData()->TotalIdxCount;
  }

  // A click at (x, y): press in one frame, release in the next.
  void click(float x, float y, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }

 private:
  testing::HeadlessGui gui_{ImVec2(800, 600)};
};

TEST(TextWidgets, MeasureScalesTheFontAndSetsTheBaseline) {
  Headless gui;
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  const ImGuiTextMeasure measure(font, {{"sysfont:system:a.ttf:0", font}});
  EXPECT_TRUE(measure.has_family("sysfont:system:a.ttf:0"));
  EXPECT_FALSE(measure.has_family("sysfont:system:b.ttf:0"));
  const PieceMetrics small = measure.measure(std::nullopt, 13.0f, "M");
  const PieceMetrics large = measure.measure(std::string("unknown"), 26.0f, "M");
  EXPECT_FLOAT_EQ(large.width, 2 * small.width);
  EXPECT_FLOAT_EQ(large.height, 26.0f);
  ASSERT_TRUE(large.baseline);
  EXPECT_FLOAT_EQ(*large.baseline, 2 * *small.baseline);
  EXPECT_FALSE(measure.measure(std::nullopt, 13.0f, "").baseline);
}

TEST(TextWidgets, FontListSelectsByIdAndReportsChanges) {
  Headless gui;
  const std::vector<system_fonts::SystemFont> catalogue{
      {"sysfont:system:a.ttf:0", "Alpha", "/a", 0}, {"sysfont:user:b.ttf:0", "Beta", "/b", 0}};
  std::string font = "default";
  bool changed = false;
  const auto body = [&] { changed |= show_font_choices(font, catalogue); };
  // Items are one line (13) plus spacing (4) apart from the window padding (8).
  gui.click(20, 8 + 17 + 6, body);
  EXPECT_EQ(font, "sysfont:system:a.ttf:0");
  EXPECT_TRUE(changed);
  changed = false;
  gui.click(20, 8 + 17 + 6, body);  // the item already selected
  EXPECT_FALSE(changed);
  gui.click(20, 8 + 6, body);
  EXPECT_EQ(font, "default");
  EXPECT_TRUE(changed);
  // With an empty catalogue only the default item is there.
  std::string other = "sysfont:gone";
  changed = false;
  gui.click(20, 8 + 17 + 6, [&] { changed |= show_font_choices(other, {}); });
  EXPECT_FALSE(changed);
  EXPECT_EQ(other, "sysfont:gone");
}

TEST(TextWidgets, TextFieldsCountCharacters) {
  Headless gui;
  std::string cell = "石";
  bool focus = true;
  const auto body = [&] {
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    input_text_chars("##cell", cell, 3);
  };
  gui.frame(body);
  gui.frame(body);
  ImGui::GetIO().AddInputCharactersUTF8("钻石ab");
  gui.frame(body);
  gui.frame(body);
  // Focus selects the old text, so the typing replaces it, cut after three characters.
  EXPECT_EQ(cell, "钻石a");
  EXPECT_EQ(spreadsheet::char_count(cell), 3u);
}

TEST(TextWidgets, CloseButtonSetsTheRequest) {
  Headless gui;
  bool close = false;
  gui.click(12, 12, [&] { show_panel_close_button(close); });
  EXPECT_TRUE(close);
}

TEST(TextWidgets, TextBoxShowsItsPlaceholderWhileEmpty) {
  Headless gui;
  std::string text;
  const int empty = gui.frame([&] { show_text_box(400, 100, text); });
  text.assign(1, 'x');
  const int typed = gui.frame([&] { show_text_box(400, 100, text); });
  EXPECT_GT(empty, typed);
}

TEST(TextWidgets, AlloyListPicksPresetsAndCustom) {
  Headless gui;
  schedule::MetalChoice choice;
  const auto body = [&] {
    material_density::show_alloy_list(choice, false, 24.0f, ImVec2(4, 2), ImVec2(6, 4));
  };
  gui.click(20, 8 + 2 * 26 + 10, body);  // the third entry
  EXPECT_EQ(choice.preset, 2u);
  gui.click(20, 8 + 12 * 26 + 10, body);  // the custom entry
  EXPECT_EQ(choice.preset, std::nullopt);
  choice.density = 1e9;
  gui.frame(body);
  EXPECT_EQ(choice.density, 100.0);
}

}  // namespace
}  // namespace ov::exporter::text_tool

namespace ov::exporter::text_tool {
namespace {

TEST(TextWidgets, SystemFontFamiliesEnterTheAtlas) {
  const auto& catalogue = system_fonts::scan();
  const auto dejavu = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& f) {
    return f.path.filename() == "DejaVuSans.ttf";
  });
  if (dejavu == catalogue.end()) GTEST_SKIP() << "no DejaVu Sans on this machine";
  testing::HeadlessGui gui{ImVec2(800, 600)};
  UiContext ui;
  ui.begin_pass();
  ensure_font(ui, dejavu->id, catalogue);
  auto definitions = ui.memory.take<FontDefinitions>(next_font_definitions_id());
  ASSERT_TRUE(definitions);
  // A family naming a font without bytes is left out.
  definitions->families["sysfont:system:missing.ttf:0"] = {"sysfont:system:missing.ttf:0"};
  static const ImWchar latin[] = {0x20, 0x7E, 0};
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto families = add_font_families(atlas, *definitions, 20.0f, latin);
  ASSERT_EQ(families.size(), 1u);
  ASSERT_TRUE(atlas.Build());
  ImFont* font = families.at(dejavu->id);
  const ImGuiTextMeasure measure(atlas.Fonts[0], families);
  EXPECT_TRUE(measure.has_family(dejavu->id));
  // DejaVu's "M" is wider than the built-in pixel font's at the same size.
  EXPECT_GT(measure.measure(dejavu->id, 20.0f, "M").width,
            measure.measure(std::nullopt, 20.0f, "M").width);
  EXPECT_EQ(font->FontSize, 20.0f);
}

}  // namespace
}  // namespace ov::exporter::text_tool
