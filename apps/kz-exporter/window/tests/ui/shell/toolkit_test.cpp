// The toolkit layer without a window: the CJK font found through fontconfig and built with
// FreeType holds a real glyph for every character the window shows, and GLFW-free parts of a
// pass start from the frame's events.
#include "kz-exporter/ui/shell/toolkit.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "kz-exporter/ui/panels/document_view_picker.hpp"
#include "kz-exporter/ui/panels/layout.hpp"

namespace ov::exporter {
namespace {

// The code points of a UTF-8 text.
std::vector<ImWchar> code_points(std::string_view text) {
  std::vector<ImWchar> points;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, p, end);
    if (length <= 0) break;
    p += length;
    points.push_back(static_cast<ImWchar>(c));
  }
  return points;
}

class FontAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = shell::find_cjk_font();
    if (!found) GTEST_SKIP() << found.error();
    face_ = *found;
    context_ = ImGui::CreateContext();
  }
  void TearDown() override {
    if (context_ != nullptr) ImGui::DestroyContext(context_);
  }
  shell::FontFace face_;
  ImGuiContext* context_ = nullptr;
};

TEST_F(FontAtlas, EveryCharacterOfTheWindowHasARealGlyph) {
  EXPECT_EQ(face_.file.extension(), ".ttc");
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const std::vector<std::string> names{"戒指-样品 ①.jcd"};
  const auto ranges = shell::glyph_ranges(names);
  ASSERT_TRUE(shell::load_fonts(atlas, face_, ranges));
  ASSERT_EQ(atlas.Fonts.Size, 2);
  EXPECT_EQ(atlas.Fonts[0]->FontSize, 14.0f);
  EXPECT_EQ(atlas.Fonts[1]->FontSize, 22.0f);
  std::vector<std::string_view> texts{layout::kDropTitle, layout::kDropHint,
                                      layout::kChooseFileHint, layout::kLoadingText, names[0]};
  for (std::string_view label : document_view_picker::kViewLabels) texts.push_back(label);
  for (std::string_view text : texts) {
    for (ImWchar c : code_points(text)) {
      if (c == ' ') continue;
      for (ImFont* font : atlas.Fonts) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
        ASSERT_NE(glyph, nullptr) << text << " U+" << std::hex << c;
        // A real glyph has ink, unlike the empty fallback box.
        EXPECT_GT(glyph->X1 - glyph->X0, 0.0f) << text << " U+" << std::hex << c;
      }
    }
  }
  // Characters of names not yet seen come with the next build.
  ImFont* body = atlas.Fonts[0];
  EXPECT_EQ(body->FindGlyphNoFallback(0x9F98), nullptr);  // 龘, beyond the common set
  ASSERT_TRUE(shell::load_fonts(atlas, face_, shell::glyph_ranges({"龘.jcd"})));
  EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(0x9F98), nullptr);
}

// The code points beyond ASCII inside the string literals of a C++ source: every text the
// window can show is written somewhere as such a literal (comments and includes left out).
void add_literal_points(const std::string& source, std::set<ImWchar>& points) {
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("#include")) continue;
    bool in_string = false;
    std::string literal;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (!in_string) {
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
        if (c == '\'' && i + 2 < line.size()) {
          i += line[i + 1] == '\\' ? 3 : 2;  // a character literal, quotes inside it too
          continue;
        }
        if (c == '"') in_string = true, literal.clear();
      } else if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        for (ImWchar p : code_points(literal)) {
          if (p > 0x7F) points.insert(p);
        }
      } else {
        literal += c;
      }
    }
  }
}

// Every character written in the window's and its UI's texts has a glyph in the atlas built
// before any file name or notice is known: a text added to the window without one would show
// boxes (as "渲" once did).
TEST_F(FontAtlas, EveryCharacterOfTheUiSourcesHasARealGlyph) {
  namespace fs = std::filesystem;
  const fs::path root = KZ_EXPORTER_SOURCE_DIR;
  std::set<ImWchar> points;
  const auto add_file = [&points](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    add_literal_points(text.str(), points);
  };
  for (const fs::path& folder : {root / "src" / "ui", root / "include" / "kz-exporter" / "ui",
                                 root / "window" / "src", root / "window" / "include"}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const auto extension = entry.path().extension();
      if (extension == ".cpp" || extension == ".hpp") add_file(entry.path());
    }
  }
  // The stone table the window shows is laid out by the stone schedule's library.
  const fs::path schedule = root / ".." / ".." / "libs" / "ov-schedule";
  for (const fs::path& file : {schedule / "src" / "document_table.cpp",
                               schedule / "include" / "ov-schedule" / "document_table.hpp",
                               schedule / "include" / "ov-schedule" / "stone_table.hpp"}) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    add_file(file);
  }
  ASSERT_GT(points.size(), 200u);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_TRUE(shell::load_fonts(atlas, face_, shell::glyph_ranges({})));
  std::string missing;
  for (ImWchar p : points) {
    const ImFontGlyph* glyph = atlas.Fonts[0]->FindGlyphNoFallback(p);
    char utf8[5] = {};
    if (glyph == nullptr) missing += ImTextCharToUtf8(utf8, p);
  }
  EXPECT_EQ(missing, "");
}

