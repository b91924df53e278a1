#include "ov-scene/embedded_gemlib.hpp"

#include <cstddef>

namespace ov::scene::embedded_gemlib {

// Defined in the generated source.
extern const std::uint8_t kStandardGemlibBytes[];
extern const std::size_t kStandardGemlibSize;

std::span<const std::uint8_t> standard_gemlib_bytes() {
  return {kStandardGemlibBytes, kStandardGemlibSize};
}

}  // namespace ov::scene::embedded_gemlib
