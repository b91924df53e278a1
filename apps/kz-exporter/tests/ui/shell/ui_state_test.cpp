/*
 * Checks the state that UI code shares between calls: a typed memory keyed by id, the context of
 * the current pass, rectangle tests, and pointer and wheel input. Records left in the memory later
 * decide whether a point belongs to floating UI. begin_pass drops the previous events, cursor and
 * repaint request, so input for a pass must be added after it. Pass numbers limit a step to one
 * run per pass and tell fresh records from stale ones.
 */
#include "kz-exporter/ui/shell/ui_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kz-exporter/ui/panels/pointer_input.hpp"

namespace ov::exporter {
namespace {

TEST(UiMemory, KindsUnderOneIdNeverMix) {
  UiMemory memory;
  const UiId id = ui_id("adjustment-panel-rect");
  // Id and type together form the key, so storing the two list kinds leaves the ScreenRect under
  // the same id intact.
  memory.store(id, ScreenRect{1, 2, 3, 4});
  memory.store(id, RectList{{ScreenRect{5, 6, 7, 8}}});
  memory.store(id, MenuRectList{});
  EXPECT_EQ(memory.get<ScreenRect>(id), (ScreenRect{1, 2, 3, 4}));
  EXPECT_EQ(memory.get<RectList>(id)->rects.size(), 1u);
  EXPECT_TRUE(memory.get<MenuRectList>(id)->rects.empty());
  EXPECT_FALSE(memory.get<PassStamp>(id));
  // Looked at in place: the record of the kind asked for, none for an absent kind.
  EXPECT_EQ(memory.inspect<ScreenRect>(id, [](const ScreenRect* r) { return r ? r->max_x : -1; }),
            3);
  // The callback runs even when the kind is absent and then receives a null pointer, so it must
  // test for that.
  EXPECT_TRUE(memory.inspect<PassStamp>(id, [](const PassStamp* s) { return s == nullptr; }));
  memory.remove<RectList>(id);
  EXPECT_FALSE(memory.get<RectList>(id));
  EXPECT_TRUE(memory.get<ScreenRect>(id));
}

TEST(UiMemory, ReadDefaultsStoreReplacesAndTakeRemoves) {
  UiMemory memory;
  const UiId id = ui_id("floating-menu-open");
  // read returns a default without inserting it; the final size of 0 confirms this for the ids
  // read here.
  EXPECT_EQ(memory.read<MenuFlags>(id), MenuFlags{});
  EXPECT_EQ(memory.read<OpenTab>(ui_id("adjustment-tab")).tab, std::nullopt);
  EXPECT_FALSE(memory.read<Flag>(ui_id("consolidated-adjustments")).value);
  memory.store(id, MenuFlags{{true, false, false}});
  // The whole record is replaced: the first flag goes back to false instead of being merged with
  // the new ones.
  memory.store(id, MenuFlags{{false, true, false}});
  EXPECT_EQ(memory.read<MenuFlags>(id), (MenuFlags{{false, true, false}}));
  EXPECT_EQ(memory.take<MenuFlags>(id), (MenuFlags{{false, true, false}}));
  EXPECT_FALSE(memory.take<MenuFlags>(id));
  EXPECT_EQ(memory.size(), 0u);
  // Anchors start empty: nothing is inside them.
  EXPECT_TRUE(memory.read<MenuAnchors>(ui_id("bottom-menu-anchors")).rects[0].is_empty());
}

TEST(UiMemory, IdsAreStableAndDerivedIdsAreApart) {
  const UiId base = ui_id("adjustment-quick-colors");
  EXPECT_EQ(base, ui_id("adjustment-quick-colors"));
  EXPECT_NE(base, ui_id("adjustment-color-rects"));
  EXPECT_EQ(derived_id(base, "background"), derived_id(base, "background"));
  EXPECT_NE(derived_id(base, "background"), derived_id(base, "metal"));
  EXPECT_NE(derived_id(base, std::uint64_t{1}), derived_id(base, std::uint64_t{2}));
  // Deriving without a suffix differs from deriving with an empty one, so both forms can be used
  // on the same base.
  EXPECT_NE(derived_id(base), derived_id(base, ""));
  for (const char* name : {"", "a", "kz-preview-camera-gesture", "document-camera-gesture"}) {
    const UiId plain = ui_id(name);
    // The top bit is clear in ids made from names and set in derived ones, which keeps the two
    // groups apart whatever the other 63 bits hold.
    EXPECT_EQ(plain.value >> 63, 0u) << name;
    EXPECT_EQ(derived_id(plain).value >> 63, 1u) << name;
    EXPECT_EQ(derived_id(plain, std::uint64_t{0}).value >> 63, 1u) << name;
  }
}

TEST(UiContext, APassStampedStepRunsOncePerPass) {
  UiContext context;
  context.begin_pass();
  const UiId id = ui_ids::preview_hotkey_frame();
  // The first call leaves a stamp that the second one finds. A new pass makes the stamp stale, so
  // nothing has to reset it.
  EXPECT_TRUE(once_per_pass(context, id));
  EXPECT_FALSE(once_per_pass(context, id));
  context.begin_pass();
  EXPECT_TRUE(once_per_pass(context, id));
}

TEST(UiContext, RepaintRequestsKeepTheShortestAndEndWithThePass) {
  UiContext context;
  context.request_repaint(std::chrono::milliseconds(80));
  context.request_repaint(std::chrono::milliseconds(16));
  context.request_repaint(std::chrono::milliseconds(80));
  // The minimum of 80, 16 and 80 is kept, so a later, longer request cannot delay an earlier,
  // shorter one.
  EXPECT_EQ(context.repaint_after, std::chrono::milliseconds(16));
  context.cursor = CursorShape::Grabbing;
  context.events.emplace_back(FocusEvent{true});
  context.begin_pass();
  EXPECT_FALSE(context.repaint_after);
  EXPECT_EQ(context.cursor, CursorShape::Default);
  EXPECT_TRUE(context.events.empty());
}

TEST(ScreenRectangles, EdgesAreInsideNaNAndTheEmptyRectangleAreNot) {
  const ScreenRect r{10, 20, 30, 40};
  EXPECT_TRUE(r.contains(10, 20));
  EXPECT_TRUE(r.contains(30, 40));
  EXPECT_FALSE(r.contains(30.001f, 40));
  // Comparisons with NaN are false, so the point fails conditions that must hold. Rewriting the
  // test as "not left of and not right of" would let NaN in.
  EXPECT_FALSE(r.contains(std::nanf(""), 30));
  EXPECT_FALSE(ScreenRect::empty().contains(0, 0));
  EXPECT_TRUE(ScreenRect::empty().is_empty());
  EXPECT_FALSE(r.is_empty());
}

TEST(FloatingUi, WhatTakesThePointer) {
  UiContext context;
  context.begin_pass();
  EXPECT_FALSE(pointer_over_floating_ui(context, 5, 5));  // nothing stored

  context.popup_open = true;  // an open popup takes every point
  EXPECT_TRUE(pointer_over_floating_ui(context, 5000, -300));
  context.popup_open = false;

  // A stamp counts only in the pass that wrote it, so a popup that stops refreshing it releases
  // the pointer without any cleanup.
  context.memory.store(ui_ids::adjustment_popup_input_frame(), PassStamp{context.pass - 1});
  EXPECT_FALSE(pointer_over_floating_ui(context, 5, 5));  // an earlier pass
  context.memory.store(ui_ids::adjustment_popup_input_frame(), PassStamp{context.pass});
  EXPECT_TRUE(pointer_over_floating_ui(context, 5, 5));
  // Each record is removed before the next source is tried, so a later hit can come only from the
  // source under test.
  context.memory.remove<PassStamp>(ui_ids::adjustment_popup_input_frame());

  context.memory.store(ui_ids::adjustment_panel_rect(), ScreenRect{0, 0, 10, 10});
  EXPECT_TRUE(pointer_over_floating_ui(context, 10, 10));  // on the edge
  EXPECT_FALSE(pointer_over_floating_ui(context, 10.5f, 10));
  context.memory.remove<ScreenRect>(ui_ids::adjustment_panel_rect());

  context.memory.store(ui_ids::floating_menu_rects(),
                       MenuRectList{{ScreenRect{0, 0, 1, 1}, ScreenRect{100, 100, 200, 200}}});
  // The point lies only in the second rectangle, so the search must go past the first.
  EXPECT_TRUE(pointer_over_floating_ui(context, 100, 150));
  EXPECT_FALSE(pointer_over_floating_ui(context, 50, 50));
  // A record of another kind under the same id counts as absent.
  context.memory.remove<MenuRectList>(ui_ids::floating_menu_rects());
  // This rectangle would cover (50, 50), so the miss below shows that the record's type decides
  // the lookup.
  context.memory.store(ui_ids::floating_menu_rects(), RectList{{ScreenRect{0, 0, 500, 500}}});
  EXPECT_FALSE(pointer_over_floating_ui(context, 50, 50));
}

// A frame holding these wheel events (the context is not movable: it holds its lock).
struct WheelFrame {
  UiContext context;
  WheelFrame(std::initializer_list<WheelEvent> wheels) {
    // Must come before the events are added, because starting a pass clears them.
    context.begin_pass();
    for (const WheelEvent& wheel : wheels) context.events.emplace_back(wheel);
  }
};
float lines_of(std::initializer_list<WheelEvent> wheels) {
  // The temporary frame lives until the full expression ends, so its context is valid during the
  // call and only the float leaves.
  return wheel_lines(WheelFrame(wheels).context);
}

TEST(PointerInput, WheelInLines) {
  const float none = lines_of({});
  EXPECT_EQ(none, 0.0f);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is needed to show that a frame without
  // wheel events gives negative zero.
  EXPECT_TRUE(std::signbit(none));
  EXPECT_EQ(lines_of({{0, 1, WheelUnit::Lines}, {0, -1, WheelUnit::Lines}}), 0.0f);
  // 53 points make one line. A page gives 7.5471697 lines, which is 400 ÷ 53.
  EXPECT_FLOAT_EQ(lines_of({{0, 53, WheelUnit::Points}}), 1.0f);
  EXPECT_FLOAT_EQ(lines_of({{0, 1, WheelUnit::Pages}}), 7.5471697f);
  EXPECT_EQ(lines_of({{4, 0, WheelUnit::Lines}}), 0.0f);  // horizontal only
  WheelFrame frame({{0, 1000, WheelUnit::Lines}});
  UiContext& big = frame.context;
  EXPECT_EQ(wheel_lines(big), 1000.0f);
  // The limit belongs to the preview input, not to wheel_lines: 1000 lines become 100 here, and
  // -1000 become -100 below. The first value follows command_held.
  EXPECT_EQ(preview_wheel_input(big), (std::pair{false, 100.0f}));
  big.command_held = true;
  EXPECT_EQ(preview_wheel_input(WheelFrame({{0, -1000, WheelUnit::Lines}}).context).second,
            -100.0f);
  EXPECT_TRUE(preview_wheel_input(big).first);
}

TEST(PointerInput, PressAndReleaseInOneFrameAreBothSeen) {
  UiContext context;
  context.begin_pass();
  EXPECT_EQ(pointer_frame_input(context).position, std::nullopt);
  context.pointer = std::array{3.0f, 4.0f};
  context.events.emplace_back(ButtonEvent{PointerButton::Middle, true});
  // A press of another button must not set the primary flag.
  EXPECT_FALSE(pointer_frame_input(context).primary_pressed);
  context.events.emplace_back(ButtonEvent{PointerButton::Primary, true});
  context.events.emplace_back(ButtonEvent{PointerButton::Primary, false});
  // After a press and release within one frame the button is up again, so its final state alone
  // would miss the click. Both flags are therefore taken from the event list.
  const PointerFrameInput input = pointer_frame_input(context);
  EXPECT_TRUE(input.primary_pressed);
  EXPECT_TRUE(input.primary_released);
  EXPECT_EQ(input.position, (std::array{3.0f, 4.0f}));
}

TEST(PointerInput, FirstCallOfAPass) {
  UiContext context;
  // The caller supplies the pass number, so no begin_pass is needed: 7 is new once, then 8 is new
  // again.
  EXPECT_TRUE(first_preview_pointer_call(context, 7));
  EXPECT_FALSE(first_preview_pointer_call(context, 7));
  EXPECT_TRUE(first_preview_pointer_call(context, 8));
  EXPECT_TRUE(window_focused(context));
  context.window_focused = false;
  EXPECT_FALSE(window_focused(context));
}

}  // namespace
}  // namespace ov::exporter
