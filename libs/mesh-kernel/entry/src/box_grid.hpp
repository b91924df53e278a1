#pragma once
// A coarse bit grid over boxes: which cells of a domain some marked box covers, so that a box
// whose cells hold no mark is known to overlap none of the marked boxes without a search.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh-kernel/box.hpp"

namespace ov::kernel {

class BoxGrid {
 public:
  // A grid over `domain` (which encloses every box that will be marked, finite) with cells of
  // about `cell` on each side and at most 2^21 cells; `cell` <= 0 gives one cell per axis.
  BoxGrid(const Box& domain, double cell) : domain_(domain) {
    const double extent[3] = {domain.max.x - domain.min.x, domain.max.y - domain.min.y,
                              domain.max.z - domain.min.z};
    for (int k = 0; k < 3; ++k) {
      const double wanted = cell > 0.0 ? std::floor(extent[k] / cell) : 1.0;
      cells_[k] = wanted >= k_axis_cells
                      ? k_axis_cells
                      : std::max<std::uint32_t>(1, static_cast<std::uint32_t>(wanted));
      scale_[k] = extent[k] > 0.0 ? cells_[k] / extent[k] : 0.0;
    }
    bits_.assign((std::size_t{cells_[0]} * cells_[1] * cells_[2] + 63) / 64, 0);
  }

  void mark(const Box& b) {
    const Range r = range_of(b);
    for (std::uint32_t z = r.lo[2]; z <= r.hi[2]; ++z)
      for (std::uint32_t y = r.lo[1]; y <= r.hi[1]; ++y)
        for (std::uint32_t x = r.lo[0]; x <= r.hi[0]; ++x) {
          const std::size_t i = index(x, y, z);
          bits_[i / 64] |= std::uint64_t{1} << (i % 64);
        }
  }

  // mark() for boxes marked from several threads at once (bits set atomically); the marks are
  // the same in any order.
  void mark_concurrently(const Box& b) {
    const Range r = range_of(b);
    for (std::uint32_t z = r.lo[2]; z <= r.hi[2]; ++z)
      for (std::uint32_t y = r.lo[1]; y <= r.hi[1]; ++y)
        for (std::uint32_t x = r.lo[0]; x <= r.hi[0]; ++x) {
          const std::size_t i = index(x, y, z);
          const std::uint64_t bit = std::uint64_t{1} << (i % 64);
          std::atomic_ref<std::uint64_t> word(bits_[i / 64]);
          if ((word.load(std::memory_order_relaxed) & bit) == 0)
            word.fetch_or(bit, std::memory_order_relaxed);
        }
  }

  // False only when `b` overlaps (inclusively) no marked box. Cell numbers are monotone in the
  // coordinate, so a point shared by two boxes lies in a cell of both ranges.
  bool may_meet(const Box& b) const {
    if (!b.overlaps(domain_)) return false;
    const Range r = range_of(b);
    for (std::uint32_t z = r.lo[2]; z <= r.hi[2]; ++z)
      for (std::uint32_t y = r.lo[1]; y <= r.hi[1]; ++y)
        for (std::uint32_t x = r.lo[0]; x <= r.hi[0]; ++x) {
          const std::size_t i = index(x, y, z);
          if ((bits_[i / 64] >> (i % 64) & 1) != 0) return true;
        }
    return false;
  }

 private:
  // 128 cells per axis: 2^21 cells, a quarter of a megabyte of bits.
  static constexpr std::uint32_t k_axis_cells = 128;
  struct Range {
    std::uint32_t lo[3];
    std::uint32_t hi[3];
  };

  std::uint32_t cell_of(int k, double v) const {
    const double origin = k == 0 ? domain_.min.x : (k == 1 ? domain_.min.y : domain_.min.z);
    const double t = std::floor((v - origin) * scale_[k]);
    if (!(t > 0.0)) return 0;
    return t >= cells_[k] ? cells_[k] - 1 : static_cast<std::uint32_t>(t);
  }
  Range range_of(const Box& b) const {
    return {{cell_of(0, b.min.x), cell_of(1, b.min.y), cell_of(2, b.min.z)},
            {cell_of(0, b.max.x), cell_of(1, b.max.y), cell_of(2, b.max.z)}};
  }
  std::size_t index(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
    return (std::size_t{z} * cells_[1] + y) * cells_[0] + x;
  }

  Box domain_;
  std::uint32_t cells_[3] = {1, 1, 1};
  double scale_[3] = {0.0, 0.0, 0.0};
  std::vector<std::uint64_t> bits_;
};

}  // namespace ov::kernel
