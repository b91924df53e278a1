/*
 * Checks the rules for project resources from four sides: validation of the in-memory form,
 * packing blobs into one payload, unpacking that payload again, and reading or writing the
 * manifest as JSON. The table tests start each case from a fresh good value, change it, and
 * compare the message text. Since several rules can be broken at once, the expected message also
 * fixes which check answers first. The sample resources feed both the payload and the JSON round
 * trips, where the result must equal what went in.
 */
#include "ov-io/resources.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ov-doc/json/reader.hpp"
#include "project_fixtures.hpp"

namespace ov::io {
namespace {

using testing::sample_resources;

// Folds success and failure into one string so a table can hold both. The error is read only when
// there is no value, because error() on a good result is undefined.
std::string message_of(const std::expected<void, IoError>& r) {
  return r ? std::string("ok") : r.error().message;
}

// Needs a "gold" material whose slot 0 is set. The reference points into r itself, so it follows
// any later change to that slot.
const std::string& texture_key(const ProjectResources& r) {
  return *r.materials.at("gold").textures[0];
}

TEST(ResourcesTest, ValidationRulesInOrder) {
  const std::string path_invalid = "project resource source path is invalid";
  const std::string key_invalid = "project resource material key is not canonical";
  const std::string mtl_limits = "project MTL definitions exceed size limits";
  const std::string bindings = "project resource blobs/bindings are missing or unclaimed";
  const std::string hash_size = "project resource blob hash/size is invalid";
  // Map keys are const in place, so the node is taken out, given its new key and put back. The
  // material itself is unchanged and its texture slots still claim their blobs, which leaves the
  // key as the only thing a case can fail on. The key is captured by value because the returned
  // lambda outlives this call.
  const auto rename = [](std::string key) {
    return [key](ProjectResources& r) {
      auto node = r.materials.extract("gold");
      node.key() = key;
      r.materials.insert(std::move(node));
    };
  };
  struct Case {
    const char* name;
    std::function<void(ProjectResources&)> change;
    std::string message;
  };
  // Limits are tested on both sides: a path of 4096 bytes passes and 4097 fails, a key of 255
  // bytes passes and 256 fails. The capital rule covers ASCII only, so a key starting with the
  // UTF-8 bytes C3 84 is accepted, while the space rule does reach beyond ASCII and refuses a
  // trailing no-break space.
  const std::vector<Case> cases = {
      {"sample", [](ProjectResources&) {}, "ok"},
      {"path of 4096 bytes", [](auto& r) { r.paths.texture_root = std::string(4096, 'p'); }, "ok"},
      {"path of 4097 bytes", [](auto& r) { r.paths.texture_root = std::string(4097, 'p'); },
       path_invalid},
      {"empty path", [](auto& r) { r.paths.reference_source = ""; }, path_invalid},
      {"tab in path", [](auto& r) { r.paths.database_directory = "a\tb"; }, path_invalid},
      {"C1 control in path", [](auto& r) { r.paths.database_directory = "a\xC2\x85"; },
       path_invalid},
      {"empty override value", [](auto& r) { r.paths.texture_overrides["x"] = ""; }, path_invalid},
      {"4097 overrides",
       [](auto& r) {
         // Adds the keys o0 to o4096. They come on top of the sample's own metal.bmp entry, so the
         // table ends with 4098 entries.
         for (int i = 0; i < 4097; ++i)
           r.paths.texture_overrides.emplace(fmt::format("o{}", i), "p");
       },
       "project resource table exceeds entry limits"},
      {"inner spaces and digits", rename("gold 585"), "ok"},
      {"non-ASCII capital", rename("\xC3\x84gold"), "ok"},
      {"255 bytes", rename(std::string(255, 'g')), "ok"},
      {"256 bytes", rename(std::string(256, 'g')), key_invalid},
      {"ASCII capital", rename("Gold"), key_invalid},
      {"leading space", rename(" gold"), key_invalid},
      {"trailing no-break space", rename("gold\xC2\xA0"), key_invalid},
      {"slash", rename("a/b"), key_invalid},
      {"backslash", rename("a\\b"), key_invalid},
      {"empty mtl", [](auto& r) { r.materials["gold"].mtl.clear(); }, mtl_limits},
      {"mtl of 65537 bytes", [](auto& r) { r.materials["gold"].mtl.assign(65537, 'x'); },
       mtl_limits},
      {"unclaimed blob", [](auto& r) { r.blobs[blob_sha256_hex(Bytes{9})] = Bytes{9}; }, bindings},
      {"slot naming no blob",
       [](auto& r) { r.materials["gold"].textures[1] = std::string(64, 'a'); }, bindings},
      {"two slots, one blob",
       [](auto& r) {
         // One blob ends up named by three slots: gold 0, gold 3 and silver 0. A blob needs at
         // least one claim but may have several.
         auto copy = r.materials["gold"];
         r.materials["silver"] = copy;
         r.materials["gold"].textures[3] = copy.textures[0];
       },
       "ok"},
      {"blob of no bytes",
       [](auto& r) {
         // The key is the true digest of no bytes and slot 0 claims it, so neither the hash nor
         // the bindings can be at fault and only the size rule is left to refuse it.
         const auto empty = blob_sha256_hex(Bytes{});
         // Must come before slot 0 is overwritten, since texture_key reads the old key from that
         // slot. Otherwise the old blob would stay behind unclaimed.
         r.blobs.erase(texture_key(r));
         r.materials["gold"].textures[0] = empty;
         r.blobs[empty] = {};
       },
       hash_size},
      {"blob keyed by another digest", [](auto& r) { r.blobs[texture_key(r)] = Bytes{'x'}; },
       hash_size},
      {"reference library not JCD",
       [](auto& r) {
         // The key stays while the bytes change, so the digest check fails before the content is
         // looked at as JCD. ReferenceLibraryBlobMustBeJcd uses a matching digest to get past this
         // point.
         r.blobs[*r.reference_library] = Bytes{'n', 'o'};
       },
       hash_size},
  };
  for (const auto& c : cases) {
    // A new sample for each case keeps one change from leaking into the next.
    auto r = sample_resources();
    c.change(r);
    EXPECT_EQ(message_of(validate_resource_manifest(r)), c.message) << c.name;
  }
}

TEST(ResourcesTest, MtlTotalLimitIsSixteenMiB) {
  ProjectResources r;
  // 256 materials of 65536 bytes make 16,777,216 bytes, exactly 16 MiB. Each one is also at its
  // own largest size, as 65537 bytes is refused for a single material, so both limits are met
  // without being passed.
  for (int i = 0; i < 256; ++i) r.materials[fmt::format("m{:03}", i)].mtl.assign(65536, 'x');
  EXPECT_TRUE(validate_resource_manifest(r));
  // One byte more, in a material that is well within its own limit, so only the total can cause
  // the refusal.
  r.materials["z"].mtl = {'x'};
  EXPECT_EQ(message_of(validate_resource_manifest(r)),
            "project MTL definitions exceed size limits");
}

TEST(ResourcesTest, ReferenceLibraryBlobMustBeJcd) {
  auto r = sample_resources();
  const Bytes not_jcd = {'J', 'C', 'D'};
  // The old blob is erased while reference_library still holds its key. The new key is then the
  // true digest of the three bytes, which lets validation reach the JCD preamble check.
  r.blobs.erase(*r.reference_library);
  r.reference_library = blob_sha256_hex(not_jcd);
  r.blobs[*r.reference_library] = not_jcd;
  EXPECT_EQ(message_of(validate_resource_manifest(r)), "JCD preamble requires 17 bytes, found 3");
}

TEST(ResourcesTest, PayloadWrittenThenExtractedGivesTheResources) {
  const auto r = sample_resources();
  const auto written = write_resource_payload(r);
  ASSERT_TRUE(written);
  std::uint64_t offset = 0;
  // Slices lie end to end in the key order of the map: each offset is the sum of the lengths
  // before it, starting at 0. Extraction refuses any other layout.
  for (const auto& [key, slice] : written->manifest.blobs) {
    EXPECT_EQ(slice.offset, offset);
    offset += slice.length;
  }
  EXPECT_EQ(written->manifest.payload_bytes, written->payload.size());
  const auto back = extract_resource_blobs(written->payload, written->manifest);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

// Validation accepts "." and ".." as material keys, but writing refuses them with the validator's
// own key message. A manifest that validates can therefore still fail to be written.
TEST(ResourcesTest, DotKeysAreNeverWritten) {
  for (const std::string key : {".", ".."}) {
    auto r = sample_resources();
    auto node = r.materials.extract("gold");
    node.key() = key;
    r.materials.insert(std::move(node));
    EXPECT_TRUE(validate_resource_manifest(r));
    const auto written = write_resource_payload(r);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "project resource material key is not canonical");
  }
}

TEST(ResourcesTest, PayloadSlicesAreChecked) {
  // Two blobs a < b (by digest) of 3 and 2 bytes.
  const Bytes x = {1, 2, 3}, y = {4, 5};
  const auto kx = blob_sha256_hex(x), ky = blob_sha256_hex(y);
  // Which byte string comes first depends on the digests, not on the contents. Slices must follow
  // key order, so the pair is sorted here and the cases below speak only of first and second.
  const bool x_first = kx < ky;
  const Bytes& first = x_first ? x : y;
  const Bytes& second = x_first ? y : x;
  const auto k1 = x_first ? kx : ky, k2 = x_first ? ky : kx;
  ResourceManifest base;
  // Slots 0 and 1 claim both blobs, so the unchanged base also passes the bindings check that
  // follows extraction.
  base.materials["m"] = {{}, {'m'}, {k1, k2, {}, {}}};
  Bytes payload = first;
  payload.insert(payload.end(), second.begin(), second.end());
  base.blobs = {{k1, {0, first.size()}}, {k2, {first.size(), second.size()}}};
  base.payload_bytes = payload.size();

  struct Case {
    const char* name;
    std::function<void(ResourceManifest&, Bytes&)> change;
    std::string message;
  };
  // Each case keeps the earlier checks satisfied so that the intended one answers. A length of
  // 2^64-1 added to k2's nonzero offset wraps around, which is reported as overflow, while a
  // length one too large ends at byte 6 of a 5-byte payload and is reported as outside it.
  const std::vector<Case> cases = {
      {"as written", [](auto&, auto&) {}, "ok"},
      {"payload_bytes one more", [](auto& m, auto&) { ++m.payload_bytes; },
       "project resource payload count/size mismatch"},
      {"payload_bytes one less", [](auto& m, auto&) { --m.payload_bytes; },
       "project resource payload count/size mismatch"},
      {"one byte between",
       [&](auto& m, auto& p) {
         // The payload and payload_bytes grow together, so the count check passes. The second
         // slice moves on by one, leaving the inserted byte in no slice.
         p.insert(p.begin() + std::ptrdiff_t(first.size()), 0);
         ++m.payload_bytes;
         ++m.blobs[k2].offset;
       },
       "project resource blob slices overlap or leave gaps"},
      {"slices swapped",
       [&](auto& m, auto& p) {
         // Bytes and offsets agree here, so both blobs would still hash correctly. It is refused
         // because k1, the first key, no longer starts at offset 0.
         p = second;
         p.insert(p.end(), first.begin(), first.end());
         m.blobs[k2].offset = 0;
         m.blobs[k1].offset = second.size();
       },
       "project resource blob slices overlap or leave gaps"},
      {"range overflow", [&](auto& m, auto&) { m.blobs[k2].length = ~std::uint64_t{0}; },
       "project resource blob range overflow"},
      {"ends before the payload",
       [&](auto& m, auto& p) {
         p.push_back(0);
         ++m.payload_bytes;
       },
       "project resource payload has trailing bytes"},
      {"ends after the payload", [&](auto& m, auto&) { ++m.blobs[k2].length; },
       "project resource blob outside payload"},
      {"capital digest",
       [&](auto& m, auto&) {
         // Digests are compared as lowercase text. Capital hex letters sort before small ones, so
         // the changed key still comes before k2 and the slice order stays valid, leaving the
         // checksum to fail.
         auto upper = k1;
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
         auto node = m.blobs.extract(k1);
         node.key() = upper;
         m.blobs.insert(std::move(node));
       },
       "project resource blob checksum mismatch"},
      {"unclaimed after extraction", [&](auto& m, auto&) { m.materials["m"].textures[1] = {}; },
       "project resource blobs/bindings are missing or unclaimed"},
  };
  for (const auto& c : cases) {
    auto m = base;
    auto p = payload;
    c.change(m, p);
    // Extraction checks the slices first and then validates the rebuilt resources, which is why
    // the last case gets the validator's bindings message.
    const auto r = extract_resource_blobs(p, m);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.message) << c.name;
  }
}

TEST(ResourcesTest, EmptyBlobPassesExtractionThenFailsValidation) {
  const auto empty = blob_sha256_hex(Bytes{});
  ResourceManifest m;
  m.materials["m"] = {{}, {'m'}, {empty, {}, {}, {}}};
  // A slice of length 0 at offset 0 fits an empty payload and its digest is right, so the slice
  // checks pass and the size rule of validation refuses it.
  m.blobs[empty] = {0, 0};
  const auto r = extract_resource_blobs({}, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "project resource blob hash/size is invalid");
  const auto none = extract_resource_blobs({}, ResourceManifest{});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ProjectResources{});
}

