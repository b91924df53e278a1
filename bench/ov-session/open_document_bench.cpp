// Opening documents through a session: a JCD document and a native project of the given size
// in MB, mostly curve points. The file is read once and hashed once for its source digest; the
// content digest hashes the document's JCD form (a JCD file) or its native form (a project).
// Throughput is file bytes per second; the peak resident memory is reported against the file.
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvacad-jcd/writer.hpp"
#include "ov-session/session.hpp"
#include "ov-io/native_project.hpp"

namespace {

constexpr std::size_t kPointsPerCurve = 1 << 20;  // 16 MiB of points

// Curves of a million points each, about `megabytes` MB in all.
ov::jcd::Bytes curves_document(std::size_t megabytes, std::size_t& roots) {
  ov::jcd::JcdDocument document;
  document.objects.emplace();
  roots = std::max<std::size_t>(1, megabytes * 1'000'000 / (kPointsPerCurve * 16));
  for (std::size_t c = 0; c < roots; ++c) {
    ov::jcd::Curve curve;
    curve.points.resize(kPointsPerCurve);
    for (std::size_t i = 0; i < curve.points.size(); ++i)
      curve.points[i] = {static_cast<float>(i), static_cast<float>(c), 0.5f, 0};
    document.objects->push_back({std::move(curve), ':'});
  }
  return ov::jcd::write_jcd_document(document);
}

std::filesystem::path write_file(const char* name, const std::vector<std::uint8_t>& bytes) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void open_repeatedly(benchmark::State& state, const std::filesystem::path& path,
                     std::size_t file_bytes) {
  for (auto _ : state) {
    ov::session::Session session;
    auto id = session.open_document(path);
    if (!id) state.SkipWithError(id.error().message().c_str());
    benchmark::DoNotOptimize(session.current_document());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
  state.counters["peak_rss_per_file_byte"] = peak_rss_bytes() / static_cast<double>(file_bytes);
  std::filesystem::remove(path);
}

void BM_OpenJcd(benchmark::State& state) {
  std::size_t roots = 0;
  const auto bytes = curves_document(static_cast<std::size_t>(state.range(0)), roots);
  const auto path = write_file("ov-session-bench-open.jcd", bytes);
  open_repeatedly(state, path, bytes.size());
}
BENCHMARK(BM_OpenJcd)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenNativeProject(benchmark::State& state) {
  ov::io::NativeProject project;
  std::size_t roots = 0;
  project.document_id = 0x5eed;
  project.geometry = curves_document(static_cast<std::size_t>(state.range(0)), roots);
  for (std::uint64_t i = 0; i < roots; ++i) project.root_ids.push_back({0x5eed, i + 1});
  auto image = ov::io::write_native_project(project);
  if (!image) {
    state.SkipWithError(image.error().message.c_str());
    return;
  }
  project = {};
  const auto path = write_file("ov-session-bench-open.ov", *image);
  open_repeatedly(state, path, image->size());
}
BENCHMARK(BM_OpenNativeProject)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
