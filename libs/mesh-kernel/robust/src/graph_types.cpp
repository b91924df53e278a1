/*
 * Builds the keys, hashes, boxes and id tables for points and edges. Keys work on coordinate bit
 * patterns, so equal points must first be given equal bits. Point ids are handed out densely from
 * 0, which lets points_by_id turn the registry back into a plain list.
 */
#include "mesh-kernel/robust/graph_types.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

// -0.0 == 0.0 holds, so both give the bits of 0.0; otherwise equal points could produce different
// keys.
std::uint64_t folded_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

std::size_t mix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace

TriangleBox TriangleBox::of(const Triangle9& t) {
  TriangleBox box;
  for (int k = 0; k < 3; ++k) {
    // fmin and fmax pass over a NaN when the other argument is a number, so a bound is NaN only if
    // all three corners are.
    box.min[k] = std::fmin(std::fmin(t[k], t[3 + k]), t[6 + k]);
    box.max[k] = std::fmax(std::fmax(t[k], t[3 + k]), t[6 + k]);
  }
  return box;
}

std::uint32_t CandidateRegistry::intern(const ExactPoint3& point) {
  if (ids_.size() >= std::numeric_limits<std::uint32_t>::max())
    internal_error("robust engine: candidate registry holds 2^32 - 1 points");
  // The new id is the size before insertion: 0, then 1. A known point keeps its old id.
  const auto [it, inserted] = ids_.try_emplace(point, static_cast<std::uint32_t>(ids_.size()));
  return it->second;
}

EdgeKey EdgeKey::of(const Point3d& a, const Point3d& b) {
  const std::array<std::uint64_t, 3> ka{folded_bits(a[0]), folded_bits(a[1]), folded_bits(a[2])};
  const std::array<std::uint64_t, 3> kb{folded_bits(b[0]), folded_bits(b[1]), folded_bits(b[2])};
  const bool swap = kb < ka;  // lexicographic on the unsigned patterns; equal keeps the order
  const auto& first = swap ? kb : ka;
  const auto& second = swap ? ka : kb;
  return EdgeKey{{first[0], first[1], first[2], second[0], second[1], second[2]}};
}

std::size_t EdgeKeyHash::operator()(const EdgeKey& k) const noexcept {
  std::size_t h = 0;
  // mix64(0) is 0, so without the added constant leading zero words would leave no trace in h.
  for (std::uint64_t v : k.bits) h = mix64(h ^ v) + 0x9e3779b97f4a7c15ull;
  return h;
}

std::size_t SegmentKeyHash::operator()(const SegmentKey& k) const noexcept {
  return mix64((std::uint64_t{k.first} << 32) | k.second);
}

const std::vector<std::uint32_t>* CandidateLists::find(std::uint64_t face) const {
  if (faces.size() != lists.size()) internal_error(message::k_index_out_of_range);
  // The binary search needs faces in ascending order.
  const auto it = std::lower_bound(faces.begin(), faces.end(), face);
  if (it == faces.end() || *it != face) return nullptr;
  return &lists[static_cast<std::size_t>(it - faces.begin())];
}

namespace graph_types {

std::vector<ExactPoint3> points_by_id(const CandidateRegistry& registry) {
  const std::size_t n = registry.size();
  std::vector<std::optional<ExactPoint3>> slots(n);
  for (const auto& [point, id] : registry.entries()) {
    if (id >= n) internal_error("ids are dense in 0..len");
    slots[id] = point;
  }
  std::vector<ExactPoint3> points;
  points.reserve(n);
  for (std::optional<ExactPoint3>& slot : slots) {
    // With n entries and every id below n, a repeated id shows up as an empty slot here.
    if (!slot) internal_error("ids are dense in 0..len");
    points.push_back(std::move(*slot));
  }
  return points;
}

}  // namespace graph_types
}  // namespace ov::kernel::robust
