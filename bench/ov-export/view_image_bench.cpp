// The view image renderer on the sample ring and the export script's share of an image export.
//
// BM_ViewImage: one shaded 4000 x 3000 view (the 3d view) at anti-alias 1, 2 and 3 on 1, 8 and
// 32 raster threads (factor 3 is over the 64,000,000-sample limit and reports that instead).
// BM_TiledA3Page: the shaded A3 page at 1200 dpi (19843 x 14032) rendered band by band on 1, 8
// and 32 raster threads, the bands dropped (second argument 0) or encoded as PNG tiles (1).
// BM_Script*: the export script alone: composing a 4000 x 3000 document image from four view
// BMPs, converting it to JPG, and laying out one A4 image page at 600 dpi (7016 x 4961).
// Counters: megapixels per second of output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ov-export/job/activity.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/helper_invocations.hpp"
#include "ov-export/document/view_image_renderer.hpp"
#include "ov-views/image_encoding.hpp"
#include "ov-platform/process_paths.hpp"
#include "sample-model/sample_model.hpp"

namespace fs = std::filesystem;
using namespace ov;

namespace {

// The raster pool is sized once per process from this variable; each render then reads it again
// for its own thread count.
const bool kPoolThreads = (::setenv("OV_KELVO_RASTER_THREADS", "32", 1), true);

fs::path bench_folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("kz-view-bench-" + std::to_string(::getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

const session::Session& ring_session() {
  static const std::unique_ptr<session::Session> session = [] {
    const fs::path model = bench_folder() / "ring.jcd";
    if (!sample::write_sample_ring({}, model)) std::abort();
    auto opened = exporter::open_export_session(model, bench_folder(), std::nullopt);
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  return *session;
}

void use_threads(benchmark::State& state, int arg) {
  ::setenv("OV_KELVO_RASTER_THREADS", std::to_string(state.range(arg)).c_str(), 1);
}

void BM_ViewImage(benchmark::State& state) {
  use_threads(state, 1);
  exporter::ExportSettings settings;
  settings.anti_alias = static_cast<std::uint32_t>(state.range(0));
  const core::CancelFlag cancel;
  for (auto _ : state) {
    exporter::Activity activity("立体");
    auto pixels =
        exporter::render_pdf_view_image(ring_session(), settings, views::StandardView::ThreeD, false,
                                        4000, 3000, {"立体", cancel, activity});
    if (!pixels) {
      state.SkipWithError(pixels.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels->data());
  }
  state.counters["Mpx_per_s"] = benchmark::Counter(12.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewImage)
    ->ArgsProduct({{1, 2, 3}, {1, 8, 32}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TiledA3Page(benchmark::State& state) {
  use_threads(state, 0);
  const exporter::ExportSettings settings;
  const core::CancelFlag cancel;
  const std::uint32_t w = 19843, h = 14032;
  for (auto _ : state) {
    exporter::Activity activity("立体");
    auto tiled = exporter::render_pdf_view_tiles(
        ring_session(), settings, views::StandardView::ThreeD, w, h, {"立体", cancel, activity},
        [&](std::uint32_t first, std::uint32_t end,
            std::span<std::uint8_t> band) -> std::expected<void, std::string> {
          if (state.range(1) == 0) {
            benchmark::DoNotOptimize(band.data());
            return {};
          }
          auto png = views::encode_png(w, end - first, band);
          if (!png) return std::unexpected(png.error());
          benchmark::DoNotOptimize(png->data());
          return {};
        });
    if (!tiled) {
      state.SkipWithError(tiled.error().c_str());
      break;
    }
  }
  state.counters["Mpx_per_s"] =
      benchmark::Counter(static_cast<double>(w) * h / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TiledA3Page)
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// A BMP of a light background with a dark band, like a rendered view.
void write_view_bmp(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 3, 245);
  for (std::uint32_t y = h / 3; y < 2 * h / 3; ++y)
    for (std::uint32_t x = 0; x < w; ++x) pixels[(std::size_t{y} * w + x) * 3] = 40;
  exporter::write_file_bytes(path, views::encode_bmp(w, h, pixels).value());
}

// The script as the built program starts it: <build>/bin/helpers/export_files.py.
exporter::HelperPaths script_paths() {
  const auto own = platform::executable_folder();
  return exporter::HelperPaths::beside(own ? own->parent_path() / "bin" : fs::path("bin"));
}

void run_script(benchmark::State& state, const std::string& mode, const fs::path& input,
                const fs::path& output, double megapixels) {
  const core::CancelFlag cancel;
  const exporter::HelperCommand command =
      exporter::python_export_command(script_paths(), mode, input, output);
  for (auto _ : state) {
    if (auto failed = exporter::run_helper_process(command, cancel)) {
      state.SkipWithError(failed->c_str());
      break;
    }
  }
  state.counters["Mpx_per_s"] = benchmark::Counter(
      megapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ScriptComposite(benchmark::State& state) {
  const fs::path f = bench_folder();
  std::string views;
  for (int k = 0; k < 4; ++k) {
    const fs::path view = f / fmt::format("document-view-{}.bmp", k);
    write_view_bmp(view, 2000, 1500);
    views += fmt::format("{}{{\"annotations\":[],\"label\":\"正视\",\"path\":\"{}\"}}",
                         k ? "," : "", view.string());
  }
  const std::string spec = fmt::format(
      "{{\"background\":[245,245,245],\"canvas_rect\":[0,0,4000,3000],\"headers\":null,"
      "\"height\":3000,\"rows\":null,\"show_material_list\":false,\"ui_scale\":null,"
      "\"view_count\":4,\"views\":[{}],\"width\":4000}}",
      views);
  exporter::write_file_bytes(f / "document-image.json",
                             {reinterpret_cast<const std::uint8_t*>(spec.data()), spec.size()});
  run_script(state, "document-image", f / "document-image.json", f / "document-composite.bmp",
             12.0);
}
BENCHMARK(BM_ScriptComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptJpg(benchmark::State& state) {
  const fs::path f = bench_folder();
  write_view_bmp(f / "composite-in.bmp", 4000, 3000);
  run_script(state, "jpg", f / "composite-in.bmp", f / "document-composite.jpg", 12.0);
}
BENCHMARK(BM_ScriptJpg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptPdfA4Page600(benchmark::State& state) {
  const fs::path f = bench_folder();
  write_view_bmp(f / "pdf-view-6.bmp", 7016, 4961);
  const std::string spec = fmt::format(
      "{{\"a3\":false,\"background\":[245,245,245],\"dpi\":600,\"material_list\":null,"
      "\"source_sha256\":\"\",\"title\":\"ring\",\"views\":[{{\"annotations\":[],\"dpi\":600,"
      "\"effective_anti_alias\":1,\"height\":4961,\"kind\":\"image\",\"label\":\"立体\","
      "\"layout\":\"one-view-per-page\",\"path\":\"{}\",\"requested_anti_alias\":2,"
      "\"width\":7016}}]}}",
      (f / "pdf-view-6.bmp").string());
  exporter::write_file_bytes(f / "pdf.json",
                             {reinterpret_cast<const std::uint8_t*>(spec.data()), spec.size()});
  run_script(state, "pdf", f / "pdf.json", f / "drawing.pdf", 7016.0 * 4961 / 1e6);
}
BENCHMARK(BM_ScriptPdfA4Page600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
