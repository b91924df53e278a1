// In-memory encoders of rendered view images: 24-bit BMP and 8-bit RGB PNG.
//
// Input pixel buffers hold width × height pixels, 3 bytes per pixel in the order blue, green,
// red, rows from top to bottom without padding (row length 3·width). Both encoders return the
// complete file or a plain English error text (callers wrap it); no partial output is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ov::views {

// BMP with a 54-byte header, rows stored bottom-up and padded to 4 bytes, 2835 pixels per
// metre. Bytes beyond width·height·3 are ignored. Errors: "image dimensions must be non-zero",
// "dimensions too large", "pixel buffer length N is less than expected M",
// "image data size overflow". Allocates the output once at its final size.
std::expected<std::vector<std::uint8_t>, std::string> encode_bmp(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

// PNG: 8-bit truecolour, not interlaced, deflate level 6, adaptive row filters, pixels stored
// red, green, blue, no chunks besides IHDR, IDAT and IEND. The buffer must hold exactly
// width·height·3 bytes. Errors: "image dimensions must be non-zero", "dimensions too large",
// "pixel buffer length N does not match expected M", "PNG header: ..." and "PNG pixels: ..."
// with the encoder's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace ov::views
