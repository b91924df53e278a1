/*
 * Writes one row of three-byte background pixels, sampling an image by nearest pixel under a scale
 * and offset. If the row falls outside the image it becomes a plain colour throughout; otherwise
 * single pixels that miss the image get that colour. The output must hold 3 * width bytes.
 */
#include "ov-raster/render/background.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ov::raster {

void fill_background_row(const RasterBackground& bg, const std::uint8_t colour[3], std::int32_t row,
                         std::uint32_t width, std::uint8_t* out) {
  const std::uint8_t* source_row = nullptr;
  if (bg.row_offsets && bg.height > 0 && bg.width > 0) {
    const double fy = static_cast<double>(row) * double{bg.y_scale} + double{bg.y_offset};
    // Tested before rounding, so a negative or NaN value is never converted to an index. With
    // height 4, 2.5 picks row 3, while 3.2 counts as outside.
    if (fy >= 0 && fy <= static_cast<double>(bg.height) - 1) {
      const auto ry = static_cast<std::size_t>(std::round(fy));
      if (ry < bg.row_offsets->size()) {
        const std::uint64_t offset = (*bg.row_offsets)[ry];
        if (offset <= bg.pixels.size()) source_row = bg.pixels.data() + offset;
      }
    }
  }
  if (source_row == nullptr) {
    // The plain colour: one pixel written, then the bytes written so far copied on after
    // themselves, doubling each time.
    const std::size_t bytes = 3 * std::size_t{width};
    if (bytes == 0) return;
    std::memcpy(out, colour, 3);
    // Source and target cannot overlap, as at most done bytes are copied. Five pixels grow as 3,
    // 6, 12, then 15 bytes.
    for (std::size_t done = 3; done < bytes; done *= 2)
      std::memcpy(out + done, out, std::min(done, bytes - done));
    return;
  }
  for (std::uint32_t k = 0; k < width; ++k) {
    std::uint8_t* dst = out + 3 * std::size_t{k};
    if (source_row != nullptr) {
      const double fx = static_cast<double>(k) * double{bg.x_scale} + double{bg.x_offset};
      if (fx >= 0 && fx <= static_cast<double>(bg.width) - 1) {
        const auto rx = static_cast<std::uint64_t>(std::round(fx));
        const auto at = static_cast<std::uint64_t>(source_row - bg.pixels.data()) + 3 * rx;
        if (at + 3 <= bg.pixels.size()) {
          std::memcpy(dst, bg.pixels.data() + at, 3);
          continue;
        }
      }
    }
    std::memcpy(dst, colour, 3);
  }
}

}  // namespace ov::raster
