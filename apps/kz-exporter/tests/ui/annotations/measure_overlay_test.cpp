// The measuring overlay of the viewport slots and the measuring tool's clicks, without a
// toolkit: which measurements a slot shows and how, the snap index a slot may still use, and
// what a frame with the pointer over a slot does.
#include "kz-exporter/ui/annotations/measure_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ov-export/document/annotation_projection.hpp"
#include "../../../../../libs/ov-export/tests/sample_ring_session.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

using layout::MeasureClickInput;
using layout::OverlayCircle;
using layout::OverlayLine;
using layout::OverlayShape;
using layout::OverlayText;

// Corners are given as min x, min y, max x, max y. The slots share the edge x = 400, so a pointer
// at x = 900 is outside both.
const ScreenRect kSlot0{0, 0, 400, 400};
const ScreenRect kSlot1{400, 0, 800, 400};
const std::array<ScreenRect, 2> kSlots{kSlot0, kSlot1};
// The view pickers at the slots' top left corners.
const std::array<ScreenRect, 2> kPickers{ScreenRect{6, 6, 96, 34}, ScreenRect{406, 6, 496, 34}};

// A current document shown in two slots (front, then back) of 400 x 400 pixels over 400-point
// slots, model bounds ±10, the measuring tool on.
struct MeasureScene {
  // Must stay declared before app: members are initialised in this order, and the constructor uses
  // world to make app. It also means that app is destroyed first.
  World world;
  std::unique_ptr<ExporterApp> app;
  MeasureScene() : app(world.make({world.model("ring.jcd").string()})) {
    app->document_page = true;
    app->viewport_count = 2;
    // Indexed by slot. Only the first two entries are shown, because viewport_count is 2.
    app->viewport_views = {0, 1, 4, 6};
    app->viewport_size = {400, 400};
    app->scene_bounds = std::array<float, 6>{-10, -10, -10, 10, 10, 10};
    app->tools.measurement_busy = true;
    app->has_snap_capture = true;
  }
  // Needs a selected file, since the optional is dereferenced without a check.
  FileEntry& file() { return app->files[*app->selected_file]; }
  MeasureState& state() { return file().measure; }
  // Runs one frame with the pointer at the given place. With press false it is a mere hover. The
  // last argument, false here, says that the annotations have not consumed the click.
  layout::MeasureFrame click_at(float x, float y, bool press = true) {
    MeasureClickInput in;
    in.pointer = std::array<float, 2>{x, y};
    in.primary_pressed = press;
    return layout::run_measure_clicks(*app, in, kSlots, kPickers, false);
  }
  // Slot 0's index, prepared for what the slot shows now, with one end point item.
  void snap_item(std::array<float, 2> pixel, geometry::Point3f model, std::uint8_t kind = 0) {
    // The cache is stamped with the slot's present view, camera, size and page colour. A test that
    // changes one of these afterwards makes the index stale, so call this after the scene is set
    // up.
    SnapCache cache{SnapViewIndex::empty(400, 400), app->viewport_views[0],
                    app->viewport_cameras[0], app->viewport_size, app->document_page_color};
    SnapEntry e;
    // Start and end coincide, which makes the item a point instead of a stretch of line.
    e.screen_start = e.screen_end = pixel;
    e.world_start = e.world_end = model;
    e.kind = kind;
    EXPECT_TRUE(snap_tool::clip_to_viewport(cache.index, e));
    app->snap_caches[0] = std::move(cache);
  }
};

// Picks out the shapes of one type in their original order, so the tests can index them. The
// shapes are copied, so the result stays valid when the argument is a temporary.
template <class T>
std::vector<T> of_kind(const std::vector<OverlayShape>& shapes) {
  std::vector<T> out;
  for (const OverlayShape& s : shapes) {
    if (const T* t = std::get_if<T>(&s)) out.push_back(*t);
  }
  return out;
}

