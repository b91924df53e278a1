// Builds the sample ring: a closed Facet shank, a Block bezel, library stones placed as
// references into the built-in gem library, lettering made of straight-edged Blocks (glyphs the
// text filter knows) and one hidden helper object. The same options give
// the same bytes on every run, so the document's SHA-256 can be pinned.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvacad-jcd/model.hpp"

namespace ov::sample {

struct SampleOptions {
  std::uint64_t stones = 9;              // the centre stone and the pavé along the shank
  std::uint64_t shank_triangles = 8192;  // at least this many (rounded up to whole rings)
  bool lettering = true;                 // "KZ" inside the ring, as straight-edged outlines
};

inline constexpr std::uint64_t kMaxStones = 100'000;
inline constexpr std::uint64_t kMinShankTriangles = 96;
inline constexpr std::uint64_t kMaxShankTriangles = 20'000'000;

// The ring's parts as top-level objects, in this order: shank, bezel, stones, the two letters
// of the lettering (when asked for), hidden helper.
// Options outside their ranges are a caller's error: check them with `options_problem` first.
jcd::JcdDocument build_sample_ring(const SampleOptions& options);

// The triangles the shank of these options holds: 2 × rings × segments of the tube.
std::uint64_t shank_triangle_count(const SampleOptions& options);

// "--stones 须在 0..100000" / "--shank-triangles 须在 96..20000000", or nothing.
std::optional<std::string> options_problem(const SampleOptions& options);

// Writes the document to `target` under a temporary sibling, flushed and renamed into place.
std::expected<void, std::string> write_sample_ring(const SampleOptions& options,
                                                   const std::filesystem::path& target);

}  // namespace ov::sample
