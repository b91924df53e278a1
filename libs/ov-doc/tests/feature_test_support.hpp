// Shared helpers of the feature record tests: read a whole text as one FeatureParameters or
// FeatureRecipe, and write values back.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ov-doc/feature/parameters.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-doc/json/reader.hpp"

namespace ov::doc::feature::test {

template <typename T>
std::expected<T, json::ReadError> read_whole(std::string_view text) {
  json::Reader reader(text);
  auto value = T::from_json(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

inline std::expected<FeatureParameters, json::ReadError> read_parameters(std::string_view text) {
  return read_whole<FeatureParameters>(text);
}

// The refusal's words without position, or "ok".
template <typename T = FeatureParameters>
std::string refusal(std::string_view text) {
  auto value = read_whole<T>(text);
  return value ? std::string("ok") : value.error().message;
}

template <typename T>
std::string written(const T& value) {
  std::string out;
  value.to_json(out);
  return out;
}

}  // namespace ov::doc::feature::test
