/*
 * Checks that JCD bytes become a document of separately stored objects and can be written back
 * without loss. Staging gives each object an entry with its state, its type and a payload that is
 * itself a small JCD form of exactly one object, and it reads the selection from state words and
 * point flags. Writing joins the payloads of live entries and ends with the terminator that was
 * read. The remaining tests cover what edits build on: index checks, the payload budget, checked
 * encoding and the refresh that drops selections which no longer resolve.
 */
#include "ov-api/staging.hpp"

#include <gtest/gtest.h>

#include "api_fixtures.hpp"
#include "orvacad-jcd/reader.hpp"

namespace ov::api {
namespace {

using namespace ov::api::test;
using ov::jcd::JcdPoint;

// A failure is reported here and an empty Document returned, because ASSERT macros cannot be used
// in a function that returns a value. The calling test therefore goes on after a failed staging.
Document stage(const Bytes& bytes) {
  auto document = stage_jcd_document(bytes);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error().message);
  return document ? std::move(*document) : Document{};
}

TEST(Staging, BareFormStagesEmptyAndWritesBackTheSame17Bytes) {
  Document document = stage(kBareForm);
  EXPECT_TRUE(document.bare);
  EXPECT_TRUE(document.objects.empty());
  EXPECT_EQ(document.terminator, '#');
  EXPECT_EQ(document.history.current, 0u);
  EXPECT_TRUE(document.history.begin_step);
  EXPECT_EQ(document.layers, ov::doc::default_layers());
  EXPECT_EQ(document_to_jcd(document).value(), kBareForm);
}

TEST(Staging, EntriesCarryTypeStateAndPayload) {
  std::vector<JcdObject> objects;
  objects.push_back(curve(2));
  objects.push_back(surface(0x0013'0004));  // layer 19, state 4
  objects.push_back(group(2, {}));          // empty Group: never live
  objects.push_back(curve(0xFFFF'FF9D));    // a marked base state word stays live
  const Bytes bytes = jcd_bytes(std::move(objects), ov::jcd::kTerminatorFF);
  Document document = stage(bytes);
  ASSERT_EQ(document.objects.size(), 4u);
  EXPECT_FALSE(document.bare);
  EXPECT_EQ(document.terminator, ov::jcd::kTerminatorFF);
  // The entry state is the low half of the state word, taken as unsigned: 0x0013'0004 gives 4 and
  // 0xFFFF'FF9D gives 0xFF9D, or 65437. The empty Group gets -9999 whatever its own state word
  // says, and a negative state means the entry is not live.
  const std::int32_t states[] = {2, 4, -9999, 65437};
  const std::uint32_t types[] = {2, 3, 32, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    const DocumentObject& entry = document.objects[i];
    EXPECT_EQ(entry.state, states[i]) << i;
    EXPECT_EQ(entry.type_id, types[i]) << i;
    EXPECT_EQ(entry.slot_kind, 1);
    EXPECT_EQ(decode_object_payload(entry.payload).value().object.type_id(), types[i]);
  }
  // Live indices keep their file positions: dropping entry 2 does not renumber entry 3.
  EXPECT_EQ(live_object_indices(document), (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(check_object_indices(document, std::vector<std::uint64_t>{2}).error().message,
            "object 2 is absent or deleted");

  // The empty Group is dropped on write; the others and the terminator come back as read.
  std::vector<JcdObject> kept;
  kept.push_back(curve(2));
  kept.push_back(surface(0x0013'0004));
  kept.push_back(curve(0xFFFF'FF9D));
  EXPECT_EQ(document_to_jcd(document).value(), jcd_bytes(std::move(kept), ov::jcd::kTerminatorFF));

  // Nothing live and not bare: the signature and the kept terminator.
  for (DocumentObject& entry : document.objects) entry.state = -1;
  // With no live entry left, the terminator still comes from the file that was read and does not
  // fall back to '#'.
  Bytes expected(ov::jcd::kSignature.begin(), ov::jcd::kSignature.end());
  expected.push_back(ov::jcd::kTerminatorFF);
  EXPECT_EQ(document_to_jcd(document).value(), expected);
}

// Where the payloads spell the staged bytes, writing the document back gives those bytes; every
// other case answers no and leaves the question to document_to_jcd.
TEST(Staging, PayloadsSpellOnlyBytesTheDocumentWritesBackAs) {
  std::vector<JcdObject> objects;
  objects.push_back(curve(2));
  objects.push_back(surface(0x0013'0004));
  objects.push_back(group(2, {curve(1)}));
  const Bytes bytes = jcd_bytes(objects, ov::jcd::kTerminatorFF);
  Document document = stage(bytes);
  EXPECT_TRUE(payloads_spell(document, bytes));
  EXPECT_EQ(document_to_jcd(document).value(), bytes);

  // Three near misses: one byte too many, the right length with another last byte, and one byte
  // too few. The comparison must cover length and terminator as well as the payloads.
  Bytes longer = bytes;
  longer.push_back('#');
  Bytes other_terminator = bytes;
  other_terminator.back() = '#';
  const Bytes shorter(bytes.begin(), bytes.end() - 1);
  for (const Bytes* b : std::initializer_list<const Bytes*>{&longer, &other_terminator, &shorter})
    EXPECT_FALSE(payloads_spell(document, *b));

  // An object that is not live is left out of the written form: the bytes are not its spelling.
  objects.push_back(group(2, {}));
  const Bytes with_empty = jcd_bytes(std::move(objects), ov::jcd::kTerminatorFF);
  // This document was staged from with_empty but spells `bytes`, since the comparison is with what
  // would be written and not with what was read.
  Document dropped = stage(with_empty);
  EXPECT_FALSE(payloads_spell(dropped, with_empty));
  EXPECT_EQ(document_to_jcd(dropped).value(), bytes);
  EXPECT_TRUE(payloads_spell(dropped, bytes));

  Document bare = stage(kBareForm);
  // Writing a bare document does give kBareForm back, yet the answer here is no. A no means only
  // that the question has to be settled by document_to_jcd.
  EXPECT_FALSE(payloads_spell(bare, kBareForm));
}

TEST(Staging, ReaderErrorsAndPayloadsOfOtherThanOneObject) {
  EXPECT_EQ(stage_jcd_document(Bytes{1, 2, 3}).error().message,
            "JCD preamble requires 17 bytes, found 3");
  std::vector<JcdObject> two;
  two.push_back(curve());
  two.push_back(curve());
  // Two objects make a valid file but not a valid payload. Having none, as in the bare form, fails
  // with the same message.
  EXPECT_EQ(decode_object_payload(jcd_bytes(std::move(two))).error().message,
            "expected exactly one object");
  EXPECT_EQ(decode_object_payload(kBareForm).error().message, "expected exactly one object");
}

TEST(Staging, CheckObjectIndices) {
  std::vector<JcdObject> five(5, JcdObject(curve()));
  Document document = stage(jcd_bytes(std::move(five)));
  struct Case {
    std::vector<std::uint64_t> indices;
    const char* error;
  };
  // Indices need not be sorted. They are checked in the order given and the first failure is
  // reported, so {1, 9, 1} names the absent 9 before it reaches the repeated 1.
  const Case cases[] = {
      {{0, 4, 2}, nullptr},
      {{3, 3}, "duplicate object index 3"},
      {{5}, "object 5 is absent or deleted"},
      {{1, 9, 1}, "object 9 is absent or deleted"},
  };
  for (const Case& c : cases) {
    auto result = check_object_indices(document, c.indices);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result.error().message, c.error);
    }
  }
  EXPECT_EQ(object_payload_size(document, 5).error().message, "object 5 is absent or deleted");
  EXPECT_EQ(object_payload_size(document, 0).value(), document.objects[0].payload.size());
}

TEST(Staging, StagedPayloadBudget) {
  struct Case {
    std::uint64_t counter, n;
    const char* error;
    std::uint64_t after;
  };
  // The limit itself is allowed. Going over it is an error, but the counter has already been
  // advanced by then. On overflow the counter stays as it was: UINT64_MAX - 1 plus 2 would wrap to
  // 0 and look like an unused budget.
  const Case cases[] = {
      {0, kStagedPayloadLimit, nullptr, kStagedPayloadLimit},
      {kStagedPayloadLimit, 1, "command exceeds the 512 MiB staged payload limit",
       kStagedPayloadLimit + 1},
      {UINT64_MAX - 1, 2, "staged payload size overflow", UINT64_MAX - 1},
  };
  for (const Case& c : cases) {
    std::uint64_t counter = c.counter;
    auto result = add_staged_payload_bytes(counter, c.n);
    EXPECT_EQ(result ? std::string() : result.error().message, c.error ? c.error : "");
    EXPECT_EQ(counter, c.after);
  }
}

TEST(Staging, SelectionFromTheFile) {
  // The fourth value of a point is its selection flag, and a nonzero value such as 7 counts as
  // selected.
  const JcdPoint marked{1, 2, 3, 7};
  const JcdPoint plain{1, 2, 3, 0};
  std::vector<JcdObject> members;
  members.push_back(curve(0, {plain, marked}));
  members.push_back(ov::jcd::Axis{});
  members.push_back(curve(0, {marked}));
  std::vector<JcdObject> objects;
  objects.push_back(curve(1, {marked, plain}));        // selected object, point 0
  objects.push_back(group(2, std::move(members), 3));  // selected hidden Group
  objects.push_back(curve(4, {marked}));               // state 4: not read
  objects.push_back(curve(0, {plain}));                // nothing selected
  Document document = stage(jcd_bytes(std::move(objects)));
  EXPECT_EQ(document.selected_objects, (ov::doc::SelectedObjects{0, 1}));
  // An entry gives the object index, the path of member indexes and the point index. {1, {0}, 1}
  // is point 1 of member 0 in object 1, and the path is empty when the object itself is the curve.
  const ov::doc::SelectedPoints expected{{0, {}, 0}, {1, {0}, 1}, {1, {2}, 0}};
  EXPECT_EQ(document.selected_points, expected);
  EXPECT_EQ(document.selection_revision, 0u);

  // Refreshing keeps what still resolves; a point whose member went away is dropped.
  refresh_live_index(document);
  EXPECT_EQ(document.selected_points, expected);
  // A refresh that drops nothing must leave the revision alone, so that a changed revision means a
  // changed selection.
  EXPECT_EQ(document.selection_revision, 0u);
  document.selected_points.insert({1, {1}, 0});  // an Axis holds no points
  document.selected_points.insert({3, {}, 5});   // past the point list
  document.selected_points.insert({2, {}, 0});   // object in state 4: not allowed
  document.selected_objects.insert(2);
  refresh_live_index(document);
  EXPECT_EQ(document.selected_points, expected);
  EXPECT_EQ(document.selected_objects, (ov::doc::SelectedObjects{0, 1}));
  // The one refresh dropped entries from both the point set and the object set, and the revision
  // rose by two.
  EXPECT_EQ(document.selection_revision, 2u);
}

TEST(Staging, RoundTripCheckOfEncodedPayloads) {
  ov::jcd::Surface broken = surface();
  broken.groups_end = 0;  // a non-negative end reads as a group record: the bytes change meaning
  broken.parameter_groups.clear();
  auto result = encode_object_payload_checked({JcdObject(broken), ':'});
  ASSERT_FALSE(result.has_value());
  // Only the presence of a message is checked, not its wording. The plain encoder does not report
  // such an object; the checked one finds it by reading its own output back.
  EXPECT_FALSE(result.error().message.empty());

  const JcdEntry good{JcdObject(curve(1)), '%'};
  EXPECT_EQ(encode_object_payload_checked(good).value(), encode_object_payload(good));
  // The 16-byte signature comes first, so index 16 is the entry's marker. It must be kept as '%'
  // and not replaced by the usual ':'.
  EXPECT_EQ(encode_object_payload(good)[16], '%');
}

TEST(Staging, GroupNested1024DeepStagesOnASmallStack) {
  // The only selected point lies in the innermost curve, so the selection has to be gathered
  // through all 1023 Groups, and its path gets one index for each of them.
  const Bytes bytes = jcd_bytes({nested_groups(1023, curve(1, {{0, 0, 0, 1}}))});
  // Staging, gathering the selection, writing back and destroying the document all run on the
  // small stack.
  run_on_small_stack([&] {
    auto document = stage_jcd_document(bytes);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    EXPECT_EQ(document->selected_points.size(), 1u);
    EXPECT_EQ(document->selected_points.begin()->group_path.size(), 1023u);
    EXPECT_EQ(document_to_jcd(*document).value(), bytes);
  });
}

}  // namespace
}  // namespace ov::api
