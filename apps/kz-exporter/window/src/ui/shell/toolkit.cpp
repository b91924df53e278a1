/*
 * Joins GLFW, OpenGL, fontconfig and ImGui for the window's main loop. GLFW callbacks write to an
 * EventLog reached through the window's user pointer, and begin_ui_pass moves the logged events
 * into the UiContext once a frame, together with the pointer, modifiers and any screenshot read
 * back earlier. Fonts are prepared in a fixed order: find_cjk_font names the face, glyph_ranges
 * lists the characters, load_fonts builds the atlas, and title_font later finds the larger font by
 * its size. Cursors holds one GLFW cursor for each shape it sets itself and shares cursor control
 * with ImGui's backend.
 */
#include "kz-exporter/ui/shell/toolkit.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <fontconfig/fontconfig.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "kz-exporter/ui/panels/document_view_picker.hpp"
#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"
#include "kz-exporter/ui/shell/window_shell.hpp"

namespace ov::exporter::shell {

namespace fs = std::filesystem;

// Measures the text with the same font, size and wrap width it is drawn with, then steps back half
// the extent. Text measuring 100 x 22 around (200, 50) starts at (150, 39).
void centred_text(ImDrawList& list, ImVec2 centre, float size, ImU32 colour, std::string_view text,
                  float wrap_width) {
  ImFont* font = size >= 20 ? title_font() : ImGui::GetFont();
  const char* begin = text.data();
  const char* end = begin + text.size();
  // ImGui wraps only at widths above 0, so zero or a negative width means a single unwrapped run.
  const float wrap = std::max(wrap_width, 0.0f);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
  list.AddText(font, size, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2), colour, begin,
               end, wrap);
}

namespace {

// Valid only after install_event_callbacks has set the user pointer; nothing else may replace that
// pointer while the callbacks are installed.
EventLog& log_of(GLFWwindow* window) {
  return *static_cast<EventLog*>(glfwGetWindowUserPointer(window));
}

// A key that virtual_key_of_glfw does not map is still logged, with vk 0.
void key_callback(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
  EventLog& log = log_of(window);
  log.any_event = true;
  preview_hotkeys::KeyEvent event;
  event.vk = virtual_key_of_glfw(key);
  // A held key arrives as GLFW_REPEAT and sets both pressed and repeat, so a reader that wants
  // only the first press must test repeat too.
  event.pressed = action != GLFW_RELEASE;
  event.repeat = action == GLFW_REPEAT;
  event.ctrl = (mods & GLFW_MOD_CONTROL) != 0;
  event.shift = (mods & GLFW_MOD_SHIFT) != 0;
  event.alt = (mods & GLFW_MOD_ALT) != 0;
  event.command_raw = (mods & GLFW_MOD_SUPER) != 0;
  log.events.emplace_back(event);
}

void button_callback(GLFWwindow* window, int button, int action, int /*mods*/) {
  EventLog& log = log_of(window);
  log.any_event = true;
  const PointerButton which = button == GLFW_MOUSE_BUTTON_LEFT     ? PointerButton::Primary
                              : button == GLFW_MOUSE_BUTTON_RIGHT  ? PointerButton::Secondary
                              : button == GLFW_MOUSE_BUTTON_MIDDLE ? PointerButton::Middle
                                                                   : PointerButton::Other;
  log.events.emplace_back(ButtonEvent{which, action == GLFW_PRESS});
}

// GLFW reports the wheel in steps of one line.
void scroll_callback(GLFWwindow* window, double dx, double dy) {
  EventLog& log = log_of(window);
  log.any_event = true;
  log.events.emplace_back(
      WheelEvent{static_cast<float>(dx), static_cast<float>(dy), WheelUnit::Lines});
}

void focus_callback(GLFWwindow* window, int focused) {
  EventLog& log = log_of(window);
  log.any_event = true;
  log.events.emplace_back(FocusEvent{focused == GLFW_TRUE});
}

// GLFW owns the path strings and keeps them only until this callback returns, so the log's entries
// must hold their own text.
void drop_callback(GLFWwindow* window, int count, const char** paths) {
  EventLog& log = log_of(window);
  log.any_event = true;
  for (int i = 0; i < count; ++i) log.dropped.emplace_back(paths[i]);
}

// GLFW has already raised the window's should-close flag when this runs. The separate request lets
// the main loop run one more frame, in which the app may cancel the close.
void close_callback(GLFWwindow* window) { log_of(window).close_requested = true; }

}  // namespace

