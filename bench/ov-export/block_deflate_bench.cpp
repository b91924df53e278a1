// Deflating a wire page's path operators and a rendered page's PNG rows, against zlib.
//
// BM_PathOperators/<level>: 32 MiB of operator text (polylines over a grid of points, four
// decimals, as a vector page's) through deflate_in_blocks at libdeflate's levels 6, 9, 10 and 12.
// BM_ZlibWhole: the peer, zlib's level 9 over the same text in one stream on one thread (what a
// PDF library writes). BM_Png: a 7016 x 4961 page of flat areas and gradients through
// encode_png_in_blocks. Counters: input MB per second of wall time, and the stream's size as a
// share of the input (ratio) and in bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ov-export/document/block_deflate.hpp"

namespace {

const std::vector<std::uint8_t>& operator_text() {
  static const std::vector<std::uint8_t> text = [] {
    constexpr std::size_t kSize = std::size_t{32} << 20;
    constexpr int kSide = 1400;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> wobble(-0.003, 0.003);
    std::vector<std::array<double, 2>> points;
    points.reserve(std::size_t{kSide} * kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        points.push_back({60 + x * 0.51 + wobble(random), 40 + y * 0.37 + wobble(random)});
      }
    }
    std::string out;
    out.reserve(kSize + 4096);
    auto put = [&](int x, int y, const char* op) {
      const auto& p = points[static_cast<std::size_t>(y) * kSide + x];
      out += fmt::format("{:.4f} {:.4f} {} ", p[0], p[1], op);
    };
    for (int row = 0; row + 1 < kSide && out.size() < kSize; ++row) {
      for (int x = 0; x < kSide; ++x) put(x, row, x == 0 ? "m" : "l");
      out += "S\n";
      for (int x = 0; x + 1 < kSide; ++x) {
        put(x, row, x == 0 ? "m" : "l");
        put(x, row + 1, "l");
      }
      out += "S\n";
    }
    out.resize(kSize);
    return std::vector<std::uint8_t>(out.begin(), out.end());
  }();
  return text;
}

void report(benchmark::State& state, std::size_t input, std::size_t output) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(input) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio"] = static_cast<double>(output) / static_cast<double>(input);
  state.counters["bytes"] = static_cast<double>(output);
}

void BM_PathOperators(benchmark::State& state) {
  const auto& text = operator_text();
  std::size_t size = 0;
  for (auto _ : state) {
    auto stream = ov::exporter::deflate_in_blocks(text, static_cast<int>(state.range(0)));
    if (!stream) {
      state.SkipWithError(stream.error().c_str());
      return;
    }
    size = stream->size();
    benchmark::DoNotOptimize(stream->data());
  }
  report(state, text.size(), size);
}
BENCHMARK(BM_PathOperators)->Arg(6)->Arg(9)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ZlibWhole(benchmark::State& state) {
  const auto& text = operator_text();
  std::vector<std::uint8_t> out(compressBound(text.size()));
  uLongf length = 0;
  for (auto _ : state) {
    length = out.size();
    if (compress2(out.data(), &length, text.data(), text.size(), 9) != Z_OK) {
      state.SkipWithError("zlib failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, text.size(), length);
}
BENCHMARK(BM_ZlibWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Png(benchmark::State& state) {
  constexpr std::uint32_t kWidth = 7016, kHeight = 4961;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t{y} * kWidth + x) * 3;
      const bool inside = (x - 3508.0) * (x - 3508.0) + (y - 2480.0) * (y - 2480.0) < 2.0e6;
      p[0] = static_cast<std::uint8_t>(inside ? 90 + (x + y) / 64 % 120 : 245);
      p[1] = static_cast<std::uint8_t>(inside ? 110 + x / 48 % 100 : 245);
      p[2] = static_cast<std::uint8_t>(inside ? 150 + y / 40 % 90 : 245);
    }
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = ov::exporter::encode_png_in_blocks(kWidth, kHeight, pixels);
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    size = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  report(state, pixels.size(), size);
}
BENCHMARK(BM_Png)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
