// A decoded texture picture and the borrowed view the samplers read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ov::texture {

// One decoded picture: three bytes per texel in the order blue, green, red; rows one after
// another, each `stride` bytes long, in the order the BMP file stores them (row 0 is the bottom
// row of the picture); bytes of a row beyond 3 x `width` are padding. Invariant of every picture
// that passed validation: width and height at least 1, stride at least 3 x width and
// pixels.size() == height x stride. Pictures from `read_bmp` have stride = 3 x width rounded up
// to a multiple of 4. Consumers that check limits read the three sizes as signed 32-bit values.
struct TextureImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool operator==(const TextureImage&) const = default;
};

// The same four items borrowed from their owner (a picture or a snapshot's texture table). The
// samplers require width and height of at least 1 and pixels covering height x stride bytes.
struct TextureView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

inline TextureView view_of(const TextureImage& image) {
  return {image.pixels, image.width, image.height, image.stride};
}

}  // namespace ov::texture
