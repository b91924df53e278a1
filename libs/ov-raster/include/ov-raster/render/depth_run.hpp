// The depth pass of a row: each span in list order over its columns of the row's depth buffer,
// in several forms of the same f32 operations (one column at a time; sixteen, or up to eight or
// four, in AVX-512 lanes on processors that have it), which give the same winners and depths.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace ov::raster {

// Span `index` over columns from..to - 1 of the row's depth buffer: it takes a column that has
// no span yet or holds a farther one (on equal depth the earlier span stays). The depth at column
// k is (k - x_a) / (x_b - x_a) x (depth_b - depth_a) + depth_a, or depth_a for ends less than
// 0.001 apart; written branch-free so that the compiler can run several columns at once.
template <class Span>
inline void depth_run(const Span& s, std::uint32_t index, std::uint32_t from, std::uint32_t to,
                      std::uint32_t* best_span, float* best_depth) {
  if (std::fabs(s.x_b - s.x_a) < 0.001f) {
    const float d = s.depth_a;
    for (std::uint32_t k = from; k < to; ++k) {
      const bool take = best_span[k] == UINT32_MAX || d > best_depth[k];
      best_span[k] = take ? index : best_span[k];
      best_depth[k] = take ? d : best_depth[k];
    }
    return;
  }
  const float xa = s.x_a;
  const float dx = s.x_b - s.x_a;
  const float dd = s.depth_b - s.depth_a;
  const float da = s.depth_a;
  for (std::uint32_t k = from; k < to; ++k) {
    const float d = (static_cast<float>(k) - xa) / dx * dd + da;
    const bool take = best_span[k] == UINT32_MAX || d > best_depth[k];
    best_span[k] = take ? index : best_span[k];
    best_depth[k] = take ? d : best_depth[k];
  }
}

// depth_run sixteen columns at a time in AVX-512, on processors that have it: the same f32
// operations per column (the column converted exactly, subtract, divide, multiply, add, the
// ordered greater-than), the columns past the span's end masked off.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")

template <class Span>
inline void depth_run_wide(const Span& s, std::uint32_t index, std::uint32_t from,
                           std::uint32_t to, std::uint32_t* best_span, float* best_depth) {
  const bool flat = std::fabs(s.x_b - s.x_a) < 0.001f;
  const __m512 xa = _mm512_set1_ps(s.x_a);
  const __m512 dx = _mm512_set1_ps(s.x_b - s.x_a);
  const __m512 dd = _mm512_set1_ps(s.depth_b - s.depth_a);
  const __m512 da = _mm512_set1_ps(s.depth_a);
  const __m512i none = _mm512_set1_epi32(-1);
  const __m512i own = _mm512_set1_epi32(static_cast<std::int32_t>(index));
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (std::uint32_t k = from; k < to; k += 16) {
    const std::uint32_t left = to - k;
    const auto within = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1u);
    __m512 d = da;
    if (!flat) {
      const __m512 column = _mm512_maskz_cvtepi32_ps(
          0xFFFF,
          _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(k)), lanes));
      d = _mm512_add_ps(_mm512_mul_ps(_mm512_div_ps(_mm512_sub_ps(column, xa), dx), dd), da);
    }
    const __m512i held = _mm512_maskz_loadu_epi32(within, best_span + k);
    const __m512 seen = _mm512_maskz_loadu_ps(within, best_depth + k);
    const __mmask16 take = static_cast<__mmask16>(
        within & (_mm512_cmpeq_epi32_mask(held, none) | _mm512_cmp_ps_mask(d, seen, _CMP_GT_OQ)));
    _mm512_mask_storeu_epi32(best_span + k, take, own);
    _mm512_mask_storeu_ps(best_depth + k, take, d);
  }
}

