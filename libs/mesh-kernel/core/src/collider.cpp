#include "mesh-kernel/collider.hpp"

#include <tbb/parallel_for.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "impl_mesh_parallel.hpp"

namespace ov::kernel {

namespace {

// Spreads the low 10 bits of v so that bit k lands on bit 3k.
std::uint32_t spread_bits(std::uint32_t v) {
  v = (v * 0x00010001u) & 0xFF0000FFu;
  v = (v * 0x00000101u) & 0x0F00F00Fu;
  v = (v * 0x00000011u) & 0xC30C30C3u;
  v = (v * 0x00000005u) & 0x49249249u;
  return v;
}

std::uint32_t quantise(double p, double lo, double hi) {
  double v = 1024.0 * ((p - lo) / (hi - lo));
  v = v < 1023.0 ? v : 1023.0;  // NaN becomes 1023
  v = v > 0.0 ? v : 0.0;
  return static_cast<std::uint32_t>(v);
}

// Below this many leaves the tree is built and refit on the calling thread.
constexpr std::size_t kParallelLeaves = 4096;

// The next float towards -infinity and towards +infinity from a finite f, as std::nextafter
// gives them, by a step of the bits: the magnitude grows or shrinks by one unit in the last
// place, and a zero of either sign steps to the smallest subnormal. Several times cheaper
// than the library call, and every face box of a finished solid takes six of them.
float step_down(float f) {
  if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return std::bit_cast<float>(f > 0.0f ? bits - 1 : bits + 1);
}
float step_up(float f) {
  if (f == 0.0f) return std::numeric_limits<float>::denorm_min();
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return std::bit_cast<float>(f > 0.0f ? bits + 1 : bits - 1);
}

// The float at or below d, and the one at or above it; NaN stays NaN.
float float_below(double d) {
  constexpr double top = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (d != d) return std::numeric_limits<float>::quiet_NaN();
  if (d > top) return d == std::numeric_limits<double>::infinity() ? inf : static_cast<float>(top);
  if (d < -top) return -inf;
  // Within the float range the nearest float is finite, and one step down stays finite: a
  // float above d >= -max is above -max.
  const float f = static_cast<float>(d);
  return static_cast<double>(f) > d ? step_down(f) : f;
}
float float_above(double d) {
  constexpr double top = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (d != d) return std::numeric_limits<float>::quiet_NaN();
  if (d > top) return inf;
  if (d < -top)
    return d == -std::numeric_limits<double>::infinity() ? -inf : -static_cast<float>(top);
  const float f = static_cast<float>(d);
  return static_cast<double>(f) < d ? step_up(f) : f;
}

// Box::unite's rules in floats: per component the smaller min and the larger max, NaN
// ignored, the first of two equal values kept.
float float_min(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
float float_max(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return b > a ? b : a;
}
FloatBox float_united(const FloatBox& a, const FloatBox& b) {
  FloatBox u;
  for (int k = 0; k < 3; ++k) {
    u.min[k] = float_min(a.min[k], b.min[k]);
    u.max[k] = float_max(a.max[k], b.max[k]);
  }
  return u;
}

}  // namespace

FloatBox FloatBox::enclosing(const Box& b) {
  return {{float_below(b.min.x), float_below(b.min.y), float_below(b.min.z)},
          {float_above(b.max.x), float_above(b.max.y), float_above(b.max.z)}};
}

std::uint32_t collider::morton_code(Vec3 p, const Box& b) {
  const std::uint32_t x = quantise(p.x, b.min.x, b.max.x);
  const std::uint32_t y = quantise(p.y, b.min.y, b.max.y);
  const std::uint32_t z = quantise(p.z, b.min.z, b.max.z);
  return (spread_bits(x) << 2) | (spread_bits(y) << 1) | spread_bits(z);
}

Collider::Collider(std::vector<Box> boxes, std::vector<std::uint32_t> codes) {
  if (boxes.size() != codes.size()) internal_error("collider needs one Morton code per box");
  if (boxes.empty()) return;
  build_tree(codes);
  update_boxes(std::move(boxes));
}

Collider Collider::without_leaf_boxes(std::span<const FloatBox> enclosed,
                                      std::vector<std::uint32_t> codes) {
  if (enclosed.size() != codes.size()) internal_error("collider needs one Morton code per box");
  Collider c;
  if (enclosed.empty()) return c;
  c.build_tree(codes);
  c.refit([&](std::size_t j) { return enclosed[j]; });
  return c;
}

Collider Collider::without_leaf_boxes(EnclosingBox enclosing, const void* context,
                                      std::vector<std::uint32_t> codes) {
  Collider c;
  if (codes.empty()) return c;
  c.build_tree(codes);
  c.refit([&](std::size_t j) { return enclosing(context, j); });
  return c;
}

void Collider::build_tree(const std::vector<std::uint32_t>& codes) {
  const std::size_t n = codes.size();
  if (n >= (std::size_t{1} << 30)) internal_error("collider holds fewer than 2^30 boxes");
  leaf_count_ = n;
  impl_mesh::sized_for_overwrite(internal_children_, n - 1, {-1, -1});

  const std::int64_t count = static_cast<std::int64_t>(n);
  const std::uint32_t* code = codes.data();
  // Common prefix length of leaves i and j; equal codes are told apart by their indices.
  auto delta = [count, code](std::int64_t i, std::int64_t j) -> int {
    if (j < 0 || j >= count) return -1;
    if (code[i] == code[j]) return 32 + std::countl_zero(static_cast<std::uint32_t>(i ^ j));
    return std::countl_zero(code[i] ^ code[j]);
  };
  auto build_node = [&](std::int64_t i) {
    const std::int64_t d = delta(i, i + 1) > delta(i, i - 1) ? 1 : -1;
    const int m = delta(i, i - d);
    // The range's length is found by doubling a bound and then halving a step; the bound
    // starts small because most internal nodes span a few leaves. delta falls as the distance
    // grows, so any power-of-two bound past the length finds the same length.
    std::int64_t l_max = 2;
    while (delta(i, i + d * l_max) > m) l_max *= 4;
    std::int64_t length = 0;
    for (std::int64_t step = l_max / 2; step > 0; step /= 2)
      if (delta(i, i + d * (length + step)) > m) length += step;
    const std::int64_t j = i + d * length;
    const std::int64_t first = std::min(i, j);
    const std::int64_t last = std::max(i, j);
    const int c = delta(first, last);
    std::int64_t split = first;
    std::int64_t step = last - first;
    do {
      step = (step + 1) / 2;
      const std::int64_t candidate = split + step;
      if (candidate < last && delta(first, candidate) > c) split = candidate;
    } while (step > 1);
    const auto child1 = static_cast<std::int32_t>(split == first ? 2 * split : 2 * split + 1);
    const auto child2 =
        static_cast<std::int32_t>(split + 1 == last ? 2 * (split + 1) : 2 * (split + 1) + 1);
    internal_children_[static_cast<std::size_t>(i)] = {child1, child2};
  };
  if (n < kParallelLeaves) {
    for (std::int64_t i = 0; i + 1 < count; ++i) build_node(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count - 1),
                      [&](const tbb::blocked_range<std::int64_t>& r) {
                        for (std::int64_t i = r.begin(); i < r.end(); ++i) build_node(i);
                      });
  }
}

void Collider::update_boxes(std::vector<Box> leaf_boxes) {
  const std::size_t n = leaf_count();
  if (leaf_boxes.size() != n || n == 0) {
    if (leaf_boxes.empty() && n == 0) return;
    internal_error("collider refit needs one box per leaf");
  }
  leaf_boxes_ = std::move(leaf_boxes);
  refit([&](std::size_t j) { return FloatBox::enclosing(leaf_boxes_[j]); });
}

template <class LeafBox>
void Collider::refit(LeafBox&& leaf_box) {
  const std::size_t n = leaf_count_;
  if (internal_children_.empty()) {
    internal_boxes_.clear();
    return;
  }
  // Parents live only for the refit; the tree keeps the float boxes.
  impl_mesh::PoolArray<std::int32_t> parents(2 * n - 1, -1);
  impl_mesh::for_each_index(n - 1, [&](std::size_t i) {
    const auto& [a, b] = internal_children_[i];
    const auto self = static_cast<std::int32_t>(2 * i + 1);
    at(parents, a) = self;
    at(parents, b) = self;
  });
  impl_mesh::sized_for_overwrite(internal_boxes_, n - 1, FloatBox{});
  auto box_of = [&](std::int32_t node) -> FloatBox {
    return (node & 1) == 0 ? leaf_box(checked_index(node / 2, n)) : at(internal_boxes_, node / 2);
  };
  // The second child to reach an internal node computes its box, so every internal box is
  // made once, after both children are final. The union is always first child then second,
  // which keeps the result independent of which child arrives last.
  impl_mesh::PoolArray<std::uint32_t> counters(n - 1, 0);
  auto walk = [&](std::size_t j) {
    std::int32_t node = static_cast<std::int32_t>(2 * j);
    for (;;) {
      const std::int32_t p = at(parents, node);
      if (p < 0) return;
      if (std::atomic_ref(counters[static_cast<std::size_t>(p / 2)])
              .fetch_add(1, std::memory_order_acq_rel) == 0)
        return;
      const auto& [a, b] = at(internal_children_, p / 2);
      internal_boxes_[static_cast<std::size_t>(p / 2)] = float_united(box_of(a), box_of(b));
      node = p;
    }
  };
  if (n < kParallelLeaves) {
    for (std::size_t j = 0; j < n; ++j) walk(j);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t j = r.begin(); j < r.end(); ++j) walk(j);
                      });
  }
}

void Collider::drop_leaf_boxes() { std::vector<Box>().swap(leaf_boxes_); }

Box Collider::node_box(std::size_t node) const {
  if (node >= 2 * leaf_count_) internal_error("collider node out of range");
  if (node % 2 == 1) return at(internal_boxes_, node / 2).widened();
  return leaf_boxes_.empty() ? Box{} : at(leaf_boxes_, node / 2);
}

std::vector<std::int32_t> Collider::node_parents() const {
  std::vector<std::int32_t> parents(leaf_count_ == 0 ? 0 : 2 * leaf_count_ - 1, -1);
  for (std::size_t i = 0; i < internal_children_.size(); ++i) {
    const auto self = static_cast<std::int32_t>(2 * i + 1);
    at(parents, internal_children_[i].first) = self;
    at(parents, internal_children_[i].second) = self;
  }
  return parents;
}

}  // namespace ov::kernel
