// Reading and writing native projects whose size is mostly embedded resources (64 MiB to
// 1 GiB of blobs): the reader hashes the image once and each blob once, and copies each blob
// once out of the image. Throughput is bytes of file image per second; the peak resident memory
// is reported against the image size.
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvacad-jcd/writer.hpp"
#include "ov-io/native_project.hpp"

namespace {

using ov::io::Bytes;
using ov::io::NativeProject;

// A bare geometry, one material and `blobs` texture blobs sharing `total` bytes.
NativeProject project_with_payload(std::size_t total, std::size_t blobs) {
  NativeProject p;
  p.document_id = 0x5eed;
  p.geometry = ov::jcd::write_jcd_document(ov::jcd::JcdDocument{});
  ov::io::ProjectResources r;
  r.paths.material_directory = "/srv/materials";
  for (std::size_t b = 0; b < blobs; ++b) {
    Bytes blob(total / blobs);
    for (std::size_t i = 0; i < blob.size(); ++i)
      blob[i] = static_cast<std::uint8_t>((i * 131 + b * 7) >> 3);
    const auto key = ov::io::blob_sha256_hex(blob);
    auto& material = r.materials[fmt::format("m{:04}", b / 4)];
    material.mtl = {'K', 'd', ' ', '1'};
    material.textures[b % 4] = key;
    r.blobs.emplace(key, std::move(blob));
  }
  p.resources = std::move(r);
  return p;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ReadNativeProject(benchmark::State& state) {
  const auto total = static_cast<std::size_t>(state.range(0)) << 20;
  const auto image = *ov::io::write_native_project(project_with_payload(total, 16));
  for (auto _ : state) {
    auto project = ov::io::read_native_project(image);
    if (!project) state.SkipWithError(project.error().message.c_str());
    benchmark::DoNotOptimize(project);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
  state.counters["image_mb"] = static_cast<double>(image.size()) / 1048576.0;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ReadNativeProject)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_WriteNativeProject(benchmark::State& state) {
  const auto total = static_cast<std::size_t>(state.range(0)) << 20;
  const auto project = project_with_payload(total, 16);
  std::size_t size = 0;
  for (auto _ : state) {
    auto image = ov::io::write_native_project(project);
    if (!image) state.SkipWithError(image.error().message.c_str());
    size = image ? image->size() : 0;
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_WriteNativeProject)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
