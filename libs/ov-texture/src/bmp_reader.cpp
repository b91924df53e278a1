/*
 * Turns the bytes of a BMP file into a picture with three bytes per pixel. read_bmp first has
 * read_header bring both header forms into one structure, then checks dimensions, sizes, colour
 * table and pixel rows, and allocates only after that. The reading helpers do no bounds checks, so
 * each check has to stay ahead of the reads that rely on it. 24-bit pixels are copied as one
 * block, while others go through the colour table pixel by pixel.
 */
#include "ov-texture/bmp_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace ov::texture {
namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kMaxDecodedBytes = 2147483646;
// At this width the padded row takes 2147483644 bytes, which still fits a signed 32-bit stride;
// one pixel more would need 2147483648.
constexpr std::uint64_t kMaxWidth = 715827881;

std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}

// Reads a little-endian value; the caller must have checked that four bytes exist at `at`. The
// casts come before the shifts because a byte promoted to int could overflow when shifted by 24.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::unexpected<std::string> fail(const char* message) {
  return std::unexpected(std::string(message));
}

// The header fields every later step reads, whichever header form carried them.
struct BmpHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t planes = 0;
  std::uint32_t bits = 0;
  std::uint64_t header_size = 0;
  // Bytes per colour table entry: 3 after a 12-byte header, 4 after a 40-byte one.
  std::uint64_t entry_size = 0;
};

std::expected<BmpHeader, std::string> read_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return fail("not a BMP file");
  if (bytes.size() < 18) return fail("truncated BMP header");
  BmpHeader h;
  h.header_size = u32_at(bytes, 14);
  if (h.header_size == 12) {
    if (bytes.size() < 26) return fail("truncated BMP header");
    h.width = u16_at(bytes, 18);
    h.height = u16_at(bytes, 20);
    h.planes = u16_at(bytes, 22);
    h.bits = u16_at(bytes, 24);
    h.entry_size = 3;
    return h;
  }
  if (h.header_size != 40) return fail("unsupported BMP DIB header");
  if (bytes.size() < 54) return fail("truncated BMP info header");
  if (u32_at(bytes, 30) != 0) return fail("compressed BMP is unsupported");
  h.width = static_cast<std::int32_t>(u32_at(bytes, 18));
  // Read as signed, so a stored 0xFFFFFFFF is -1 and fails the later test for at least 1 instead
  // of passing as a huge height.
  h.height = static_cast<std::int32_t>(u32_at(bytes, 22));
  h.planes = u16_at(bytes, 26);
  h.bits = u16_at(bytes, 28);
  h.entry_size = 4;
  return h;
}

// Colour index of pixel `i` of a palette row.
std::uint32_t palette_index(const std::uint8_t* row, std::uint64_t i, std::uint32_t bits) {
  switch (bits) {
    case 1:
      return (row[i / 8] >> (7 - i % 8)) & 1u;
    case 4:
      return i % 2 == 0 ? row[i / 2] >> 4 : row[i / 2] & 0x0Fu;
    default:
      return row[i];
  }
}

}  // namespace

std::expected<TextureImage, std::string> read_bmp(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t pixel_limit) {
  auto header = read_header(bytes);
  if (!header) return std::unexpected(std::move(header.error()));
  const BmpHeader& h = *header;
  if (h.width < 1 || h.height < 1) return fail("BMP requires positive width and bottom-up height");
  if (h.planes != 1 || (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24)) {
    return fail("unsupported BMP planes or bit depth");
  }
  // width < 2^31 and height < 2^31: every product below stays far inside 64 bits.
  const auto width = static_cast<std::uint64_t>(h.width);
  const auto height = static_cast<std::uint64_t>(h.height);
  // Rounds the row up to a multiple of 4: width 5 needs 15 bytes and gets 16.
  const std::uint64_t out_stride = (3 * width + 3) / 4 * 4;
  const std::uint64_t decoded = out_stride * height;
  if (decoded > kMaxDecodedBytes || width > kMaxWidth || decoded > pixel_limit) {
    return fail("BMP decoded pixels exceed resource limit");
  }
  // For 8 bits and a 40-byte header this is 14 + 40 + 4 * 256 = 1078. The full table is required
  // even if the pixels use few entries.
  const std::uint64_t table_end =
      kFileHeaderBytes + h.header_size + (h.bits == 24 ? 0 : h.entry_size << h.bits);
  const std::uint64_t offset = u32_at(bytes, 10);
  if (offset < table_end || bytes.size() < table_end) {
    return fail("BMP palette is truncated or overlaps pixels");
  }
  // Source rows are padded to 4 bytes as well: 5 pixels of 4 bits are 20 bits and take 4 bytes.
  const std::uint64_t src_stride = (h.bits * width + 31) / 32 * 4;
  if (bytes.size() < offset + src_stride * height) return fail("truncated BMP pixel rows");

  TextureImage image;
  try {
    // The zero fill is what leaves the row padding zero for palette pictures, whose loop writes
    // pixel bytes only.
    image.pixels.assign(static_cast<std::size_t>(decoded), 0);
  } catch (const std::bad_alloc&) {
    return fail("BMP pixel allocation failed");
  }
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.stride = static_cast<std::uint32_t>(out_stride);
  const std::uint8_t* source = bytes.data() + offset;
  if (h.bits == 24) {
    // Source and output strides agree for 24 bits: one block, padding included.
    std::memcpy(image.pixels.data(), source, static_cast<std::size_t>(decoded));
    return image;
  }
  // The table directly follows the header; the pixel offset may lie further on, so it can't be
  // used to find the table.
  const std::uint8_t* table = bytes.data() + kFileHeaderBytes + h.header_size;
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint8_t* row = source + r * src_stride;
    std::uint8_t* out = image.pixels.data() + r * out_stride;
    for (std::uint64_t i = 0; i < width; ++i) {
      const std::uint8_t* entry = table + palette_index(row, i, h.bits) * h.entry_size;
      // Copies the three colour bytes and leaves out the fourth byte of a 4-byte entry.
      std::copy_n(entry, 3, out + 3 * i);
    }
  }
  return image;
}

}  // namespace ov::texture
