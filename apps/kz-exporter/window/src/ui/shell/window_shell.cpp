#include "kz-exporter/ui/shell/window_shell.hpp"

#include <signal.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"
#include "kz-exporter/ui/panels/bottom_bar_panel.hpp"
#include "kz-exporter/ui/panels/floating_panels_panel.hpp"
#include "kz-exporter/ui/panels/panels.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/shell/smoke_mode.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_and_table_tools.hpp"
#include "ov-io/bounded_read.hpp"
#include "ov-io/temp_file.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;

namespace {

// The GUI layout's saved state, in this user's data folder beside the other settings.
constexpr std::string_view kGuiStateName = "kz-exporter-gui.ini";
constexpr std::uint64_t kGuiStateLimit = 1024 * 1024;
std::string glfw_error_text() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description != nullptr ? description : "unknown window system error";
}

ImVec4 rgb(std::uint32_t hex) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
                static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

// The dark style of the window: spacing, fills and frame strokes of the exporter's look.
void apply_style() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.ItemSpacing = ImVec2(8, 6);
  style.FramePadding = ImVec2(10, 5);
  style.WindowPadding = ImVec2(16, 16);
  style.FrameRounding = 8;
  style.FrameBorderSize = 1;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = rgb(0xE5EBF3);
  c[ImGuiCol_TextDisabled] = rgb(0x99A5B5);
  c[ImGuiCol_WindowBg] = rgb(0x1B2028);
  c[ImGuiCol_ChildBg] = rgb(0x1B2028);
  c[ImGuiCol_PopupBg] = rgb(0x1B2028);
  c[ImGuiCol_Border] = rgb(0x2B333E);
  c[ImGuiCol_FrameBg] = rgb(0x15191F);
  c[ImGuiCol_FrameBgHovered] = rgb(0x2A333E);
  c[ImGuiCol_FrameBgActive] = rgb(0x1E4846);
  c[ImGuiCol_Button] = rgb(0x202630);
  c[ImGuiCol_ButtonHovered] = rgb(0x2A333E);
  c[ImGuiCol_ButtonActive] = rgb(0x1E4846);
  c[ImGuiCol_Header] = rgb(0x1E4846);
  c[ImGuiCol_HeaderHovered] = rgb(0x2A333E);
  c[ImGuiCol_HeaderActive] = rgb(0x1E4846);
  c[ImGuiCol_TextSelectedBg] = rgb(0x1E4846);
  c[ImGuiCol_NavHighlight] = rgb(0x40C9B0);
}

// A 128 × 128 RGBA icon: a gold ring on a transparent ground.
std::vector<unsigned char> icon_pixels() {
  std::vector<unsigned char> pixels(128 * 128 * 4, 0);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const float dx = static_cast<float>(x) - 63.5f;
      const float dy = static_cast<float>(y) - 63.5f;
      const float r = std::sqrt(dx * dx + dy * dy);
      if (r < 38.0f || r > 58.0f) continue;
      unsigned char* p = &pixels[static_cast<std::size_t>((y * 128 + x) * 4)];
      p[0] = 0xFF;
      p[1] = static_cast<unsigned char>(0xAA + (y / 8));
      p[2] = 0x14;
      p[3] = 0xFF;
    }
  }
  return pixels;
}

