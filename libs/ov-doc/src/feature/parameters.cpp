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
  // The kind is read when met; every other member is checked and passed over, then the kind's
  // body is read from the text of the whole object or array.
  std::optional<std::size_t> kind;
  const auto c = reader.peek();
  const std::size_t start = reader.offset();
  if (c == '{') {
    if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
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
      if (auto e = reader.skip_value(); !e) return std::unexpected(std::move(e.error()));
    }
    if (!kind) return std::unexpected(reader.located(json::missing_field("kind")));
  } else if (c == '[') {
    if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
    bool first = true;
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(reader.located(json::missing_field("kind")));
    auto k = read_feature_kind(reader);
    if (!k) return std::unexpected(std::move(k.error()));
    kind = *k;
    while (true) {
      more = reader.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto e = reader.skip_value(); !e) return std::unexpected(std::move(e.error()));
    }
  } else {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    return std::unexpected(reader.located(
        json::invalid_type(json::describe(*value), "internally tagged enum FeatureParameters")));
  }
  const std::string_view text = reader.text().substr(start, reader.offset() - start);
  auto result = codec::read_variant<FeatureParameters>(*kind, text);
  if (!result) return std::unexpected(reader.located(std::move(result.error())));
  return result;
}

}  // namespace ov::doc::feature
