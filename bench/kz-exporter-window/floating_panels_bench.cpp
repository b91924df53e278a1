// The floating panels in a headless GUI context with the CJK font, 10,000 files loaded: one
// frame of the files panel (rows virtualised) and one of the export settings panel with every
// format on (the anti-aliasing row checks three copies of the settings), from NewFrame to the
// finished draw lists; no OpenGL.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app_gui_fixture.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/floating_panels_panel.hpp"

using namespace ov::exporter;

namespace {

struct Fixture : ov::bench::AppGuiFixture {
  layout::PanelServices services = layout::PanelServices::system();

  Fixture() : AppGuiFixture("kz-floating-bench") {
    for (int i = 0; i < 10000; ++i) {
      FileEntry entry;
      entry.path = folder / ("戒指-" + std::to_string(i) + ".jcd");
      entry.export_state = FileExportState{{}, 3, static_cast<std::uint64_t>(i % 4), false};
      app->files.push_back(std::move(entry));
    }
    app->settings.formats.fill(true);
    app->settings.file_images.resize(10000);
  }

  void frame(std::uint64_t index) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 200));
    ImGui::SetNextWindowSize(ImVec2(330, 620));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    layout::show_floating_panel(330, 620, index, *app, services);
    ImGui::End();
    ImGui::Render();
  }
};

// Argument: the panel (0 files, 1 export settings).
void BM_FloatingPanelFrame(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) fixture.frame(static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_FloatingPanelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
