/*
 * Checks feature records as one dependency graph and returns their outputs in an order where each
 * feature follows the features it reads from. Each recipe is first checked alone while a map from
 * output identity to recipe is filled; then the links between kinds are checked, and last comes
 * the sort. The link checks need the finished map, since a source may be produced by a later
 * record. The map points into the caller's records and lives only for the call. The first broken
 * rule ends the check with its message.
 */
#include "ov-doc/feature/feature_graph.hpp"

#include <algorithm>
#include <map>

#include "check_helpers.hpp"
#include "ov-doc/feature/recipe_checks.hpp"

namespace ov::doc::feature {

namespace {

using ov::core::identity::PersistentId;
using FP = FeatureParameters;
using Features = std::map<PersistentId, const FeatureRecipe*>;

template <typename K>
bool is_kind(const FeatureRecipe& recipe) {
  return std::holds_alternative<K>(recipe.parameters.value);
}

// The feature producing `id`, when it is one.
const FeatureRecipe* producer(const Features& features, const PersistentId& id) {
  // Null means that the identity is a root no feature produces, which is not an error in itself.
  const auto it = features.find(id);
  return it == features.end() ? nullptr : it->second;
}

// A cutting base must not descend from a gem: walks upstream from `base`, depth first.
bool descends_from_gem(const Features& features, const PersistentId& base) {
  std::vector<PersistentId> stack{base};
  std::set<PersistentId> visited;
  while (!stack.empty()) {
    const PersistentId id = stack.back();
    stack.pop_back();
    // This walk runs before cycles are refused, so the visited set is what ends it when features
    // feed each other. It also spares a shared ancestor a second walk.
    if (!visited.insert(id).second) continue;
    const FeatureRecipe* recipe = producer(features, id);
    // A root without a feature has no sources, so this branch of the walk ends.
    if (!recipe) continue;
    if (is_kind<FP::SurfaceRoundStones>(*recipe) || is_kind<FP::CurveRoundStones>(*recipe) ||
        is_kind<FP::PlacedRoundStone>(*recipe))
      return true;
    stack.insert(stack.end(), recipe->sources.begin(), recipe->sources.end());
  }
  return false;
}

// The references a gem setting kind requires between features (a no-op for other kinds).
CheckResult kind_references(const Features& features, const FeatureRecipe& recipe) {
  // The source at `index` must be produced by a feature of one of the kinds K...
  const auto source_is = [&]<typename... K>(std::size_t index) {
    // A missing source gives the same answer as one of the wrong kind, so the caller needs no
    // separate length check.
    if (index >= recipe.sources.size()) return false;
    const FeatureRecipe* p = producer(features, recipe.sources[index]);
    return p && (is_kind<K>(*p) || ...);
  };
  const auto require = [](bool holds, std::string_view message) -> CheckResult {
    if (!holds) return checks::fail(message);
    return {};
  };
  const auto& value = recipe.parameters.value;
  if (std::holds_alternative<FP::StoneHeadFusion>(value))
    return require(source_is.template operator()<FP::StoneSeatCut>(0),
                   "融合来源须保持为关联基体切石位");
  if (std::holds_alternative<FP::StoneSeatCut>(value)) {
    if (!source_is.template
         operator()<FP::SurfaceStoneLayout, FP::CurveStoneLayout, FP::StoneHeadPlacement>(1))
      return checks::fail("基体切石位须引用真实组件/排石权威");
    // Source 1 was just found to exist, so source 0 exists too.
    return require(!descends_from_gem(features, recipe.sources[0]), "宝石及其下游不能作为切削基体");
  }
  if (std::holds_alternative<FP::SurfaceStoneLayout>(value) ||
      std::holds_alternative<FP::CurveStoneLayout>(value))
    return require(source_is.template operator()<FP::RoundStoneSeat>(0),
                   "排石源须保持关联圆石石位");
  if (std::holds_alternative<FP::SurfaceRoundStones>(value))
    return require(source_is.template operator()<FP::SurfaceStoneLayout>(0),
                   "曲面宝石须引用共享曲面排布");
  if (std::holds_alternative<FP::CurveRoundStones>(value))
    return require(source_is.template operator()<FP::CurveStoneLayout>(0),
                   "排石宝石须引用共享曲线排布");
  if (std::holds_alternative<FP::StoneHeadPlacement>(value))
    return require(source_is.template operator()<FP::RoundStoneSeat>(0),
                   "组件源须保持关联圆石石位");
  if (std::holds_alternative<FP::PlacedRoundStone>(value))
    return require(source_is.template operator()<FP::StoneHeadPlacement>(0),
                   "宝石位置须来自关联花头组件");
  if (const auto* seat = std::get_if<FP::RoundStoneSeat>(&value)) {
    if (!source_is.template operator()<FP::ProngHead>(0))
      return checks::fail("圆石切石位输入须保持为关联圆石爪花头；请先解除石位关联");
    // The check above proved that a producer exists and holds a ProngHead, so neither the pointer
    // nor std::get can fail here.
    const auto& head =
        std::get<FP::ProngHead>(producer(features, recipe.sources[0])->parameters.value);
    return validate_seat_in_prong_head(seat->parameters, head.parameters);
  }
  return {};
}

}  // namespace

std::expected<std::vector<PersistentId>, FeatureCheckError> validate_feature_graph(
    std::span<const FeatureRecord> records, const std::set<PersistentId>& roots) {
  using Result = std::expected<std::vector<PersistentId>, FeatureCheckError>;
  const auto failure = [](const CheckResult& r) { return Result(std::unexpect, r.error()); };
  if (records.size() > k_max_feature_records) return failure(checks::fail("关联特征数量超过 256"));
  Features features;
  for (const auto& record : records) {
    if (auto r = validate_recipe(record.recipe); !r) return failure(r);
    // Outputs must be known roots and unique. Because repeats are refused, the map ends up with
    // one entry per record, which the cycle test at the end relies on.
    if (!roots.contains(record.output) || features.contains(record.output))
      return failure(checks::fail("特征结果不存在或重复"));
    features.emplace(record.output, &record.recipe);
    for (const auto& source : record.recipe.sources)
      if (!roots.contains(source) || source == record.output)
        return failure(checks::fail("特征输入缺失或引用自身；请先解除关联再删除输入"));
  }
  // Runs in identity order, not record order, so the failure reported here does not change when
  // the records are shuffled.
  for (const auto& [output, recipe] : features)
    if (auto r = kind_references(features, *recipe); !r) return failure(r);

  std::map<PersistentId, std::size_t> in_degree;
  std::set<PersistentId> ready;
  for (const auto& [output, recipe] : features) {
    std::size_t d = 0;
    // Only sources that are themselves feature outputs hold a feature back; other roots are
    // available from the start.
    for (const auto& s : recipe->sources) d += features.contains(s) ? 1 : 0;
    in_degree[output] = d;
    if (d == 0) ready.insert(output);
  }
  std::vector<PersistentId> order;
  order.reserve(features.size());
  while (!ready.empty()) {
    // Takes the smallest ready identity, so the result does not depend on record order. With
    // identities 1, 2 and 3, where 1 reads from 3, the ready set starts as {2, 3} and the order is
    // 2, 3, 1.
    const PersistentId id = *ready.begin();
    ready.erase(ready.begin());
    order.push_back(id);
    for (const auto& [output, recipe] : features) {
      if (std::find(recipe->sources.begin(), recipe->sources.end(), id) == recipe->sources.end())
        continue;
      if (--in_degree[output] == 0) ready.insert(output);
    }
  }
  // Features in a cycle never reach zero: if A and B read each other, both stay at 1 and the order
  // holds 0 of 2.
  if (order.size() != records.size()) return failure(checks::fail("特征依赖形成循环"));
  return order;
}

}  // namespace ov::doc::feature
