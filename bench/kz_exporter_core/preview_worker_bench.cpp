// The preview worker on the sample ring without a GPU: a request until its images arrive, warm
// (a camera change of a loaded document) and cold (another document every time), for the
// document view and 1, 2 and 4 viewports at 800 x 600 and 1600 x 1200 on 1, 8 and 32 raster
// threads; and the CPU pair of the dispatch (over black and over white, with the alpha channel)
// against one CPU render of the same view.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ov-export/job/export_session.hpp"
#include "kz-exporter/ui/preview/preview_worker.hpp"
#include "sample-model/sample_model.hpp"

namespace fs = std::filesystem;
using namespace ov;

namespace {

// The raster pool is sized once per process from this variable; each render then reads it again
// for its own thread count.
const bool kPoolThreads = (::setenv("OV_KELVO_RASTER_THREADS", "32", 1), true);

fs::path bench_folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("kz-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(f);
    for (const char* name : {"a.jcd", "b.jcd"}) {
      if (!sample::write_sample_ring({}, f / name)) std::abort();
    }
    return f;
  }();
  return folder;
}

void use_threads(benchmark::State& state, int arg) {
  ::setenv("OV_KELVO_RASTER_THREADS", std::to_string(state.range(arg)).c_str(), 1);
}

// A worker thread of its own, CPU only.
struct BenchWorker {
  exporter::PreviewGeneration generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<core::Sender<exporter::PreviewRequest>> requests;
  core::Receiver<exporter::PreviewResult> results =
      core::unbounded_channel<exporter::PreviewResult>().second;
  std::optional<std::jthread> thread;
  std::string failure;  // kept while the benchmark reports it

  BenchWorker() {
    auto [request_sender, request_receiver] = core::unbounded_channel<exporter::PreviewRequest>();
    auto [result_sender, result_receiver] = core::unbounded_channel<exporter::PreviewResult>();
    requests = std::move(request_sender);
    results = std::move(result_receiver);
    exporter::PreviewWorkerOptions options;
    options.gpu_state = [] { return std::optional<exporter::PreviewGpuState>(); };
    options.log = [](std::string_view) {};
    thread.emplace([ends = exporter::PreviewWorkerEnds{std::move(request_receiver),
                                                       std::move(result_sender), generation},
                    options = std::move(options)]() mutable {
      exporter::preview_worker_loop(std::move(ends), std::move(options));
    });
  }
  ~BenchWorker() {
    requests.reset();
    thread.reset();
  }

  // Sends one request and waits for its first result; the metal result that may follow is
  // cancelled and drained outside the timing.
  bool serve(exporter::PreviewRequest request, benchmark::State& state, bool timed = true) {
    const core::CancelFlag cancel = request.cancel;
    request.generation = ++*generation;
    const bool viewports = request.document_page;
    requests->send(std::move(request));
    auto result = results.recv();
    if (!result || std::holds_alternative<std::string>(result->outcome)) {
      failure = result ? std::get<std::string>(result->outcome) : std::string("gone");
      state.SkipWithError(failure.c_str());
      return false;
    }
    if (timed) state.PauseTiming();
    cancel.cancel();
    if (viewports) results.recv();
    if (timed) state.ResumeTiming();
    return true;
  }
};

// Args: viewports (0 = document view), width, raster threads, cold (1) or warm (0).
void BM_PreviewRequest(benchmark::State& state) {
  use_threads(state, 2);
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const auto width = static_cast<std::uint32_t>(state.range(1));
  const bool cold = state.range(3) != 0;
  BenchWorker worker;
  std::uint64_t turn = 0;
  auto request = [&] {
    exporter::PreviewRequest r;
    r.settings.anti_alias = 2;
    r.settings.resource_root = bench_folder();
    r.path = bench_folder() / (cold && turn % 2 == 1 ? "b.jcd" : "a.jcd");
    r.viewport_size = {width, width * 3 / 4};
    r.viewport_views = {0, 3, 4, 6};
    r.viewport_count = std::max<std::uint64_t>(count, 1);
    r.viewport_dirty = {1, 1, 1, 1};
    r.document_page = count != 0;
    r.document_view = 6;
    r.color = true;
    r.viewport_cameras[0].zoom = r.document_camera.zoom =
        1.0f + 0.01f * static_cast<float>(turn % 7);
    ++turn;
    return r;
  };
  if (!worker.serve(request(), state, false)) return;  // the first load, untimed
  for (auto _ : state) {
    if (!worker.serve(request(), state)) break;
  }
}
BENCHMARK(BM_PreviewRequest)
    ->ArgsProduct({{0, 1, 2, 4}, {800, 1600}, {1, 8, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const session::Session& ring_session() {
  static const std::unique_ptr<session::Session> session = [] {
    auto opened =
        exporter::open_export_session(bench_folder() / "a.jcd", bench_folder(), std::nullopt);
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  return *session;
}

// One CPU render (range 0 = 0) against the dispatch's pair with the alpha channel (1), 800 x 600
// at anti-alias 2 on 32 threads.
void BM_CpuPairAgainstOne(benchmark::State& state) {
  ::setenv("OV_KELVO_RASTER_THREADS", "32", 1);
  exporter::ExportSettings settings;
  settings.anti_alias = 2;
  exporter::PreviewRendererNote note;
  std::optional<exporter::Json> stats;
  const exporter::PreviewViewContext context{
      ring_session(), [] { return false; }, std::nullopt, settings, 800, 600, 1, note,
      stats,          std::nullopt};
  for (auto _ : state) {
    if (state.range(0) == 0) {
      auto one = exporter::render_view_on_cpu(ring_session(), settings, 3, 1, {}, 800, 600,
                                              [] { return false; });
      benchmark::DoNotOptimize(one->data());
    } else {
      auto pair = exporter::render_preview_views(context, 0, 6, {});
      benchmark::DoNotOptimize(pair->data());
    }
  }
}
BENCHMARK(BM_CpuPairAgainstOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