// depth_run_wide for a span of at most eight columns, in one masked eight-lane step (the same
// f32 operations per column): most spans of a finely meshed body are a few columns wide, and a
// sixteen-lane division costs twice an eight-lane one.
template <class Span>
inline void depth_run_narrow(const Span& s, std::uint32_t index, std::uint32_t from,
                             std::uint32_t to, std::uint32_t* best_span, float* best_depth) {
  const std::uint32_t left = to - from;
  const auto within = static_cast<__mmask8>((1u << left) - 1u);
  __m256 d = _mm256_set1_ps(s.depth_a);
  if (!(std::fabs(s.x_b - s.x_a) < 0.001f)) {
    const __m256 column =
        _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(from)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    d = _mm256_add_ps(
        _mm256_mul_ps(_mm256_div_ps(_mm256_sub_ps(column, _mm256_set1_ps(s.x_a)),
                                    _mm256_set1_ps(s.x_b - s.x_a)),
                      _mm256_set1_ps(s.depth_b - s.depth_a)),
        _mm256_set1_ps(s.depth_a));
  }
  const __m256i held = _mm256_maskz_loadu_epi32(within, best_span + from);
  const __m256 seen = _mm256_maskz_loadu_ps(within, best_depth + from);
  const __mmask8 take = static_cast<__mmask8>(
      within & (_mm256_cmpeq_epi32_mask(held, _mm256_set1_epi32(-1)) |
                _mm256_cmp_ps_mask(d, seen, _CMP_GT_OQ)));
  _mm256_mask_storeu_epi32(best_span + from, take,
                           _mm256_set1_epi32(static_cast<std::int32_t>(index)));
  _mm256_mask_storeu_ps(best_depth + from, take, d);
}

// depth_run_narrow for a span of at most four columns, in one masked four-lane step.
template <class Span>
inline void depth_run_short(const Span& s, std::uint32_t index, std::uint32_t from,
                            std::uint32_t to, std::uint32_t* best_span, float* best_depth) {
  const std::uint32_t left = to - from;
  const auto within = static_cast<__mmask8>((1u << left) - 1u);
  __m128 d = _mm_set1_ps(s.depth_a);
  if (!(std::fabs(s.x_b - s.x_a) < 0.001f)) {
    const __m128 column = _mm_cvtepi32_ps(_mm_add_epi32(
        _mm_set1_epi32(static_cast<std::int32_t>(from)), _mm_setr_epi32(0, 1, 2, 3)));
    d = _mm_add_ps(_mm_mul_ps(_mm_div_ps(_mm_sub_ps(column, _mm_set1_ps(s.x_a)),
                                         _mm_set1_ps(s.x_b - s.x_a)),
                              _mm_set1_ps(s.depth_b - s.depth_a)),
                   _mm_set1_ps(s.depth_a));
  }
  const __m128i held = _mm_maskz_loadu_epi32(within, best_span + from);
  const __m128 seen = _mm_maskz_loadu_ps(within, best_depth + from);
  const __mmask8 take = static_cast<__mmask8>(
      within & (_mm_cmpeq_epi32_mask(held, _mm_set1_epi32(-1)) |
                _mm_cmp_ps_mask(d, seen, _CMP_GT_OQ)));
  _mm_mask_storeu_epi32(best_span + from, take, _mm_set1_epi32(static_cast<std::int32_t>(index)));
  _mm_mask_storeu_ps(best_depth + from, take, d);
}

#pragma GCC pop_options

// Whether the AVX-512 forms can run here (asked once).
inline bool wide_depth_runs() {
  static const bool wide =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return wide;
}

// depth_run in the form that suits the span and the processor.
template <class Span>
inline void depth_run_fitting(const Span& s, std::uint32_t index, std::uint32_t from,
                              std::uint32_t to, std::uint32_t* best_span, float* best_depth,
                              bool wide) {
  if (wide && to - from <= 4)
    depth_run_short(s, index, from, to, best_span, best_depth);
  else if (wide && to - from <= 8)
    depth_run_narrow(s, index, from, to, best_span, best_depth);
  else if (wide)
    depth_run_wide(s, index, from, to, best_span, best_depth);
  else
    depth_run(s, index, from, to, best_span, best_depth);
}

}  // namespace ov::raster
