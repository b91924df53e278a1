// The desktop window's per-frame update with 200 loaded documents and no panels: an idle frame,
// a frame with pointer input, and a frame whose key press switches the current document (which
// saves and restores view state and sends a preview request). The preview worker is a channel
// end that drops what it receives; nothing here reads or hashes a document. Also the export job
// of the window: its start with 200 documents (each with four text annotations and two
// measurements, the thread starter a stand-in that keeps the job) and the intake of 10,000
// progress events queued before one frame. And the scope tool's apply of a rectangle on a 64 MiB
// document, which hashes the whole source on the UI thread.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ov-core/hash.hpp"

namespace fs = std::filesystem;
using ov::exporter::AppContext;
using ov::exporter::ExporterApp;
using ov::exporter::FrameInput;

namespace {

struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("kz-app-bench-" + std::to_string(::getpid()));
  std::string folder_text = folder.string();
  std::unique_ptr<ExporterApp> app;
  std::shared_ptr<std::vector<ov::exporter::ExportJob>> jobs =
      std::make_shared<std::vector<ov::exporter::ExportJob>>();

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
    context.start_export_thread = [jobs = jobs](ov::exporter::ExportJob job) {
      jobs->push_back(std::move(job));
    };
    app = std::make_unique<ExporterApp>(context, std::vector<std::string>{});
    app->add_files(paths);
    for (auto& entry : app->files) {
      entry.original_annotations.resize(4);
      for (auto& annotation : entry.original_annotations) annotation.text = "KZ 18K 3.2g";
      entry.measure.measurements.resize(2);
    }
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

// One job start with every document ticked: settings and view state frozen, the thread handed
// its job. The job is ended outside the timing.
void BM_ExportJobStart(benchmark::State& state) {
  Fixture fixture;
  std::vector<fs::path> paths;
  for (const auto& entry : fixture.app->files) paths.push_back(entry.path);
  for (auto _ : state) {
    fixture.app->start_export(paths);
    state.PauseTiming();
    fixture.jobs->clear();
    fixture.app->poll_background_results();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportJobStart)->Unit(benchmark::kMicrosecond);

// 10,000 events (stages, progress snapshots and results) taken in one frame.
void BM_DrainProgressEvents(benchmark::State& state) {
  Fixture fixture;
  std::vector<fs::path> paths;
  for (const auto& entry : fixture.app->files) paths.push_back(entry.path);
  using ov::exporter::ProgressEvent;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.app->start_export(paths);
    {
      const auto events = fixture.jobs->back().events;
      fixture.jobs->clear();
      for (int i = 0; i < 10'000; ++i) {
        const auto k = static_cast<std::uint64_t>(i);
        switch (i % 4) {
          case 0:
            events.send(ProgressEvent(ProgressEvent::Stage{"STL"}));
            break;
          case 3: {
            ov::exporter::FileResult result;
            result.source = paths[k % paths.size()];
            result.format = "STL";
            result.status = "成功";
            events.send(ProgressEvent(ProgressEvent::Result{std::move(result)}));
            break;
          }
          default:
            events.send(ProgressEvent(ProgressEvent::Progress{{"网格", "model", k, 10'000}}));
        }
      }
    }
    state.ResumeTiming();
    fixture.app->poll_background_results();
  }
}
BENCHMARK(BM_DrainProgressEvents)->Unit(benchmark::kMicrosecond);

void BM_ApplyScopeSelection64MiB(benchmark::State& state) {
  Fixture fixture;
  ExporterApp& app = *fixture.app;
  const fs::path source = app.files[*app.selected_file].path;
  {
    std::ofstream out(source, std::ios::binary);
    const std::string block(1 << 20, 'j');
    for (int i = 0; i < 64; ++i) out << block;
  }
  app.preview_source_sha256 = *ov::core::hash::sha256_file(source);
  for (auto _ : state) {
    app.tools.scope_tool = ov::exporter::ScopeTool{};
    app.tools.scope_tool.expected_source_sha256 = app.preview_source_sha256;
    app.apply_scope_selection(ov::views::SelectionScope{});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_ApplyScopeSelection64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
