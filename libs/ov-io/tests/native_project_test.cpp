/*
 * Tests the native project container end to end: write_native_project, read_native_project and the
 * identity parsers. The image starts with a 52-byte header holding the manifest length at byte 8,
 * a 64-bit geometry length that ends at byte 19 and a SHA-256 at bytes 20 to 51. The manifest, the
 * geometry and any resource data follow, and the digest covers all of that but not the header. The
 * fault tests edit a good image, and reseal it where the fault should get past the digest to a
 * later check.
 */
#include "ov-io/native_project.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "ov-core/hash.hpp"
#include "ov-io/project_ids.hpp"
#include "project_fixtures.hpp"

namespace ov::io {
namespace {

using namespace ov::io::testing;

// Folds a result into one string, so a table can list "ok" beside the error messages.
template <typename T>
std::string message_of(const std::expected<T, IoError>& r) {
  return r ? std::string("ok") : r.error().message;
}

// Curves 1 (hidden) and 2, and the cube's cache as root 3.
NativeProject sample_project() {
  const auto cube = unit_cube();
  NativeProject p;
  p.document_id = 0x1234;
  p.root_ids = {id(1), id(2), id(3)};
  // The order must match root_ids. The hidden curve can be named as removed, the visible one can
  // be an offset's output, and the facet can back a B-rep feature.
  p.geometry = jcd({curve(k_hidden), curve(), cube_cache(cube)});
  return p;
}

// A failed write is recorded without ending the test and yields empty bytes, so the round-trip
// test asserts the size before it reads the header.
Bytes written(const NativeProject& p) {
  auto image = write_native_project(p);
  EXPECT_TRUE(image) << image.error().message;
  return image ? *image : Bytes{};
}

// Reads the 32-bit manifest length from the header; the image must have at least 12 bytes.
std::uint32_t manifest_length(const Bytes& image) {
  std::uint32_t m = 0;
  std::memcpy(&m, image.data() + 8, 4);
  return m;
}

// The manifest starts right after the header, so its end is 52 plus its length.
std::string manifest_text(const Bytes& image) {
  return std::string(image.begin() + 52, image.begin() + 52 + manifest_length(image));
}

// The image with its digest recomputed after a change.
Bytes resealed(Bytes image) {
  // The hash starts at byte 52, so changes to the header itself leave the digest as it was.
  const auto digest = ov::core::hash::sha256(std::span(image).subspan(52));
  std::copy(digest.begin(), digest.end(), image.begin() + 20);
  return image;
}

// The image with its manifest text replaced (length and digest fixed up).
Bytes with_manifest(const Bytes& image, const std::string& text) {
  // The old length is needed further down to find where the geometry starts in the source image,
  // while the new one goes into the header.
  const auto m = manifest_length(image);
  Bytes out(image.begin(), image.begin() + 52);
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(out.data() + 8, &length, 4);
  out.insert(out.end(), text.begin(), text.end());
  // Everything after the old manifest is kept, and so is the geometry length in the header, so
  // only the manifest differs.
  out.insert(out.end(), image.begin() + 52 + m, image.end());
  return resealed(out);
}

// Replaces the first match only. A missing match fails the test, since the case would otherwise
// run on an unchanged image.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(NativeProjectTest, RoundTripsEverySchemaVersion) {
  const auto cube = unit_cube();
  struct Case {
    std::uint32_t version;
    std::function<void(NativeProject&)> change;
  };
  // The project has no version of its own: the writer picks the lowest one that can hold the
  // content. Nothing extra gives 1, features give 2, removed curves 3 and resources 4, even when
  // the resources are empty.
  const std::vector<Case> cases = {
      {1, [](NativeProject&) {}},
      {2, [](NativeProject& p) { p.features = {offset_feature(id(2), id(1))}; }},
      {2, [&](NativeProject& p) { p.features = {brep_feature(id(3), cube.brep)}; }},
      {3,
       [](NativeProject& p) {
         // Curve 1 is the hidden one, as a removed curve must be; 0x130000 stands for layer 19.
         p.removed_curves = {{id(1).to_string(), 0x130000}};
       }},
      {4, [](NativeProject& p) { p.resources = sample_resources(); }},
      {4,
       [](NativeProject& p) {
         p.features = {offset_feature(id(2), id(1))};
         p.removed_curves = {{id(1).to_string(), 1}};
         p.resources = ProjectResources{};
       }},
  };
  for (const auto& c : cases) {
    auto project = sample_project();
    c.change(project);
    const auto image = written(project);
    ASSERT_GE(image.size(), 52u);
    // The document identity 0x1234 is padded to 32 digits, that is 28 zeros and 1234.
    EXPECT_TRUE(manifest_text(image).starts_with(
        fmt::format("{{\"schema_version\":{},\"document_id\":\"{}\"", c.version,
                    std::string(28, '0') + "1234")));
    const auto digest = ov::core::hash::sha256(std::span(image).subspan(52));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), image.begin() + 20));
    const auto back = read_native_project(image);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, project);
    // Writing the project that was read must give the same bytes, not merely an equal project.
    EXPECT_EQ(written(*back), image);
  }
}

