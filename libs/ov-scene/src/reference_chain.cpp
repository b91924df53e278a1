/*
 * Follows references from one library slot to the next until it reaches a slot that is not a
 * reference, and returns that slot with the product of all transforms on the way. The walk only
 * collects transforms; they are multiplied afterwards, from the last one found back to the
 * caller's.
 */
#include "ov-scene/reference_chain.hpp"

#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace ov::scene {
namespace {

constexpr std::size_t kMaxChainTransforms = 127;

bool all_finite(const Mat4& m) {
  for (float v : m.m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

std::expected<ResolvedReference, std::string> resolve_reference_chain(const GemLibrary& slots,
                                                                      std::int32_t start,
                                                                      const Mat4& transform) {
  std::vector<Mat4> transforms = {transform};
  std::set<std::int64_t> visited;
  std::int64_t i = start;
  for (;;) {
    // Tested before the conversion to unsigned below, so the message shows the negative index
    // itself.
    if (i < 0)
      return std::unexpected(fmt::format("reference index {} is absent from the library", i));
    if (!visited.insert(i).second) {
      return std::unexpected(fmt::format("reference cycle at library index {}", i));
    }
    if (static_cast<std::uint64_t>(i) >= slots.size()) {
      return std::unexpected(fmt::format("reference index {} is absent from the library", i));
    }
    const LibrarySlot& slot = slots[static_cast<std::size_t>(i)];
    if (!slot.reference) break;
    // The list starts with the caller's transform, so its size is one more than the references
    // followed: 127 can be followed, and the next is refused.
    if (transforms.size() > kMaxChainTransforms) {
      return std::unexpected(fmt::format("reference chain exceeds {} levels", 128));
    }
    transforms.push_back(slot.reference->transform);
    i = slot.reference->target_index;
  }
  const std::string non_finite = "reference transform contains or produces a non-finite value";
  // The innermost reference moves a point first, the caller's transform last. With no reference
  // followed the caller's transform comes back bit for bit.
  Mat4 acc = Mat4::identity();
  bool first = true;
  for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
    if (!all_finite(*it)) return std::unexpected(non_finite);
    // With caller transform T and references A then B, the list is T, A, B and the product is
    // built as B, B*A, B*A*T. Finite factors can still overflow, so each product is checked as
    // well.
    acc = first ? *it : geometry::transform::mat4_mul(acc, *it);
    first = false;
    if (!all_finite(acc)) return std::unexpected(non_finite);
  }
  return ResolvedReference{&slots[static_cast<std::size_t>(i)], acc};
}

}  // namespace ov::scene
