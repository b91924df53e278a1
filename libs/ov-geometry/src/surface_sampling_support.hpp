// Shared pieces of the surface samplers: cancellation, precondition and size checks, and the
// allocation of a sample grid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-core/stop.hpp"
#include "ov-geometry/surface_sampling.hpp"

namespace ov::geometry::surface_sampling::support {

// A padded grid of at least 4 x 4 points holding padded_rows x padded_columns of them.
inline void require_padded_grid(std::span<const Point3f> padded, std::uint64_t padded_rows,
                                std::uint64_t padded_columns) {
  std::uint64_t count = 0;
  core::require(padded_rows >= 4 && padded_columns >= 4 &&
                    !__builtin_mul_overflow(padded_rows, padded_columns, &count) &&
                    padded.size() >= count,
                "surface sampling needs a padded grid of at least 4 x 4 points");
}

struct SampleGridSize {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

// patches * steps + 1 in each direction, or nothing when a count or the point total overflows.
inline std::optional<SampleGridSize> sample_grid_size(std::uint64_t patch_rows,
                                                      std::uint64_t patch_columns,
                                                      std::uint64_t row_steps,
                                                      std::uint64_t column_steps) {
  SampleGridSize size;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(patch_rows, row_steps, &size.rows) ||
      __builtin_add_overflow(size.rows, 1, &size.rows) ||
      __builtin_mul_overflow(patch_columns, column_steps, &size.columns) ||
      __builtin_add_overflow(size.columns, 1, &size.columns) ||
      __builtin_mul_overflow(size.rows, size.columns, &total) ||
      total > std::vector<Point3f>().max_size()) {
    return std::nullopt;
  }
  return size;
}

// Zeroed rows x columns grids, the derivative grids only when asked for; throws
// std::bad_alloc when memory cannot be had.
// What a sample grid holds besides its positions.
enum class SampleParts : std::uint8_t { PositionsOnly, WithDerivatives };

inline SurfaceSamples allocate_samples(SampleGridSize size,
                                       SampleParts parts = SampleParts::WithDerivatives) {
  SurfaceSamples samples;
  const std::uint64_t count = size.rows * size.columns;
  samples.positions.resize(count);
  if (parts == SampleParts::WithDerivatives) {
    samples.row_derivatives.resize(count);
    samples.column_derivatives.resize(count);
  }
  samples.rows = size.rows;
  samples.columns = size.columns;
  return samples;
}

// try_evaluate without the two derivative grids (left empty), for callers that use only the
// positions: the positions are the same, and the memory and time of the derivatives are saved.
std::optional<SurfaceSamples> try_evaluate_positions(const BicubicCoefficients& coefficients,
                                                     std::uint64_t padded_rows,
                                                     std::uint64_t padded_columns,
                                                     std::uint64_t row_steps,
                                                     std::uint64_t column_steps,
                                                     const core::CancelFlag* cancel);

}  // namespace ov::geometry::surface_sampling::support