// GLFW keeps the bare address of the log, so the log must outlive the callbacks. ImGui's GLFW
// backend is to be initialised afterwards: it chains to the callbacks it finds, while installing
// these later would replace its own.
void install_event_callbacks(GLFWwindow* window, EventLog& log) {
  glfwSetWindowUserPointer(window, &log);
  glfwSetKeyCallback(window, key_callback);
  glfwSetMouseButtonCallback(window, button_callback);
  glfwSetScrollCallback(window, scroll_callback);
  glfwSetWindowFocusCallback(window, focus_callback);
  glfwSetDropCallback(window, drop_callback);
  glfwSetWindowCloseCallback(window, close_callback);
}

// Call once a frame after ImGui::NewFrame, which refreshes the values read here. The events are
// moved out of the log, so a caller that wants the key events for itself must copy them first.
// Dropped paths, any_event and close_requested stay in the log for the caller to take and reset.
void begin_ui_pass(UiContext& context, EventLog& log, const ImGuiIO& io, bool focused,
                   std::optional<Screenshot> read_back) {
  context.begin_pass();
  context.screenshot = std::move(read_back);
  context.events = std::move(log.events);
  // A moved-from vector has no guaranteed content; clearing it makes the next frame start without
  // old events.
  log.events.clear();
  // ImGui marks an absent mouse with an invalid position; the pointer is then left empty instead
  // of carrying that position or last frame's.
  context.pointer.reset();
  if (ImGui::IsMousePosValid(&io.MousePos))
    context.pointer = std::array{io.MousePos.x, io.MousePos.y};
  context.ctrl_held = io.KeyCtrl;
  context.command_held = io.KeySuper;
  context.window_focused = focused;
  context.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  // A scale of zero or less falls back to 1, so code that multiplies or divides by it keeps
  // working.
  context.pixels_per_point = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1;
}

