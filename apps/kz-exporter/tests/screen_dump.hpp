// A whole-screen X window dump (xwd) read back as RGB pixels, for the tests that drive the built
// window on a virtual screen and look at what it shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::exporter::testing {

// An X window dump of the whole screen as RGB rows.
struct Screen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::array<std::uint8_t, 3>> pixels;
  const std::array<std::uint8_t, 3>& at(std::uint32_t x, std::uint32_t y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

// Reads a TrueColor XWD dump (header fields are big-endian 32-bit words).
inline std::optional<Screen> read_xwd(const std::string& bytes) {
  const auto word = [&](std::size_t i) -> std::uint32_t {
    if (bytes.size() < 4 * i + 4) return 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v = (v << 8) | static_cast<std::uint8_t>(bytes[4 * i + static_cast<std::size_t>(k)]);
    return v;
  };
  const std::uint32_t header = word(0), width = word(4), height = word(5);
  const std::uint32_t byte_order = word(7), bits = word(11), line = word(12), colours = word(19);
  const std::uint32_t step = bits / 8;  // bytes per pixel; rows may be padded
  if (width == 0 || height == 0 || (step != 3 && step != 4) || line < width * step) {
    return std::nullopt;
  }
  const std::size_t start = header + static_cast<std::size_t>(colours) * 12;
  if (bytes.size() < start + static_cast<std::size_t>(line) * height) return std::nullopt;
  Screen screen{width, height, {}};
  screen.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + start +
                      static_cast<std::size_t>(y) * line + step * x;
      // Least significant byte first: blue, green, red.
      screen.pixels.push_back(byte_order == 0 ? std::array{p[2], p[1], p[0]}
                                              : std::array{p[step - 3], p[step - 2], p[step - 1]});
    }
  }
  return screen;
}

}  // namespace ov::exporter::testing
