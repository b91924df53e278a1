/*
 * Exercises the BMP and PNG encoders on tightly packed BGR pixels, top row first. BMP output is
 * compared byte by byte, since it keeps the BGR order but stores rows bottom-up with padding. PNG
 * output is decoded again with libpng and must come back as RGB, with red and blue exchanged. The
 * error cases also pin how the two encoders differ on buffer length.
 */
#include "ov-views/image_encoding.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>

namespace ov::views {
namespace {

// Reads a little-endian value, the byte order of BMP header fields; the caller must make sure that
// four bytes are there.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

TEST(EncodeBmp, OnePixelFile) {
  const std::vector<std::uint8_t> pixel = {1, 2, 3};
  const auto bmp = encode_bmp(1, 1, pixel);
  ASSERT_TRUE(bmp) << bmp.error();
  // The 3 pixel bytes are padded to 4, hence the file size 54 + 4 = 58 and the image size field of
  // 4.
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 58, 0, 0,    0,    0, 0, 0,    0,    54, 0, 0, 0,  // file header
      40,  0,   0,  0, 1,    0,    0, 0, 1,    0,    0,  0, 1, 0,
      24,  0,   0,  0, 0,    0,  // size, w, h, planes, bpp
      4,   0,   0,  0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0,  0, 0, 0,
      0,   0,   0,  0, 0,    0,  // 2835 ppm
      1,   2,   3,  0};
  EXPECT_EQ(*bmp, expected);
}

TEST(EncodeBmp, RowsBottomUpWithPadding) {
  // row_bytes is width * 3 rounded up to a multiple of 4: a width of 3 gives 9, stored as 12, and
  // 5 gives 15, stored as 16. Widths of 4 need no padding.
  struct Case {
    std::uint32_t width, height, row_bytes;
  };
  for (const Case& c : {Case{2, 2, 8}, Case{4, 3, 12}, Case{3, 2, 12}, Case{5, 1, 16}}) {
    std::vector<std::uint8_t> pixels(c.width * c.height * 3);
    // Counting from 1 keeps every pixel byte non-zero in these sizes, so a pixel byte cannot pass
    // for padding.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i + 1);
    pixels.push_back(0xEE);  // an extra byte is ignored
    const auto bmp = encode_bmp(c.width, c.height, pixels);
    ASSERT_TRUE(bmp) << bmp.error();
    ASSERT_EQ(bmp->size(), 54 + c.height * c.row_bytes);
    EXPECT_EQ(u32_at(*bmp, 2), bmp->size());
    EXPECT_EQ(u32_at(*bmp, 34), c.height * c.row_bytes);
    for (std::uint32_t stored = 0; stored < c.height; ++stored) {
      const std::uint8_t* row = bmp->data() + 54 + stored * c.row_bytes;
      // Stored row 0 is the last input row: for 4x3 it starts at input byte 2 * 4 * 3 = 24.
      const std::uint8_t* input = pixels.data() + (c.height - 1 - stored) * c.width * 3;
      EXPECT_EQ(std::memcmp(row, input, c.width * 3), 0) << c.width << "x" << c.height;
      for (std::uint32_t pad = c.width * 3; pad < c.row_bytes; ++pad) EXPECT_EQ(row[pad], 0);
    }
  }
}

// A 2x2 image needs 2 * 2 * 3 = 12 bytes. BMP accepts a longer buffer, PNG only the exact length.
// Dimension errors come before length errors, as the 12 bytes do not match the zero or huge sizes
// either.
TEST(EncodeImage, Errors) {
  const std::vector<std::uint8_t> twelve(12, 7);
  const std::vector<std::uint8_t> eleven(11, 7);
  const std::vector<std::uint8_t> thirteen(13, 7);
  EXPECT_EQ(encode_bmp(0, 1, twelve).error(), "image dimensions must be non-zero");
  EXPECT_EQ(encode_png(2, 0, twelve).error(), "image dimensions must be non-zero");
  EXPECT_EQ(encode_bmp(0xffffffffu, 0xffffffffu, twelve).error(), "dimensions too large");
  EXPECT_EQ(encode_png(0xffffffffu, 0xffffffffu, twelve).error(), "dimensions too large");
  EXPECT_EQ(encode_bmp(2, 2, eleven).error(), "pixel buffer length 11 is less than expected 12");
  EXPECT_TRUE(encode_bmp(2, 2, thirteen));
  EXPECT_EQ(encode_png(2, 2, thirteen).error(),
            "pixel buffer length 13 does not match expected 12");
  EXPECT_EQ(encode_png(2, 2, eleven).error(), "pixel buffer length 11 does not match expected 12");
}

// Decodes a PNG with libpng into rows of RGB bytes; checks the header fields on the way.
std::vector<std::uint8_t> decode_rgb(const std::vector<std::uint8_t>& file, std::uint32_t width,
                                     std::uint32_t height) {
  png_image image{};
  // libpng's simplified API refuses an image whose version is not set.
  image.version = PNG_IMAGE_VERSION;
  // EXPECT is used throughout because gtest's ASSERT macros need a function returning void.
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
  // Has to be set before PNG_IMAGE_SIZE, which derives the buffer size from the format. The row
  // stride of 0 below means rows without gaps.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  return rgb;
}

TEST(EncodePng, DecodesToTheSamePixels) {
  // A row is 37 * 3 = 111 bytes, not a multiple of 4, so BMP-style row padding would shift the
  // decoded pixels.
  constexpr std::uint32_t w = 37, h = 11;
  std::vector<std::uint8_t> bgr(w * h * 3);
  for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  const auto png = encode_png(w, h, bgr);
  ASSERT_TRUE(png) << png.error();
  const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_EQ(std::memcmp(png->data(), signature, 8), 0);
  // IHDR data starts at byte 16, after the 8-byte signature, the chunk length and the type; width
  // and height fill 8 bytes, which puts the bit depth at 24.
  EXPECT_EQ(png->at(24), 8);  // bit depth
  EXPECT_EQ(png->at(25), 2);  // truecolour
  EXPECT_EQ(png->at(28), 0);  // not interlaced
  const auto rgb = decode_rgb(*png, w, h);
  ASSERT_EQ(rgb.size(), bgr.size());
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    ASSERT_EQ(rgb[i], bgr[i + 2]) << i;
    ASSERT_EQ(rgb[i + 1], bgr[i + 1]) << i;
    ASSERT_EQ(rgb[i + 2], bgr[i]) << i;
  }
  // Only IHDR, IDAT and IEND chunks.
  for (std::size_t at = 8; at < png->size();) {
    // Chunk lengths are big-endian, unlike the BMP fields.
    const std::uint32_t len = std::uint32_t{(*png)[at]} << 24 |
                              std::uint32_t{(*png)[at + 1]} << 16 |
                              std::uint32_t{(*png)[at + 2]} << 8 | (*png)[at + 3];
    const std::string type(png->begin() + static_cast<long>(at) + 4,
                           png->begin() + static_cast<long>(at) + 8);
    EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
    // Length, type and checksum take 4 bytes each around the data, so 12 + len leads to the next
    // chunk.
    at += 12 + len;
  }
}

// BGR (255, 0, 0) is pure blue and must decode to RGB (0, 0, 255); a missing channel swap would
// show red.
TEST(EncodePng, BlueStaysBlue) {
  std::vector<std::uint8_t> bgr;
  for (int i = 0; i < 4; ++i) bgr.insert(bgr.end(), {255, 0, 0});
  const auto png = encode_png(2, 2, bgr);
  ASSERT_TRUE(png) << png.error();
  const auto rgb = decode_rgb(*png, 2, 2);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    EXPECT_EQ((std::array{rgb[i], rgb[i + 1], rgb[i + 2]}),
              (std::array<std::uint8_t, 3>{0, 0, 255}));
  }
}

}  // namespace
}  // namespace ov::views
