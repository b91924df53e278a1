// The gem library built into the program: ten gem blanks every session holds among its built-in
// resources. Generated at build time by tools/gemlib-gen.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ov-api/reference_chain.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::scene::embedded_gemlib {

// The library document's bytes.
std::span<const std::uint8_t> standard_gemlib_bytes();

// The SHA-256 of those bytes as 64 lowercase hexadecimal digits: a mounted library with exactly
// this digest is the standard one.
inline constexpr std::string_view kStandardGemlibDigest =
    "8d452c3445f71d171abaa52b4bdbac6127c0e485bf7c6421a8757363626e24d1";

// The built-in library in the two forms the program reads libraries in, with its digest.
struct StandardGemLibrary {
  std::string digest_hex;
  std::shared_ptr<const api::ReferenceLibrary> reference_objects;  // as the document API reads it
  SharedGemLibrary gem_library;                                    // as the scene reads it
};

// The process-wide value, made on first use (concurrent first callers wait) and never freed.
// Built-in data that fails either reading stops the program.
const StandardGemLibrary& standard_gemlib();

}  // namespace ov::scene::embedded_gemlib