// The size is a fraction of the slot height, not a point size: 0.024 in a slot 400 high gives a
// label of 9.6.
Measurement measurement(std::uint64_t slot, std::uint64_t view, std::array<float, 3> a,
                        std::array<float, 3> b, float size = 0.024f) {
  Measurement m;
  m.slot = slot;
  m.view_index = view;
  m.first = a;
  m.second = b;
  m.size = size;
  return m;
}

TEST(MeasureOverlay, SnapCacheHoldsOnlyForWhatItWasPreparedFor) {
  views::ViewCamera camera;
  camera.zoom = 2;
  camera.orientation = geometry::Mat4::identity();
  const std::optional<SnapCache> entry =
      SnapCache{SnapViewIndex::empty(8, 8), 3, camera, {640, 480}, true};
  // The result points into the caller's optional and is not a copy, so it holds only as long as
  // that entry does.
  EXPECT_EQ(layout::snap_cache_for_slot(entry, 3, camera, {640, 480}, true), &*entry);
  EXPECT_EQ(layout::snap_cache_for_slot(std::nullopt, 3, camera, {640, 480}, true), nullptr);

  // Each change touches a single camera field, so a comparison that forgets one field fails at
  // that index. The last one alters one matrix element by 0.001, which must already count as a
  // different camera.
  const std::vector<std::function<void(views::ViewCamera&)>> changes = {
      [](views::ViewCamera& c) { c.zoom = 2.5f; },
      [](views::ViewCamera& c) { c.pan[1] = 0.1f; },
      [](views::ViewCamera& c) { c.yaw = 0.2f; },
      [](views::ViewCamera& c) { c.pitch = -0.2f; },
      [](views::ViewCamera& c) { c.orientation.reset(); },
      [](views::ViewCamera& c) { (*c.orientation)[5] = 0.999f; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    views::ViewCamera changed = camera;
    changes[i](changed);
    EXPECT_EQ(layout::snap_cache_for_slot(entry, 3, changed, {640, 480}, true), nullptr) << i;
  }
  // The camera matches again here; now the view, the height by one pixel and the page colour
  // differ in turn.
  EXPECT_EQ(layout::snap_cache_for_slot(entry, 4, camera, {640, 480}, true), nullptr);
  EXPECT_EQ(layout::snap_cache_for_slot(entry, 3, camera, {640, 481}, true), nullptr);
  EXPECT_EQ(layout::snap_cache_for_slot(entry, 3, camera, {640, 480}, false), nullptr);
}

TEST(MeasureOverlay, LabelSizeFollowsTheSlotHeightWithinBounds) {
  // 0.5 of 1000 is 500 and is cut to 256; 0.001 of 1000 is 1 and is raised to 6. Only 0.05, which
  // gives 50, lies between the limits.
  EXPECT_FLOAT_EQ(layout::measurement_label_size(0.5f, 1000), 256);
  EXPECT_FLOAT_EQ(layout::measurement_label_size(0.001f, 1000), 6);
  EXPECT_FLOAT_EQ(layout::measurement_label_size(0.05f, 1000), 50);
  // A size that is not finite counts as 0.024, hence 24 at a height of 1000.
  EXPECT_FLOAT_EQ(layout::measurement_label_size(std::nanf(""), 1000), 24);
  EXPECT_FLOAT_EQ(layout::measurement_label_size(INFINITY, 1000), 24);
  // The slot is this tall so that the smallest fraction shows: 0.0001 of 100000 is 10, above the
  // lower limit of 6 that would otherwise hide it.
  EXPECT_FLOAT_EQ(layout::measurement_label_size(-1, 100000), 10);  // 0.0001 of the height
}

TEST(MeasureOverlay, MeasurementShowsOnlyInItsSlotAndView) {
  MeasureScene scene;
  // The ends are 12.34 apart along x, which the label rounds to one decimal.
  scene.state().measurements.push_back(measurement(0, 0, {0, 0, 0}, {12.34f, 0, 0}));

  const auto shapes = layout::slot_measurement_shapes(*scene.app, 0, kSlot0);
  const auto lines = of_kind<OverlayLine>(shapes);
  const auto dots = of_kind<OverlayCircle>(shapes);
  const auto texts = of_kind<OverlayText>(shapes);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].colour, layout::kMeasureLineColour);
  EXPECT_FLOAT_EQ(lines[0].width, 2);
  ASSERT_EQ(dots.size(), 2u);
  EXPECT_FLOAT_EQ(dots[0].radius, 3);
  EXPECT_EQ(dots[0].centre, lines[0].from);
  EXPECT_EQ(dots[1].centre, lines[0].to);
  ASSERT_EQ(texts.size(), 2u);
  // The shadow comes before the label in the list, and both are separate text shapes.
  EXPECT_EQ(texts[0].text, "12.3 mm");
  EXPECT_EQ(texts[0].colour, layout::kLabelShadowColour);
  EXPECT_EQ(texts[1].colour, layout::kMeasureLabelColour);
  EXPECT_FLOAT_EQ(texts[1].size, 0.024f * 400);
  EXPECT_EQ(texts[1].anchor, layout::TextAnchor::BottomCentre);
  // 6 points above the midpoint; the shadow one point right and down.
  EXPECT_FLOAT_EQ(texts[1].at[0], (lines[0].from[0] + lines[0].to[0]) / 2);
  EXPECT_FLOAT_EQ(texts[1].at[1], (lines[0].from[1] + lines[0].to[1]) / 2 - 6);
  EXPECT_FLOAT_EQ(texts[0].at[0], texts[1].at[0] + 1);
  EXPECT_FLOAT_EQ(texts[0].at[1], texts[1].at[1] + 1);

  // Slot 1 shows the back view; slot 0 turned to the back view shows nothing either.
  EXPECT_TRUE(layout::slot_measurement_shapes(*scene.app, 1, kSlot1).empty());
  // With the view now matching, slot 1 still shows nothing, because the measurement belongs to
  // slot 0. Slot and view must both match.
  scene.app->viewport_views[1] = 0;
  EXPECT_TRUE(layout::slot_measurement_shapes(*scene.app, 1, kSlot1).empty());
  scene.app->viewport_views[0] = 1;
  EXPECT_TRUE(layout::slot_measurement_shapes(*scene.app, 0, kSlot0).empty());
  scene.app->viewport_views[0] = 0;

  // A colour of its own colours line, dots and label alike.
  scene.state().measurements[0].color = views::Rgb{1, 2, 3};
  for (const OverlayShape& s : layout::slot_measurement_shapes(*scene.app, 0, kSlot0)) {
    std::visit(
        [](const auto& shape) {
          // The shadow keeps its fixed colour whatever the measurement's own colour is, so it is
          // left out of the check.
          if (shape.colour != layout::kLabelShadowColour) {
            EXPECT_EQ(shape.colour, (views::Rgb{1, 2, 3}));
          }
        },
        s);
  }

  // Nothing without model bounds or a pixel size.
  scene.app->viewport_size = {400, 0};
  EXPECT_TRUE(layout::slot_measurement_shapes(*scene.app, 0, kSlot0).empty());
  scene.app->viewport_size = {400, 400};
  scene.app->scene_bounds.reset();
  EXPECT_TRUE(layout::slot_measurement_shapes(*scene.app, 0, kSlot0).empty());
}