// The result has two levels: the outer one holds a read error, the inner one is empty when the
// JSON was null. Callers must test both before using the manifest.
std::expected<std::optional<ResourceManifest>, ov::doc::json::ReadError> parse(
    std::string_view text) {
  ov::doc::json::Reader reader(text);
  return ResourceManifest::from_json(reader);
}

TEST(ResourcesTest, JsonWrittenThenReadGivesTheManifest) {
  const auto written = write_resource_payload(sample_resources());
  ASSERT_TRUE(written);
  std::string text;
  written->manifest.to_json(text);
  // Unset paths are written as null, not left out, and mtl bytes as an array of numbers. The
  // comparison stops just before the first digest.
  EXPECT_TRUE(text.starts_with(
      "{\"paths\":{\"material_directory\":\"/srv/materials\",\"texture_root\":null,"
      "\"database_directory\":null,\"reference_source\":null,\"texture_overrides\":{"
      "\"metal.bmp\":\"/srv/tex/metal.bmp\"}},\"materials\":{\"gold\":{\"source_directory\":"
      "\"/srv/materials/gold\",\"mtl\":[75,100,32,49],\"textures\":[\""))
      << text;
  const auto back = parse(text);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, written->manifest);
  const auto null = parse("null");
  ASSERT_TRUE(null);
  EXPECT_FALSE(*null);
}

