// SHA-256 throughput: 1 GiB streamed through a 64 MiB buffer, on the path the CPU selects and on
// the portable path; and a file digest of 256 MiB through the 64 KiB read buffer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "../../libs/ov-core/src/sha256_compress.hpp"
#include "ov-core/hash.hpp"

namespace hash = ov::core::hash;

namespace {

constexpr std::size_t kChunk = 64u << 20;
// An exact multiple of kChunk: the stream loop makes 16 updates and hashes exactly the byte count
// reported.
constexpr std::size_t kTotal = 1u << 30;

const std::vector<std::uint8_t>& chunk() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kChunk);
    // Since 131 is odd, each run of 256 bytes holds every byte value once, and then the pattern
    // repeats. For i = 2, 269 is cut to 13.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return d;
  }();
  return data;
}

void BM_Sha256Stream1GiB(benchmark::State& state) {
  const auto& data = chunk();
  for (auto _ : state) {
    hash::Sha256Stream s;
    for (std::size_t done = 0; done < kTotal; done += kChunk) s.update(data);
    benchmark::DoNotOptimize(s.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Sha256Stream1GiB)->Unit(benchmark::kMillisecond);

void BM_Sha256Portable64MiB(benchmark::State& state) {
  const auto& data = chunk();
  for (auto _ : state) {
    auto st = hash::Sha256::kInitial;
    // The last argument counts 64-byte blocks, here 1,048,576. Calling the compression directly
    // bypasses the stream class and adds no final padding, so st is not a finished digest.
    hash::detail::compress_blocks_portable(st, data.data(), data.size() / 64);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Sha256Portable64MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256File256MiB(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("ov-hash-bench-" + std::to_string(::getpid()) + ".bin");
  {
    // The enclosing block closes the stream, flushing all four 64 MiB chunks to the file before
    // the first digest reads it.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 4; ++i) {
      out.write(reinterpret_cast<const char*>(chunk().data()), kChunk);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(hash::sha256_file(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kChunk));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Sha256File256MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