TEST(MeasureOverlay, PendingPointIsALargerDotInTheMeasureColour) {
  MeasureScene scene;
  scene.state().pending = PendingMeasurePoint{0, 0, 0, 0, {1, 2, 3}};
  auto dots = of_kind<OverlayCircle>(layout::slot_measurement_shapes(*scene.app, 0, kSlot0));
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_FLOAT_EQ(dots[0].radius, 4);
  EXPECT_EQ(dots[0].colour, layout::kMeasureLineColour);
  // A pending point has no colour of its own and takes the one in the measuring state.
  scene.state().color = views::Rgb{9, 9, 9};
  dots = of_kind<OverlayCircle>(layout::slot_measurement_shapes(*scene.app, 0, kSlot0));
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_EQ(dots[0].colour, (views::Rgb{9, 9, 9}));
  EXPECT_TRUE(layout::slot_measurement_shapes(*scene.app, 1, kSlot1).empty());
}

TEST(MeasureOverlay, ClicksAddFreePointsAndCompleteMeasurements) {
  MeasureScene scene;
  // Over slot 0, away from the picker: a crosshair and the free-point hint beside the pointer.
  const auto hover = scene.click_at(200, 300, false);
  EXPECT_EQ(hover.slot, std::optional<std::size_t>(0));
  EXPECT_TRUE(hover.crosshair);
  const auto hint = of_kind<OverlayText>(hover.shapes);
  ASSERT_EQ(hint.size(), 1u);
  EXPECT_EQ(hint[0].text, "自由点（工作平面）");
  // The hint stands 9 points right of the pointer and 9 above it: 200 + 9 and 300 - 9.
  EXPECT_EQ(hint[0].at, (std::array<float, 2>{209, 291}));
  EXPECT_EQ(hint[0].colour, layout::kSnapColour);
  EXPECT_FLOAT_EQ(hint[0].size, 12);
  EXPECT_FALSE(scene.state().pending);

  scene.click_at(200, 300);
  ASSERT_TRUE(scene.state().pending);
  // Kind 1 marks a free point on the work plane; a snapped point is stored with kind 0.
  EXPECT_EQ(scene.state().pending->kind, 1u);
  // The same slot, view and work plane as the first click, so this point completes the pair
  // instead of starting a new one.
  scene.click_at(300, 300);
  ASSERT_EQ(scene.state().measurements.size(), 1u);
  const Measurement& m = scene.state().measurements[0];
  EXPECT_EQ(m.slot, 0u);
  EXPECT_EQ(m.view_index, 0u);
  EXPECT_FLOAT_EQ(m.size, 14.0f / 400);  // the file's font size over the slot height
  EXPECT_FALSE(scene.app->snap_message);
}

