// The smoke test's window state: building the state object of "ui-preview-state.json" and
// writing it compact, for a window with four viewports, a current document holding 20 text and
// table annotations in each space and a stone schedule of 12 cuts, two smoke switch records per
// step list and the panels' rectangles in per-id memory. The state-only mode rewrites this file
// every ready frame, so it must stay well under a millisecond.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/smoke_state.hpp"

namespace fs = std::filesystem;
using namespace ov::exporter;

namespace {

struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("kz-smoke-bench-" + std::to_string(::getpid()));
  std::string folder_text = folder.string();
  std::unique_ptr<ExporterApp> app;
  UiMemory memory;

  Fixture() {
    fs::create_directories(folder);
    const fs::path model = folder / "ring.jcd";
    std::ofstream(model) << "x";
    AppContext context;
    context.environment = [this](const char* name) -> const char* {
      return std::string_view(name) == "LOCALAPPDATA" ? folder_text.c_str() : nullptr;
    };
    context.note_user_input = [] {};
    context.start_preview_worker = [](PreviewWorkerEnds ends) {
      std::thread([ends = std::move(ends)]() mutable {
        while (ends.requests.recv()) {
        }
      }).detach();
    };
    app = std::make_unique<ExporterApp>(
        context,
        std::vector<std::string>{"--ui-smoke", "--ui-smoke-view-count", "4", model.string()});
    FileEntry& entry = app->files.at(0);
    for (int i = 0; i < 20; ++i) {
      ov::views::TextAnnotation text;
      text.text = "标注 " + std::to_string(i);
      text.style = ov::views::TextStyle{};
      entry.original_annotations.push_back(text);
      ov::views::TextAnnotation table;
      table.table = ov::views::AnnotationTable{"石单",
                                             ov::views::Rgb{190, 30, 70},
                                             {"形状", "尺寸", "数量", "重量"},
                                             {{"圆钻", "1.5", "8", "0.09 ct"}}};
      entry.alternate_annotations.push_back(table);
    }
    ov::schedule::StoneSchedule schedule;
    for (int i = 0; i < 12; ++i) {
      ov::schedule::StoneScheduleEntry cut;
      cut.cut_name = "圆钻";
      cut.diameter_mm = 1.0 + 0.25 * i;
      cut.count = 4;
      cut.carat_each = 0.01 * i;
      cut.carat_total = 0.04 * i;
      schedule.entries.push_back(cut);
    }
    app->schedule_result = std::move(schedule);
    app->viewport_rects_valid = true;
    app->preview_area_rect = std::array{0.0f, 0.0f, 1440.0f, 844.0f};
    app->preview_renderer = std::array<std::string, 2>{"GPU", "llvmpipe"};
    for (int i = 0; i < 2; ++i) {
      app->smoke_file_results.push_back(ov::exporter::smoke::switch_record(*app, "file", i));
      app->smoke_view_results.push_back(ov::exporter::smoke::switch_record(*app, "view", i));
    }
    RectList buttons;
    for (float x = 18.0f; x < 1100.0f; x += 92.0f) {
      buttons.rects.push_back(ScreenRect{x, 856, x + 88.0f, 888});
    }
    memory.store(ui_id("bottom-button-rects"), buttons);
    memory.store(ui_id("adjustment-tool-rects"), buttons);
  }
  ~Fixture() {
    app.reset();
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

void BM_SmokeStateFile(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    const std::string text =
        compact_json(ov::exporter::smoke::preview_state_json(*fixture.app, fixture.memory, false));
    benchmark::DoNotOptimize(text.data());
    state.counters["bytes"] = static_cast<double>(text.size());
  }
}
BENCHMARK(BM_SmokeStateFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