TEST(ResourcesTest, JsonReadingRules) {
  // Puts one material into an otherwise minimal manifest, so a failure comes from the material
  // text. Doubled braces are fmt's escape for single ones.
  const auto manifest = [](std::string_view material) {
    return fmt::format(
        R"({{"paths":{{"texture_overrides":{{}}}},"materials":{{"m":{}}},"blobs":{{}},"payload_bytes":0}})",
        material);
  };
  struct Case {
    std::string text;
    std::string message;  // "ok" or the start of the error text
  };
  // In object form an optional field such as source_directory may be missing, but in array form
  // position decides: without the leading null, [1] is read as the source directory and has the
  // wrong type. Textures need exactly four entries; three give a length error, while a fifth is
  // reported as trailing characters. Bytes must lie in 0 to 255.
  const std::vector<Case> cases = {
      {manifest(R"({"mtl":[1],"textures":[null,null,null,null]})"), "ok"},
      {manifest(R"({"mtl":[1],"textures":[null,null,null]})"), "invalid length 3"},
      {manifest(R"({"mtl":[1],"textures":[null,null,null,null,null]})"), "trailing characters"},
      {manifest(R"({"mtl":[256],"textures":[null,null,null,null]})"), "invalid value"},
      {manifest(R"({"mtl":[-1],"textures":[null,null,null,null]})"), "invalid value"},
      {manifest(R"([null,[1],[null,null,null,null]])"), "ok"},
      {manifest(R"([[1],[null,null,null,null]])"), "invalid type"},
      {R"({"paths":{"texture_overrides":{}},"materials":{},"blobs":{}})",
       "missing field `payload_bytes`"},
      {R"({"paths":{},"materials":{},"blobs":{},"payload_bytes":0})",
       "missing field `texture_overrides`"},
      {R"([{"texture_overrides":{}},{},null,{}])", "invalid length 4"},
      {R"({"paths":{"texture_overrides":{},"texture_root":"a","layer":1},"materials":{},"blobs":{},"payload_bytes":0})",
       "unknown field `layer`"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.text);
    // The streamed text is evaluated only when the expectation fails, so r.error() is not touched
    // after a good read.
    if (c.message == "ok")
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
    else
      EXPECT_TRUE(!r && r.error().to_string().starts_with(c.message))
          << c.text << ": " << (r ? "ok" : r.error().to_string());
  }
}

TEST(ResourcesTest, RepeatedMaterialKeyKeepsTheLaterMaterial) {
  const auto r = parse(
      R"({"paths":{"texture_overrides":{}},"materials":{"m":{"mtl":[1],"textures":[null,null,null,null]},"m":{"mtl":[2],"textures":[null,null,null,null]}},"blobs":{},"payload_bytes":0})");
  ASSERT_TRUE(r && *r);
  // A duplicate key is no read error; the second entry, with mtl 2, is the one kept.
  EXPECT_EQ((*r)->materials.at("m").mtl, Bytes{2});
}

}  // namespace
}  // namespace ov::io
