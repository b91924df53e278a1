/*
 * Finds the stone that a feature record stands for by following the chain of sources, and reports
 * its name and size. Transforms and arrays lead on to their first source until a stone record ends
 * the walk; the scales met on the way are then applied to its size. Round stones take their
 * diameter from a second walk, which searches all their sources for a prong head. Both walks use a
 * visited set against cycles and stop on cancellation.
 */
#include "ov-schedule/feature_stone.hpp"

#include <fmt/format.h>
#include <cmath>
#include <utility>
#include <vector>

#include "ov-schedule/failure.hpp"

namespace ov::schedule::stone_schedule {
namespace {

using Parameters = doc::feature::FeatureParameters;

// Marks `id` visited; false when the walk must stop there.
bool enter(const PersistentId& id, VisitedFeatures& visited, const session::ProgressHandle* progress) {
  // Cancellation and a repeated record give the same false, so callers cannot tell the two apart.
  if (cancel_requested(progress)) return false;
  return visited.insert(id).second;
}

// The factor of a uniform scale, or none for a scale that distorts.
std::optional<double> uniform_factor(const doc::feature::Vec3& factors) {
  // Signs are ignored, so a mirroring scale such as (-2, 2, 2) is uniform with factor 2. The
  // tolerance is relative to the first factor.
  const double s = std::fabs(factors[0]);
  if (std::isnan(s)) return std::nullopt;
  // Written as a negated "<=" so that a NaN in the other factors fails the test too.
  if (!(std::fabs(std::fabs(factors[1]) - s) <= 1e-9 * s) ||
      !(std::fabs(std::fabs(factors[2]) - s) <= 1e-9 * s))
    return std::nullopt;
  return s;
}

}  // namespace

std::optional<FeatureStone> feature_stone(const PersistentId& id, const FeatureMap& features,
                                          VisitedFeatures& visited,
                                          const session::ProgressHandle* progress) {
  // Transforms and arrays pass the walk on to their first source; the transforms met on the way
  // are applied to the stone found at the end, innermost first. A loop rather than recursion, so
  // a long chain of records cannot exhaust the stack.
  std::vector<const doc::feature::FeatureTransform*> transforms;
  std::optional<FeatureStone> stone;
  PersistentId current = id;
  while (!stone) {
    if (!enter(current, visited, progress)) return std::nullopt;
    const auto found = features.find(current);
    if (found == features.end()) return std::nullopt;
    const doc::feature::FeatureRecipe& recipe = found->second;
    const auto& value = recipe.parameters.value;
    if (std::holds_alternative<Parameters::SurfaceRoundStones>(value) ||
        std::holds_alternative<Parameters::CurveRoundStones>(value) ||
        std::holds_alternative<Parameters::PlacedRoundStone>(value)) {
      // Needs its own set: current is already in visited, so with that set the search would stop
      // at its first record.
      VisitedFeatures fresh;
      const auto diameter = prong_head_diameter(current, features, fresh, progress);
      stone.emplace();
      // Without a prong head the stone is still reported, but as unsized and with diameter 0.
      stone->sized = diameter.has_value();
      stone->diameter = diameter.value_or(0.0);
      stone->name = kFeatureRoundStoneName;
      stone->round = true;
    } else if (const auto* placed = std::get_if<Parameters::PlacedLibraryStone>(&value)) {
      const auto& p = placed->parameters;
      stone.emplace();
      stone->sized = true;
      stone->diameter = p.diameter_mm;
      if (p.dimensions_mm) stone->dimensions = *p.dimensions_mm;
      stone->name = fmt::format("资料库切型 #{}", p.library_index);
      stone->library = true;
      stone->library_index = static_cast<std::uint32_t>(p.library_index);
    } else if (const auto* transform = std::get_if<Parameters::Transform>(&value)) {
      if (recipe.sources.empty()) return std::nullopt;
      transforms.push_back(&transform->operation);
      current = recipe.sources.front();
    } else if (std::holds_alternative<Parameters::Array>(value)) {
      // An array passes on its first source only; its number of copies plays no part here.
      if (recipe.sources.empty()) return std::nullopt;
      current = recipe.sources.front();
    } else {
      return std::nullopt;
    }
  }
  for (auto t = transforms.rbegin(); t != transforms.rend(); ++t) {
    const auto* scale = std::get_if<doc::feature::FeatureTransform::Scale>(&(*t)->value);
    // Other transforms leave the size as it is.
    if (scale == nullptr) continue;
    // A uniform factor of 1.5 turns a diameter of 2.0 into 3.0 and scales the dimensions alike.
    if (const auto s = uniform_factor(scale->factors)) {
      stone->diameter *= *s;
      if (stone->dimensions)
        for (double& v : *stone->dimensions) v *= *s;
    } else {
      // A distorting scale leaves no single size to report. Later uniform scales do not set sized
      // again, so the stone stays unsized.
      stone->sized = false;
      stone->dimensions.reset();
    }
  }
  return stone;
}

std::optional<FeatureStone> feature_stone_of_root(const PersistentId& id,
                                                  const FeatureMap& features,
                                                  const session::ProgressHandle* progress) {
  VisitedFeatures visited;
  return feature_stone(id, features, visited, progress);
}

std::optional<double> prong_head_diameter(const PersistentId& id, const FeatureMap& features,
                                          VisitedFeatures& visited,
                                          const session::ProgressHandle* progress) {
  // Depth first through the sources in order, with an explicit stack of (record, next source).
  std::vector<std::pair<const doc::feature::FeatureRecipe*, std::size_t>> stack;
  // An empty result means either a dead end or a record pushed for later, and the loop goes on in
  // both cases. After a cancellation nothing more is pushed, so the stack drains and the search
  // ends without a diameter.
  auto visit = [&](const PersistentId& at) -> std::optional<double> {
    if (!enter(at, visited, progress)) return std::nullopt;
    const auto found = features.find(at);
    if (found == features.end()) return std::nullopt;
    if (const auto* head = std::get_if<Parameters::ProngHead>(&found->second.parameters.value))
      return head->parameters.stone_diameter_mm;
    stack.emplace_back(&found->second, 0);
    return std::nullopt;
  };
  if (auto diameter = visit(id)) return diameter;
  while (!stack.empty()) {
    auto& [recipe, next] = stack.back();
    if (next == recipe->sources.size()) {
      stack.pop_back();
      continue;
    }
    // Advance next before calling visit: a push may reallocate the stack and invalidate both
    // recipe and next. The source reference survives because it points into the feature map's
    // record, not into the stack.
    const PersistentId& source = recipe->sources[next++];
    if (auto diameter = visit(source)) return diameter;
  }
  return std::nullopt;
}

}  // namespace ov::schedule::stone_schedule
