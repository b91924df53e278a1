/*
 * Tests the visibility toggle on documents staged from encoded JCD bytes. A toggle has to keep
 * several things in agreement: the state word inside the payload, the state held beside it, the
 * undo history and the object selection. The tests compare these after successful calls, refused
 * calls and calls that find nothing to change.
 */
#include "ov-api/editing/visibility.hpp"

#include <gtest/gtest.h>

#include "api_fixtures.hpp"
#include "ov-api/object_edits.hpp"

namespace ov::api {
namespace {

using namespace ov::api::test;

// Object i gets states[i]. Going through encoded bytes gives each object a payload that can be
// decoded again later.
Document staged(std::vector<std::uint32_t> states) {
  std::vector<JcdObject> objects;
  for (const std::uint32_t state : states) objects.push_back(curve(state));
  return stage_jcd_document(jcd_bytes(std::move(objects))).value();
}

// Decodes the payload instead of reading the entry's own state field, so a toggle that updated
// only that field would be noticed.
std::uint32_t payload_state(const Document& document, std::uint64_t index) {
  return decode_live_object(document, index).value().object.header().state;
}

TEST(Visibility, TogglesTheHiddenBitAndRecordsOneStep) {
  Document document = staged({0, 0x0007'0001, 2, 3, 4});
  const std::vector<std::uint64_t> all{0, 1, 2, 3, 4};
  const Bytes first_payload = document.objects[0].payload;
  EXPECT_EQ(set_objects_visibility(document, all).value(), 4u);
  // The toggle flips bit 1 and keeps the rest: 0x00070001 becomes 0x00070003, and 3 becomes 1.
  // State 4 is left alone, hence four changes for five indices.
  const std::uint32_t toggled[] = {2, 0x0007'0003, 0, 1, 4};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(payload_state(document, i), toggled[i]) << i;
    // The entry holds only the low 16 bits, so 0x00070003 appears there as 3.
    EXPECT_EQ(document.objects[i].state, static_cast<std::int32_t>(toggled[i] & 0xFFFF)) << i;
  }
  // The first step is stored at index 1, with one change per toggled object.
  ASSERT_EQ(document.history.steps[1].size(), 4u);
  for (const ov::doc::Change& change : document.history.steps[1]) {
    EXPECT_EQ(change.kind, ov::doc::kVisibilityChange);
  }
  EXPECT_EQ(document.history.steps[1][0].before->payload, first_payload);

  // A second call restores the payloads in a second step.
  EXPECT_EQ(set_objects_visibility(document, all).value(), 4u);
  EXPECT_EQ(document.objects[0].payload, first_payload);
  EXPECT_EQ(document.history.current, 2u);

  // Only the state-4 object: nothing changes, nothing is recorded.
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{4}).value(), 0u);
  EXPECT_EQ(document.history.current, 2u);
  // Index 3 is where a third step would have gone.
  EXPECT_TRUE(document.history.steps[3].empty());
}

TEST(Visibility, HidingPrunesTheObjectSelectionOnce) {
  Document document = staged({1, 1, 2});
  // Added by hand to show that hiding objects leaves the point selection alone.
  document.selected_points.insert({0, {}, 0});
  // Staging selects the objects stored with state 1.
  EXPECT_EQ(document.selected_objects, (ov::doc::SelectedObjects{0, 1}));
  // Showing object 2 keeps the selection as it is.
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{2}).value(), 1u);
  EXPECT_EQ(document.selection_revision, 0u);
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{0, 1}).value(), 2u);
  EXPECT_TRUE(document.selected_objects.empty());
  // Two objects leave the selection in one call, yet the revision rises by one, not two.
  EXPECT_EQ(document.selection_revision, 1u);
  EXPECT_EQ(document.selected_points.size(), 1u);
}

TEST(Visibility, RefusalsChangeNothingAndRemovedCurvesAreSkipped) {
  Document document = staged({0, 2, 0});
  ASSERT_TRUE(mark_removed_curve(document, 1, 0).has_value());
  document.objects[2].state = -1;
  const Document before = document;
  // Index 2 is both deleted and repeated; the deleted error is the one reported.
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{2, 2}).error().message,
            "object 2 is absent or deleted");
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{0, 0}).error().message,
            "duplicate object index 0");
  // Object 0 is valid and comes first, so its unchanged payload below shows that the whole list is
  // checked before anything is edited.
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{0, 2}).error().message,
            "object 2 is absent or deleted");
  EXPECT_EQ(document.objects[0].payload, before.objects[0].payload);
  EXPECT_TRUE(document.history.is_empty());

  document.objects[0].payload.pop_back();  // corrupt: the decode error is returned
  EXPECT_FALSE(set_objects_visibility(document, std::vector<std::uint64_t>{0}).has_value());
  document.objects[0].payload = before.objects[0].payload;

  // A removed curve is accepted but skipped: the count is 0 and its payload stays the same.
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{1}).value(), 0u);
  EXPECT_EQ(document.objects[1].payload, before.objects[1].payload);
}

// Hiding a group sets bit 1 in the group's own state word; its member keeps state 0.
TEST(Visibility, GroupsChangeOnlyThroughTheirOwnWord) {
  std::vector<JcdObject> members;
  members.push_back(curve(0));
  std::vector<JcdObject> objects;
  objects.push_back(group(2, std::move(members), 0));
  Document document = stage_jcd_document(jcd_bytes(std::move(objects))).value();
  EXPECT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{0}).value(), 1u);
  const JcdObject now = decode_live_object(document, 0).value().object;
  EXPECT_EQ(now.header().state, 2u);
  EXPECT_EQ(std::get<ov::jcd::Group>(now.kind).members[0].header().state, 0u);
}

}  // namespace
}  // namespace ov::api
