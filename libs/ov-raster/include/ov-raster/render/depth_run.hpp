// The depth pass of a row: each span in list order over its columns of the row's depth buffer,
// in several forms of the same f32 operations (one column at a time; sixteen, or up to eight or
// four, in AVX-512 lanes on processors that have it), which give the same winners and depths.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov::raster {

// The columns of one block of the depth floors a hidden span is skipped by (one AVX-512 load).
inline constexpr std::uint32_t kDepthBlock = 16;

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

// depth_run for a span walked out of list order, after spans that come later in the list: on
// equal depth the span earlier in the list keeps the column whichever was walked first, so over
// any order of walking the spans each column ends with the span and depth that depth_run in list
// order leaves (when no depth is NaN: a NaN is never taken and, once taken, never replaced).
template <class Span>
inline void depth_run_out_of_order(const Span& s, std::uint32_t index, std::uint32_t from,
                                   std::uint32_t to, std::uint32_t* best_span,
                                   float* best_depth) {
  const bool flat = std::fabs(s.x_b - s.x_a) < 0.001f;
  const float xa = s.x_a;
  const float dx = s.x_b - s.x_a;
  const float dd = s.depth_b - s.depth_a;
  const float da = s.depth_a;
  for (std::uint32_t k = from; k < to; ++k) {
    const float d = flat ? da : (static_cast<float>(k) - xa) / dx * dd + da;
    const std::uint32_t held = best_span[k];
    const bool take = held == UINT32_MAX || d > best_depth[k] ||
                      (d == best_depth[k] && index < held);
    best_span[k] = take ? index : held;
    best_depth[k] = take ? d : best_depth[k];
  }
}

// depth_run sixteen columns at a time in AVX-512, on processors that have it: the same f32
// operations per column (the column converted exactly, subtract, divide, multiply, add, the
// ordered greater-than), the columns past the span's end masked off.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")

// With `earlier_keeps_ties`, the rule of depth_run_out_of_order: on equal depth the span
// earlier in the list takes the column.
template <bool earlier_keeps_ties = false, class Span>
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
    auto better = static_cast<__mmask16>(_mm512_cmpeq_epi32_mask(held, none) |
                                         _mm512_cmp_ps_mask(d, seen, _CMP_GT_OQ));
    if constexpr (earlier_keeps_ties)
      better = static_cast<__mmask16>(
          better | (_mm512_cmp_ps_mask(d, seen, _CMP_EQ_OQ) & _mm512_cmplt_epu32_mask(own, held)));
    const auto take = static_cast<__mmask16>(within & better);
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

// depth_run_out_of_order sixteen columns at a time in AVX-512 (the same f32 operations).
template <class Span>
inline void depth_run_out_of_order_wide(const Span& s, std::uint32_t index, std::uint32_t from,
                                        std::uint32_t to, std::uint32_t* best_span,
                                        float* best_depth) {
  depth_run_wide<true>(s, index, from, to, best_span, best_depth);
}

// The nearest-depth floor of each block of kDepthBlock columns: the least depth held there, or
// -infinity when a column of the block holds no span (columns past `width` are no column).
inline void depth_block_floors_wide(const std::uint32_t* best_span, const float* best_depth,
                                    std::uint32_t width, std::uint32_t first_block,
                                    std::uint32_t end_block, float* floors) {
  const __m512i none = _mm512_set1_epi32(-1);
  for (std::uint32_t b = first_block; b < end_block; ++b) {
    const std::uint32_t k = b * kDepthBlock;
    const std::uint32_t left = width - k;
    const auto within = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1u);
    const __m512i held = _mm512_maskz_loadu_epi32(within, best_span + k);
    const __m512 seen = _mm512_maskz_loadu_ps(within, best_depth + k);
    const bool empty = (_mm512_cmpeq_epi32_mask(held, none) & within) != 0;
    const __m512 held_depths =
        _mm512_mask_mov_ps(_mm512_set1_ps(std::numeric_limits<float>::infinity()), within, seen);
    const __m256 half = _mm256_min_ps(
        _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xFF, _mm512_castps_pd(held_depths), 0)),
        _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xFF, _mm512_castps_pd(held_depths), 1)));
    __m128 quarter = _mm_min_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
    quarter = _mm_min_ps(quarter, _mm_movehl_ps(quarter, quarter));
    quarter = _mm_min_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1));
    floors[b] = empty ? -std::numeric_limits<float>::infinity() : _mm_cvtss_f32(quarter);
  }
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

// depth_block_floors_wide one column at a time.
inline void depth_block_floors(const std::uint32_t* best_span, const float* best_depth,
                               std::uint32_t width, std::uint32_t first_block,
                               std::uint32_t end_block, float* floors) {
  for (std::uint32_t b = first_block; b < end_block; ++b) {
    float least = std::numeric_limits<float>::infinity();
    const std::uint32_t stop = std::min(width, (b + 1) * kDepthBlock);
    for (std::uint32_t k = b * kDepthBlock; k < stop; ++k)
      least = best_span[k] == UINT32_MAX ? -std::numeric_limits<float>::infinity()
                                         : std::min(least, best_depth[k]);
    floors[b] = least;
  }
}

// The depth floors of depth_pass, kept from row to row.
struct DepthPassScratch {
  std::vector<std::uint32_t> backs;
  std::vector<float> floors;
};

// The columns a row's depth pass reached (from == to: none).
struct ReachedColumns {
  std::uint32_t from;
  std::uint32_t to;
};

