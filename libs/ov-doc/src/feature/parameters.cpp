// GCC 12 reports -Wmaybe-uninitialized on moves of std::variant inside std::expected once the
// generated readers are inlined at -O3 (a known false positive of that compiler: every path
// constructs the value before it is moved). Silenced for this one file of generated readers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ov-doc/feature/parameters.hpp"

#include "codec.hpp"
#include "schema.hpp"

namespace ov::doc::feature {
namespace {

// The kind tag read straight from the text: only a string naming one of the 26 kinds.
std::expected<std::size_t, json::ReadError> read_feature_kind(json::Reader& reader) {
  if (reader.peek() == '"') {
    auto name = reader.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    auto kind = feature_kind_from_name(*name);
    if (!kind) return std::unexpected(reader.located(std::move(kind.error())));
    return kind;
  }
  auto value = reader.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  return std::unexpected(
      reader.located(json::invalid_type(json::describe(*value), "variant identifier")));
}

}  // namespace

std::expected<std::size_t, json::ReadError> feature_kind_from_name(std::string_view name) {
  const std::size_t i = codec::find_name(k_feature_kind_names, name);
  if (i == k_feature_kind_names.size())
    return std::unexpected(json::unknown_variant(name, k_feature_kind_names));
  return i;
}

bool all_numbers_finite(const FeatureParameters& parameters) {
  return codec::all_finite(parameters);
}

void FeatureParameters::to_json(std::string& out) const { codec::write(out, *this); }

std::expected<FeatureParameters, json::ReadError> FeatureParameters::from_json(
    json::Reader& reader) {
  std::optional<std::size_t> kind;
  json::Value body;
  const auto c = reader.peek();
  if (c == '{') {
    if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
    json::Object members;
    bool first = true;
    while (true) {
      auto key = reader.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      if (**key == "kind") {
        if (kind) return std::unexpected(reader.located(json::duplicate_field("kind")));
        auto k = read_feature_kind(reader);
        if (!k) return std::unexpected(std::move(k.error()));
        kind = *k;
        continue;
      }
      auto value = reader.read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      members.members.emplace_back(std::move(**key), std::move(*value));
    }
    if (!kind) return std::unexpected(reader.located(json::missing_field("kind")));
    body = json::Value(std::move(members));
  } else if (c == '[') {
    if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
    bool first = true;
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(reader.located(json::missing_field("kind")));
    auto k = read_feature_kind(reader);
    if (!k) return std::unexpected(std::move(k.error()));
    kind = *k;
    json::Array elements;
    while (true) {
      more = reader.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto value = reader.read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      elements.push(std::move(*value));
    }
    body = json::Value(std::move(elements));
  } else {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    return std::unexpected(reader.located(
        json::invalid_type(json::describe(*value), "internally tagged enum FeatureParameters")));
  }
  auto result = codec::read_variant<FeatureParameters>(*kind, body);
  if (!result) return std::unexpected(reader.located(std::move(result.error())));
  return result;
}

}  // namespace ov::doc::feature
