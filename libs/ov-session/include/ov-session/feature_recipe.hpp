// The feature recipe an object of an open document carries as its extension.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "ov-session/session.hpp"
#include "ov-doc/feature/recipe.hpp"

namespace ov::session {

// None when the live object has no recipe text; else the decoded recipe. Errors after
// "关联建模失败: ": "object N is absent or deleted" and the JSON reader's located text.
std::expected<std::optional<doc::feature::FeatureRecipe>, SessionError> feature_recipe_of_object(
    const DocumentEntry& entry, std::uint64_t index);

}  // namespace ov::session