// Needs the window's context current, and must run after drawing but before glfwSwapBuffers, since
// the swap leaves the back buffer's content undefined. Returns tightly packed RGBA with the top
// row first.
Screenshot read_back_buffer(std::uint32_t width, std::uint32_t height) {
  // Widening to size_t before multiplying keeps the byte count from wrapping in 32 bits.
  Screenshot shot{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  glReadBuffer(GL_BACK);
  // Rows are written without padding, whatever alignment was set before, to match the buffer's
  // size.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
               GL_UNSIGNED_BYTE, shot.rgba.data());
  // OpenGL's rows run from the bottom.
  const std::size_t row = std::size_t{width} * 4;
  // Swaps rows from the outside in. With height 5, rows 0 and 1 trade places with 4 and 3, and the
  // middle row 2 stays.
  for (std::uint32_t y = 0; y < height / 2; ++y) {
    std::swap_ranges(shot.rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                     shot.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     shot.rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
  }
  return shot;
}

namespace {

// A 16 x 16 cursor image from a picture of '#' (black), '.' (white) and ' ' (clear).
GLFWcursor* image_cursor(const char* const (&rows)[16], int hot_x, int hot_y) {
  // Starts all zero, so the cells skipped below remain fully transparent.
  std::array<unsigned char, 16 * 16 * 4> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Four bytes per pixel, row by row: x = 3, y = 2 gives (2 * 16 + 3) * 4 = 140.
      unsigned char* p = &pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
      const char c = rows[y][x];
      if (c == ' ') continue;
      const unsigned char v = c == '#' ? 0 : 255;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  const GLFWimage image{16, 16, pixels.data()};
  // GLFW copies the pixels before returning, so the local array may go. The result is null if
  // creation fails.
  return glfwCreateCursor(&image, hot_x, hot_y);
}

// Each picture needs 16 rows of 16 characters, because image_cursor indexes them without checking
// lengths.
constexpr const char* kOpenHand[16] = {
    "      ##        ", "   ## #..###    ", "  #..##..#..#   ", "  #..##..#..# # ",
    "   #..#..#..##.#", "   #..#..#..#..#", " ## #.......#..#", "#..##..........#",
    "#...#.........# ", " #............# ", "  #...........# ", "  #..........#  ",
    "   #.........#  ", "    #........#  ", "     #......#   ", "     #......#   "};
constexpr const char* kClosedHand[16] = {
    "                ", "                ", "                ", "    ## ## ##    ",
    "   #..#..#..##  ", "   #........#.# ", "    #.........# ", "   ##.........# ",
    "  #...........# ", "  #...........# ", "  #..........#  ", "   #.........#  ",
    "    #........#  ", "     #......#   ", "     #......#   ", "                "};
constexpr const char* kNwSe[16] = {
    "#######         ", "#.....#         ", "#....#          ", "#.....#         ",
    "#..#...#        ", "#.# #...#       ", "##   #...#      ", "      #...#     ",
    "       #...#   #", "        #...# ##", "         #...#.#", "          #...#.",
    "           #...#", "          #....#", "         #.....#", "         #######"};
// The left-to-right mirror of kNwSe, row for row; a change to one picture belongs in the other as
// well.
constexpr const char* kNeSw[16] = {
    "         #######", "         #.....#", "          #....#", "         #.....#",
    "        #...#..#", "       #...# #.#", "      #...#   ##", "     #...#      ",
    "#   #...#       ", "## #...#        ", "#.#...#         ", ".#...#          ",
    "#...#           ", "#....#          ", "#.....#         ", "#######         "};

}  // namespace

// Slots are indexed by the enum's value. Default gets no cursor here because apply leaves that
// shape to ImGui.
Cursors::Cursors(GLFWwindow* window) : window_(window) {
  cursors_[static_cast<std::size_t>(CursorShape::Hand)] =
      glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  cursors_[static_cast<std::size_t>(CursorShape::Crosshair)] =
      glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  cursors_[static_cast<std::size_t>(CursorShape::Grab)] = image_cursor(kOpenHand, 8, 8);
  cursors_[static_cast<std::size_t>(CursorShape::Grabbing)] = image_cursor(kClosedHand, 8, 8);
  cursors_[static_cast<std::size_t>(CursorShape::ResizeHorizontal)] =
      glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  cursors_[static_cast<std::size_t>(CursorShape::ResizeVertical)] =
      glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  cursors_[static_cast<std::size_t>(CursorShape::ResizeNwSe)] = image_cursor(kNwSe, 8, 8);
  cursors_[static_cast<std::size_t>(CursorShape::ResizeNeSw)] = image_cursor(kNeSw, 8, 8);
  // Same picture as Grabbing but a cursor of its own, so the destructor can destroy every slot
  // exactly once.
  cursors_[static_cast<std::size_t>(CursorShape::Move)] = image_cursor(kClosedHand, 8, 8);
}

Cursors::~Cursors() {
  for (GLFWcursor* cursor : cursors_) {
    if (cursor != nullptr) glfwDestroyCursor(cursor);
  }
}

void Cursors::apply(CursorShape shape) {
  if (shape == CursorShape::Default) {
    // Clearing the flag hands the cursor back to ImGui's backend; otherwise the last shape set
    // below would stick.
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    return;
  }
  // This frame's shape is ours: ImGui's backend must not replace it.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  // A slot left null by a failed creation makes GLFW show the default arrow.
  glfwSetCursor(window_, cursors_[static_cast<std::size_t>(shape)]);
}

// Asks fontconfig for the best match and accepts it only if its family name fits. Returns the file
// and the face's index within it, or a message for the user.
std::expected<FontFace, std::string> find_cjk_font() {
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(),
                                                               FcConfigDestroy);
  if (!config) return std::unexpected("无法读取系统字体配置（fontconfig）");
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>("Noto Sans CJK SC:lang=zh-cn")),
      FcPatternDestroy);
  // Both substitutions must precede FcFontMatch: they apply the configuration's rules and fill in
  // the properties the pattern leaves open.
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
      FcFontMatch(config.get(), pattern.get(), &result), FcPatternDestroy);
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  // Fontconfig offers its nearest font even when the wanted one is absent, so a match alone proves
  // nothing; the prefix test rejects substitutes yet admits the family's other regional variants.
  // The strings belong to match, and the path copies the file name before match is released.
  if (match && FcPatternGetString(match.get(), FC_FAMILY, 0, &family) == FcResultMatch &&
      FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch &&
      std::string_view(reinterpret_cast<const char*>(family)).starts_with("Noto Sans CJK")) {
    return FontFace{fs::path(reinterpret_cast<const char*>(file)), index};
  }
  return std::unexpected("找不到中文字体 Noto Sans CJK SC（请安装 fonts-noto-cjk）");
}