TEST(NativeProjectTest, VersionOneEndsWithTheGeometry) {
  const auto project = sample_project();
  const auto image = written(project);
  // Header, manifest and geometry make up the whole size, so version 1 leaves nothing after the
  // geometry.
  EXPECT_EQ(image.size(), 52 + manifest_length(image) + project.geometry.size());
  EXPECT_TRUE(std::equal(project.geometry.begin(), project.geometry.end(),
                         image.end() - std::ptrdiff_t(project.geometry.size())));
}

TEST(NativeProjectTest, ContainerFaults) {
  const auto image = written(sample_project());
  const auto m = manifest_length(image);
  const auto text = manifest_text(image);
  const auto upper_sha = [&] {
    // 18 is the length of the search text, so the position is that of the first of the 64 digest
    // digits. The value stays the same in upper case, but the comparison is by text and must fail.
    const auto at = text.find("geometry_sha256\":\"") + 18;
    auto t = text;
    for (std::size_t i = at; i < at + 64; ++i)
      t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    return t;
  }();
  const std::string id1 = id(1).to_string();
  auto id1_upper = id1;
  // Index 30 lies within the namespace digits, where an upper-case letter is not canonical.
  id1_upper[30] = 'A';
  struct Case {
    const char* name;
    Bytes image;
    std::string message;
  };
  // Works on a copy and leaves the digest alone, so a case that must get past the checksum calls
  // resealed itself.
  const auto changed = [&](std::function<void(Bytes&)> f) {
    auto out = image;
    f(out);
    return out;
  };
  // The cases follow the order of the checks: header, lengths, checksum, manifest, then geometry
  // digest and identities. A lost byte is found by the lengths before the checksum is computed. An
  // added byte with a fresh digest gets as far as the version rules, as version 1 allows no
  // trailing data. Prefixing geometry_bytes with a 1 turns, say, 500 into 1500. With "[" for "{"
  // the reader expects the positional form and meets a string where the version belongs; it ends
  // at column 17.
  const std::vector<Case> cases = {
      {"as written", image, "ok"},
      {"51 bytes", Bytes(image.begin(), image.begin() + 51),
       "unsupported or truncated native project header"},
      {"52 bytes, wrong first byte", changed([](Bytes& b) { b.resize(52), b[0] = 'o'; }),
       "unsupported or truncated native project header"},
      {"geometry length 2^63", changed([](Bytes& b) { b[19] = 0x80; }),
       "project lengths exceed format limits"},
      {"one byte short", Bytes(image.begin(), image.end() - 1),
       "truncated or trailing native project data"},
      {"body byte flipped", changed([](Bytes& b) { b.back() ^= 1; }),
       "native project checksum mismatch"},
      {"digest byte flipped", changed([](Bytes& b) { b[20] ^= 1; }),
       "native project checksum mismatch"},
      {"extra byte, digest fixed", changed([](Bytes& b) { b.push_back(0), b = resealed(b); }),
       "unsupported or inconsistent project manifest"},
      {"geometry_bytes off",
       with_manifest(image, replaced(text, "\"geometry_bytes\":", "\"geometry_bytes\":1")),
       "unsupported or inconsistent project manifest"},
      {"manifest not JSON", with_manifest(image, replaced(text, "{", "[")),
       "invalid type: string \"schema_version\", expected u32 at line 1 column 17"},
      {"upper-case geometry digest", with_manifest(image, upper_sha),
       "project geometry checksum mismatch"},
      {"document id of 31 digits",
       with_manifest(image,
                     replaced(text, std::string(28, '0') + "1234", std::string(27, '0') + "1234")),
       std::string(ov::doc::feature::k_persistent_id_message)},
      {"upper-case root", with_manifest(image, replaced(text, id1, id1_upper)),
       std::string(ov::doc::feature::k_persistent_id_message)},
      {"two equal roots", with_manifest(image, replaced(text, id(2).to_string(), id1)),
       "duplicate persistent root identity"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(read_native_project(c.image)), c.message) << c.name;

  // A manifest length that still fits is not covered by the digest: the manifest is read from
  // the other span and judged as such.
  auto shorter = image;
  // Lowering the low byte of the length cuts the closing brace off the manifest, while the hashed
  // bytes stay the same.
  shorter[8] = static_cast<std::uint8_t>(m - 1);
  EXPECT_TRUE(message_of(read_native_project(shorter)).starts_with("trailing characters") ||
              message_of(read_native_project(shorter)).starts_with("unexpected end"))
      << message_of(read_native_project(shorter));
}

TEST(NativeProjectTest, TruncationsAndSingleByteCorruptionsAreRefusedOrReadBack) {
  // Fills every optional part, so that the cuts and flips also reach features, removed curves and
  // resource data.
  auto project = sample_project();
  project.features = {offset_feature(id(2), id(1))};
  project.removed_curves = {{id(1).to_string(), 0}};
  project.resources = sample_resources();
  const auto image = written(project);
  // Covers each proper prefix, from the empty input to the image without its last byte.
  for (std::size_t n = 0; n < image.size(); ++n) {
    const auto r = read_native_project(std::span(image).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  }
  for (std::size_t at = 0; at < image.size(); ++at) {
    // Flips the lowest and the highest bit of the byte in turn.
    for (const int mask : {0x01, 0x80}) {
      auto corrupt = image;
      corrupt[at] = static_cast<std::uint8_t>(corrupt[at] ^ mask);
      const auto r = read_native_project(corrupt);
      // A changed image may be accepted only if writing it back gives the changed bytes, so no
      // difference is silently dropped.
      if (r) {
        EXPECT_EQ(written(*r), corrupt) << at;
      } else {
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData) << at;
      }
    }
  }
}

TEST(NativeProjectTest, WriterRunsTheChecksAndRefusesNonFiniteNumbers) {
  auto project = sample_project();
  project.root_ids[1] = id(1);
  EXPECT_EQ(message_of(write_native_project(project)), "duplicate persistent root identity");

  // Zeroes the document identity first and a root's namespace second; both must be nonzero and
  // share one message.
  for (const bool root : {false, true}) {
    project = sample_project();
    if (root)
      project.root_ids[0].namespace_ = 0;
    else
      project.document_id = 0;
    EXPECT_EQ(message_of(write_native_project(project)), ov::doc::feature::k_persistent_id_message);
  }

  project = sample_project();
  // Root 2 is a visible curve, and a removed curve must be hidden.
  project.removed_curves = {{id(2).to_string(), 0}};
  EXPECT_EQ(message_of(write_native_project(project)),
            "invalid removed curve metadata, type or visibility");

  project = sample_project();
  // Starts from an identity transform, so the NaN in element 12 is the only fault. JSON has no
  // notation for NaN, and the write must fail instead of storing something else.
  auto feature = offset_feature(id(2), id(1));
  feature.recipe.output_transform =
      ov::doc::feature::Matrix16{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  (*feature.recipe.output_transform)[12] = std::nan("");
  project.features = {feature};
  const auto r = write_native_project(project);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);

  project = sample_project();
  project.resources = sample_resources();
  // The size rule has a lower bound too: an empty MTL text is refused with the same message as one
  // that is too long.
  project.resources->materials["gold"].mtl.clear();
  EXPECT_EQ(message_of(write_native_project(project)),
            "project MTL definitions exceed size limits");
}

TEST(NativeProjectTest, IdentityTexts) {
  // Only the namespace has to be nonzero; a serial of 0 is valid and is written as 16 zeros.
  const PersistentId smallest{1, 0};
  const auto text = persistent_id_text(smallest);
  EXPECT_EQ(text, std::string(31, '0') + "1-" + std::string(16, '0'));
  EXPECT_EQ(parse_persistent_ids(std::vector{text}), std::vector{smallest});
  const std::string zero_namespace = std::string(32, '0') + "-" + std::string(16, '0');
  const std::vector<std::string> refused = {zero_namespace, " " + text, "", text + "0"};
  for (const auto& t : refused) {
    // A good identity comes first, so the test shows that one bad entry fails the whole list.
    const auto r = parse_persistent_ids(std::vector{text, t});
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().message, ov::doc::feature::k_persistent_id_message);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  }
  EXPECT_TRUE(parse_document_id(std::string(31, '0') + "1"));
  // One digit short, one digit over, and the right length with the value zero.
  for (const auto& t : {std::string(31, '1'), std::string(33, '1'), std::string(32, '0')})
    EXPECT_FALSE(parse_document_id(t)) << t;
}

}  // namespace
}  // namespace ov::io
