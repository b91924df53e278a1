#include <gtest/gtest.h>

#include <cmath>

#include "app_world.hpp"
#include "kz-exporter/ui/panels/document_pointer.hpp"
#include "kz-exporter/ui/preview/preview_pointer.hpp"

namespace ov::exporter {
namespace {

using document_pointer::PickerRects;
using document_pointer::SlotRects;

const ScreenRect kSlot0{0, 0, 200, 150};
const ScreenRect kSlot1{200, 0, 400, 150};
const SlotRects kSlots{ScreenRect{}, kSlot0, kSlot1, ScreenRect{}, ScreenRect{}};
const PickerRects kPickers{ScreenRect{150, 0, 200, 20}, ScreenRect{350, 0, 400, 20}, ScreenRect{},
                           ScreenRect{}};
const ScreenRect kPanel{0, 0, 400, 300};

preview_hotkeys::KeyEvent key_press(std::uint16_t vk) {
  preview_hotkeys::KeyEvent e;
  e.vk = vk;
  e.pressed = true;
  return e;
}

// A window with one current document whose model bounds are known, and a UI context whose
// frames the test scripts.
struct Fixture {
  World world;
  std::unique_ptr<ExporterApp> app;
  UiContext ui;
  HeldInput held;

  explicit Fixture(bool slots) {
    app = world.make({world.model("ring.jcd").string()});
    app->document_page = slots;
    app->viewport_count = 2;
    app->scene_bounds = views::Bounds{-5, -5, -5, 5, 5, 5};
    app->viewport_size = {200, 150};
    app->camera_changed_at.reset();
  }