// Returns ImGui's range format: inclusive first and last pairs ended by a 0. Characters outside
// these ranges have no glyph in the atlas, so texts that vary at run time must come in through
// extra.
std::vector<ImWchar> glyph_ranges(const std::vector<std::string>& extra) {
  ImFontGlyphRangesBuilder builder;
  // Used only to reach the built-in range table; no font is ever added to it.
  ImFontAtlas scratch;
  builder.AddRanges(scratch.GetGlyphRangesChineseSimplifiedCommon());
  static constexpr ImWchar kPunctuation[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x3000,
                                             0x303F, 0xFF00, 0xFFEF, 0};
  builder.AddRanges(kPunctuation);
  for (std::string_view text :
       {layout::kDropTitle, layout::kDropHint, layout::kChooseFileHint, layout::kLoadingText}) {
    builder.AddText(text.data(), text.data() + text.size());
  }
  for (std::string_view label : document_view_picker::kViewLabels) {
    builder.AddText(label.data(), label.data() + label.size());
  }
  // The text and table tools' own texts (metal names such as 铂钌, the ≈ of weights).
  for (const std::string& text : text_tool::annotation_tool_texts()) {
    builder.AddText(text.data(), text.data() + text.size());
  }
  // Characters of the window's other fixed texts (stone names and colours of the stone sheet,
  // export card captions, progress marks) that lie beyond the common hanzi and punctuation.
  static constexpr std::string_view kBeyondCommon = "−≈✓尔晰椭橙玫瑰辑迪逻钌钯铂铱锥渲";
  builder.AddText(kBeyondCommon.data(), kBeyondCommon.data() + kBeyondCommon.size());
  for (const std::string& text : extra) builder.AddText(text.data(), text.data() + text.size());
  // Neighbouring characters merge into one pair: A, B and C become 0x41, 0x43. BuildRanges also
  // appends the closing 0.
  ImVector<ImWchar> built;
  builder.BuildRanges(&built);
  return std::vector<ImWchar>(built.begin(), built.end());
}

namespace {
constexpr float kBodySize = 14.0f;
// title_font recognises the title font by this exact size, so no other font in the atlas should be
// loaded at it.
constexpr float kTitleSize = 22.0f;
}  // namespace

// Rebuilds the atlas from nothing, which invalidates every ImFont pointer taken from it before;
// call it between frames. The ranges must stay alive until Build has read them. On failure the
// atlas is left empty.
std::expected<void, std::string> load_fonts(ImFontAtlas& atlas, const FontFace& face,
                                            const std::vector<ImWchar>& ranges) {
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ImFontConfig config;
  config.FontNo = face.index;
  const std::string file = face.file.string();
  // The body font is added first because ImGui takes the atlas's first font as its default.
  ImFont* body = atlas.AddFontFromFileTTF(file.c_str(), kBodySize, &config, ranges.data());
  ImFont* title = atlas.AddFontFromFileTTF(file.c_str(), kTitleSize, &config, ranges.data());
  if (body == nullptr || title == nullptr || !atlas.Build()) {
    atlas.Clear();
    return std::unexpected("无法读取中文字体 " + file);
  }
  return {};
}

// Loads the two base fonts, then the families of the definitions. The returned map is empty when
// there are no definitions or when the families cannot be built; only a failure of the base fonts
// is an error. Its pointers last until the atlas is next cleared.
std::expected<std::map<std::string, ImFont*>, std::string> load_fonts(
    ImFontAtlas& atlas, const FontFace& face, const std::vector<ImWchar>& ranges,
    const text_tool::FontDefinitions& definitions) {
  if (auto loaded = load_fonts(atlas, face, ranges); !loaded)
    return std::unexpected(loaded.error());
  if (definitions.families.empty()) return {};
  auto families = text_tool::add_font_families(atlas, definitions, kBodySize, ranges.data());
  // The base load has already built the atlas, so a second Build is needed only once families have
  // been added.
  if (families.empty() || atlas.Build()) return families;
  // The enlarged atlas failed to build, so the base fonts are loaded afresh to keep the window
  // readable. That clears the atlas, so the family pointers must not be returned.
  if (auto loaded = load_fonts(atlas, face, ranges); !loaded)
    return std::unexpected(loaded.error());
  return {};
}

ImFont* title_font() {
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    // Exact float comparison works here because the font was created with this same constant.
    if (font->FontSize == kTitleSize) return font;
  }
  return ImGui::GetFont();
}

}  // namespace ov::exporter::shell
