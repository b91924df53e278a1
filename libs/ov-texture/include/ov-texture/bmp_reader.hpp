// Decodes BMP files (uncompressed, 1, 4, 8 or 24 bits per pixel, bottom-up) into texture
// pictures, refusing anything else with one fixed message per check.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ov-texture/texture_image.hpp"

namespace ov::texture {

// Decodes `bytes` (a whole BMP file) into a picture whose pixel bytes may not exceed
// `pixel_limit`. Checks, in this order, the first failure being the result:
//   fewer than 2 bytes or no "BM"                       "not a BMP file"
//   fewer than 18 bytes; a 12-byte header and < 26     "truncated BMP header"
//   header size (u32 at 14) neither 12 nor 40           "unsupported BMP DIB header"
//   40-byte header and fewer than 54 bytes              "truncated BMP info header"
//   compression (u32 at 30) not 0                       "compressed BMP is unsupported"
//   width or height below 1 (signed)                    "BMP requires positive width and
//                                                        bottom-up height"
//   planes not 1, bits not 1, 4, 8 or 24                "unsupported BMP planes or bit depth"
//   decoded size above 2147483646 or `pixel_limit`,
//   or width above 715827881                            "BMP decoded pixels exceed resource
//                                                        limit"
//   pixel offset (u32 at 10) or file length below the
//   end of the 2^bits-entry colour table                "BMP palette is truncated or overlaps
//                                                        pixels"
//   file shorter than offset + source stride x height  "truncated BMP pixel rows"
//   buffer not allocatable                              "BMP pixel allocation failed"
// Rows keep their stored order. 24-bit rows are copied with their padding; palette pixels become
// their entry's blue, green and red bytes and the output padding stays zero. Every size is
// computed in 64 bits before it is used, so no input can make it read out of bounds.
std::expected<TextureImage, std::string> read_bmp(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t pixel_limit);

}  // namespace ov::texture
