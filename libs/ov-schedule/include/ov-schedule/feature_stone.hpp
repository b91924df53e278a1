// The stone a document object stands for according to the chain of parametric feature records
// behind its persistent identity: round stones laid by the round-stone features (sized by a
// prong head among their sources), library stones placed by the library-stone feature, carried
// through transforms and arrays.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ov-session/progress.hpp"
#include "ov-core/identity.hpp"
#include "ov-doc/feature/recipe.hpp"

namespace ov::schedule::stone_schedule {

using core::identity::PersistentId;
// The feature record of every live object that has one, by the object's identity.
using FeatureMap = std::map<PersistentId, doc::feature::FeatureRecipe>;
// The identities one walk has been through.
using VisitedFeatures = std::set<PersistentId>;

inline constexpr std::string_view kFeatureRoundStoneName = "圆石";

struct FeatureStone {
  bool sized = false;                               // a usable diameter was found
  double diameter = 0;                              // mm
  std::optional<std::array<double, 3>> dimensions;  // mm, library stones only
  std::string name;  // "圆石", or "资料库切型 #N" for library stones
  bool library = false;
  std::uint32_t library_index = 0;
  bool round = false;

  bool operator==(const FeatureStone&) const = default;
};

// The stone of `id`, or none: no record, a kind that lays no stone, a cycle (an identity already
// in `visited`) or a cancellation. Round-stone kinds give a round "圆石" sized by
// prong_head_diameter; the library-stone kind its diameter, dimensions and "资料库切型 #index";
// a transform the stone of its first source, a uniform scale (|f1| and |f2| within 1e-9 x |f0|
// of |f0|) multiplying diameter and dimensions and any other scale leaving it unsized without
// dimensions; an array the stone of its first source.
std::optional<FeatureStone> feature_stone(const PersistentId& id, const FeatureMap& features,
                                          VisitedFeatures& visited, const session::ProgressHandle* progress);

// feature_stone with a fresh visited set: the stone of one root object.
std::optional<FeatureStone> feature_stone_of_root(const PersistentId& id,
                                                  const FeatureMap& features,
                                                  const session::ProgressHandle* progress);

// The stone diameter of the first prong head found from `id`, depth first through the sources;
// none when there is none, on a cycle or on cancellation.
std::optional<double> prong_head_diameter(const PersistentId& id, const FeatureMap& features,
                                          VisitedFeatures& visited, const session::ProgressHandle* progress);

}  // namespace ov::schedule::stone_schedule
