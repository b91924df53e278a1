// Small BMP files built in memory for the reader's and the loaders' tests.
#pragma once

#include <cstdint>
#include <vector>

namespace ov::texture::testing {

inline void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

// A bottom-up BMP with a 40-byte info header (or the 12-byte core header), a full colour table
// for palette depths (entry i = (i, 255 - i, i / 2) as blue, green, red) and rows whose bytes
// count up from `first_byte`, padding included.
inline std::vector<std::uint8_t> make_bmp(std::uint32_t bits, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t header = 40,
                                          std::uint8_t first_byte = 1) {
  const std::uint32_t entry = header == 12 ? 3 : 4;
  const std::uint32_t table = bits == 24 ? 0 : entry << bits;
  const std::uint32_t offset = 14 + header + table;
  const std::uint32_t stride = (bits * width + 31) / 32 * 4;
  std::vector<std::uint8_t> b(offset + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  put_u32(b, 2, static_cast<std::uint32_t>(b.size()));
  put_u32(b, 10, offset);
  put_u32(b, 14, header);
  if (header == 12) {
    put_u16(b, 18, width);
    put_u16(b, 20, height);
    put_u16(b, 22, 1);
    put_u16(b, 24, bits);
  } else {
    put_u32(b, 18, width);
    put_u32(b, 22, height);
    put_u16(b, 26, 1);
    put_u16(b, 28, bits);
  }
  for (std::uint32_t i = 0; bits != 24 && i < (1u << bits); ++i) {
    const std::size_t at = 14 + header + i * entry;
    b[at] = static_cast<std::uint8_t>(i);
    b[at + 1] = static_cast<std::uint8_t>(255 - i);
    b[at + 2] = static_cast<std::uint8_t>(i / 2);
  }
  for (std::size_t k = offset; k < b.size(); ++k) {
    b[k] = static_cast<std::uint8_t>(first_byte + (k - offset));
  }
  return b;
}

}  // namespace ov::texture::testing
