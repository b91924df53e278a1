// Repeated single-precision addition without the loop: the rasteriser walks edge values, colours
// and attributes one row or column at a time, and a vertex far off the image would make that walk
// billions of additions long. The result is bit for bit that of the loop.
#pragma once

#include <xmmintrin.h>

#include <array>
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

// walked_sum of the first three lanes of `value` by those of `step`, side by side in SSE lanes
// for walks within an image; the fourth lane is walked too on the short path and left as it is
// on the long one (callers do not read it).
inline __m128 walked_lanes(__m128 value, __m128 step, std::uint64_t count) {
  if (count <= kLoopedWalk) {
    for (std::uint64_t n = 0; n < count; ++n) value = _mm_add_ps(value, step);
    return value;
  }
  alignas(16) std::array<float, 4> v;
  alignas(16) std::array<float, 4> d;
  _mm_store_ps(v.data(), value);
  _mm_store_ps(d.data(), step);
  for (std::size_t i = 0; i < 3; ++i) v[i] = repeated_sum(v[i], d[i], count);
  return _mm_load_ps(v.data());
}

}  // namespace ov::raster