// The depth pass of a row: every span i of `spans` (a DepthSpanList) over its columns
// from <= k < to (inside `width`), leaving per column the winner and depth that depth_run over the
// spans in list order leaves; every column must hold no span when the pass starts (columns past
// the spans' are not touched). The spans facing the viewer (x_a < x_b) are walked first, in list
// order; then each of the others whose every column is already held by a strictly nearer depth
// is skipped whole, and the rest are walked by depth_run_out_of_order.
//
// Walking out of list order is exact when no span's depth can be NaN, which holds when every
// span is bounded: ends below 2^23 in magnitude (so the column less x_a is finite, and its
// quotient by |dx| >= 0.001 too) and depths below 1e38 in magnitude (so dd is finite, a finite
// product with it may round to an infinity, and adding a finite depth_a keeps an infinity). A
// row with a span not bounded, or one whose columns do not lie between its ends, is walked in
// list order: when that is found after the facing spans were walked, their columns are emptied
// and the row walked again.
//
// The bound a span is skipped by: its columns lie between its ends (x_a and x_b) and f32
// rounding is monotone, so (k - x_a) lies between 0 and x_b - x_a as rounded, its quotient by
// that difference between 0 and 1, the product with dd between 0 and dd and the sum with
// depth_a between depth_a and dd + depth_a as rounded: no column's depth is above the larger of
// those two f32 values (a flat span's is depth_a). The floors are those of the columns after
// the facing spans; later spans only raise a column's depth or fill an empty one, so a floor
// stays below every depth held.
template <class List>
inline ReachedColumns depth_pass(List& spans, std::uint32_t width, std::uint32_t* best_span,
                                 float* best_depth, bool wide, DepthPassScratch& scratch) {
  std::uint32_t reached_from = width;
  std::uint32_t reached_to = 0;
  const auto count = static_cast<std::uint32_t>(spans.size());
  const auto in_list_order = [&] {
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto& s = spans[i];
      if (s.from < s.to) {
        reached_from = std::min(reached_from, s.from);
        reached_to = std::max(reached_to, s.to);
      }
      depth_run_fitting(s, i, s.from, s.to, best_span, best_depth, wide);
    }
    return reached_from < reached_to ? ReachedColumns{reached_from, reached_to}
                                     : ReachedColumns{0, 0};
  };
  if (!spans.all_columns_between_ends()) return in_list_order();
  if (scratch.backs.size() < count) scratch.backs.resize(count);
  std::uint32_t* const backs = scratch.backs.data();
  std::uint32_t back_count = 0;
  // Whether every span is bounded: |x_a|, |x_b| < 2^23, |depth_a|, |depth_b| < 1e38 (false for a
  // NaN), the four lanes of x_a, depth_a, x_b, depth_b.
  using Span = std::remove_cvref_t<decltype(spans[0])>;
  static_assert(offsetof(Span, x_a) == 0 && offsetof(Span, depth_a) == 4 &&
                offsetof(Span, x_b) == 8 && offsetof(Span, depth_b) == 12);
  const __m128 limits = _mm_setr_ps(8388608.0f, 1e38f, 8388608.0f, 1e38f);
  __m128 bounded = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& s = spans[i];
    const __m128 ends = _mm_loadu_ps(reinterpret_cast<const float*>(&s));
    bounded = _mm_and_ps(bounded, _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), ends), limits));
    if (!(s.x_a < s.x_b)) {
      backs[back_count++] = i;
      continue;
    }
    reached_from = std::min(reached_from, s.from);
    reached_to = std::max(reached_to, s.to);
    depth_run_fitting(s, i, s.from, s.to, best_span, best_depth, wide);
  }
  if (_mm_movemask_ps(bounded) != 0xF) {
    if (reached_from < reached_to)
      std::fill(best_span + reached_from, best_span + reached_to, UINT32_MAX);
    reached_from = width;
    reached_to = 0;
    return in_list_order();
  }
  // Floors for the whole row: the blocks no facing span reached hold no span at all.
  const std::uint32_t blocks = (width + kDepthBlock - 1) / kDepthBlock;
  if (scratch.floors.size() < blocks) scratch.floors.resize(blocks);
  float* const floors = scratch.floors.data();
  const bool some = reached_from < reached_to;
  const std::uint32_t first_block = some ? reached_from / kDepthBlock : 0;
  const std::uint32_t end_block = some ? (reached_to + kDepthBlock - 1) / kDepthBlock : 0;
  std::fill(floors, floors + first_block, -std::numeric_limits<float>::infinity());
  std::fill(floors + end_block, floors + blocks, -std::numeric_limits<float>::infinity());
  if (wide)
    depth_block_floors_wide(best_span, best_depth, width, first_block, end_block, floors);
  else
    depth_block_floors(best_span, best_depth, width, first_block, end_block, floors);
  for (std::uint32_t n = 0; n < back_count; ++n) {
    const std::uint32_t i = backs[n];
    const auto& s = spans[i];
    reached_from = std::min(reached_from, s.from);
    reached_to = std::max(reached_to, s.to);
    // Above every column's depth (a flat span's is depth_a, no more than this either).
    const float top = std::max(s.depth_a, (s.depth_b - s.depth_a) + s.depth_a);
    const std::uint32_t b0 = s.from / kDepthBlock;
    const std::uint32_t b1 = (s.to - 1) / kDepthBlock;
    float floor = std::min(floors[b0], floors[b1]);
    for (std::uint32_t b = b0 + 1; b < b1; ++b) floor = std::min(floor, floors[b]);
    if (top < floor) continue;
    if (wide)
      depth_run_out_of_order_wide(s, i, s.from, s.to, best_span, best_depth);
    else
      depth_run_out_of_order(s, i, s.from, s.to, best_span, best_depth);
  }
  return reached_from < reached_to ? ReachedColumns{reached_from, reached_to}
                                   : ReachedColumns{0, 0};
}

}  // namespace ov::raster
