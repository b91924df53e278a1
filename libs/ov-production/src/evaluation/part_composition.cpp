#include "ov-production/evaluation/part_composition.hpp"

#include <algorithm>
#include <compare>
#include <map>
#include <numeric>

#include "ov-production/scheduling/admission.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/evaluation/part_box.hpp"

namespace ov::production {
namespace {

// Disjoint sets over part indices, found with path halving.
class PartSets {
 public:
  explicit PartSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }

  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  // Makes b's representative a child of a's.
  void join(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a);
    const std::size_t rb = find(b);
    if (ra != rb) parent_[rb] = ra;
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

std::expected<std::vector<std::vector<std::size_t>>, session::SessionError> overlap_groups(
    std::span<const ExchangePart> parts) {
  const std::vector<PartBox> boxes = item_bounds(parts);
  std::vector<std::size_t> order(parts.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(boxes[a][0], boxes[b][0]) < 0;
  });

  PartSets sets(parts.size());
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PartBox& a = boxes[order[i]];
    for (std::size_t j = i + 1; j < order.size() && boxes[order[j]][0] <= a[3]; ++j) {
      if (++pairs > kMaxCompositionPairs)
        return std::unexpected(production_export_error("实体空间组合超过容量"));
      if (boxes_touch(a, boxes[order[j]])) sets.join(order[i], order[j]);
    }
  }

  std::map<std::size_t, std::vector<std::size_t>> by_representative;
  for (std::size_t i = 0; i < parts.size(); ++i) by_representative[sets.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  groups.reserve(by_representative.size());
  for (auto& [representative, members] : by_representative) groups.push_back(std::move(members));
  return groups;
}

std::expected<std::vector<ExchangePart>, session::SessionError> compose_overlapping_parts(
    std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller, const PartBackend& backend) {
  if (parts.size() < 2) return parts;
  auto groups = overlap_groups(parts);
  if (!groups) return std::unexpected(std::move(groups.error()));

  if (parallel && cache.grouped_union && controller && groups->size() >= 2 &&
      controller->logical_worker_limit() >= 2) {
    std::vector<std::vector<ExchangePart>> grouped;
    grouped.reserve(groups->size());
    for (const std::vector<std::size_t>& members : *groups) {
      auto& group = grouped.emplace_back();
      group.reserve(members.size());
      for (const std::size_t i : members) group.push_back(std::move(parts[i]));
    }
    return independent_union::run(std::move(grouped), cache, controller, backend);
  }

  std::vector<ExchangePart> out;
  out.reserve(groups->size());
  for (const std::vector<std::size_t>& members : *groups) {
    std::vector<ExchangePart> group;
    group.reserve(members.size());
    for (const std::size_t i : members) group.push_back(std::move(parts[i]));
    auto united = independent_union::union_group(group, cache, backend);
    if (!united) return std::unexpected(std::move(united.error()));
    out.push_back(std::move(*united));
  }
  return out;
}

}  // namespace ov::production