// The annotation fonts join the atlas after the body and title fonts; a family without a usable
// font is left out and the window's own fonts stay.
TEST_F(FontAtlas, AnnotationFamiliesFollowTheWindowFonts) {
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::ifstream in(dejavu, std::ios::binary);
  if (!in) GTEST_SKIP() << "no DejaVu Sans on this machine";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
  text_tool::FontDefinitions definitions;
  definitions.fonts = {{"dejavu", bytes, 0}, {"gone", nullptr, 0}};
  definitions.families = {{"DejaVu", {"dejavu"}}, {"Gone", {"gone"}}};
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto ranges = shell::glyph_ranges({});
  const auto families = shell::load_fonts(atlas, face_, ranges, definitions);
  ASSERT_TRUE(families) << families.error();
  ASSERT_EQ(families->size(), 1u);
  ASSERT_EQ(atlas.Fonts.Size, 3);
  EXPECT_EQ(families->at("DejaVu"), atlas.Fonts[2]);
  EXPECT_EQ(atlas.Fonts[0]->FontSize, 14.0f);
  EXPECT_NE(atlas.Fonts[2]->FindGlyphNoFallback('M'), nullptr);
  EXPECT_TRUE(atlas.IsBuilt());
  // Without definitions only the window's fonts are loaded.
  const auto plain = shell::load_fonts(atlas, face_, ranges, text_tool::FontDefinitions{});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(atlas.Fonts.Size, 2);
}

TEST_F(FontAtlas, TitleAndBodyGlyphsDifferFromTheFallback) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_TRUE(shell::load_fonts(atlas, face_, shell::glyph_ranges({})));
  for (ImFont* font : atlas.Fonts) {
    const ImFontGlyph* drop = font->FindGlyphNoFallback(0x62D6);  // 拖
    const ImFontGlyph* open = font->FindGlyphNoFallback(0x5F00);  // 开
    ASSERT_NE(drop, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_NE(drop, font->FallbackGlyph);
    EXPECT_NE(drop->U0, open->U0);  // each character its own picture
  }
}

TEST(UiPass, StartsFromTheFrameEventsInOrder) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(12, 34);
  io.KeyCtrl = true;
  io.DisplayFramebufferScale = ImVec2(2, 2);
  shell::EventLog log;
  log.events.emplace_back(ButtonEvent{PointerButton::Primary, true});
  log.events.emplace_back(ButtonEvent{PointerButton::Primary, true});
  log.events.emplace_back(WheelEvent{0, -1, WheelUnit::Lines});
  UiContext ui;
  ui.cursor = CursorShape::Grab;
  shell::begin_ui_pass(ui, log, io, false);
  EXPECT_EQ(ui.pass, 1u);
  EXPECT_EQ(ui.events.size(), 3u);  // two presses in one frame stay two events
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(ui.pointer, (std::array{12.0f, 34.0f}));
  EXPECT_TRUE(ui.ctrl_held);
  EXPECT_FALSE(ui.window_focused);
  EXPECT_EQ(ui.pixels_per_point, 2.0f);
  EXPECT_EQ(ui.cursor, CursorShape::Default);
  // A picture read back after the last frame arrives with this pass and leaves with it.
  ui.screenshot_requested = true;
  shell::begin_ui_pass(ui, log, io, true, Screenshot{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
  EXPECT_FALSE(ui.screenshot_requested);
  ASSERT_TRUE(ui.screenshot);
  EXPECT_EQ(ui.screenshot->width, 2u);
  shell::begin_ui_pass(ui, log, io, true);
  EXPECT_FALSE(ui.screenshot);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace ov::exporter
