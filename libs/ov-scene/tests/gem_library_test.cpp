/*
 * Feeds serialized documents to the gem library loader and checks the slots it returns, its
 * refusals and the built-in library. Most inputs are made by filling a document object and writing
 * it to bytes, so the loader is tested from bytes onward. Loading includes writing the parsed
 * document again and comparing it with the input, and a replaceable writer lets the tests force
 * that comparison to fail.
 */
#include "ov-scene/gem_library.hpp"

#include <gtest/gtest.h>

#include "gem_library_written.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-core/hash.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace ov::scene {
namespace {

jcd::Bytes document_of(std::vector<jcd::JcdObject> objects) {
  jcd::JcdDocument document;
  document.objects.emplace();
  for (auto& o : objects) document.objects->push_back({std::move(o), jcd::kMarkerColon});
  return jcd::write_jcd_document(document);
}

jcd::Facet triangle_facet() {
  jcd::Facet facet;
  // The fourth coordinate, 7, does not reach the loaded mesh, whose points have three components.
  facet.points = {{0, 0, 0, 7}, {1, 0, 0, 7}, {0, 1, 0, 7}};
  facet.polygon_sizes = {3};
  facet.polygon_indices = {0, 1, 2};
  return facet;
}

TEST(LowerHex, TwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(lower_hex(bytes), "00ab0f");
  EXPECT_EQ(lower_hex({}), "");
}

TEST(LoadGemLibrary, SlotsByKind) {
  const jcd::Facet facet = triangle_facet();
  jcd::Ref ref;
  ref.target = 0xFFFFFFFFu;  // -1: accepted here, refused when resolved
  // The mix of objects separates the two numberings: library_index counts every entry,
  // facet_ordinal counts facets only. The second triangle is therefore entry 3 but facet 1.
  const auto bytes = document_of({facet, ref, jcd::Curve{}, facet, jcd::Facet{}});
  const auto library = load_gem_library(bytes);
  ASSERT_TRUE(library.has_value()) << library.error();
  ASSERT_EQ(library->size(), 5u);
  const LibrarySlot& first = (*library)[0];
  EXPECT_EQ(first.kind, 4u);
  EXPECT_EQ(first.facet_ordinal, 0u);
  EXPECT_EQ(first.point_count, 3u);
  EXPECT_EQ(first.polygon_count, 1u);
  EXPECT_EQ(first.facet_mesh->points[1], (Point3f{1, 0, 0}));
  EXPECT_EQ(facet_mesh_bytes(*first.facet_mesh).size(), 52u);
  EXPECT_EQ(first.mesh_digest, lower_hex(core::hash::sha256(facet_mesh_bytes(*first.facet_mesh))));
  EXPECT_FALSE(first.reference.has_value());

  // The unsigned 0xFFFFFFFF is read as a signed index, hence -1.
  EXPECT_EQ((*library)[1].reference->target_index, -1);
  EXPECT_FALSE((*library)[1].facet_mesh.has_value());
  EXPECT_EQ((*library)[2].point_count, 0u);
  EXPECT_EQ((*library)[2].library_index, 2u);
  EXPECT_EQ((*library)[3].facet_ordinal, 1u);
  // Equal geometry gives equal digests, because the digest covers the mesh bytes and not the
  // slot's position.
  EXPECT_EQ((*library)[3].mesh_digest, first.mesh_digest);
  // An empty Facet still has a digest: that of no bytes.
  EXPECT_EQ((*library)[4].mesh_digest, lower_hex(core::hash::sha256({})));
}

TEST(LoadGemLibrary, Refusals) {
  // A signature followed by '#' is a document with no entries, which loads as an empty library and
  // not as an error.
  jcd::Bytes bare(jcd::kSignature.begin(), jcd::kSignature.end());
  bare.push_back('#');
  const auto empty = load_gem_library(bare);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  jcd::Bytes trailing = bare;
  trailing.push_back(0);
  const auto parse = load_gem_library(trailing);
  ASSERT_FALSE(parse.has_value());
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // text begins with the prefix.
  EXPECT_EQ(parse.error().rfind("parse: ", 0), 0u);

  EXPECT_EQ(load_gem_library({}).error().rfind("parse: ", 0), 0u);
}

TEST(LoadGemLibrary, OnlyBytesThatSurviveReadAndWriteAreALibrary) {
  const jcd::Facet facet = triangle_facet();
  jcd::Group group;
  group.members = {facet};
  group.end_marker = jcd::kTerminatorFF;
  // Uncommon but exact encodings: a '%' entry, a group ended by 0xFF, the 0xFF terminator.
  jcd::JcdDocument document;
  document.objects.emplace();
  document.objects->push_back({facet, jcd::kMarkerPercent});
  document.objects->push_back({group, jcd::kMarkerColon});
  document.terminator = jcd::kTerminatorFF;
  const jcd::Bytes bytes = jcd::write_jcd_document(document);
  // Success here means that the markers and terminators are kept through parsing, since a writer
  // falling back to the common forms would produce other bytes.
  const auto library = load_gem_library(bytes);
  ASSERT_TRUE(library.has_value()) << library.error();
  EXPECT_EQ(library->size(), 2u);

  // A writer that encodes the read document differently: the first entry's marker, or a
  // trailing byte.
  const JcdDocumentWriter other_marker = [](const jcd::JcdDocument& d) {
    jcd::Bytes out = jcd::write_jcd_document(d);
    // The first entry was written with '%', so it becomes ':' here. The length stays the same, and
    // only a comparison of content can notice it.
    out[16] = out[16] == jcd::kMarkerColon ? jcd::kMarkerPercent : jcd::kMarkerColon;
    return out;
  };
  const JcdDocumentWriter longer = [](const jcd::JcdDocument& d) {
    jcd::Bytes out = jcd::write_jcd_document(d);
    // The input is still an exact prefix of this output, so the lengths have to be compared too.
    out.push_back(0);
    return out;
  };
  for (const JcdDocumentWriter write : {other_marker, longer}) {
    EXPECT_EQ(load_gem_library_written(bytes, write).error(),
              "gem library did not re-serialize byte-exactly");
  }
  // The same bytes pass with the real writer, which shows that the refusals above come from the
  // writers and not from the document.
  EXPECT_TRUE(load_gem_library_written(bytes, jcd::write_jcd_document).has_value());
}

TEST(EmbeddedGemlib, ReadsWritesBackAndHasTheTenSlotShape) {
  const auto bytes = embedded_gemlib::standard_gemlib_bytes();
  const auto library = load_gem_library(bytes);
  ASSERT_TRUE(library.has_value()) << library.error();
  ASSERT_EQ(library->size(), 10u);
  // Slots 6 and 7, of kind 99, are references without a mesh of their own; they point at slots 0
  // and 4, both of kind 4, and carry a scale on the diagonal of their transform.
  const std::uint32_t kinds[] = {4, 4, 4, 4, 4, 3, 99, 99, 4, 4};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*library)[i].kind, kinds[i]) << i;
  EXPECT_EQ((*library)[6].reference->target_index, 0);
  EXPECT_EQ((*library)[6].reference->transform[0], 0.8f);
  EXPECT_EQ((*library)[6].reference->transform[5], 1.2f);
  EXPECT_EQ((*library)[7].reference->target_index, 4);
  EXPECT_EQ((*library)[7].reference->transform[5], 1.2f);
  // The digest pins the whole built-in document, so changing a single byte of it requires a new
  // constant.
  EXPECT_EQ(lower_hex(core::hash::sha256(bytes)), embedded_gemlib::kStandardGemlibDigest);

  const auto& standard = embedded_gemlib::standard_gemlib();
  // Equal addresses prove that repeated calls hand out one shared object.
  EXPECT_EQ(&standard, &embedded_gemlib::standard_gemlib());
  EXPECT_EQ(standard.digest_hex, embedded_gemlib::kStandardGemlibDigest);
  EXPECT_EQ(standard.gem_library->size(), 10u);
  EXPECT_EQ(standard.reference_objects->entries.size(), 10u);
}

}  // namespace
}  // namespace ov::scene
