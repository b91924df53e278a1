// The Morton-ordered box hierarchy over one soup's usable triangles, shared by the pair narrow
// phase (over Q) and the self-intersection cuts (over each soup); see detail.hpp.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <limits>

#include "detail.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "pool_sized.hpp"

namespace ov::kernel::robust::intersection_graph::detail {
namespace {

// Triangles from which the keys and leaves are made on the pool.
constexpr std::size_t k_parallel_triangles = 1024;
// Above every (key, index) pair of a usable triangle: triangle indices are below 2^32 − 1.
constexpr std::uint64_t k_unusable = ~std::uint64_t{0};

template <class Body>
void for_range(std::size_t count, const Body& body) {
  if (count < k_parallel_triangles) {
    body(0, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Folds the usable boxes of triangles [begin, end) into `bounds` in order.
void fold_bounds(const GraphOperand& op, std::size_t begin, std::size_t end, TriangleBox& bounds) {
  for (std::size_t i = begin; i < end; ++i) {
    if (!op.usable[i]) continue;
    for (int k = 0; k < 3; ++k) {
      bounds.min[k] = ov::kernel::detail::min_ignore_nan(bounds.min[k], op.boxes[i].min[k]);
      bounds.max[k] = ov::kernel::detail::max_ignore_nan(bounds.max[k], op.boxes[i].max[k]);
    }
  }
}

}  // namespace

TriangleBox usable_bounds(const GraphOperand& op) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr TriangleBox empty{{inf, inf, inf}, {-inf, -inf, -inf}};
  constexpr std::size_t k_block = 16384;
  const std::size_t n = op.boxes.size();
  const std::size_t blocks = (n + k_block - 1) / k_block;
  if (blocks < 2) {
    TriangleBox bounds = empty;
    fold_bounds(op, 0, n, bounds);
    return bounds;
  }
  std::vector<TriangleBox> block_bounds(blocks, empty);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b)
          fold_bounds(op, b * k_block, std::min(n, (b + 1) * k_block), block_bounds[b]);
      });
  TriangleBox bounds = empty;
  for (const TriangleBox& b : block_bounds)
    for (int k = 0; k < 3; ++k) {
      bounds.min[k] = ov::kernel::detail::min_ignore_nan(bounds.min[k], b.min[k]);
      bounds.max[k] = ov::kernel::detail::max_ignore_nan(bounds.max[k], b.max[k]);
    }
  return bounds;
}

UsableIndex usable_index(const GraphOperand& op) {
  const TriangleBox bounds = usable_bounds(op);
  const std::size_t n = op.boxes.size();
  if (n >= UINT32_MAX || op.usable.size() != n) internal_error(message::k_index_out_of_range);
  // (key, index) pairs sorted: the order of a stable sort by key.
  std::vector<std::uint64_t> keyed;
  resize_on_pool(keyed, n);
  for_range(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      keyed[i] = op.usable[i] ? std::uint64_t{graph_geom::morton_key(op.boxes, bounds, i)} << 32 | i
                              : k_unusable;
  });
  if (n < k_parallel_triangles)
    std::sort(keyed.begin(), keyed.end());
  else
    tbb::parallel_sort(keyed.begin(), keyed.end());
  keyed.erase(std::lower_bound(keyed.begin(), keyed.end(), k_unusable), keyed.end());
  UsableIndex index;
  std::vector<Box> leaves;
  std::vector<std::uint32_t> codes;
  resize_on_pool(index.order, keyed.size());
  resize_on_pool(leaves, keyed.size());
  resize_on_pool(codes, keyed.size());
  for_range(keyed.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const auto i = static_cast<std::uint32_t>(keyed[k]);
      const TriangleBox& b = op.boxes[i];
      index.order[k] = i;
      leaves[k].min = {b.min[0], b.min[1], b.min[2]};
      leaves[k].max = {b.max[0], b.max[1], b.max[2]};
      codes[k] = static_cast<std::uint32_t>(keyed[k] >> 32);
    }
  });
  index.collider = Collider(std::move(leaves), std::move(codes));
  return index;
}

}  // namespace ov::kernel::robust::intersection_graph::detail
