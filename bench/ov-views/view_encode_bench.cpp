// Encoding view images: a BMP of 8192 × 8192 (one allocation, whole rows: it should run near
// memory bandwidth, reported as bytes per second of output) and PNGs at deflate level 6 with
// adaptive filters, against libpng's own speed on the same RGB rows.
#include <png.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-views/image_encoding.hpp"

namespace {

// A smooth gradient with some texture, like a shaded render.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> bgr(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = bgr.data() + (std::size_t{y} * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0x1f);
    }
  }
  return bgr;
}

void BM_EncodeBmp(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto bgr = picture(side, side);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto bmp = ov::views::encode_bmp(side, side, bgr);
    bytes = bmp->size();
    benchmark::DoNotOptimize(bmp->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeBmp)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto bgr = picture(side, side);
  for (auto _ : state) {
    auto png = ov::views::encode_png(side, side, bgr);
    benchmark::DoNotOptimize(png->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bgr.size()));
}
BENCHMARK(BM_EncodePng)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// The peer: libpng's simplified writer on RGB rows already in order (no swap copy).
void BM_LibpngSimplifiedWrite(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto rgb = picture(side, side);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgb.size()));
}
BENCHMARK(BM_LibpngSimplifiedWrite)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
