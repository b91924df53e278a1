/*
 * Tests read_bmp on small files that make_bmp builds in memory, many of them then damaged by
 * patching header fields or cutting bytes. Accepted files are compared with the exact pixel bytes
 * expected, refused ones with the exact error text. A last test damages files systematically and
 * asks only that the result be an error or a consistent picture.
 */
#include "ov-texture/bmp_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bmp_fixtures.hpp"

namespace ov::texture {
namespace {

using testing::make_bmp;
using testing::put_u16;
using testing::put_u32;

// 64 MiB, far above what the small fixtures need, so it matters only in the cases that declare
// huge dimensions.
constexpr std::uint64_t kLimit = 67108864;

TEST(ReadBmp, TwentyFourBitRowsKeepTheirPadding) {
  // Two pixels take 6 bytes, padded to 8 per row, so the file is 14 + 40 + 2 * 8 = 70 bytes and
  // its pixels start at 54.
  const auto file = make_bmp(24, 2, 2);
  ASSERT_EQ(file.size(), 70u);
  const auto image = read_bmp(file, kLimit);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->stride, 8u);
  // Byte for byte the file's rows, the two padding bytes of each row included.
  EXPECT_EQ(image->pixels, std::vector<std::uint8_t>(file.begin() + 54, file.end()));
  // The limit counts decoded bytes with padding, 8 * 2 = 16, and is inclusive.
  EXPECT_FALSE(read_bmp(file, 15));
  EXPECT_TRUE(read_bmp(file, 16));
}

TEST(ReadBmp, PaletteDepthsBecomeTableColours) {
  // Row bytes count up from 0b1010'0101: index of pixel i per depth, high bits first.
  struct Case {
    std::uint32_t bits, header;
    std::vector<std::uint32_t> indices;  // of the three pixels of row 0
  };
  // 0xA5 is 1010 0101, so one-bit pixels start 1, 0, 1. At four bits the third pixel is the high
  // half of the next byte, 0xA6. The 12-byte header case covers a table with 3-byte entries
  // instead of 4.
  const std::vector<Case> cases = {{1, 40, {1, 0, 1}},
                                   {4, 40, {0xA, 0x5, 0xA}},
                                   {8, 40, {0xA5, 0xA6, 0xA7}},
                                   {8, 12, {0xA5, 0xA6, 0xA7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, header " << c.header);
    const auto image = read_bmp(make_bmp(c.bits, 3, 2, c.header, 0xA5), kLimit);
    ASSERT_TRUE(image) << image.error();
    // Three decoded pixels take 9 bytes, rounded up to 12 whatever the source depth.
    EXPECT_EQ(image->stride, 12u);
    ASSERT_EQ(image->pixels.size(), 24u);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t k = c.indices[i];
      // Repeats the fixture's table formula: index 0xA5 = 165 must come out as 165, 90, 82.
      const std::vector<std::uint8_t> bgr = {static_cast<std::uint8_t>(k),
                                             static_cast<std::uint8_t>(255 - k),
                                             static_cast<std::uint8_t>(k / 2)};
      EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin() + 3 * static_cast<long>(i),
                                          image->pixels.begin() + 3 * static_cast<long>(i) + 3),
                bgr);
    }
    // Output padding stays zero for palette pictures.
    EXPECT_EQ(image->pixels[9] | image->pixels[10] | image->pixels[11], 0);
  }
}

