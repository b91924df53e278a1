// Following Ref slots of a library to the object they finally place.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ov-scene/gem_library.hpp"

namespace ov::scene {

struct ResolvedReference {
  const LibrarySlot* slot = nullptr;  // never a Ref slot
  Mat4 transform;                     // innermost reference first, the caller's transform last
};

// At most 127 Ref slots are followed ("reference chain exceeds 128 levels" on the 128th).
// Errors: "reference index {} is absent from the library", "reference cycle at library index {}",
// "reference transform contains or produces a non-finite value".
std::expected<ResolvedReference, std::string> resolve_reference_chain(const GemLibrary& slots,
                                                                      std::int32_t start,
                                                                      const Mat4& transform);

}  // namespace ov::scene
