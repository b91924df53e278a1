// The optional background picture of a render and the background of one output row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ov::raster {

// A picture shown behind the objects, in the output's byte order. Output column k maps to
// picture column k x x_scale + x_offset, absolute image row j to picture row j x y_scale +
// y_offset (double precision). Without row offsets there is no picture.
struct RasterBackground {
  std::optional<std::vector<std::uint64_t>> row_offsets;  // byte offset of each picture row
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float x_scale = 1;
  float x_offset = 0;
  float y_scale = 1;
  float y_offset = 0;
};

// Fills the `width` pixels of `out` for absolute row `row`: the picture's pixel nearest to the
// mapped position (halves away from zero) where the position lies within 0..size - 1 (NaN is
// outside), else `colour` (three bytes in output order). A picture pixel whose bytes lie
// outside `pixels` also gives `colour`.
void fill_background_row(const RasterBackground& background, const std::uint8_t colour[3],
                         std::int32_t row, std::uint32_t width, std::uint8_t* out);

}  // namespace ov::raster
