/*
 * Reads the feature recipe held as JSON in one object's extension bytes, separating a bad index or
 * bad recipe, which are errors, from an object that simply has none.
 */
#include "ov-session/feature_recipe.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ov-doc/json/reader.hpp"

namespace ov::session {

std::expected<std::optional<doc::feature::FeatureRecipe>, SessionError> feature_recipe_of_object(
    const DocumentEntry& entry, std::uint64_t index) {
  const auto& objects = entry.document.objects;
  // The range is checked on the 64-bit index before the cast, so narrowing cannot turn a huge
  // index into a valid one.
  if (index >= objects.size() || !objects[static_cast<std::size_t>(index)].is_live())
    return std::unexpected(
        SessionError::command(fmt::format("关联建模失败: object {} is absent or deleted", index)));
  const auto& extension = objects[static_cast<std::size_t>(index)].extension;
  // An empty optional is a success here: the object is live but has no recipe.
  if (extension.empty()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(extension.data()), extension.size());
  doc::json::Reader reader(text);
  auto recipe = doc::feature::FeatureRecipe::from_json(reader);
  if (recipe) {
    if (auto end = reader.finish(); !end) recipe = std::unexpected(end.error());
  }
  if (!recipe)
    return std::unexpected(SessionError::command(
        fmt::format("关联建模失败: {}", reader.located(recipe.error()).to_string())));
  return std::optional<doc::feature::FeatureRecipe>(std::move(*recipe));
}

}  // namespace ov::session
