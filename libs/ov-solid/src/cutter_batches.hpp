#pragma once
// Batches of Difference cutters that can be subtracted as one composed solid.

#include <cstdint>
#include <vector>

#include "ov-solid/reference_separation.hpp"

namespace ov::solid {

inline constexpr std::uint64_t kMaxCutterBatchTriangles = 8'000'000;

// Walks the cutters in order; a cutter not separated from some member of the current batch,
// or one that would take the batch above 8,000,000 triangles, closes the batch and starts the
// next. Returns the cutter indices of every batch, in order.
inline std::vector<std::vector<std::size_t>> cutter_batches(
    const std::vector<SeparationBounds>& bounds, const std::vector<std::uint64_t>& triangles) {
  std::vector<std::vector<std::size_t>> batches;
  std::vector<std::size_t> batch;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    bool overlaps = false;
    for (const std::size_t m : batch) {
      if (!SeparationBounds::separated(bounds[m], bounds[i])) overlaps = true;
    }
    if (!batch.empty() && (overlaps || total + triangles[i] > kMaxCutterBatchTriangles)) {
      batches.push_back(std::move(batch));
      batch.clear();
      total = 0;
    }
    batch.push_back(i);
    total += triangles[i];
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

}  // namespace ov::solid
