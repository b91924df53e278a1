/*
 * Pins down the JSON text of feature recipes and records in both directions: what is written,
 * which spellings are read, and the wording of refusals. Cases use short marks that with_ids turns
 * into full persistent ids, then go through the shared helpers, which read a text to its end and
 * give back the value or the error. The tests share no state, and they compare complete messages,
 * so a reworded error shows up here.
 */
#include "ov-doc/feature/recipe.hpp"

#include <string>

#include <gtest/gtest.h>

#include "feature_test_support.hpp"

namespace ov::doc::feature {
namespace {

using test::read_whole;
using test::refusal;
using test::written;

constexpr const char* k_id_a = "0000000000000000000000000000000a-0000000000000001";
constexpr const char* k_id_b = "000000000000000000000000000000ff-00000000000000ff";

// Swaps the marks for ids so that raw JSON cases stay short. The search restarts at the front
// after each replacement and ends because neither id contains a '#'; an id that held its own mark
// would loop forever.
std::string with_ids(std::string text) {
  for (auto [mark, id] : {std::pair{"#A", k_id_a}, std::pair{"#B", k_id_b}}) {
    for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark))
      text.replace(pos, 2, id);
  }
  return text;
}

TEST(FeatureRecipe, WritesOnlyThePresentMatricesAndReadsBack) {
  FeatureRecipe recipe;
  recipe.sources = {*ov::core::identity::PersistentId::parse(k_id_a),
                    *ov::core::identity::PersistentId::parse(k_id_b)};
  recipe.parameters.value = FeatureParameters::Boolean{FeatureBooleanOperation::difference};
  EXPECT_EQ(
      written(recipe),
      with_ids(
          R"({"sources":["#A","#B"],"parameters":{"kind":"boolean","operation":"difference"}})"));
  // Sixteen numbers with 1.0 at indices 0, 5, 10 and 15, plus 2.5 at index 12 so that the value
  // read back cannot pass for a plain identity.
  Matrix16 frame{};
  for (std::size_t i = 0; i < 16; ++i) frame[i] = i % 5 == 0 ? 1.0 : 0.0;
  frame[12] = 2.5;
  recipe.output_transform = frame;
  const std::string text = written(recipe);
  // Whole numbers keep a '.0' in the output, and the unset coordinate_frame is left out rather
  // than written as null.
  EXPECT_NE(text.find(",\"output_transform\":[1.0,0.0,0.0,0.0,0.0,1.0,"), std::string::npos);
  EXPECT_EQ(text.find("coordinate_frame"), std::string::npos);
  auto back = read_whole<FeatureRecipe>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, recipe);

  FeatureRecord record{recipe.sources[1], recipe};
  auto record_back = read_whole<FeatureRecord>(written(record));
  ASSERT_TRUE(record_back);
  EXPECT_EQ(*record_back, record);
}

TEST(FeatureRecipe, ObjectAndArrayFormsReadTheSame) {
  const std::string params = R"({"kind":"boolean","operation":"union"})";
  const std::string base = with_ids(R"({"sources":["#A"],"parameters":)" + params + "}");
  auto expected = read_whole<FeatureRecipe>(base);
  ASSERT_TRUE(expected);
  // Four spellings of one recipe: keys in another order with explicit nulls, an array without its
  // optional tail, the same array with nulls there, and parameters given as a name and body pair
  // between spaces.
  for (const std::string& text : {
           with_ids(R"({"output_transform":null,"coordinate_frame":null,"parameters":)" + params +
                    R"(,"sources":["#A"]})"),
           with_ids(R"([["#A"],)" + params + "]"),
           with_ids(R"([["#A"],)" + params + ",null,null]"),
           with_ids(R"( [ [ "#A" ] , ["boolean", {"union": {}}] ] )"),
       }) {
    auto r = read_whole<FeatureRecipe>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(*r, *expected) << text;
  }
}

TEST(FeatureRecipe, RefusalsOfTheEnvelope) {
  const std::string ones16 = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
  const std::string ones15 = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
  const std::string ones17 = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
  const std::string p = R"({"kind":"stone_head_fusion"})";
  // Several cases fix the order of checks. A repeated key is refused before its value is read, so
  // the broken '[}' goes unnoticed; a bad id is reported although parameters is missing too; a
  // wrong type inside a matrix wins over its short length. A fifth array element counts as
  // trailing characters, not as a wrong length.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[[]]", "invalid length 1, expected struct FeatureRecipe with 4 elements"},
      {"[]", "invalid length 0, expected struct FeatureRecipe with 4 elements"},
      {"[[]," + p + ",null,null,null]", "trailing characters"},
      {"[[]," + p + "," + ones16 + "]", "ok"},
      {"[[]," + p + "," + ones15 + "]", "invalid length 15, expected an array of length 16"},
      {"[[]," + p + "," + ones17 + "]", "trailing characters"},
      {"[[]," + p + ",{}]", "invalid type: map, expected an array of length 16"},
      {"[[]," + p + ",[1,true]]", "invalid type: boolean `true`, expected f64"},
      {R"({"sources":[],"extra":1})",
       "unknown field `extra`, expected one of `sources`, `parameters`, `coordinate_frame`, "
       "`output_transform`"},
      {R"({"sources":[],"sources":[}})", "duplicate field `sources`"},
      {R"({"parameters":)" + p + "}", "missing field `sources`"},
      {R"({"sources":[]})", "missing field `parameters`"},
      {R"("recipe")", "invalid type: string \"recipe\", expected struct FeatureRecipe"},
      {R"({"sources":{},"parameters":)" + p + "}", "invalid type: map, expected a sequence"},
      {R"({"sources":[1],"parameters":)" + p + "}", "invalid type: integer `1`, expected a string"},
      {R"({"sources":["0000000000000000000000000000000A-0000000000000001"]})",
       "persistent ID must be canonical lowercase hex with a nonzero namespace"},
      {R"({"sources":["00000000000000000000000000000000-0000000000000001"]})",
       "persistent ID must be canonical lowercase hex with a nonzero namespace"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<FeatureRecipe>(c.text), c.error) << c.text;
}

TEST(FeatureRecipe, IdentityRefusalCarriesThePositionAfterTheList) {
  const std::string text =
      "{\"sources\": [\n  \"0000000000000000000000000000000a-0000000000000001\",\n"
      "  \"0000000000000000000000000000000A-0000000000000001\"\n]}";
  auto r = read_whole<FeatureRecipe>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "persistent ID must be canonical lowercase hex with a nonzero namespace at line 4 "
            "column 1");
}

// The output id is parsed as soon as it is met, so ["x"] fails on the id and not on its length of
// 1.
TEST(FeatureRecord, EnvelopeRefusals) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[\"x\"]", "persistent ID must be canonical lowercase hex with a nonzero namespace"},
      {with_ids(R"(["#A"])"), "invalid length 1, expected struct FeatureRecord with 2 elements"},
      {with_ids(R"({"output":"#A","note":1})"),
       "unknown field `note`, expected `output` or `recipe`"},
      {with_ids(R"({"output":"#A"})"), "missing field `recipe`"},
      {"7", "invalid type: integer `7`, expected struct FeatureRecord"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<FeatureRecord>(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace ov::doc::feature