  // Starts a frame with the pointer at (x, y) and the given events.
  void frame(float x, float y, std::vector<InputEvent> events = {}) {
    ui.begin_pass();
    ui.pointer = std::array<float, 2>{x, y};
    ui.events = std::move(events);
  }
  void slots_frame(float x, float y, std::vector<InputEvent> events = {}) {
    frame(x, y, std::move(events));
    document_pointer::handle_camera_gesture(*app, ui, held, kSlots, kPickers, std::nullopt);
  }
  void view_frame(float x, float y, std::vector<InputEvent> events = {},
                  preview_pointer::PreviewOverlays overlays = {}) {
    frame(x, y, std::move(events));
    preview_pointer::handle_preview_pointer(*app, ui, held, kPanel, overlays);
  }
  bool slot_dragging() {
    return ui.memory.get<document_pointer::CameraGesture>(ui_id(document_pointer::kGestureId))
        .has_value();
  }
  bool view_dragging() {
    return ui.memory.get<preview_pointer::PreviewCameraGesture>(ui_id(preview_pointer::kGestureId))
        .has_value();
  }
};

const ButtonEvent kPrimaryDown{PointerButton::Primary, true};
const ButtonEvent kPrimaryUp{PointerButton::Primary, false};
const ButtonEvent kMiddleDown{PointerButton::Middle, true};
const WheelEvent kLineUp{0, 1, WheelUnit::Lines};

TEST(SlotGestures, SlotUnderPointerAndZoomRefusals) {
  EXPECT_EQ(document_pointer::slot_under_pointer(10, 10, kSlots, kPickers), 0u);
  EXPECT_EQ(document_pointer::slot_under_pointer(390, 10, kSlots, kPickers), std::nullopt);
  EXPECT_EQ(document_pointer::slot_under_pointer(390, 30, kSlots, kPickers), 1u);
  EXPECT_EQ(document_pointer::slot_under_pointer(10, 200, kSlots, kPickers), std::nullopt);
  std::array<views::ViewCamera, 4> cameras{};
  const float nan = std::nanf("");
  EXPECT_FALSE(document_pointer::zoom_slot_at(cameras, 4, kSlot0, 10, 10, 1));
  EXPECT_FALSE(document_pointer::zoom_slot_at(cameras, 0, ScreenRect{0, 0, 0, 10}, 0, 0, 1));
  EXPECT_FALSE(document_pointer::zoom_slot_at(cameras, 0, ScreenRect{}, 0, 0, 1));
  for (float amount : {0.0f, -0.0f, nan, INFINITY}) {
    EXPECT_FALSE(document_pointer::zoom_slot_at(cameras, 0, kSlot0, 10, 10, amount));
  }
  EXPECT_TRUE(document_pointer::zoom_slot_at(cameras, 1, kSlot0, 100, 75, 3));
  EXPECT_FLOAT_EQ(cameras[1].zoom, std::pow(1.1f, 3.0f));
  EXPECT_EQ(cameras[1].pan, (std::array<float, 2>{0, 0}));  // about the middle
}

TEST(SlotGestures, WheelZoomsTheSlotUnderThePointerOnly) {
  Fixture f(true);
  f.slots_frame(100, 75, {kLineUp, kLineUp, kLineUp});
  EXPECT_FLOAT_EQ(f.app->viewport_cameras[0].zoom, std::pow(1.1f, 3.0f));
  EXPECT_EQ(f.app->camera_changed_at, f.world.now);
  f.app->camera_changed_at.reset();
  const auto before = f.app->viewport_cameras;
  // Steps that cancel out, the picker, a popup, a floating menu and the progress window.
  f.slots_frame(100, 75, {kLineUp, WheelEvent{0, -1, WheelUnit::Lines}});
  f.slots_frame(390, 10, {kLineUp});
  f.frame(100, 75, {kLineUp});
  f.ui.popup_open = true;
  document_pointer::handle_camera_gesture(*f.app, f.ui, f.held, kSlots, kPickers, std::nullopt);
  f.ui.popup_open = false;
  f.frame(100, 75, {kLineUp});
  f.ui.memory.store(ui_ids::floating_menu_rects(), MenuRectList{{ScreenRect{90, 70, 110, 80}}});
  document_pointer::handle_camera_gesture(*f.app, f.ui, f.held, kSlots, kPickers, std::nullopt);
  f.ui.memory.remove<MenuRectList>(ui_ids::floating_menu_rects());
  f.frame(100, 75, {kLineUp});
  document_pointer::handle_camera_gesture(*f.app, f.ui, f.held, kSlots, kPickers,
                                          ScreenRect{50, 50, 150, 100});
  f.slots_frame(10, 200, {kLineUp});  // below the slots
  EXPECT_EQ(f.app->viewport_cameras, before);
  EXPECT_EQ(f.app->camera_changed_at, std::nullopt);
  // A second call in the same pass does nothing.
  f.slots_frame(300, 75, {kLineUp});
  document_pointer::handle_camera_gesture(*f.app, f.ui, f.held, kSlots, kPickers, std::nullopt);
  EXPECT_FLOAT_EQ(f.app->viewport_cameras[1].zoom, 1.1f);
}

TEST(SlotGestures, DragsStartContinueAndEnd) {
  Fixture f(true);
  // Primary without Tab starts nothing.
  f.held.primary = true;
  f.slots_frame(100, 75, {kPrimaryDown});
  EXPECT_FALSE(f.slot_dragging());
  // With Tab it orbits; no movement changes nothing and stamps no time.
  f.held.tab = true;
  f.slots_frame(100, 75, {kPrimaryDown});
  EXPECT_TRUE(f.slot_dragging());
  EXPECT_EQ(f.app->viewport_cameras[0], views::ViewCamera{});
  EXPECT_EQ(f.app->camera_changed_at, std::nullopt);
  EXPECT_EQ(f.ui.cursor, CursorShape::Grabbing);
  // The pointer may leave the slot; the drag keeps its slot.
  f.slots_frame(300, 95);
  EXPECT_TRUE(f.app->viewport_cameras[0].orientation.has_value());
  EXPECT_EQ(f.app->viewport_cameras[1], views::ViewCamera{});
  EXPECT_EQ(f.app->camera_changed_at, f.world.now);
  // Escape puts the start camera back.
  f.slots_frame(300, 95, {key_press(0x1B)});
  EXPECT_EQ(f.app->viewport_cameras[0], views::ViewCamera{});
  EXPECT_FALSE(f.slot_dragging());

  // Tab and Ctrl pan; releasing Tab ends the drag where it is.
  f.ui.ctrl_held = true;
  f.slots_frame(100, 75, {kPrimaryDown});
  f.slots_frame(120, 75);
  EXPECT_FLOAT_EQ(f.app->viewport_cameras[0].pan[0], 0.1f);
  f.held.tab = false;
  f.slots_frame(160, 75);
  EXPECT_FALSE(f.slot_dragging());
  EXPECT_FLOAT_EQ(f.app->viewport_cameras[0].pan[0], 0.1f);
  f.ui.ctrl_held = false;

  // Middle wins over primary; the release frame applies the last position.
  f.app->viewport_cameras[0] = {};
  f.held = {true, true, true};
  f.slots_frame(100, 75, {kPrimaryDown, kMiddleDown});
  EXPECT_FALSE(
      f.ui.memory.get<document_pointer::CameraGesture>(ui_id(document_pointer::kGestureId))
          ->primary_started);
  f.held.middle = false;
  f.slots_frame(140, 75, {ButtonEvent{PointerButton::Middle, false}});
  EXPECT_FALSE(f.slot_dragging());
  EXPECT_FLOAT_EQ(f.app->viewport_cameras[0].pan[0], 0.2f);
}

TEST(SlotGestures, FocusLossRestoresWhileOtherChangesKeep) {
  Fixture f(true);
  f.held = {true, true, false};
  f.slots_frame(100, 75, {kPrimaryDown});
  f.slots_frame(130, 75);
  const views::ViewCamera moved = f.app->viewport_cameras[0];
  ASSERT_NE(moved, views::ViewCamera{});
  f.frame(130, 75);
  f.ui.window_focused = false;
  document_pointer::handle_camera_gesture(*f.app, f.ui, f.held, kSlots, kPickers, std::nullopt);
  EXPECT_EQ(f.app->viewport_cameras[0], views::ViewCamera{});
  EXPECT_FALSE(f.slot_dragging());

  // Another view in the slot, a resized slot and hidden slots end the drag without restoring.
  for (int change = 0; change < 3; ++change) {
    Fixture g(true);
    g.held = {true, true, false};
    g.slots_frame(100, 75, {kPrimaryDown});
    g.slots_frame(130, 75);
    const views::ViewCamera kept = g.app->viewport_cameras[0];
    g.frame(160, 75);
    SlotRects slots = kSlots;
    if (change == 0) g.app->viewport_views[0] = 5;
    if (change == 1) slots[1].max_x = 199;
    if (change == 2) g.app->document_page = false;
    document_pointer::handle_camera_gesture(*g.app, g.ui, g.held, slots, kPickers, std::nullopt);
    EXPECT_FALSE(g.slot_dragging()) << change;
    EXPECT_EQ(g.app->viewport_cameras[0], kept) << change;
  }
  // With Tab held a press on the picker starts nothing.
  Fixture h(true);
  h.held = {true, true, false};
  h.slots_frame(190, 10, {kPrimaryDown});
  EXPECT_FALSE(h.slot_dragging());
}

TEST(PreviewPointer, WheelZoomsAndRolls) {
  Fixture f(false);
  f.view_frame(100, 75, {kLineUp, kLineUp, kLineUp});
  EXPECT_FLOAT_EQ(f.app->document_camera.zoom, std::pow(1.1f, 3.0f));
  EXPECT_NE(f.app->document_camera.pan[0], 0);  // about the pointer, not the middle
  EXPECT_EQ(f.app->camera_changed_at, f.world.now);
  // Called twice in a pass, the wheel acts once.
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  EXPECT_FLOAT_EQ(f.app->document_camera.zoom, std::pow(1.1f, 3.0f));

  // Ctrl rolls the 3d view by half a degree a line, and does nothing elsewhere.
  const views::ViewCamera before = f.app->document_camera;
  f.app->document_view = 0;
  f.ui.ctrl_held = true;
  f.frame(100, 75, {kLineUp});
  f.ui.ctrl_held = true;
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  EXPECT_EQ(f.app->document_camera, before);
  f.app->document_view = 6;
  f.frame(100, 75, {kLineUp});
  f.ui.ctrl_held = true;
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  views::ViewCamera rolled = before;
  rolled.orbit(views::StandardView::ThreeD, 2, 0.5f * 0.017453292f);
  EXPECT_EQ(f.app->document_camera, rolled);
  f.ui.ctrl_held = false;

  // The view strip, the progress window, a floating menu and a popup take the wheel.
  const views::ViewCamera now = f.app->document_camera;
  f.view_frame(100, 75, {kLineUp}, {ScreenRect{90, 70, 110, 80}, std::nullopt});
  f.view_frame(100, 75, {kLineUp}, {std::nullopt, ScreenRect{90, 70, 110, 80}});
  f.frame(100, 75, {kLineUp});
  f.ui.popup_open = true;
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  f.ui.popup_open = false;
  f.view_frame(500, 75, {kLineUp});
  EXPECT_EQ(f.app->document_camera, now);
}

TEST(PreviewPointer, DragsOfTheDocumentView) {
  Fixture f(false);
  f.held = {true, true, false};
  f.view_frame(100, 75, {kPrimaryDown});
  EXPECT_TRUE(f.view_dragging());
  EXPECT_EQ(f.app->camera_changed_at, std::nullopt);
  f.view_frame(110, 95);
  const views::ViewCamera orbited = f.app->document_camera;
  EXPECT_TRUE(orbited.orientation.has_value());
  // Twice in one pass applies the drag once (a later position is not read).
  f.ui.pointer = std::array<float, 2>{200, 200};
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  EXPECT_EQ(f.app->document_camera, orbited);
  // Escape restores, and a press in the same frame starts a new drag at once.
  f.view_frame(110, 95, {key_press(0x1B), kPrimaryDown});
  EXPECT_EQ(f.app->document_camera, views::ViewCamera{});
  EXPECT_TRUE(f.view_dragging());
  // Focus loss restores and starts nothing.
  f.view_frame(150, 95);
  f.frame(150, 95, {kPrimaryDown});
  f.ui.window_focused = false;
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  EXPECT_EQ(f.app->document_camera, views::ViewCamera{});
  EXPECT_FALSE(f.view_dragging());
  f.ui.window_focused = true;
  // Ctrl pressed mid-drag ends it where it is.
  f.view_frame(100, 75, {kPrimaryDown});
  f.view_frame(120, 75);
  const views::ViewCamera kept = f.app->document_camera;
  ASSERT_NE(kept, views::ViewCamera{});
  f.ui.begin_pass();
  f.ui.ctrl_held = true;
  f.ui.pointer = std::array<float, 2>{180, 75};
  preview_pointer::handle_preview_pointer(*f.app, f.ui, f.held, kPanel, {});
  EXPECT_FALSE(f.view_dragging());
  EXPECT_EQ(f.app->document_camera, kept);
  // Another view ends a middle drag without restoring; the middle button pans.
  f.ui.ctrl_held = false;
  f.app->document_camera = {};
  f.held = {false, false, true};
  f.view_frame(100, 75, {kMiddleDown});
  f.view_frame(140, 75);
  EXPECT_FLOAT_EQ(f.app->document_camera.pan[0], 0.1f);
  f.app->document_view = 2;
  f.view_frame(200, 75);
  EXPECT_FALSE(f.view_dragging());
  EXPECT_FLOAT_EQ(f.app->document_camera.pan[0], 0.1f);
}

}  // namespace
}  // namespace ov::exporter
