// The thin layer between Dear ImGui 1.86 with GLFW 3.3 and the panels: colours, texture handles,
// text painted at a size and centred, the frame's input events collected from GLFW callbacks
// into the UI context, the cursors ImGui lacks, and the CJK font.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/text_tool/font_definitions.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

struct GLFWwindow;
struct GLFWcursor;

namespace ov::exporter::shell {

inline ImU32 colour(const std::array<std::uint8_t, 3>& rgb, std::uint8_t alpha = 255) {
  return IM_COL32(rgb[0], rgb[1], rgb[2], alpha);
}
inline ImVec2 min_of(const ScreenRect& r) { return {r.min_x, r.min_y}; }
inline ImVec2 max_of(const ScreenRect& r) { return {r.max_x, r.max_y}; }
inline ImTextureID texture_of(TextureId id) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
}

// Paints `text` with the current font at `size` points, its centre at `centre`; with a wrap
// width, lines break to fit it and the block is centred.
void centred_text(ImDrawList& list, ImVec2 centre, float size, ImU32 colour, std::string_view text,
                  float wrap_width = 0.0f);

// The input events of one frame, collected by GLFW callbacks (chained before ImGui's own).
struct EventLog {
  std::vector<InputEvent> events;
  std::vector<std::filesystem::path> dropped;
  bool close_requested = false;
  bool any_event = false;
};
// Installs the callbacks on `window` with `log` as its user pointer; call before ImGui's GLFW
// backend so that it chains to them.
void install_event_callbacks(GLFWwindow* window, EventLog& log);

// Starts the UI context's next pass from the frame's events and ImGui's input state; a picture
// read back in the last frame is delivered.
void begin_ui_pass(UiContext& context, EventLog& log, const ImGuiIO& io, bool window_focused,
                   std::optional<Screenshot> read_back = std::nullopt);

// Reads the back buffer of the current OpenGL context (call after drawing, before the swap):
// `width` x `height` pixels as RGBA rows from the top.
Screenshot read_back_buffer(std::uint32_t width, std::uint32_t height);

// The cursors of the window, including those ImGui lacks (crosshair, grab, grabbing and the
// diagonal resizes, drawn as small images where GLFW 3.3 has no standard shape).
class Cursors {
 public:
  explicit Cursors(GLFWwindow* window);
  ~Cursors();
  Cursors(const Cursors&) = delete;
  Cursors& operator=(const Cursors&) = delete;
  // Sets the requested shape; Default leaves the cursor to ImGui.
  void apply(CursorShape shape);

 private:
  GLFWwindow* window_;
  std::array<GLFWcursor*, 10> cursors_{};
};

// The simplified Chinese face of a Noto Sans CJK collection found through fontconfig, with the
// index of that face in the collection.
struct FontFace {
  std::filesystem::path file;
  int index = 0;
};
std::expected<FontFace, std::string> find_cjk_font();
// The characters the window shows: ASCII, the common hanzi, its own fixed texts (the text and
// table tools' included) and `extra` (file names, notices, annotations).
std::vector<ImWchar> glyph_ranges(const std::vector<std::string>& extra);
// Loads the body (14 points) and title (22 points) fonts from `face` with the FreeType
// builder; the atlas is built here. Error: a text naming the font file.
std::expected<void, std::string> load_fonts(ImFontAtlas& atlas, const FontFace& face,
                                            const std::vector<ImWchar>& ranges);
// The body and title fonts, then the families of `definitions` (the annotation fonts) at the
// body size over the same ranges; returns those families by name. A family set the atlas cannot
// build is dropped (the fonts are loaded again without it).
std::expected<std::map<std::string, ImFont*>, std::string> load_fonts(
    ImFontAtlas& atlas, const FontFace& face, const std::vector<ImWchar>& ranges,
    const text_tool::FontDefinitions& definitions);
// The title font (22 points) when loaded, else the current font.
ImFont* title_font();

}  // namespace ov::exporter::shell
