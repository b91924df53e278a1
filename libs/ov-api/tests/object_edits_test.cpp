/*
 * Checks that edits to a staged document either apply in full or change nothing, and that applied
 * ones can be traced in its history. The tests stage generated objects from JCD bytes, call the
 * edit under test, then read the result back from the stored payloads and from the entry fields
 * kept beside them. Replacements advance the history by a step. Loading an extension or marking a
 * removed curve works only while the history is empty, so a test that needs both must load or mark
 * first and edit afterwards.
 */
#include "ov-api/object_edits.hpp"

#include <gtest/gtest.h>

#include "api_fixtures.hpp"

namespace ov::api {
namespace {

using namespace ov::api::test;

// Read as a signed 32-bit number this state word is -99. On the first member of a Group it is the
// marker that staging turns into a subtractor path.
constexpr std::uint32_t kMarked0 = 0xFFFF'FF9D;

// Goes through the byte form instead of filling in a Document by hand, so payloads, states and
// history are the ones staging itself produces.
Document staged(std::vector<JcdObject> objects) {
  return stage_jcd_document(jcd_bytes(std::move(objects))).value();
}

// The n objects are equal, so a replacement built with the same state and points counts as
// identical.
std::vector<JcdObject> curves(std::size_t n, std::uint32_t state = 0) {
  return std::vector<JcdObject>(n, JcdObject(curve(state)));
}

// Reads the state word inside the payload. The entry's own state field is stored separately, and
// an edit has to keep the two in agreement.
std::uint32_t payload_state(const Document& document, std::uint64_t index) {
  return decode_live_object(document, index).value().object.header().state;
}

TEST(ObjectEdits, ReplaceRecordsOneStepAndKeepsTheEntrysOtherFields) {
  Document document = staged(curves(3, 2));
  // Copied before the edit because the replacement overwrites the entry's payload. The recorded
  // change must hold these old bytes for an undo to have something to restore.
  const Bytes before = document.objects[1].payload;
  std::vector<ObjectReplacement> list;
  list.push_back({curve(2, {{1, 2, 3, 0}}), 1, std::nullopt});
  list.push_back({curve(2), 2, std::nullopt});  // identical: dropped
  // The count covers changed objects, not list items: two replacements go in and one differs. The
  // 7 is passed through as the kind of the recorded change.
  EXPECT_EQ(replace_objects(document, std::move(list), 7).value(), 1u);
  EXPECT_EQ(document.history.current, 1u);
  ASSERT_EQ(document.history.steps[1].size(), 1u);
  const ov::doc::Change& change = document.history.steps[1][0];
  EXPECT_EQ(change.object_index, 1u);
  EXPECT_EQ(change.kind, 7);
  EXPECT_EQ(change.before->payload, before);
  EXPECT_EQ(decode_live_object(document, 1).value().object.header().state, 2u);
  EXPECT_EQ(std::get<ov::jcd::Curve>(decode_live_object(document, 1)->object.kind).points.size(),
            1u);
  EXPECT_EQ(document.objects[1].state, 2);

  // Nothing differs: nothing recorded.
  std::vector<std::pair<std::uint64_t, JcdObject>> same;
  same.emplace_back(0, curve(2));
  EXPECT_EQ(apply_object_list(document, std::move(same)).value(), 0u);
  EXPECT_TRUE(document.history.steps[2].empty());
}

TEST(ObjectEdits, AFailingReplacementAppliesNothing) {
  Document document = staged(curves(3));
  const Document untouched = document;
  struct Case {
    std::vector<std::pair<std::uint64_t, JcdObject>> list;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({{}, "replacement must preserve object type"});
  // This first item is a valid change to object 0, and the bad one follows it. Object 0 must still
  // keep its payload, so the whole list has to be checked before anything is written.
  cases.back().list.emplace_back(0, curve(0, {{1, 1, 1, 0}}));
  cases.back().list.emplace_back(1, surface());
  cases.push_back({{}, "duplicate object index 2"});
  cases.back().list.emplace_back(2, curve(2));
  cases.back().list.emplace_back(2, curve(2));
  // With three objects staged, index 3 is the first one past the end.
  cases.push_back({{}, "object 3 is absent or deleted"});
  cases.back().list.emplace_back(3, curve(2));
  // The cases share one document, so each relies on the failure before it having left no trace.
  for (Case& c : cases) {
    EXPECT_EQ(apply_object_list(document, std::move(c.list)).error().message, c.error);
    EXPECT_EQ(document.objects[0].payload, untouched.objects[0].payload);
    EXPECT_TRUE(document.history.is_empty());
  }
}

TEST(ObjectEdits, SubtractorPathsAreCarriedOrTakenAsGiven) {
  std::vector<JcdObject> members;
  members.push_back(curve(kMarked0));
  members.push_back(curve(0));
  Document document = staged({group(4, members)});
  // A path lists member indexes leading from the entry's object down to a Group, and the empty
  // path means the entry's own Group. This set therefore holds one path and is not an empty set.
  EXPECT_EQ(document.objects[0].member_paths, (SubtractorPathSet{{}}));

  // The new object has no marker, but the same shape: the entry's marker is applied to it.
  std::vector<JcdObject> plain = members;
  plain[0] = curve(0);
  // This member differs from the staged one in its own right, so the edit counts as a change even
  // after the marker is put back on member 0.
  plain[1] = curve(2);
  std::vector<std::pair<std::uint64_t, JcdObject>> list;
  list.emplace_back(0, group(4, plain));
  EXPECT_EQ(apply_object_list(document, std::move(list)).value(), 1u);
  const JcdObject now = decode_live_object(document, 0).value().object;
  EXPECT_EQ(std::get<ov::jcd::Group>(now.kind).members[0].header().state, kMarked0);
  EXPECT_EQ(document.objects[0].member_paths, (SubtractorPathSet{{}}));

  // A given empty set clears it.
  std::vector<ObjectReplacement> cleared;
  // The members are the same `plain` as in the edit before. Only the given path set differs, and
  // removing the marker is by itself a recorded change.
  cleared.push_back({group(4, plain), 0, SubtractorPathSet{}});
  EXPECT_EQ(replace_objects(document, std::move(cleared), 2).value(), 1u);
  EXPECT_EQ(payload_state(document, 0), 0u);
  EXPECT_EQ(std::get<ov::jcd::Group>(decode_live_object(document, 0)->object.kind)
                .members[0]
                .header()
                .state,
            0u);
  EXPECT_TRUE(document.objects[0].member_paths.empty());

  // A set the new object cannot take fails the whole call.
  std::vector<JcdObject> holder;
  holder.push_back(group(4, {}));
  Document nested = staged({group(2, holder)});
  std::vector<ObjectReplacement> impossible;
  // Path {0} leads to member 0, an empty Group with no first member to carry the marker. The new
  // state 2 makes the object differ, so the call cannot end early as a replacement that changes
  // nothing.
  impossible.push_back({group(2, holder, 2), 0, SubtractorPathSet{{0}}});
  EXPECT_EQ(replace_objects(nested, std::move(impossible), 2).error().message,
            "cannot show subtractors of an empty group");
  EXPECT_TRUE(nested.history.is_empty());
}

TEST(ObjectEdits, ExtensionNeedsEmptyHistoryAndBoundedBytes) {
  Document document = staged(curves(2));
  // The bound is inclusive: 1,048,576 bytes (1 MiB) load and one byte more is refused.
  const Bytes limit(1'048'576, 0xAB);
  const Bytes over(1'048'577, 0xAB);
  EXPECT_EQ(load_object_extension(document, 0, over).error().message,
            "extension load requires empty history and bounded bytes");
  EXPECT_TRUE(load_object_extension(document, 0, limit).has_value());
  EXPECT_EQ(document.objects[0].extension, limit);
  EXPECT_EQ(load_object_extension(document, 2, limit).error().message,
            "object 2 is absent or deleted");

  std::vector<std::pair<std::uint64_t, JcdObject>> edit;
  // The edit touches object 1, yet it blocks loading for object 0 too, because the condition
  // concerns the history of the whole document.
  edit.emplace_back(1, curve(2));
  ASSERT_EQ(apply_object_list(document, std::move(edit)).value(), 1u);
  EXPECT_EQ(load_object_extension(document, 0, Bytes{1}).error().message,
            "extension load requires empty history and bounded bytes");
  EXPECT_EQ(document.objects[0].extension, limit);
}

TEST(ObjectEdits, RemovedCurveMarks) {
  std::vector<JcdObject> objects;
  objects.push_back(curve(0x0013'0002));  // hidden curve
  objects.push_back(curve(0x0000'0001));  // shown curve
  objects.push_back(surface(2));          // hidden surface
  const Document fresh = staged(std::move(objects));
  struct Case {
    std::uint64_t index;
    std::uint32_t former;
    const char* error;
  };
  const char* refused = "invalid removed curve metadata or nonempty history";
  // The layer sits in the upper half of a state word, and the curve at index 0 is on layer 19.
  // 1'245'185 is 19 * 65536 + 1 and is accepted, while 0x140000 names layer 20 and 0x0000'0002
  // names layer 0.
  const Case cases[] = {
      {0, 1'245'185, nullptr},  // layer 19, visibility 1
      {0, 0x140000, refused},
      {0, 0x0000'0002, refused},
      {1, 0, refused},
      {2, 0, refused},
      {3, 0, "object 3 is absent or deleted"},
  };
  for (const Case& c : cases) {
    // Works on a new copy because a successful mark changes the document.
    Document document = fresh;
    auto result = mark_removed_curve(document, c.index, c.former);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(document.objects[c.index].removed_curve, 1u);
      EXPECT_EQ(document.objects[c.index].removed_curve_state, c.former);
      EXPECT_EQ(removed_curve_indices(document), std::vector<std::uint64_t>{c.index});
      // A deleted entry drops out of the list of removed curves even though its mark fields have
      // not been reset.
      document.objects[c.index].state = -1;
      EXPECT_TRUE(removed_curve_indices(document).empty());
    } else {
      EXPECT_EQ(result.error().message, c.error) << c.index << " " << c.former;
    }
  }
  Document edited = fresh;
  std::vector<std::pair<std::uint64_t, JcdObject>> edit;
  edit.emplace_back(1, curve(0));
  ASSERT_EQ(apply_object_list(edited, std::move(edit)).value(), 1u);
  EXPECT_EQ(mark_removed_curve(edited, 0, 1).error().message, refused);
}

TEST(ObjectEdits, ReplacingAGroupNested1024DeepOnASmallStack) {
  // 1023 Groups around one curve make 1024 levels. The bytes are built outside the small stack,
  // while staging, decoding, comparing and destroying the nested objects happen inside it, where a
  // call frame per level could exhaust the stack.
  const Bytes bytes = jcd_bytes({nested_groups(1023, curve(0))});
  run_on_small_stack([&] {
    Document document = stage_jcd_document(bytes).value();
    std::vector<std::pair<std::uint64_t, JcdObject>> list;
    list.emplace_back(0, nested_groups(1023, curve(2)));
    EXPECT_EQ(apply_object_list(document, std::move(list)).value(), 1u);
    EXPECT_EQ(document.history.steps[1].size(), 1u);
  });
}

}  // namespace
}  // namespace ov::api
