#include "ov-doc/history.hpp"

#include <gtest/gtest.h>

using namespace ov::doc;

namespace {

ObjectSnapshot snap(std::uint8_t tag) { return ObjectSnapshot{{tag}, {}, 0, 0, {}, 0, 0}; }

// One edit of one object, tagged so the slot it lands in can be recognised.
void edit(History& h, std::uint8_t tag) {
  h.start_edit();
  h.record_change(0, tag, kVisibilityChange, snap(tag));
}

std::uint8_t tag_of(const History& h, std::size_t slot) {
  return h.steps[slot].empty() ? 0 : h.steps[slot][0].before->payload[0];
}

TEST(History, NewHistoryIsEmptyAndFirstStepLandsInSlotOne) {
  History h;
  EXPECT_TRUE(h.is_empty());
  EXPECT_FALSE(h.can_undo());
  edit(h, 1);
  EXPECT_EQ(h.current, 1u);
  EXPECT_TRUE(h.steps[0].empty());
  ASSERT_EQ(h.steps[1].size(), 1u);
  const Change& c = h.steps[1][0];
  EXPECT_EQ(c.scope, 0u);
  EXPECT_EQ(c.object_index, 1u);
  EXPECT_EQ(c.kind, kVisibilityChange);
  EXPECT_TRUE(c.after_items.empty());
  EXPECT_FALSE(c.after.has_value());
  EXPECT_TRUE(h.can_undo());
  EXPECT_FALSE(h.can_redo());
  EXPECT_FALSE(h.is_empty());
}

TEST(History, ChangesOfOneEditOrHeldEditsShareAStep) {
  History h;
  edit(h, 1);
  h.record_change(0, 2, 5, snap(2));  // same edit, no new step requested
  h.hold = true;
  edit(h, 3);  // held: joins the current step
  ASSERT_EQ(h.steps[1].size(), 3u);
  EXPECT_EQ(h.steps[1][1].object_index, 2u);
  EXPECT_EQ(h.steps[1][1].kind, 5);
  EXPECT_EQ(h.steps[1][2].object_index, 3u);
  EXPECT_TRUE(h.steps[2].empty());
}

// 127 edits fill slots 1 to 127; the 128th lands in slot 0 and drops the oldest, in slot 1.
TEST(History, FullRingDropsTheOldestStep) {
  History h;
  for (int i = 1; i <= 127; ++i) edit(h, static_cast<std::uint8_t>(i));
  for (std::size_t slot = 1; slot <= 127; ++slot) ASSERT_EQ(tag_of(h, slot), slot);
  EXPECT_TRUE(h.steps[0].empty());
  edit(h, 200);
  EXPECT_EQ(h.current, 0u);
  EXPECT_EQ(tag_of(h, 0), 200);
  EXPECT_TRUE(h.steps[1].empty());
  EXPECT_EQ(tag_of(h, 2), 2);
  EXPECT_FALSE(h.can_redo());
  edit(h, 201);  // and so on around the ring
  EXPECT_EQ(h.current, 1u);
  EXPECT_TRUE(h.steps[2].empty());
  EXPECT_EQ(tag_of(h, 3), 3);
}

// A new edit after undoing drops the steps that could have been redone.
TEST(History, NewEditDropsRedoableSteps) {
  History h;
  for (int i = 1; i <= 5; ++i) edit(h, static_cast<std::uint8_t>(i));
  h.current = 2;  // two steps undone by the document API
  EXPECT_TRUE(h.can_redo());
  edit(h, 9);
  EXPECT_EQ(h.current, 3u);
  EXPECT_EQ(tag_of(h, 3), 9);
  EXPECT_EQ(h.steps[3].size(), 1u);
  EXPECT_TRUE(h.steps[4].empty());
  EXPECT_TRUE(h.steps[5].empty());
  EXPECT_EQ(tag_of(h, 2), 2);
  EXPECT_FALSE(h.can_redo());
}

}  // namespace