TEST(MeasureOverlay, ClicksThatAddNothing) {
  MeasureScene scene;
  // On a view picker, outside every slot, with Tab or Ctrl held, consumed by the annotations or
  // under a popup: nothing, and no crosshair.
  const auto picker = scene.click_at(20, 20);
  EXPECT_FALSE(picker.slot);
  EXPECT_FALSE(picker.crosshair);
  scene.click_at(900, 20);
  // Each pass sets exactly one obstacle with the button pressed: Tab, Ctrl, a popup, an unfocused
  // window, and last a click already consumed. One shared scene is enough, because a point added
  // by an earlier pass would still be pending at the end.
  for (int i = 0; i < 5; ++i) {
    MeasureClickInput in;
    in.pointer = std::array<float, 2>{200, 200};
    in.primary_pressed = true;
    in.tab_held = i == 0;
    in.ctrl_or_command = i == 1;
    in.popup_open = i == 2;
    in.window_focused = i != 3;
    const auto frame = layout::run_measure_clicks(*scene.app, in, kSlots, kPickers, i == 4);
    EXPECT_FALSE(frame.crosshair) << i;
  }
  EXPECT_FALSE(scene.state().pending);

  // The tool off: nothing.
  scene.app->tools.measurement_busy = false;
  EXPECT_FALSE(scene.click_at(200, 200).crosshair);
  EXPECT_FALSE(scene.state().pending);
}

