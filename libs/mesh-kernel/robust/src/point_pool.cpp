/*
 * Gives each distinct point one 32-bit id, which is its index in exact_, doubles_ and rounded_, so
 * the three grow together by one entry per new id. Points whose coordinates are all exactly
 * doubles are found by bit pattern in double_map_, the others by exact value in exact_map_.
 * Deferred interning hands out the id at once but leaves a default exact point in its place, so
 * complete_deferred has to run before those exact points are read.
 */
#include "mesh-kernel/robust/point_pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

// Deferred exact points below which complete_deferred stays on the calling thread, and the
// pool's chunk size.
constexpr std::size_t k_parallel_points = 4096;
constexpr std::size_t k_point_grain = 512;

// -0.0 equals 0.0 but has other bits; folding it keeps (-0.0, 1, 2) and (0.0, 1, 2) on one id.
std::uint64_t folded_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

}  // namespace

std::size_t PointPool::KeyHash::operator()(const Key& k) const noexcept {
  std::uint64_t h = 0x243f6a8885a308d3ull;
  for (std::uint64_t v : k) {
    h ^= v;
    h *= 0x100000001b3ull;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h * 0x9e3779b97f4a7c15ull);
}

// The id is the size before the append, so it must be taken before exact_ grows. The highest id
// given out is 2^32 - 2.
std::uint32_t PointPool::next_id() const {
  if (exact_.size() >= std::numeric_limits<std::uint32_t>::max())
    internal_error("robust engine: point pool holds 2^32 - 1 points");
  return static_cast<std::uint32_t>(exact_.size());
}

std::uint32_t PointPool::intern_f64(double x, double y, double z) {
  const Key key{folded_bits(x), folded_bits(y), folded_bits(z)};
  if (const auto it = double_map_.find(key); it != double_map_.end()) return it->second;
  // Converted first: a non-finite coordinate leaves the pool unchanged.
  ExactPoint3 exact = rational::point3_from_f64(x, y, z);
  const std::uint32_t id = next_id();
  double_map_.emplace(key, id);
  exact_.push_back(std::move(exact));
  doubles_.push_back({x, y, z});
  rounded_.push_back(0);
  return id;
}

void PointPool::reserve(std::size_t points) {
  exact_.reserve(points);
  doubles_.reserve(points);
  rounded_.reserve(points);
  double_map_.reserve(points);
}

std::uint32_t PointPool::intern_f64_deferred(double x, double y, double z) {
  // Non-finite input takes the immediate path, so that its conversion fails here and not in
  // complete_deferred, when the id would already be in use.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return intern_f64(x, y, z);
  const Key key{folded_bits(x), folded_bits(y), folded_bits(z)};
  const std::uint32_t candidate = next_id();
  const auto [it, inserted] = double_map_.try_emplace(key, candidate);
  if (!inserted) return it->second;
  exact_.emplace_back();
  doubles_.push_back({x, y, z});
  rounded_.push_back(0);
  deferred_.push_back(candidate);
  return candidate;
}

void PointPool::complete_deferred() {
  const auto one = [this](std::size_t k) {
    const std::uint32_t id = deferred_[k];
    const std::array<double, 3>& d = doubles_[id];
    exact_[id] = rational::point3_from_f64(d[0], d[1], d[2]);
  };
  if (deferred_.size() < k_parallel_points) {
    for (std::size_t k = 0; k < deferred_.size(); ++k) one(k);
  } else {
    // An id enters deferred_ only when it is new, so the chunks write different entries of exact_,
    // whose size stays fixed meanwhile.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, deferred_.size(), k_point_grain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) one(k);
                      });
  }
  deferred_.clear();
}

std::pair<std::uint32_t, bool> PointPool::find_exact(ExactPointMap& map, const ExactPoint3& p,
                                                     std::uint32_t id_if_new) {
  const auto [it, inserted] = map.try_emplace(p, id_if_new);
  return {it->second, inserted};
}

std::uint32_t PointPool::intern_exact(const ExactPoint3& p) {
  const RoundedF64 x = rational::ratio_to_f64(p.x.num(), p.x.den(), p.x.sign() < 0);
  const RoundedF64 y = rational::ratio_to_f64(p.y.num(), p.y.den(), p.y.sign() < 0);
  const RoundedF64 z = rational::ratio_to_f64(p.z.num(), p.z.den(), p.z.sign() < 0);
  // A point that doubles hold exactly must go through double_map_; in exact_map_ it would get a
  // second id beside the one intern_f64 gives it.
  if (x.exact && y.exact && z.exact) return intern_f64(x.value, y.value, z.value);
  const std::uint32_t candidate = next_id();
  const auto [id, inserted] = find_exact(exact_map_, p, candidate);
  if (inserted) {
    exact_.push_back(p);
    doubles_.push_back({x.value, y.value, z.value});
    rounded_.push_back(1);
  }
  return id;
}

}  // namespace ov::kernel::robust
