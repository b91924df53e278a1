// Builds the sample ring: a solitaire on a rounded band. The band is a Block of two contours
// swept along the finger (or, for benchmarks, a dense closed Facet), a bezel Block stands on its
// top with the centre stone seated in it, pavé stones sit along both shoulders, each seat cut by
// a cutter Block of its own (the subtractors of a Boolean Group), the stones are library
// references flagged as gems, the metal carries a metal material name, "KZ" stands on the inner
// wall as straight-edged Blocks (glyphs the text filter knows) and one hidden helper object lies
// at the centre. The same options give the same bytes on every run, so the document's SHA-256
// can be pinned.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvacad-jcd/model.hpp"

namespace ov::sample {

struct SampleOptions {
  std::uint64_t stones = 9;  // the centre stone and the pavé along the shoulders
  // Nothing: the band as the source program models it (a swept Block). A count: a dense closed
  // Facet of at least that many triangles instead (rounded up to whole rings), the body the
  // benchmarks scale.
  std::optional<std::uint64_t> shank_triangles;
  bool lettering = true;  // "KZ" on the inner wall, as straight-edged outlines
};

inline constexpr std::uint64_t kMaxStones = 100'000;
inline constexpr std::uint64_t kMinShankTriangles = 96;
inline constexpr std::uint64_t kMaxShankTriangles = 20'000'000;

// The material name of the band and the bezel, and of the stones.
inline constexpr const char* kMetalName = "18K Yellow Gold";
inline constexpr const char* kStoneName = "Diamond";

// Header flags: bit 9 marks a gem, bit 10 a Boolean cutter.
inline constexpr std::uint32_t kGemFlag = 0x200;
inline constexpr std::uint32_t kCutterFlag = 0x400;

// The ring's size, mm: the band runs between these radii about the Y axis (the finger's axis)
// across y = -kBandHalfWidth..kBandHalfWidth; the ring's top is at +Z.
inline constexpr double kBandInnerRadius = 8.9;
inline constexpr double kBandOuterRadius = 10.5;
inline constexpr double kBandHalfWidth = 1.5;
inline constexpr double kCentreStoneMm = 4.0;
inline constexpr double kPaveStoneMaxMm = 1.5;

// The ring's parts as top-level objects, in this order: the shank, a subtype-4 Boolean Group of
// the band and the pavé seats' cutters; the bezel, the same of the bezel Block and the centre
// seat's cutter; the stones (the centre stone first); the two letters of the lettering (when
// asked for); the hidden helper. Without stones the band and the bezel stand alone. A
// subtractor's display stays unmarked, so a native export keeps the bases alone and an
// evaluated one cuts the seats.
// Options outside their ranges are a caller's error: check them with `options_problem` first.
jcd::JcdDocument build_sample_ring(const SampleOptions& options);

// The triangles of the Facet shank these options ask for: 2 × rings × segments of the tube;
// 0 for the Block band.
std::uint64_t shank_triangle_count(const SampleOptions& options);

// "--stones 须在 0..100000" / "--shank-triangles 须在 96..20000000", or nothing.
std::optional<std::string> options_problem(const SampleOptions& options);

// Writes the document to `target` under a temporary sibling, flushed and renamed into place.
std::expected<void, std::string> write_sample_ring(const SampleOptions& options,
                                                   const std::filesystem::path& target);

}  // namespace ov::sample
