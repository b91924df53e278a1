#pragma once
// The smallest-first merge shared by the attributed union and the grouped union.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "ov-solid/solid_error.hpp"

namespace ov::solid {

// Merges `items` (at least one) into one: while two or more remain, before_step() may stop the
// merge with an error; the two with the smallest count(item) are taken (ties to the lower
// slot; slots are numbered in the order items enter, results after the inputs), combined with
// the first one taken on the left, and the result enters a new slot. Intermediate items live
// only in their slots, so each is dropped as soon as it is combined.
template <class Item, class Count, class BeforeStep, class Combine>
std::expected<Item, SolidError> merge_smallest_first(std::vector<Item> items, Count count,
                                                     BeforeStep before_step, Combine combine) {
  std::vector<std::optional<Item>> slots;
  slots.reserve(2 * items.size());
  using Entry = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (Item& item : items) {
    heap.emplace(count(item), slots.size());
    slots.emplace_back(std::move(item));
  }
  while (heap.size() >= 2) {
    if (std::expected<void, SolidError> go = before_step(); !go) {
      return std::unexpected(go.error());
    }
    const std::size_t a = heap.top().second;
    heap.pop();
    const std::size_t b = heap.top().second;
    heap.pop();
    Item left = std::move(*slots[a]);
    Item right = std::move(*slots[b]);
    slots[a].reset();
    slots[b].reset();
    std::expected<Item, SolidError> merged = combine(left, right);
    if (!merged) return std::unexpected(merged.error());
    heap.emplace(count(*merged), slots.size());
    slots.emplace_back(std::move(*merged));
  }
  return std::move(*slots[heap.top().second]);
}

}  // namespace ov::solid