void load_gui_state(const std::optional<fs::path>& file) {
  if (!file) return;
  auto bytes = io::read_bounded(*file, kGuiStateLimit);
  if (!bytes) return;
  ImGui::LoadIniSettingsFromMemory(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

void save_gui_state(const std::optional<fs::path>& file) {
  if (!file) return;
  std::size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  (void)io::commit_file(*file, std::span(reinterpret_cast<const std::uint8_t*>(text), size));
}

// A SIGTERM received while a smoke run drives the window. The handler only stores it; a watcher
// wakes the event loop, which closes the window through its ordinary close path.
std::atomic<bool> g_stop_requested{false};

extern "C" void on_smoke_stop_signal(int) { g_stop_requested.store(true); }

class SmokeStopSignal {
 public:
  SmokeStopSignal()
      : watcher_([](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (g_stop_requested.load()) glfwPostEmptyEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {
    struct sigaction action {};
    action.sa_handler = on_smoke_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  ~SmokeStopSignal() {
    watcher_.request_stop();
    watcher_.join();
  }
  // Whether a stop arrived since the last call.
  bool take() { return g_stop_requested.exchange(false); }

 private:
  std::jthread watcher_;
};

constexpr float kStatusHeight = 56;

// The window's content above the bottom panel, where the open floating panel is placed.
ScreenRect floating_area(ImVec2 display) {
  return ScreenRect{0, 0, display.x, std::max(display.y - kStatusHeight, 0.0f)};
}

// The central panel above the bottom panel, without padding: the window's whole content.
std::array<std::uint32_t, 2> draw_central_panel(ExporterApp& app, UiContext& ui, ImVec2 display) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(display.x, std::max(display.y - kStatusHeight, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("central", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar(2);
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const auto pixels =
      layout::show_central_panel(app, ui, ScreenRect{min.x, min.y, min.x + size.x, min.y + size.y});
  ImGui::End();
  return pixels;
}

// A GUI texture from RGBA pixels: linear filtering, clamped edges, no mipmaps. The handle is
// the OpenGL texture name.
TextureId upload_texture(std::array<std::uint32_t, 2> size, const std::vector<std::uint8_t>& rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F);  // GL_CLAMP_TO_EDGE
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(size[0]),
               static_cast<GLsizei>(size[1]), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return texture;
}

// The texts whose characters the font atlas must hold beyond the window's own: file names.
std::vector<std::string> atlas_texts(const ExporterApp& app) {
  std::vector<std::string> texts;
  for (const FileEntry& entry : app.files) texts.push_back(entry.path.filename().string());
  for (const auto* text : {&app.notice, &app.hotkeys.notice, &app.preview_error}) {
    if (*text) texts.push_back(**text);
  }
  texts.push_back(app.status_text);
  return texts;
}

// Whether a pointer button went down or up in the toolkit's view of this frame. Both edges of a
// quick click can arrive in one poll: the toolkit then sees the press in one frame and the
// release in the next, a frame that comes with no new event of its own.
bool button_edge(const ImGuiIO& io) {
  for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown); ++i) {
    if (io.MouseClicked[i] || io.MouseReleased[i]) return true;
  }
  return false;
}

// Whether a window was laid out but kept hidden this frame: the toolkit measures a window that
// has just appeared (an auto-sized panel, a popup, a tooltip) before it shows it, so it appears
// only in the next frame.
bool window_waiting_to_show() {
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (window->Active && window->Hidden && (window->Flags & ImGuiWindowFlags_ChildWindow) == 0) {
      return true;
    }
  }
  return false;
}

// Frames drawn in a row only because a window waited to show; more would mean one that never
// shows, and the loop must not spin on it.
constexpr int kMaxSettlingFrames = 3;

}  // namespace

std::uint16_t virtual_key_of_glfw(int key) {
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
    return static_cast<std::uint16_t>(0x41 + key - GLFW_KEY_A);
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
    return static_cast<std::uint16_t>(0x30 + key - GLFW_KEY_0);
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F24)
    return static_cast<std::uint16_t>(0x70 + key - GLFW_KEY_F1);
  switch (key) {
    case GLFW_KEY_DOWN:
      return 0x28;
    case GLFW_KEY_LEFT:
      return 0x25;
    case GLFW_KEY_RIGHT:
      return 0x27;
    case GLFW_KEY_UP:
      return 0x26;
    case GLFW_KEY_ESCAPE:
      return 0x1B;
    case GLFW_KEY_TAB:
      return 0x09;
    case GLFW_KEY_BACKSPACE:
      return 0x08;
    case GLFW_KEY_ENTER:
      return 0x0D;
    case GLFW_KEY_SPACE:
      return 0x20;
    case GLFW_KEY_INSERT:
      return 0x2D;
    case GLFW_KEY_DELETE:
      return 0x2E;
    case GLFW_KEY_HOME:
      return 0x24;
    case GLFW_KEY_END:
      return 0x23;
    case GLFW_KEY_PAGE_UP:
      return 0x21;
    case GLFW_KEY_PAGE_DOWN:
      return 0x22;
    case GLFW_KEY_SEMICOLON:
      return 0xBA;
    case GLFW_KEY_COMMA:
      return 0xBC;
    case GLFW_KEY_BACKSLASH:
      return 0xDC;
    case GLFW_KEY_SLASH:
      return 0xBF;
    case GLFW_KEY_LEFT_BRACKET:
      return 0xDB;
    case GLFW_KEY_RIGHT_BRACKET:
      return 0xDD;
    case GLFW_KEY_GRAVE_ACCENT:
      return 0xC0;
    case GLFW_KEY_MINUS:
      return 0xBD;
    case GLFW_KEY_PERIOD:
      return 0xBE;
    case GLFW_KEY_EQUAL:
      return 0xBB;
    case GLFW_KEY_APOSTROPHE:
      return 0xDE;
    default:
      return 0;
  }
}

std::optional<std::string> run_desktop_window(const WindowOptions& options,
                                              std::vector<std::string> arguments) {
  if (glfwInit() != GLFW_TRUE) return "无法启动窗口系统：" + glfw_error_text();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(static_cast<int>(options.width), static_cast<int>(options.height),
                       options.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    std::string error = "无法创建窗口：" + glfw_error_text();
    glfwTerminate();
    return error;
  }
  glfwSetWindowSizeLimits(window, static_cast<int>(options.min_width),
                          static_cast<int>(options.min_height), GLFW_DONT_CARE, GLFW_DONT_CARE);
  std::vector<unsigned char> icon = icon_pixels();
  const GLFWimage image{128, 128, icon.data()};
  glfwSetWindowIcon(window, 1, &image);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  shell::EventLog input;
  shell::install_event_callbacks(window, input);
  if (!options.accept_drops) glfwSetDropCallback(window, nullptr);

  // The CJK font first: without it the window would show boxes for every Chinese text.
  const auto font = shell::find_cjk_font();
  if (!font) {
    glfwDestroyWindow(window);
    glfwTerminate();
    return font.error();
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // saved by us, through a temporary file, in the user data folder
  io.IniSavingRate = 30.0f;
  const auto data_folder = user_data_folder();
  const auto gui_state =
      data_folder ? std::optional(*data_folder / kGuiStateName) : std::optional<fs::path>();
  load_gui_state(gui_state);
  apply_style();
  std::vector<std::string> atlas_text_list;
  std::vector<ImWchar> ranges = shell::glyph_ranges(atlas_text_list);
  if (auto loaded = shell::load_fonts(*io.Fonts, *font, ranges); !loaded) {
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return loaded.error();
  }
  // The backend chains to the callbacks installed above.
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  shell::Cursors cursors(window);

  {
    AppContext context;
    if (auto folder = platform::executable_folder()) context.executable_folder = *folder;
    // The export thread wakes the window after each message (thread-safe in GLFW).
    context.request_redraw = [] { glfwPostEmptyEvent(); };
    context.register_texture = [](std::string_view, std::array<std::uint32_t, 2> size,
                                  std::vector<std::uint8_t> pixels) {
      return upload_texture(size, pixels);
    };
    context.release_texture = [](TextureId id) {
      const auto texture = static_cast<GLuint>(id);
      glDeleteTextures(1, &texture);
    };
    ExporterApp app(std::move(context), std::move(arguments));
    UiContext ui;
    std::optional<Screenshot> read_back;

    std::uint64_t frame_number = 0;
    std::optional<std::chrono::milliseconds> wait;
    bool extra_frame = true;
    int settling_frames = 0;
    ImVec2 last_mouse(-1, -1);
    layout::PanelServices services = layout::PanelServices::system();
    std::array<std::uint32_t, 2> preview_area{};
    std::optional<SmokeStopSignal> stop_signal;
    if (app.smoke) stop_signal.emplace();
    while (!glfwWindowShouldClose(window) || input.close_requested) {
      if (extra_frame) {
        glfwPollEvents();
      } else if (wait) {
        glfwWaitEventsTimeout(static_cast<double>(wait->count()) / 1000.0);
      } else {
        glfwWaitEvents();
      }
      // Characters of new file names and notices, and the annotation fonts set during the last
      // frame, join the atlas between frames.
      bool rebuild = false;
      if (auto texts = atlas_texts(app); texts != atlas_text_list) {
        atlas_text_list = std::move(texts);
        if (auto wanted = shell::glyph_ranges(atlas_text_list); wanted != ranges) {
          ranges = std::move(wanted);
          rebuild = true;
        }
      }
      if (auto next =
              ui.memory.take<text_tool::FontDefinitions>(text_tool::next_font_definitions_id())) {
        ui.memory.store(text_tool::current_font_definitions_id(), std::move(*next));
        rebuild = true;
      }
      if (rebuild) {
        if (auto built = shell::load_fonts(*io.Fonts, *font, ranges,
                                           text_tool::current_font_definitions(ui))) {
          text_tool::store_font_families(ui, std::move(*built));
          ImGui_ImplOpenGL3_DestroyFontsTexture();
          ImGui_ImplOpenGL3_CreateFontsTexture();
        }
      }
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      const bool focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;

      FrameInput frame;
      frame.frame_number = frame_number++;
      for (const InputEvent& event : input.events) {
        if (const auto* key = std::get_if<preview_hotkeys::KeyEvent>(&event)) {
          frame.keys.push_back(*key);
        }
      }
      frame.dropped = std::move(input.dropped);
      frame.close_requested = input.close_requested || (stop_signal && stop_signal->take());
      input.dropped.clear();
      input.close_requested = false;
      const bool mouse_moved = io.MousePos.x != last_mouse.x || io.MousePos.y != last_mouse.y;
      last_mouse = io.MousePos;
      bool mouse_down = false;
      for (bool down : io.MouseDown) mouse_down = mouse_down || down;
      frame.has_input_events =
          input.any_event || mouse_moved || mouse_down || io.MouseWheel != 0 || io.MouseWheelH != 0;
      input.any_event = false;
      shell::begin_ui_pass(ui, input, io, focused, std::move(read_back));
      read_back.reset();
      frame.window_focused = focused;
      frame.text_field_focused = io.WantTextInput;
      frame.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
      frame.tab_down = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Tab));
      if (ImGui::IsMousePosValid()) frame.pointer = std::array{io.MousePos.x, io.MousePos.y};
      // The update sees the preview area laid out in the previous frame; the panels then show
      // the state it left.
      frame.preview_area = preview_area;
      FrameOutput out = app.update(frame);
      smoke::run_smoke_frame(app, ui, out);
      const ImVec2 display = io.DisplaySize;
      preview_area = draw_central_panel(app, ui, display);
      layout::show_bottom_panel(app, ui, display, app.smoke);
      layout::show_open_floating_panel(app, ui, services, floating_area(display));
      cursors.apply(ui.cursor);
      if (out.capture_tab) ImGui::SetWindowFocus(nullptr);
      if (frame.close_requested) {
        glfwSetWindowShouldClose(window, out.cancel_close ? GLFW_FALSE : GLFW_TRUE);
      }
      if (out.close_window) glfwSetWindowShouldClose(window, GLFW_TRUE);
      wait = out.repaint_now ? std::optional(std::chrono::milliseconds(0)) : out.repaint_after;
      if (ui.repaint_after && (!wait || *ui.repaint_after < *wait)) wait = ui.repaint_after;
      // A frame whose input may have changed state is followed by one more before the loop
      // waits: panels drawn before the one that took a click show the change only then.
      const bool input_frame =
          frame.has_input_events || !frame.keys.empty() || button_edge(io) || out.repaint_now;

      ImGui::Render();
      // A window that appeared this frame is shown by the next one.
      const bool settling = !input_frame && window_waiting_to_show() &&
                            settling_frames < kMaxSettlingFrames;
      settling_frames = settling ? settling_frames + 1 : 0;
      extra_frame = input_frame || settling;
      int width = 0, height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (ui.screenshot_requested && width > 0 && height > 0) {
        read_back = shell::read_back_buffer(static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height));
        extra_frame = true;  // delivered in the next frame
      }
      glfwSwapBuffers(window);
      if (io.WantSaveIniSettings) {
        save_gui_state(gui_state);
        io.WantSaveIniSettings = false;
      }
    }
  }
  save_gui_state(gui_state);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return std::nullopt;
}

}  // namespace ov::exporter
