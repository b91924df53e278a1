// The gem library built into the program: ten gem blanks every session holds among its built-in
// resources. Generated at build time by tools/gemlib-gen.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ov::scene::embedded_gemlib {

// The library document's bytes.
std::span<const std::uint8_t> standard_gemlib_bytes();

// The SHA-256 of those bytes as 64 lowercase hexadecimal digits: a mounted library with exactly
// this digest is the standard one.
inline constexpr std::string_view kStandardGemlibDigest =
    "83cd41d519cd9143674db9a05cc19b6a84ede8ff218dd2f0dcf7877bedd95309";

}  // namespace ov::scene::embedded_gemlib
