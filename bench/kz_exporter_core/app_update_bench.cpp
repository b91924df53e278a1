// The desktop window's per-frame update with 200 loaded documents and no panels: an idle frame,
// a frame with pointer input, and a frame whose key press switches the current document (which
// saves and restores view state and sends a preview request). The preview worker is a channel
// end that drops what it receives; nothing here reads or hashes a document.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kz-exporter/ui/exporter_app.hpp"

namespace fs = std::filesystem;
using ov::exporter::AppContext;
using ov::exporter::ExporterApp;
using ov::exporter::FrameInput;

namespace {

struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("kz-app-bench-" + std::to_string(::getpid()));
  std::string folder_text = folder.string();
  std::unique_ptr<ExporterApp> app;

  Fixture() {
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    for (int i = 0; i < 200; ++i) {
      paths.push_back(folder / ("model-" + std::to_string(i) + ".jcd"));
      std::ofstream(paths.back()) << "x";
    }
    AppContext context;
    context.environment = [this](const char* name) -> const char* {
      return std::string_view(name) == "LOCALAPPDATA" ? folder_text.c_str() : nullptr;
    };
    context.note_user_input = [] {};
    context.start_preview_worker = [](ov::exporter::PreviewWorkerEnds ends) {
      std::thread([ends = std::move(ends)]() mutable {
        while (ends.requests.recv()) {
        }
      }).detach();
    };
    app = std::make_unique<ExporterApp>(context, std::vector<std::string>{});
    app->add_files(paths);
    app->viewport_size = {1200, 800};
    app->preview_pending = false;
  }
  ~Fixture() {
    app.reset();
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

// Argument 0: an idle frame; 1: a frame with pointer input.
void BM_Frame(benchmark::State& state) {
  Fixture fixture;
  FrameInput frame;
  frame.preview_area = fixture.app->viewport_size;
  if (state.range(0) == 1) {
    frame.has_input_events = true;
    frame.pointer = std::array<float, 2>{100, 100};
  }
  for (auto _ : state) {
    ++frame.frame_number;
    benchmark::DoNotOptimize(fixture.app->update(frame));
  }
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1);

void BM_SwitchDocumentFrame(benchmark::State& state) {
  Fixture fixture;
  FrameInput frame;
  frame.preview_area = fixture.app->viewport_size;
  ov::exporter::preview_hotkeys::KeyEvent down;
  down.vk = ov::exporter::preview_hotkeys::kVkDown;
  down.pressed = true;
  ov::exporter::preview_hotkeys::KeyEvent up = down;
  up.vk = ov::exporter::preview_hotkeys::kVkUp;
  bool forward = true;
  for (auto _ : state) {
    ++frame.frame_number;
    frame.keys = {forward ? down : up};
    forward = !forward;
    benchmark::DoNotOptimize(fixture.app->update(frame));
    fixture.app->preview_pending = false;
  }
}
BENCHMARK(BM_SwitchDocumentFrame);

}  // namespace

BENCHMARK_MAIN();
