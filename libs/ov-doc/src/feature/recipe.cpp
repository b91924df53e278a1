/*
 * Turns feature recipes and records into JSON text and reads them back straight from the reader,
 * without building a value tree for the whole record. Writing goes top down, with a record writing
 * its recipe and the recipe its parameters. Reading hands a field table and a member callback to
 * the streamed record reader, and the callback fills one member by its index in that table. Errors
 * are passed up as they are, so the first failure ends the read.
 */
#include "ov-doc/feature/recipe.hpp"

#include <array>

#include "codec.hpp"
#include "ov-doc/json/number_text.hpp"
#include "ov-doc/json/streamed_record.hpp"

namespace ov::doc::feature {
namespace {

using json::ReadError;
using ov::core::identity::PersistentId;

void write_matrix(std::string& out, const Matrix16& m) {
  out.push_back('[');
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_f64(out, m[i]);
  }
  out.push_back(']');
}

// The position in this table is the index that read_recipe_member switches on, so reordering the
// names means changing the switch as well.
constexpr std::array<std::string_view, 4> k_recipe_fields = {
    "sources", "parameters", "coordinate_frame", "output_transform"};
// Index 0 must stay the output, since read_record_member treats every other index as the recipe.
constexpr std::array<std::string_view, 2> k_record_fields = {"output", "recipe"};

// Reads the recipe member at `index` straight from the text into `recipe`.
std::expected<void, ReadError> read_recipe_member(json::Reader& reader, std::size_t index,
                                                  FeatureRecipe& recipe) {
  switch (index) {
    case 0: {
      auto sources = persistent_id_list_from_json(reader);
      if (!sources) return std::unexpected(std::move(sources.error()));
      recipe.sources = std::move(*sources);
      return {};
    }
    case 1: {
      auto parameters = FeatureParameters::from_json(reader);
      if (!parameters) return std::unexpected(std::move(parameters.error()));
      recipe.parameters = std::move(*parameters);
      return {};
    }
    // Takes indices 2 and 3, the two matrices, which differ only in the member they are stored in.
    // A JSON null clears the member.
    default: {
      auto matrix = read_optional_matrix(reader);
      if (!matrix) return std::unexpected(std::move(matrix.error()));
      (index == 2 ? recipe.coordinate_frame : recipe.output_transform) = *matrix;
      return {};
    }
  }
}

std::expected<void, ReadError> read_record_member(json::Reader& reader, std::size_t index,
                                                  FeatureRecord& record) {
  if (index == 0) {
    auto id = persistent_id_from_json(reader);
    if (!id) return std::unexpected(std::move(id.error()));
    record.output = *id;
    return {};
  }
  // The nested recipe is read from the same reader, so it continues exactly where the record's key
  // ended.
  auto recipe = FeatureRecipe::from_json(reader);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  record.recipe = std::move(*recipe);
  return {};
}

}  // namespace

// An absent matrix counts as finite, so only matrices that are set can fail the test.
bool all_numbers_finite(const FeatureRecipe& recipe) {
  const auto finite = [](const std::optional<Matrix16>& m) { return !m || codec::all_finite(*m); };
  return all_numbers_finite(recipe.parameters) && finite(recipe.coordinate_frame) &&
         finite(recipe.output_transform);
}

// Carries no location of its own; both readers below pass it through reader.located before
// returning it.
json::ReadError persistent_id_json_error() {
  return {json::ReadErrorKind::invalid_data, std::string(k_persistent_id_message), std::nullopt};
}

std::expected<PersistentId, ReadError> persistent_id_from_json(json::Reader& reader) {
  // The type is checked before reading, so a number or object is reported as a wrong type and not
  // as a malformed identifier.
  if (reader.peek() != '"') return std::unexpected(json::refuse_type(reader, "a string"));
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  const auto id = PersistentId::parse(*text);
  if (!id) return std::unexpected(reader.located(persistent_id_json_error()));
  return *id;
}

// Works in two passes: first all strings are read up to the closing bracket, then they are parsed
// as identifiers. A wrong type late in the list is therefore reported ahead of a malformed
// identifier near its start. An empty list is valid, and order and duplicates are kept.
std::expected<std::vector<PersistentId>, ReadError> persistent_id_list_from_json(
    json::Reader& reader) {
  using List = std::vector<PersistentId>;
  if (reader.peek() != '[') return std::unexpected(json::refuse_type(reader, "a sequence"));
  if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
  std::vector<std::string> texts;
  bool first = true;
  while (true) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (reader.peek() != '"') return std::unexpected(json::refuse_type(reader, "a string"));
    auto text = reader.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  List ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    const auto id = PersistentId::parse(text);
    // The reader already stands behind the whole list here, so the error is located there and not
    // at the offending entry.
    if (!id) return std::unexpected(reader.located(persistent_id_json_error()));
    ids.push_back(*id);
  }
  return ids;
}

// Accepts null or an array of 16 numbers; null gives an empty optional.
std::expected<std::optional<Matrix16>, ReadError> read_optional_matrix(json::Reader& reader) {
  using Result = std::optional<Matrix16>;
  const auto c = reader.peek();
  // Only the first character is known so far, so read_value still has to consume and check the
  // literal.
  if (c == 'n') {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    return Result{};
  }
  if (c != '[') return std::unexpected(json::refuse_type(reader, "an array of length 16"));
  if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
  Matrix16 m{};
  bool first = true;
  for (std::size_t i = 0; i < m.size(); ++i) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    // The array ended early, and i is the number of entries read: a list of 15 numbers reports
    // length 15.
    if (!*more)
      return std::unexpected(reader.located(json::invalid_length(i, "an array of length 16")));
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    auto number = codec::read_f64(*value);
    if (!number) return std::unexpected(reader.located(std::move(number.error())));
    m[i] = *number;
  }
  // The loop stops after the sixteenth number with the end of the array still unread, so it must
  // be closed here before the caller goes on to the next member.
  if (auto e = reader.close_fixed_array(); !e) return std::unexpected(std::move(e.error()));
  return Result{m};
}

// Unset matrices are left out and not written as null. The key names must match k_recipe_fields
// for the text to be read back.
void FeatureRecipe::to_json(std::string& out) const {
  out += "{\"sources\":[";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, sources[i].to_string());
  }
  out += "],\"parameters\":";
  parameters.to_json(out);
  if (coordinate_frame) {
    out += ",\"coordinate_frame\":";
    write_matrix(out, *coordinate_frame);
  }
  if (output_transform) {
    out += ",\"output_transform\":";
    write_matrix(out, *output_transform);
  }
  out.push_back('}');
}

std::expected<FeatureRecipe, ReadError> FeatureRecipe::from_json(json::Reader& reader) {
  // The flags line up with k_recipe_fields by position: true for the sources and parameters, which
  // to_json always writes, and false for the two matrices it may omit.
  return json::read_streamed_record<FeatureRecipe>(
      reader, k_recipe_fields, {true, true, false, false}, 2, "FeatureRecipe", read_recipe_member);
}

void FeatureRecord::to_json(std::string& out) const {
  out += "{\"output\":";
  json::write_string(out, output.to_string());
  out += ",\"recipe\":";
  recipe.to_json(out);
  out.push_back('}');
}

std::expected<FeatureRecord, ReadError> FeatureRecord::from_json(json::Reader& reader) {
  // Both flags are true because to_json writes both members every time.
  return json::read_streamed_record<FeatureRecord>(reader, k_record_fields, {true, true}, 2,
                                                   "FeatureRecord", read_record_member);
}

}  // namespace ov::doc::feature