TEST(MeasureOverlay, SnapNotReadyAndRefusedPlaneNotices) {
  MeasureScene scene;
  // With neither a capture nor an index for the slot, a click is refused instead of falling back
  // to a free point. The message goes to both snap_message and notice.
  scene.app->has_snap_capture = false;
  scene.click_at(200, 200);
  EXPECT_EQ(scene.app->snap_message, std::optional<std::string>("正在准备自动捕捉，请稍后"));
  EXPECT_EQ(scene.app->notice, std::optional<std::string>("正在准备自动捕捉，请稍后"));
  EXPECT_FALSE(scene.state().pending);

  // A slot whose work plane cannot be taken (a frame under 2 pixels).
  scene.app->has_snap_capture = true;
  // Cleared so that the next check cannot pass on a message left by the first click.
  scene.app->snap_message.reset();
  scene.app->viewport_size = {1, 1};
  scene.click_at(200, 200);
  EXPECT_EQ(scene.app->snap_message, std::optional<std::string>("当前视图工作平面不可测量"));
  EXPECT_EQ(scene.app->notice, std::optional<std::string>("当前视图工作平面不可测量"));
  EXPECT_FALSE(scene.state().pending);
}

TEST(MeasureOverlay, SnapHitMarksAndTakesTheModelPoint) {
  MeasureScene scene;
  scene.app->has_snap_capture = false;  // a valid index is enough
  // The item lies 5 pixels right of the pointer, near enough to be caught. Frame and slot are both
  // 400 wide, so one pixel is one point and the ring is expected at the same numbers.
  scene.snap_item({205, 300}, {1.5f, 2.5f, 3.5f}, 2);
  const auto frame = scene.click_at(200, 300);
  const auto rings = of_kind<OverlayCircle>(frame.shapes);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].centre, (std::array<float, 2>{205, 300}));
  EXPECT_FLOAT_EQ(rings[0].radius, 6);
  EXPECT_EQ(rings[0].outline, std::optional<float>(2));
  const auto label = of_kind<OverlayText>(frame.shapes);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0].text, "圆心");
  // The label is offset by 9 from the snapped item, not from the pointer: 205 + 9 and 300 - 9.
  EXPECT_EQ(label[0].at, (std::array<float, 2>{214, 291}));
  ASSERT_TRUE(scene.state().pending);
  // This kind only tells snapped from free points, so it is 0 although the item itself was made
  // with kind 2. The point is the item's model point, taken over exactly and not worked out from
  // the pixel.
  EXPECT_EQ(scene.state().pending->kind, 0u);
  EXPECT_EQ(scene.state().pending->point, (std::array<float, 3>{1.5f, 2.5f, 3.5f}));

  // A camera moved since: the index no longer holds, the point is free.
  scene.app->viewport_cameras[0].zoom = 2;
  // Needed for the free point: without a capture, the stale index would lead to the not-ready
  // message instead.
  scene.app->has_snap_capture = true;
  const auto moved = scene.click_at(200, 300);
  EXPECT_EQ(of_kind<OverlayText>(moved.shapes)[0].text, "自由点（工作平面）");
}

TEST(MeasureOverlay, EscapeEndsTheToolUnlessAWidgetHasTheFocus) {
  MeasureScene scene;
  scene.state().pending = PendingMeasurePoint{};
  MeasureClickInput in;
  in.escape_pressed = true;
  // While a widget has the focus, Escape belongs to it and the tool stays on.
  in.widget_focused = true;
  in.pointer = std::array<float, 2>{200, 200};
  layout::run_measure_clicks(*scene.app, in, kSlots, kPickers, false);
  EXPECT_TRUE(scene.app->tools.measurement_busy);
  in.widget_focused = false;
  // The press comes in the same frame as Escape. Escape must be handled first, or the click would
  // leave a new pending point behind a tool that is off.
  in.primary_pressed = true;
  const auto frame = layout::run_measure_clicks(*scene.app, in, kSlots, kPickers, false);
  EXPECT_FALSE(scene.app->tools.measurement_busy);
  EXPECT_FALSE(scene.state().pending);
  EXPECT_FALSE(frame.crosshair);

  UiContext ui;
  // 0x1B is the virtual key code of Escape. Key, button and Ctrl come from the context; no Tab
  // event is queued, so the held Tab comes from the argument below.
  ui.events.emplace_back(preview_hotkeys::KeyEvent{.vk = 0x1B, .pressed = true});
  ui.events.emplace_back(ButtonEvent{PointerButton::Primary, true});
  ui.ctrl_held = true;
  const MeasureClickInput read = layout::measure_click_input(ui, true, false);
  EXPECT_TRUE(read.escape_pressed && read.primary_pressed && read.tab_held && read.ctrl_or_command);
}

