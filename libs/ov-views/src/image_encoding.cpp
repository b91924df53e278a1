/*
 * Encodes a finished picture of 3 bytes per pixel, top row first and blue before red, as a 24-bit
 * BMP or an 8-bit RGB PNG in memory. Both encoders check the size and the buffer before allocating
 * any output. The BMP path lays out header and rows itself; the PNG path drives libpng, whose
 * callbacks share one PngSink for the file and the error text. A libpng error jumps back into
 * write_png, and encode_png turns it into an error string.
 */
#include "ov-views/image_encoding.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace ov::views {
namespace {

constexpr std::size_t kBmpHeaderSize = 54;
constexpr std::uint32_t kPixelsPerMetre = 2835;

// width·height·3 in 64 bits, or nothing on overflow.
std::optional<std::uint64_t> pixel_bytes(std::uint32_t width, std::uint32_t height) {
  std::uint64_t n = 0;
  // Widening first matters: 40000 × 40000 × 3 is 4,800,000,000, which no longer fits in 32 bits.
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &n) ||
      __builtin_mul_overflow(n, std::uint64_t{3}, &n)) {
    return std::nullopt;
  }
  return n;
}

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// State shared with libpng's callbacks: the growing file and the first error message.
struct PngSink {
  std::vector<std::uint8_t> out;
  std::string message;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  // An exception must not leave this callback through libpng's C frames, so a failed copy just
  // leaves the message empty and the jump still happens.
  try {
    sink->message = message != nullptr ? message : "unknown error";
  } catch (...) {
  }
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out.insert(sink->out.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

void png_flush(png_structp) {}

// Runs the libpng calls; returns false with sink.message and `stage` set on failure. Kept free
// of objects with destructors: libpng reports errors by longjmp out of its calls.
bool write_png(PngSink& sink, png_structp png, png_infop info, std::uint32_t width,
               std::uint32_t height, png_bytepp rows, volatile int& stage) {
  // Must come before the calls below, since png_fail jumps back here; the second return, with a
  // non-zero value, is the failure path.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, png_append, png_flush);
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  stage = 1;
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_bmp(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::unexpected("image dimensions must be non-zero");
  const auto expected = pixel_bytes(width, height);
  if (!expected) return std::unexpected("dimensions too large");
  // A longer buffer is accepted and its tail ignored, whereas encode_png demands the exact length.
  if (pixels.size() < *expected) {
    return std::unexpected(
        fmt::format("pixel buffer length {} is less than expected {}", pixels.size(), *expected));
  }
  const std::uint64_t row_bytes = std::uint64_t{width} * 3;
  // Rows are padded to a multiple of 4 bytes; 3·width + width is 4·width, so width % 4 is the
  // padding needed. Width 5 gives 15 + 1 = 16 bytes, width 3 gives 9 + 3 = 12.
  const std::uint64_t padding = width % 4;
  std::uint64_t image_size = 0;
  // The file size field has 32 bits, so header and pixels together must stay within 0xffffffff.
  if (__builtin_mul_overflow(std::uint64_t{height}, row_bytes + padding, &image_size) ||
      image_size > std::uint64_t{0xffffffff} - kBmpHeaderSize) {
    return std::unexpected("image data size overflow");
  }

  // One allocation at the final size; rows are appended, so no byte is written twice.
  std::vector<std::uint8_t> out;
  out.reserve(kBmpHeaderSize + image_size);
  // Fields not set below stay zero, which includes the compression field, so the pixels count as
  // uncompressed.
  std::uint8_t h[kBmpHeaderSize] = {'B', 'M'};
  put_u32(h + 2, static_cast<std::uint32_t>(kBmpHeaderSize + image_size));
  put_u32(h + 10, kBmpHeaderSize);
  put_u32(h + 14, 40);
  put_u32(h + 18, width);
  // A positive height declares the rows bottom-up, which is why the loop below starts at the last
  // source row.
  put_u32(h + 22, height);
  put_u16(h + 26, 1);
  put_u16(h + 28, 24);
  put_u32(h + 34, static_cast<std::uint32_t>(image_size));
  put_u32(h + 38, kPixelsPerMetre);
  put_u32(h + 42, kPixelsPerMetre);
  out.insert(out.end(), h, h + kBmpHeaderSize);
  const std::uint8_t zeros[3] = {0, 0, 0};
  for (std::uint32_t row = height; row-- > 0;) {
    const std::uint8_t* src = pixels.data() + row * row_bytes;
    out.insert(out.end(), src, src + row_bytes);
    out.insert(out.end(), zeros, zeros + padding);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::unexpected("image dimensions must be non-zero");
  const auto expected = pixel_bytes(width, height);
  if (!expected) return std::unexpected("dimensions too large");
  if (pixels.size() != *expected) {
    return std::unexpected(
        fmt::format("pixel buffer length {} does not match expected {}", pixels.size(), *expected));
  }
  std::vector<std::uint8_t> rgb(pixels.begin(), pixels.end());
  // PNG stores red first. The exact length check above guarantees a multiple of 3, so i + 2 stays
  // in range.
  for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  const std::size_t row_bytes = std::size_t{width} * 3;
  std::vector<png_bytep> rows(height);
  // These pointers lead into rgb, which must therefore stay alive and unresized until write_png
  // returns.
  for (std::uint32_t r = 0; r < height; ++r) rows[r] = rgb.data() + r * row_bytes;

  PngSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
  if (png == nullptr) return std::unexpected("PNG header: cannot create the encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected("PNG header: cannot create the encoder");
  }
  volatile int stage = 0;
  const bool ok = write_png(sink, png, info, width, height, rows.data(), stage);
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    return std::unexpected(
        fmt::format("{}: {}", stage == 0 ? "PNG header" : "PNG pixels", sink.message));
  }
  return std::move(sink.out);
}

}  // namespace ov::views
