/*
 * Parses one byte array linked into the program into two library forms, one for editing and one
 * for display, and shares them with a lowercase SHA-256 hex of those same bytes.
 */
#include "ov-scene/embedded_gemlib.hpp"

#include <cstddef>

#include "ov-core/hash.hpp"
#include "ov-core/stop.hpp"

namespace ov::scene::embedded_gemlib {

// Defined in the generated source.
extern const std::uint8_t kStandardGemlibBytes[];
extern const std::size_t kStandardGemlibSize;

std::span<const std::uint8_t> standard_gemlib_bytes() {
  return {kStandardGemlibBytes, kStandardGemlibSize};
}

const StandardGemLibrary& standard_gemlib() {
  // The initialiser runs once, on the first call, even with concurrent callers; later calls return
  // the same object. Both dereferences below rely on core::stop not returning.
  static const StandardGemLibrary value = [] {
    const auto bytes = standard_gemlib_bytes();
    auto editing = api::load_reference_library(bytes);
    if (!editing) core::stop("bundled standard gemlib must pass editing validation");
    auto display = load_gem_library(bytes);
    if (!display) core::stop("bundled standard gemlib must pass display validation");
    return StandardGemLibrary{lower_hex(core::hash::sha256(bytes)),
                              std::make_shared<const api::ReferenceLibrary>(std::move(*editing)),
                              std::make_shared<const GemLibrary>(std::move(*display))};
  }();
  return value;
}

}  // namespace ov::scene::embedded_gemlib