// The overlay places a measurement's ends where the export puts them in its image of the same
// size, view and camera.
TEST(MeasureOverlay, OverlayAndExportGiveTheSamePixel) {
  testing::SampleRingSession ring;
  ASSERT_TRUE(ring.session);
  MeasureScene scene;
  const std::uint32_t w = 320, h = 240;
  for (const std::uint64_t view : {0u, 6u}) {
    const auto code = static_cast<views::StandardView>(standard_view_code(ExportView(view)));
    // The bounds come from the export side for this view and size, and the overlay is given the
    // same ones. Other bounds would frame the model differently and shift every pixel.
    const auto bounds = document_render_bounds(*ring.session, code, w, h);
    ASSERT_TRUE(bounds) << bounds.error();
    views::ViewCamera camera;
    // Zoom and pan are set away from a plain camera, so a side that ignored either would give
    // different pixels.
    camera.zoom = 1.7f;
    camera.pan = {0.1f, -0.05f};
    scene.app->scene_bounds = *bounds;
    scene.app->viewport_size = {w, h};
    scene.app->viewport_views[0] = view;
    scene.app->viewport_cameras[0] = camera;
    const std::array<float, 3> a{1, 2, 3}, b{-4, 0.5f, 2};
    // Assigned, not appended, so each pass has a single line to compare.
    scene.state().measurements = {measurement(0, view, a, b)};
    // The slot twice the frame's size: one pixel is two points.
    const ScreenRect slot{10, 20, 10 + 2.0f * w, 20 + 2.0f * h};
    const auto lines = of_kind<OverlayLine>(layout::slot_measurement_shapes(*scene.app, 0, slot));
    ASSERT_EQ(lines.size(), 1u);

    FileImageSettings settings;
    settings.document_views = default_document_views();
    // The export's first document view must show the same view as slot 0, to which the measurement
    // is tied.
    settings.document_views[0]->view_index = view;
    settings.measurements = scene.state().measurements;
    const auto exported =
        project_annotations_for_export(*ring.session, &settings, view, {true, 0}, camera, w, h);
    ASSERT_TRUE(exported) << exported.error();
    ASSERT_EQ(exported->size(), 1u);
    const Json& item = (*exported)[0];
    // The export gives positions as fractions of the image, which are scaled to slot points here.
    // For x = 0.5 and a width of 320 this is 10 + 0.5 * 320 * 2 = 330.
    const auto screen = [&](double fx, double fy) {
      return std::array<double, 2>{slot.min_x + fx * w * 2, slot.min_y + fy * h * 2};
    };
    const auto from = screen(item["x"].get<double>(), item["y"].get<double>());
    const auto to = screen(item["x2"].get<double>(), item["y2"].get<double>());
    // The overlay works in float and the exported values are read as double, so the ends are
    // compared within a thousandth of a point, not for equality.
    EXPECT_NEAR(lines[0].from[0], from[0], 1e-3) << view;
    EXPECT_NEAR(lines[0].from[1], from[1], 1e-3) << view;
    EXPECT_NEAR(lines[0].to[0], to[0], 1e-3) << view;
    EXPECT_NEAR(lines[0].to[1], to[1], 1e-3) << view;
  }
}

}  // namespace
}  // namespace ov::exporter
