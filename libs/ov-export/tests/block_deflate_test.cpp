// Deflating in blocks: one zlib stream of the input, the same bytes on any thread count, and the
// PNG written from it holding the pixels given.
#include "ov-export/document/block_deflate.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <zlib.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>

namespace ov::exporter {
namespace {

std::vector<std::uint8_t> inflate_all(std::span<const std::uint8_t> stream, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
  out.resize(length);
  return out;
}

// Text of numbers, as a vector page's operators are, with stretches that repeat.
std::vector<std::uint8_t> sample_text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out;
  while (out.size() < size) {
    const std::string word = std::to_string(random() % 100000) + "." +
                             std::to_string(random() % 10000) + (random() % 3 ? " " : " l\n");
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

std::size_t zlib_size(std::span<const std::uint8_t> data, int level) {
  std::vector<std::uint8_t> whole(compressBound(data.size()));
  uLongf length = whole.size();
  EXPECT_EQ(compress2(whole.data(), &length, data.data(), data.size(), level), Z_OK);
  return length;
}

TEST(BlockDeflate, OneStreamOfTheInputOnAnyThreadCount) {
  for (const int level : {1, 9, 10}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kDeflateBlockBytes - 1,
                                   kDeflateBlockBytes, 3 * kDeflateBlockBytes + 12345}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << size << " bytes");
      const auto data = sample_text(size, static_cast<unsigned>(size));
      const auto stream = deflate_in_blocks(data, level);
      ASSERT_TRUE(stream) << stream.error();
      EXPECT_EQ(inflate_all(*stream, size), data);
      // Within a few percent of zlib compressing it whole at its best.
      if (level >= 9) {
        EXPECT_LE(stream->size(), zlib_size(data, 9) * 51 / 50 + 64);
      }
      {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(deflate_in_blocks(data, level).value(), *stream);
      }
    }
  }
}

// Path operators as a wire page's are: polylines over a grid of points, each point written
// by every line through it, numbers of four decimals.
std::vector<std::uint8_t> operator_text(std::size_t size) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> wobble(-0.002, 0.002);
  constexpr int kSide = 600;
  std::vector<std::array<double, 2>> points;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      points.push_back({100 + x * 1.07 + wobble(random), 80 + y * 0.73 + wobble(random)});
    }
  }
  std::string text;
  auto put = [&](int x, int y, const char* op) {
    const auto& p = points[static_cast<std::size_t>(y) * kSide + x];
    text += fmt::format("{:.4f} {:.4f} {} ", p[0], p[1], op);
  };
  for (int row = 0; row < kSide && text.size() < size; row += 1) {
    for (int x = 0; x < kSide; ++x) put(x, row, x == 0 ? "m" : "l");  // along the row
    text += "S\n";
    for (int x = 0; x + 1 < kSide && row + 1 < kSide; ++x) {  // zig-zag to the next row
      put(x, row, x == 0 ? "m" : "l");
      put(x, row + 1, "l");
    }
    text += "S\n";
  }
  text.resize(std::min(size, text.size()));
  return {text.begin(), text.end()};
}

TEST(BlockDeflate, OptimalLevelsWriteOperatorsWellBelowZlibsBest) {
  const auto data = operator_text(3 * kDeflateBlockBytes + 4321);
  ASSERT_EQ(data.size(), 3 * kDeflateBlockBytes + 4321);
  const auto stream = deflate_in_blocks(data, 10);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(inflate_all(*stream, data.size()), data);
  EXPECT_LE(stream->size(), zlib_size(data, 9) * 19 / 20)
      << stream->size() << " against zlib's " << zlib_size(data, 9);
}

// Each block's deflate data ends anywhere in its last byte, and the next block's starts on the
// byte after: many block ends, every one joined so that the whole inflates as one stream.
TEST(BlockDeflate, BlocksJoinWhereverTheirLastCodeEnds) {
  for (unsigned seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    auto data = sample_text(2 * kDeflateBlockBytes + 100, seed);
    // Where a block ends differs with its content: vary the last words of every block.
    for (std::size_t block = 1; block <= 2; ++block) {
      for (std::size_t k = 1; k <= seed % 7 + 1; ++k) data[block * kDeflateBlockBytes - k] = 'l';
    }
    const auto stream = deflate_in_blocks(data, seed % 2 ? 10 : 6);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(inflate_all(*stream, data.size()), data);
  }
}

// The pixels (blue, green, red) of an 8-bit RGB PNG, its row filters undone.
std::vector<std::uint8_t> png_pixels(std::span<const std::uint8_t> png, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    const std::string kind(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
    const std::size_t end = at + 8 + length;
    EXPECT_EQ(crc, std::uint32_t{png[end]} << 24 | std::uint32_t{png[end + 1]} << 16 |
                       std::uint32_t{png[end + 2]} << 8 | png[end + 3])
        << kind;
    if (kind == "IHDR") {
      EXPECT_EQ(std::vector<std::uint8_t>(png.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                          png.begin() + static_cast<std::ptrdiff_t>(at + 21)),
                (std::vector<std::uint8_t>{8, 2, 0, 0, 0}));
    }
    if (kind == "IDAT") stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                      png.begin() + static_cast<std::ptrdiff_t>(end));
    at = end + 4;
  }
  const std::size_t row = std::size_t{width} * 3;
  const auto filtered = inflate_all(stream, (row + 1) * height);
  EXPECT_EQ(filtered.size(), (row + 1) * height);
  std::vector<std::uint8_t> rgb(row * height);
  for (std::uint32_t y = 0; y < height && filtered.size() == (row + 1) * height; ++y) {
    const std::uint8_t kind = filtered[y * (row + 1)];
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= 3 ? rgb[y * row + i - 3] : 0;
      const int b = y > 0 ? rgb[(y - 1) * row + i] : 0;
      const int c = i >= 3 && y > 0 ? rgb[(y - 1) * row + i - 3] : 0;
      int predicted = 0;
      if (kind == 1) predicted = a;
      if (kind == 2) predicted = b;
      if (kind == 3) predicted = (a + b) / 2;
      if (kind == 4) {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rgb[y * row + i] =
          static_cast<std::uint8_t>((filtered[y * (row + 1) + 1 + i] + predicted) & 0xff);
    }
  }
  for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return rgb;
}

TEST(BlockDeflate, PngHoldsThePixels) {
  constexpr std::uint32_t kWidth = 523, kHeight = 611;
  std::mt19937 random(7);
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t{y} * kWidth + x) * 3;
      // Flat areas, gradients and noise: every filter gets chosen somewhere.
      const bool noisy = (x / 64 + y / 64) % 3 == 0;
      p[0] = static_cast<std::uint8_t>(noisy ? random() : x);
      p[1] = static_cast<std::uint8_t>(noisy ? random() : y);
      p[2] = static_cast<std::uint8_t>(x < 100 ? 245 : (x + y) / 4);
    }
  }
  const auto png = encode_png_in_blocks(kWidth, kHeight, pixels);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png_pixels(*png, kWidth, kHeight), pixels);
  EXPECT_FALSE(encode_png_in_blocks(kWidth, kHeight, std::span(pixels).first(10)));
  EXPECT_FALSE(encode_png_in_blocks(0, kHeight, {}));
}

}  // namespace
}  // namespace ov::exporter
