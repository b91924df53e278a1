/*
 * Tests turning a selection of object indices into one flag per live object, and thinning a
 * document's object list by such flags. The flags follow the order of the live list, not that of
 * the selection, and the thinning needs exactly one flag per object.
 */
#include "ov-session/selection_mask.hpp"

#include <gtest/gtest.h>

namespace ov::session {
namespace {

std::vector<api::LiveObject> live_at(std::vector<std::uint64_t> indices) {
  std::vector<api::LiveObject> live;
  for (std::uint64_t i : indices) live.push_back({i, {}});
  return live;
}

TEST(SelectedObjectMask, OneFlagPerLiveObject) {
  struct Case {
    std::vector<std::uint64_t> live;
    std::vector<std::size_t> selection;
    std::vector<bool> mask;
  };
  // In the last case 5 and 7 sit at positions 2 and 3 of the live list, so only those flags are
  // set; the repeated 5 and the unknown 99 add nothing.
  const Case cases[] = {
      {{}, {1, 2}, {}},
      {{0, 1, 2}, {}, {false, false, false}},
      {{0, 2, 5, 7}, {7, 5, 5, 99}, {false, false, true, true}},  // any order, duplicates, stray
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_object_mask(live_at(c.live), c.selection), c.mask);
  }
}

TEST(RetainMarkedObjects, KeepsMarkedInOrderAndRefusesAnotherLength) {
  jcd::JcdDocument document;
  document.objects.emplace();
  for (std::uint32_t i = 0; i < 4; ++i) {
    jcd::Axis axis;
    axis.axis_value = i;
    document.objects->push_back({axis, jcd::kMarkerColon});
  }
  jcd::JcdDocument unchanged = document;
  // The length is checked before anything is removed, so a refused mask leaves the document equal
  // to its copy.
  EXPECT_EQ(retain_marked_objects(document, {true, false}).error(),
            "selection mask has 2 flags for 4 objects");
  EXPECT_EQ(document, unchanged);
  ASSERT_TRUE(retain_marked_objects(document, {false, true, false, true}));
  ASSERT_EQ(document.objects->size(), 2u);
  EXPECT_EQ(std::get<jcd::Axis>((*document.objects)[0].object.kind).axis_value, 1u);
  EXPECT_EQ(std::get<jcd::Axis>((*document.objects)[1].object.kind).axis_value, 3u);

  jcd::JcdDocument bare;
  // With no object list there is nothing to match, so even a one-flag mask succeeds and no list is
  // created.
  EXPECT_TRUE(retain_marked_objects(bare, {true}));
  EXPECT_FALSE(bare.objects);
}

}  // namespace
}  // namespace ov::session