// Each case applies one edit to a valid 2 x 2 file. Where an edit breaks several rules at once,
// the expected message pins which check runs first, so reordering the checks in the reader can
// fail this test.
TEST(ReadBmp, RefusalsInCheckOrder) {
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* what;
    std::uint32_t bits;
    Edit edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte", 24, [](auto& b) { b.resize(1); }, "not a BMP file"},
      {"BA signature", 24, [](auto& b) { b[1] = 'A'; }, "not a BMP file"},
      {"17 bytes", 24, [](auto& b) { b.resize(17); }, "truncated BMP header"},
      {"core header cut", 24,
       [](auto& b) {
         // The core header would end at byte 26, so 25 bytes leave it one short.
         put_u32(b, 14, 12);
         b.resize(25);
       },
       "truncated BMP header"},
      {"108-byte header", 24, [](auto& b) { put_u32(b, 14, 108); }, "unsupported BMP DIB header"},
      {"124-byte header", 24, [](auto& b) { put_u32(b, 14, 124); }, "unsupported BMP DIB header"},
      {"info header cut", 24, [](auto& b) { b.resize(53); }, "truncated BMP info header"},
      {"compressed", 24, [](auto& b) { put_u32(b, 30, 1); }, "compressed BMP is unsupported"},
      {"negative height", 24, [](auto& b) { put_u32(b, 22, static_cast<std::uint32_t>(-2)); },
       "BMP requires positive width and bottom-up height"},
      {"zero width and 16 bits", 24,
       [](auto& b) {
         // Both the width and the depth are wrong; the dimension message must win.
         put_u32(b, 18, 0);
         put_u16(b, 28, 16);
       },
       "BMP requires positive width and bottom-up height"},
      {"16 bits", 24, [](auto& b) { put_u16(b, 28, 16); }, "unsupported BMP planes or bit depth"},
      {"32 bits", 24, [](auto& b) { put_u16(b, 28, 32); }, "unsupported BMP planes or bit depth"},
      {"two planes", 24, [](auto& b) { put_u16(b, 26, 2); }, "unsupported BMP planes or bit depth"},
      {"too wide", 24,
       [](auto& b) {
         // The row needs 715827882 * 3 = 2147483646 bytes, padded to 2^31, which no longer fits a
         // signed 32-bit integer. The file also lacks those rows, so the limit must be checked
         // before the data length.
         put_u32(b, 18, 715827882);
         put_u32(b, 22, 1);
       },
       "BMP decoded pixels exceed resource limit"},
      {"too tall", 24, [](auto& b) { put_u32(b, 22, 0x7FFFFFFF); },
       "BMP decoded pixels exceed resource limit"},
      {"16 colours before the pixels", 8,
       [](auto& b) {
         put_u32(b, 46, 16);  // used colours: ignored
         // Moves the pixels to byte 118, but the full 256-entry table runs to 54 + 1024 = 1078, so
         // the two overlap.
         put_u32(b, 10, 14 + 40 + 16 * 4);
       },
       "BMP palette is truncated or overlaps pixels"},
      {"table cut", 8, [](auto& b) { b.resize(100); },
       "BMP palette is truncated or overlaps pixels"},
      {"offset inside header", 24, [](auto& b) { put_u32(b, 10, 50); },
       "BMP palette is truncated or overlaps pixels"},
      {"last row byte missing", 24, [](auto& b) { b.pop_back(); }, "truncated BMP pixel rows"},
      {"offset past the end", 24, [](auto& b) { put_u32(b, 10, 0xFFFFFFFF); },
       "truncated BMP pixel rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = make_bmp(c.bits, 2, 2);
    c.edit(file);
    const auto image = read_bmp(file, kLimit);
    // Stops here if the read succeeds, since there is no error to compare then.
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.message);
  }
}

// Every prefix and every single-byte corruption of small files gives an error or a picture that
// keeps the picture invariant; none reads out of bounds (checked under the sanitisers).
TEST(ReadBmp, TruncationsAndCorruptionsNeverBreakTheInvariant) {
  // Widths 9 at one bit and 5 at four bits leave the last used byte of a row partly filled, which
  // exercises the edge of the index unpacking.
  for (const auto& file :
       {make_bmp(24, 3, 2), make_bmp(8, 3, 2), make_bmp(1, 9, 2, 12), make_bmp(4, 5, 3)}) {
    const auto check = [](const std::vector<std::uint8_t>& bytes) {
      const auto image = read_bmp(bytes, kLimit);
      // A refusal is a valid outcome; only an accepted picture has to be consistent.
      if (!image) return;
      ASSERT_GE(image->width, 1u);
      ASSERT_GE(image->stride, 3 * image->width);
      ASSERT_EQ(image->pixels.size(), std::size_t{image->stride} * image->height);
    };
    // Starts at the empty file and stops one byte short of the whole. The fixture's pixel rows end
    // exactly at the file's end, so every shorter prefix must be refused.
    for (std::size_t n = 0; n < file.size(); ++n) {
      const std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<long>(n));
      ASSERT_FALSE(read_bmp(prefix, kLimit)) << n;
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
      // Flips the lowest bit, the highest bit, then all bits, giving both small and large changes
      // to a field. Each trial starts from a fresh copy, so just one byte differs.
      for (const int flip : {0x01, 0x80, 0xFF}) {
        auto bad = file;
        bad[at] = static_cast<std::uint8_t>(bad[at] ^ flip);
        check(bad);
      }
    }
  }
}

}  // namespace
}  // namespace ov::texture
