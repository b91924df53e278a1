// The text edit modal and the 编辑石单 window with the window's real CJK font: every character
// they show has a glyph of its own in the atlas, and on a virtual screen (Xvfb with Mesa) the
// modal and the editor, before and after the language toggle, are drawn; their pictures are
// left as PPM files in the test's folder. Skipped without Noto Sans CJK or Xvfb.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "headless_gui.hpp"
#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"
#include "kz-exporter/ui/annotations/text_tool/table_editor_window.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_edit_modal.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "ov-core/utf8.hpp"

// The second test runs in two processes: the parent starts its own executable again on a virtual
// screen, filtered to that same test, and an environment variable sends the child into
// draw_pictures. Parent and child share only the picture folder and the exit status; the parent
// reads the child's PPM files back and checks pixels. The glyph test and the drawing both build
// their font atlas from shown_texts, so a text the windows gain must be reachable from there.
extern char** environ;

namespace ov::exporter::text_tool {
namespace {

namespace fs = std::filesystem;

// Its presence marks the child process; its value is the folder the pictures go to.
constexpr const char* kShotFolder = "KZ_ANNOTATION_SHOT_DIR";

// Headers are taken in both languages because one atlas serves the Chinese and the English
// picture.
std::vector<std::string> shown_texts() {
  auto texts = annotation_tool_texts();
  for (bool english : {false, true}) {
    for (const auto& h : schedule::stone_table_headers(english)) texts.push_back(h);
  }
  return texts;
}

// The rows are the same in both languages, so the headers are what this sheet changes between the
// two editor pictures.
schedule::StoneTable sample_sheet(bool english) {
  schedule::StoneTable stone;
  stone.headers = schedule::stone_table_headers(english);
  stone.rows = {{"圆形钻", "2.5", "12 PCS", "≈0.75 ct"}, {"金属 925 银", "—", "1", "≈3.2 g"}};
  return stone;
}

TEST(AnnotationWindows, EveryCharacterHasItsOwnGlyph) {
  const auto face = shell::find_cjk_font();
  if (!face) GTEST_SKIP() << face.error();
  testing::HeadlessGui gui{ImVec2(800, 600)};
  const auto texts = shown_texts();
  const auto ranges = shell::glyph_ranges(texts);
  ASSERT_TRUE(shell::load_fonts(*ImGui::GetIO().Fonts, *face, ranges));
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  for (const std::string& text : texts) {
    // Steps by bytes, not characters: decode reports the length, so a three-byte character such as
    // 石 moves the position from 0 to 3.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t length = 0;
      const char32_t cp = core::utf8::decode(text, at, length);
      at += length;
      // A line break is laid out, not drawn, so it needs no glyph.
      if (cp == U'\n') continue;
      // The ordinary lookup would return the fallback glyph for a missing character and hide the
      // gap; this one returns null.
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
          << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " in " << text;
    }
  }
}

void save_ppm(const fs::path& path, int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  // OpenGL pads rows to 4 bytes by default; 1200 pixels make 3600 bytes, already a multiple of 4,
  // so the rows lie without gaps.
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  const std::size_t row = static_cast<std::size_t>(w) * 3;
  // OpenGL's first row is the bottom one and PPM's is the top one, so rows are written from h - 1
  // down to 0.
  for (int y = h - 1; y >= 0; --y) {
    out.write(reinterpret_cast<const char*>(px.data() + static_cast<std::size_t>(y) * row),
              static_cast<std::streamsize>(row));
  }
}

// Inside the virtual screen: draws the three pictures.
void draw_pictures(const fs::path& folder) {
  // A failed ASSERT only leaves this function, but it marks the child's test as failed, which the
  // parent sees as a non-zero exit status.
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(1200, 800, "annotation windows", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  glfwMakeContextCurrent(window);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // No settings file is read or written, so window positions from an earlier run cannot shift the
  // pixels checked later.
  io.IniFilename = nullptr;
  const auto face = shell::find_cjk_font();
  ASSERT_TRUE(face);
  ASSERT_TRUE(shell::load_fonts(*io.Fonts, *face, shell::glyph_ranges(shown_texts())));
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  UiContext ui;
  DocumentTableEditor tools;
  tools.draft.text = "KZ 18K 刻字\n第二行";
  DocumentTableEditor editor;
  const char* names[] = {"modal.ppm", "editor.ppm", "editor-english.ppm"};
  for (int picture = 0; picture < 3; ++picture) {
    // Pictures 1 and 2 are the Chinese and the English sheet; the working table is dropped first
    // so that each starts from its own sample.
    if (picture > 0) {
      editor.working_table.reset();
      editor.open_stone_sheet(1, "石单", sample_sheet(picture == 2), picture == 2);
    }
    // A new popup shows only from its second frame, so four frames are drawn and the last is kept.
    for (int f = 0; f < 4; ++f) {
      ui.begin_pass();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      bool confirm = false;
      bool cancel = false;
      if (picture == 0) {
        show_text_edit_modal(ui, tools, {}, confirm, cancel);
      } else {
        show_table_editor_window(editor, confirm, cancel);
      }
      ImGui::Render();
      int w = 0;
      int h = 0;
      glfwGetFramebufferSize(window, &w, &h);
      glViewport(0, 0, w, h);
      glClearColor(0.3f, 0.35f, 0.4f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      // Read before the swap, since the back buffer's contents are undefined after it.
      if (f == 3) save_ppm(folder / names[picture], w, h);
      glfwSwapBuffers(window);
    }
  }
  // The renderer goes first while its OpenGL context still exists; the window that owns that
  // context goes after both backends.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  std::array<unsigned char, 3> at(int x, int y) const {
    // Row by row, three bytes a pixel: (300, 400) in a 1200-wide picture is (400 * 1200 + 300) * 3
    // = 1440900. The caller keeps x and y inside the picture.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

std::optional<Picture> read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Picture p;
  int depth = 0;
  if (!(in >> magic >> p.width >> p.height >> depth) || magic != "P6") return std::nullopt;
  // Skips the single whitespace byte after the header; left in, it would shift every colour by one
  // byte.
  in.get();
  p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  if (!in) return std::nullopt;
  return p;
}

TEST(AnnotationWindows, DrawnOnAVirtualScreen) {
  // Must come before the folder is cleared and the process spawned, or the child would delete its
  // own output folder and start further children.
  if (const char* folder = std::getenv(kShotFolder)) {
    draw_pictures(folder);
    return;
  }
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb missing";
  if (!shell::find_cjk_font()) GTEST_SKIP() << "no CJK font";
  const fs::path folder = fs::current_path() / "annotation-windows";
  // Pictures of an earlier run must not satisfy the checks below.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // A screen of its own whose server picks a free display: window tests run side by side.
  std::vector<std::string> args{"/bin/sh", KZ_VIRTUAL_SCREEN, "1200x800x24", self,
                                "--gtest_filter=AnnotationWindows.DrawnOnAVirtualScreen"};
  // These pointers refer into args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // DISPLAY would point the child at the outer screen, and ASAN_OPTIONS gets its own value
    // below.
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("ASAN_OPTIONS=")) {
      env.emplace_back(entry);
    }
  }
  env.push_back(std::string(kShotFolder) + "=" + folder.string());
  // The OpenGL driver keeps allocations for the process's life: not ours to report.
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  // Taken only once env is complete, because a later push_back could move the strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A virtual screen that could not start (a loaded machine) is tried again.
  int status = -1;
  // Stops at the first exit status 0; a failed check in the child is retried too, and the log
  // keeps the last attempt only.
  for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (folder / "run.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    // A child ended by a signal has no exit code and counts as -1, a failure.
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  ASSERT_EQ(status, 0) << folder / "run.log";

  const auto modal = read_ppm(folder / "modal.ppm");
  const auto chinese = read_ppm(folder / "editor.ppm");
  const auto english = read_ppm(folder / "editor-english.ppm");
  ASSERT_TRUE(modal && chinese && english);
  // The modal's confirm button is filled in its teal.
  bool teal = false;
  // One exactly matching pixel anywhere is enough, so the button may move but not change colour.
  for (std::size_t i = 0; i + 2 < modal->rgb.size(); i += 3) {
    teal |= modal->rgb[i] == 69 && modal->rgb[i + 1] == 201 && modal->rgb[i + 2] == 179;
  }
  EXPECT_TRUE(teal);
  // The window's frame fill, and its header row changing with the language.
  EXPECT_EQ(chinese->at(300, 400), (std::array<unsigned char, 3>{248, 250, 249}));
  // Compares a band of 27 x 750 = 20250 pixels across the header row; more than 50 must differ.
  int differing = 0;
  for (int y = 178; y < 205; ++y) {
    for (int x = 150; x < 900; ++x) differing += chinese->at(x, y) != english->at(x, y) ? 1 : 0;
  }
  EXPECT_GT(differing, 50);
}

}  // namespace
}  // namespace ov::exporter::text_tool
