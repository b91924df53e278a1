// read_bmp of a 64 MiB 24-bit picture against a plain copy of the same pixel bytes: decoding is
// one bounded pass, so it should run at memory speed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ov-texture/bmp_reader.hpp"

namespace {

constexpr std::uint32_t kWidth = 4096;
constexpr std::uint32_t kHeight = 5461;  // 12288-byte rows: 67,104,768 pixel bytes

const std::vector<std::uint8_t>& big_bmp() {
  static const std::vector<std::uint8_t> file = [] {
    const std::uint32_t stride = 3 * kWidth;
    std::vector<std::uint8_t> b(54 + std::size_t{stride} * kHeight);
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
      for (int k = 0; k < n; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, kWidth, 4);
    put(22, kHeight, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131);
    return b;
  }();
  return file;
}

void BM_ReadBmp64MiB(benchmark::State& state) {
  const auto& file = big_bmp();
  for (auto _ : state) {
    auto image = ov::texture::read_bmp(file, 67108864);
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.size() - 54));
}
BENCHMARK(BM_ReadBmp64MiB)->Unit(benchmark::kMillisecond);

// The peer: allocating and copying the same pixel bytes.
void BM_CopyPixels64MiB(benchmark::State& state) {
  const auto& file = big_bmp();
  for (auto _ : state) {
    std::vector<std::uint8_t> pixels(file.size() - 54);
    std::memcpy(pixels.data(), file.data() + 54, pixels.size());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.size() - 54));
}
BENCHMARK(BM_CopyPixels64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
