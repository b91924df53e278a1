// Repeated single-precision addition without the loop: the rasteriser walks edge values, colours
// and attributes one row or column at a time, and a vertex far off the image would make that walk
// billions of additions long. The result is bit for bit that of the loop.
#pragma once

#include <cstdint>

namespace ov::raster {

// `value` after `count` additions of `step`, each rounded to f32 (round to nearest, ties to
// even), exactly as `for (n = 0; n < count; ++n) value += step;` gives, signed zeros, infinities
// and NaN included. Within one binade the rounded increment is the same for every addition once
// the value has been rounded there, so whole runs are taken in one multiplication; the work is
// bounded by the number of binades crossed (a few hundred at most), never by `count`.
float repeated_sum(float value, float step, std::uint64_t count);

// Walks up to this long cost less as the plain loop than the run-taking set-up.
inline constexpr std::uint64_t kLoopedWalk = 1024;

// The same, with walks within an image (rows or columns of a triangle) as the plain loop inline.
inline float walked_sum(float value, float step, std::uint64_t count) {
  if (count > kLoopedWalk) return repeated_sum(value, step, count);
  for (std::uint64_t n = 0; n < count; ++n) value += step;
  return value;
}

}  // namespace ov::raster
