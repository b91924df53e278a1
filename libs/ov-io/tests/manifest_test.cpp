/*
 * Tests the JSON manifest of a project file: reading, the rules that tie the schema version to the
 * content, and writing. read_manifest checks syntax, field names and types, while
 * check_manifest_version judges separately whether the version fits the lists present and the byte
 * counts. The reading tests splice fragments into an otherwise valid text and compare the start of
 * the error. The writing test goes through write_manifest and back and expects the same value and
 * the same text.
 */
#include "ov-io/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ov-doc/json/reader.hpp"
#include "project_fixtures.hpp"

namespace ov::io {
namespace {

using namespace ov::io::testing;

// A document identity is 32 hex digits; this one has the value 1.
const std::string k_doc = std::string(31, '0') + "1";
// Has the length of a SHA-256 in hex but belongs to no geometry here, since reading the manifest
// does not compare digests.
const std::string k_sha = std::string(64, 'a');

// Uses to_string instead of the bare message, so the text also carries the line and column. The
// callers therefore compare only its beginning.
std::string read_outcome(std::string_view text) {
  const auto r = read_manifest(text);
  return r ? std::string("ok") : r.error().to_string();
}

TEST(ManifestTest, ReadingRules) {
  // The extra text goes in after the last required field and must bring its own leading comma.
  // Doubled braces are literal braces to fmt.
  const auto object = [](std::string_view extra) {
    return fmt::format(
        R"({{"schema_version":1,"document_id":"{}","root_object_ids":[],"geometry_bytes":17,"geometry_sha256":"{}"{}}})",
        k_doc, k_sha, extra);
  };
  // The same manifest in positional form, where the place in the array replaces the field name.
  // The blanks around it check that outer whitespace is accepted.
  const auto array = [](std::string_view extra) {
    return fmt::format(R"( [1,"{}",[],17,"{}"{}] )", k_doc, k_sha, extra);
  };
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or the start of the error text
  };
  // In the array form the three optional values are places 6 to 8: a lone null lands on features,
  // which must be a list, and a ninth value counts as trailing characters. Four values stop short
  // of the required five. Null is accepted for resources but not for removed_curves. 4294967296 is
  // 2^32, one more than a 32-bit version can hold.
  const std::vector<Case> cases = {
      {object(""), "ok"},
      {object(R"(,"features":[],"removed_curves":[],"resources":null)"), "ok"},
      {array(""), "ok"},
      {array(",[],[],null"), "ok"},
      {array(",null"), "invalid type: null, expected a sequence"},
      {array(",[],[],null,1"), "trailing characters"},
      {R"([1,"a",[],17])", "invalid length 4, expected struct Manifest with 8 elements"},
      {object(R"(,"layer":1)"), "unknown field `layer`"},
      {object(R"(,"features":[],"features":[])"), "duplicate field `features`"},
      {object(R"(,"removed_curves":null)"), "invalid type: null"},
      {R"({"schema_version":1.0})", "invalid type: floating point"},
      {R"({"schema_version":-1})", "invalid value: integer `-1`"},
      {R"({"schema_version":4294967296})", "invalid value"},
      {R"({"schema_version":1})", "missing field `document_id`"},
      {object("") + " x", "trailing characters"},
      {"", "unexpected end of the text"},
      {"7", "invalid type: integer `7`, expected struct Manifest"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(read_outcome(c.text).starts_with(c.outcome))
        << c.text << " -> " << read_outcome(c.text);
}

TEST(ManifestTest, RecordLists) {
  // Version 3 is only a placeholder here, as reading does not check it against the lists.
  const auto with = [](std::string_view lists) {
    return fmt::format(
        R"({{"schema_version":3,"document_id":"{}","root_object_ids":[],"geometry_bytes":17,"geometry_sha256":"{}",{}}})",
        k_doc, k_sha, lists);
  };
  const auto feature = offset_feature(id(2), id(1));
  // The feature texts come from the records' own to_json, so these cases follow the recipe format
  // when it changes.
  std::string feature_object;
  feature.to_json(feature_object);
  std::string recipe;
  feature.recipe.to_json(recipe);
  const auto id_text = id(2).to_string();
  struct Case {
    std::string lists;
    std::string outcome;
  };
  // Records also have an object and a positional form. 4294967295 is the largest state word and
  // 4294967296 the first refused. The object_id "x" is accepted because reading keeps it as plain
  // text, whereas a feature's identity is parsed at once. The 49 letters match the length of an
  // identity (32 + 1 + 16), so they fail on their characters and not on their length.
  const std::vector<Case> cases = {
      {R"("removed_curves":[{"object_id":"x","original_state_word":4294967295}])", "ok"},
      {R"("removed_curves":[["x",4294967296]])", "invalid value"},
      {R"("removed_curves":[["x",-1]])", "invalid value"},
      {R"("removed_curves":[["x",1.0]])", "invalid type"},
      {R"("removed_curves":[["x"]])",
       "invalid length 1, expected struct RemovedCurveRecord with 2"},
      {R"("removed_curves":[{"object_id":"x","original_state_word":0,"layer":1}])",
       "unknown field `layer`, expected `object_id` or `original_state_word`"},
      {fmt::format(R"("features":[{}])", feature_object), "ok"},
      {fmt::format(R"("features":[["{}",{}]])", id_text, recipe), "ok"},
      {fmt::format(R"("features":[[{},"{}"]])", recipe, id_text), "invalid type"},
      {fmt::format(R"("features":[["{}",{}]])", std::string(49, 'A'), recipe),
       "persistent ID must be canonical lowercase hex with a nonzero namespace at line 1"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(read_outcome(with(c.lists)).starts_with(c.outcome))
        << c.lists << " -> " << read_outcome(with(c.lists));
  // Mixes a feature in object form with a removed curve in positional form; both must arrive as
  // the same records.
  const auto both = read_manifest(
      with(fmt::format(R"("features":[{}],"removed_curves":[["{}",7]])", feature_object, id_text)));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->features, std::vector{feature});
  EXPECT_EQ(both->removed_curves, (std::vector<RemovedCurveRecord>{{id_text, 7}}));
}

TEST(ManifestTest, VersionTable) {
  const std::string bad = "unsupported or inconsistent project manifest";
  const auto feature = offset_feature(id(2), id(1));
  const RemovedCurveRecord removed{"x", 0};
  struct Case {
    std::uint32_t version;
    bool features, removed, resources;
    std::uint64_t geometry_bytes, trailing;
    std::string outcome;
  };
  // Version 1 allows none of the three parts, version 2 needs features and nothing else, and
  // version 3 needs removed curves, with features optional. Version 4 needs resources, and it
  // alone may have bytes after the geometry, such as the 5 here. The geometry length must equal
  // the 17 passed to the check, so 18 fails. Versions 0 and 5 are unknown.
  const std::vector<Case> cases = {
      {1, false, false, false, 17, 0, "ok"}, {1, true, false, false, 17, 0, bad},
      {1, false, false, false, 17, 1, bad},  {1, false, false, false, 18, 0, bad},
      {2, true, false, false, 17, 0, "ok"},  {2, false, false, false, 17, 0, bad},
      {3, true, true, false, 17, 0, "ok"},   {3, false, true, false, 17, 0, "ok"},
      {3, true, false, false, 17, 0, bad},   {3, false, true, true, 17, 0, bad},
      {4, false, false, true, 17, 5, "ok"},  {4, true, true, true, 17, 0, "ok"},
      {4, false, false, false, 17, 0, bad},  {0, false, false, false, 17, 0, bad},
      {5, false, false, true, 17, 0, bad},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.schema_version = c.version;
    m.geometry_bytes = c.geometry_bytes;
    if (c.features) m.features = {feature};
    if (c.removed) m.removed_curves = {removed};
    // An empty resources object is enough, because the rule asks whether it is present and not
    // what it holds.
    if (c.resources) m.resources.emplace();
    const auto r = check_manifest_version(m, 17, c.trailing);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.outcome)
        << c.version << c.features << c.removed << c.resources << c.trailing;
  }
}

TEST(ManifestTest, WrittenTextIsCompactAndReadsBack) {
  Manifest m;
  m.schema_version = 2;
  m.document_id = k_doc;
  m.root_object_ids = {id(1).to_string(), id(2).to_string()};
  m.geometry_bytes = 17;
  m.geometry_sha256 = sha256_hex(bare_jcd());
  m.features = {offset_feature(id(2), id(1))};
  const auto text = write_manifest(m);
  EXPECT_TRUE(text.starts_with(
      R"({"schema_version":2,"document_id":"00000000000000000000000000000001","root_object_ids":[")"))
      << text;
  // The features must follow the geometry digest directly, with output as the first key of a
  // record.
  EXPECT_NE(
      text.find(R"("geometry_sha256":")" + m.geometry_sha256 + R"(","features":[{"output":")"),
      std::string::npos);
  // Empty removed curves and absent resources are left out altogether, not written as [] or null.
  EXPECT_EQ(text.find("removed_curves"), std::string::npos);
  EXPECT_EQ(text.find("resources"), std::string::npos);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  const auto back = read_manifest(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // Writing the value read back gives identical text, so the field order and number format are
  // stable.
  EXPECT_EQ(write_manifest(*back), text);

  // A newline has a short JSON escape, while 0x1f has none and must become a four-digit one.
  m.removed_curves = {{"a\nb\x1f", 1}};
  EXPECT_NE(write_manifest(m).find(R"("object_id":"a\nb\u001f")"), std::string::npos);
}

TEST(ManifestTest, Sha256Hex) {
  // The well-known SHA-256 of zero bytes, which also pins the lower-case output.
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace ov::io
