// The window's central panel in a headless GUI context with the CJK font: one frame of the
// four viewport slots with their images, pickers and borders (and of the drop home, and of the
// slots while a stone-scope box is dragged over one of them, prompt included), from NewFrame to
// the finished draw lists; no OpenGL, so the GPU's share of a frame is not in it.
// And the font atlas: its first build, and the rebuild when a file name brings a character
// that the atlas lacks.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "../kz_exporter_core/annotation_fixture.hpp"
#include "app_gui_fixture.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/panels.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"

namespace fs = std::filesystem;
using namespace ov::exporter;

namespace {

struct Fixture : ov::bench::AppGuiFixture {
  UiContext ui;

  explicit Fixture(bool with_document) : AppGuiFixture("kz-panel-bench") {
    // As the window's OpenGL renderer: draw lists beyond 65,536 vertices are drawn in parts.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    if (with_document) {
      const fs::path model = folder / "ring.jcd";
      std::ofstream(model) << "x";
      app->add_files({model});
      app->document_page = true;
      app->viewport_count = 4;
      app->viewport_views = {0, 3, 4, 6};
      app->rendered_viewport_views = app->viewport_views;
      for (std::size_t i = 0; i < 4; ++i) app->viewport_textures[i] = TextureId{i + 1};
      (void)app->viewport_cameras[0].zoom_at(0.3f, 0.4f, 1.5f);
      app->viewport_size = {692, 416};
      app->preview_pending = false;
    }
  }

  // The pointer and the events of the next frame.
  std::optional<std::array<float, 2>> pointer;
  std::vector<InputEvent> events;

  void frame() {
    ui.begin_pass();
    ui.pointer = pointer;
    ui.events = std::exchange(events, {});
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1440, 844));
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    benchmark::DoNotOptimize(layout::show_central_panel(*app, ui, ScreenRect{0, 0, 1440, 844}));
    ImGui::End();
    ImGui::Render();
  }
};

// Argument 0: the drop home; 1: a document in four slots; 2: the same while a stone-scope box
// is dragged across the first slot; 3: the same document with 10,000 annotations in the first
// slot, the text tool on and the pointer moving over them.
void BM_CentralPanelFrame(benchmark::State& state) {
  Fixture fixture(state.range(0) >= 1);
  if (state.range(0) == 2) {
    // The preview size as laid out, settled, so that no new preview cancels the selection.
    fixture.frame();
    if (fixture.app->resize_pending) fixture.app->viewport_size = *fixture.app->resize_pending;
    fixture.app->resize_pending.reset();
    fixture.app->scene_bounds = ov::views::Bounds{-10, -10, -5, 10, 10, 5};
    fixture.app->tools.scope_tool.armed = true;
    fixture.app->tools.scope_tool.document = 0;
    fixture.pointer = std::array<float, 2>{200, 150};
    fixture.events = {ButtonEvent{PointerButton::Primary, true}};
    fixture.frame();
  }
  if (state.range(0) == 3) {
    fixture.app->files[0].original_annotations = ov::bench::many_annotations(10'000);
    fixture.app->table_editor.text_tool_on = true;
  }
  float x = 0;
  for (auto _ : state) {
    if (state.range(0) >= 2) {
      x = x >= 400 ? 0 : x + 1;
      fixture.pointer = std::array<float, 2>{300 + x, 300};
    }
    fixture.frame();
  }
  if (state.range(0) == 2 && !fixture.app->tools.scope_tool.drag) {
    state.SkipWithError("the scope box was not dragged");
  }
}
BENCHMARK(BM_CentralPanelFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_FontAtlasBuild(benchmark::State& state) {
  auto face = shell::find_cjk_font();
  if (!face) {
    state.SkipWithError(face.error().c_str());
    return;
  }
  ImFontAtlas atlas;
  const auto ranges = shell::glyph_ranges({});
  for (auto _ : state) benchmark::DoNotOptimize(shell::load_fonts(atlas, *face, ranges));
}
BENCHMARK(BM_FontAtlasBuild)->Unit(benchmark::kMillisecond);

// The ranges of 200 file names, one of them with a character beyond the common set, and the
// rebuild they bring.
void BM_FontAtlasRebuildForNewName(benchmark::State& state) {
  auto face = shell::find_cjk_font();
  if (!face) {
    state.SkipWithError(face.error().c_str());
    return;
  }
  ImFontAtlas atlas;
  std::vector<std::string> names;
  for (int i = 0; i < 199; ++i) names.push_back("戒指-" + std::to_string(i) + ".jcd");
  names.push_back("龘.jcd");
  for (auto _ : state) {
    const auto ranges = shell::glyph_ranges(names);
    benchmark::DoNotOptimize(shell::load_fonts(atlas, *face, ranges));
  }
}
BENCHMARK(BM_FontAtlasRebuildForNewName)->Unit(benchmark::kMillisecond);

// The ranges alone, as the window computes them when a status text or file name changes.
void BM_GlyphRanges(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("戒指-" + std::to_string(i) + ".jcd");
  for (auto _ : state) benchmark::DoNotOptimize(shell::glyph_ranges(names));
}
BENCHMARK(BM_GlyphRanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
