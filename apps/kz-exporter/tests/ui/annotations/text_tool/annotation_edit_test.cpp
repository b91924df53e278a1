// Hit tests, drags and placement of annotations in a viewport slot, measured with a
// fixed-advance stand-in for the toolkit's text measuring.
#include "kz-exporter/ui/annotations/text_tool/annotation_edit.hpp"

#include <gtest/gtest.h>

namespace ov::exporter::text_tool {
namespace {

// Every character is half the size wide and the size high.
class FixedMeasure : public TextMeasure {
 public:
  bool has_family(const std::string&) const override { return false; }
  PieceMetrics measure(const FontFamily&, float size, std::string_view text) const override {
    return {0.5f * size * static_cast<float>(text.size()), size,
            text.empty() ? std::nullopt : std::optional<float>(0.8f * size)};
  }
};

const ScreenRect kSlot{100, 100, 500, 300};  // 400 x 200
const std::array<std::uint64_t, 4> kViews{0, 3, 4, 6};

// A plain text at (x, y) of the slot, size 0.1 (20 points high, 10 points per character).
views::TextAnnotation text_at(float x, float y, std::string text = "abcd") {
  views::TextAnnotation a;
  a.text = std::move(text);
  a.size = 0.1f;
  a.x = x;
  a.y = y;
  return a;
}

struct Scene {
  UiContext ui;
  FixedMeasure fixed;
  AnnotationMeasure measure{ui, fixed, {}};
  std::vector<views::TextAnnotation> list;

  std::optional<AnnotationHit> hit(std::array<float, 2> p, bool tables = false,
                                   std::optional<std::uint64_t> active = std::nullopt) {
    std::optional<AnnotationHit> handle;
    if (active) handle = annotation_handle_hit(list, *active, tables, 0, kViews, measure, kSlot, p);
    return topmost_annotation_at(handle, list, tables, 0, kViews, measure, kSlot, p);
  }
};

TEST(AnnotationHits, TheLaterOfTwoOverlappingIsHitThenTheEarlierAfterItsDeletion) {
  Scene scene;
  scene.list = {text_at(0, 0), text_at(0.05f, 0.05f)};  // (100,100)-(140,120), (120,110)-(160,130)
  const auto hit = scene.hit({125, 115});
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (AnnotationHit{1, AnnotationDragKind::Move, {40, 20}}));
  scene.list.erase(scene.list.begin() + 1);
  EXPECT_EQ(scene.hit({125, 115})->index, 0u);
  EXPECT_FALSE(scene.hit({150, 115}));
}

TEST(AnnotationHits, TheActiveHandleBeatsAnotherBodyOnTop) {
  Scene scene;
  // 0 is active; 1 lies over 0's bottom-right corner (140, 120).
  scene.list = {text_at(0, 0), text_at(0.08f, 0.08f)};  // 1: (132,116)-(172,136)
  const auto hit = scene.hit({145, 125}, false, 0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 0u);
  EXPECT_EQ(hit->kind, AnnotationDragKind::Resize);
  // Past the 9-point reach the body on top wins.
  EXPECT_EQ(scene.hit({150, 125}, false, 0),
            (AnnotationHit{1, AnnotationDragKind::Move, {40, 20}}));
}

TEST(AnnotationHits, KindSlotAndViewFilterTheCandidates) {
  Scene scene;
  views::TextAnnotation table = text_at(0, 0);
  table.table = views::AnnotationTable{"t", std::nullopt, {"a"}, {}};
  views::TextAnnotation other_view = text_at(0, 0);
  other_view.view_index = 3;
  views::TextAnnotation other_slot = text_at(0, 0);
  other_slot.slot = 1;
  scene.list = {text_at(0, 0), table, other_view, other_slot};
  // The table tool hits only the table, the text tool only the text of this slot and view.
  EXPECT_EQ(scene.hit({105, 105}, true)->index, 1u);
  EXPECT_EQ(scene.hit({105, 105}, false)->index, 0u);
  scene.list.erase(scene.list.begin(), scene.list.begin() + 2);
  EXPECT_FALSE(scene.hit({105, 105}, false));
  EXPECT_FALSE(scene.hit({105, 105}, true));
}

TEST(AnnotationHits, OnlyTheVisiblePartIsHitAndAnAnnotationOutsideHasNoHandle) {
  Scene scene;
  scene.list = {text_at(0.95f, 0.5f)};  // (480,200)-(520,220): 20 points inside
  EXPECT_TRUE(scene.hit({495, 210}));
  EXPECT_FALSE(scene.hit({505, 210}));
  // Its handle sits at the clipped corner (500, 220).
  EXPECT_EQ(scene.hit({499, 224}, false, 0)->kind, AnnotationDragKind::Resize);
  scene.list = {text_at(1.5f, 0.5f)};
  EXPECT_FALSE(scene.hit({500, 210}, false, 0));
  EXPECT_FALSE(
      annotation_handle_hit(scene.list, 5, false, 0, kViews, scene.measure, kSlot, {500, 210}));
}

TEST(AnnotationHits, RectanglesKnownForTheSlotAreReused) {
  Scene scene;
  scene.list = {text_at(0, 0), text_at(0, 0)};
  const std::vector<ScreenRect> known{ScreenRect{}, ScreenRect{300, 200, 310, 210}};
  const std::array<ScreenRect, 4> viewports{kSlot};
  scene.measure.known = {scene.list.data(), known, viewports};
  EXPECT_EQ(scene.hit({305, 205}), (AnnotationHit{1, AnnotationDragKind::Move, {10, 10}}));
  EXPECT_EQ(scene.hit({105, 105})->index, 0u);  // measured: none known for it
  // Known for another viewport: measured again.
  const std::array<ScreenRect, 4> other{ScreenRect{0, 0, 1, 1}};
  scene.measure.known.viewports = other;
  EXPECT_EQ(scene.hit({105, 105})->index, 1u);
}

TEST(AnnotationDrags, ResizeStaysWithinTwoAnd256PointsAndTheSlotHeight) {
  views::TextAnnotation a = text_at(0, 0);
  AnnotationDrag drag = start_drag(AnnotationHit{0, AnnotationDragKind::Resize, {40, 20}}, 7, 0, 0,
                                   ScreenRect{0, 0, 300, 200}, {40, 20}, a);
  struct Case {
    std::array<float, 2> pointer;
    float size;
  };
  const Case cases[] = {
      {{80, 20}, 0.2f},      // twice as wide
      {{40, 30}, 0.15f},     // the larger relative move is the vertical one
      {{-1000, 20}, 0.01f},  // 2 points of 200
      {{4040, 20}, 1.0f},    // 256 / 200 is more than the slot
      {{40, 100000}, 1.0f},  // scaled by 50 at most
  };
  for (const Case& c : cases) {
    apply_drag(drag, c.pointer, a);
    EXPECT_FLOAT_EQ(a.size, c.size) << c.pointer[0] << "," << c.pointer[1];
  }
  // A drag of 100 widths in a tall slot scales 50 times, no more.
  drag.viewport = ScreenRect{0, 0, 300, 10000};
  drag.start_scale = 0.0001f;
  apply_drag(drag, {40 + 100 * 40, 20}, a);
  EXPECT_FLOAT_EQ(a.size, 0.005f);
  EXPECT_EQ(a.x, 0.0f);
}

TEST(AnnotationDrags, AMoveKeeps24PointsInsideAndStopsAtTheTopLeft) {
  views::TextAnnotation a = text_at(0.5f, 0.5f);
  const AnnotationDrag drag = start_drag(AnnotationHit{0, AnnotationDragKind::Move, {100, 10}}, 7,
                                         0, 0, ScreenRect{0, 0, 400, 200}, {200, 100}, a);
  apply_drag(drag, {1000, 1000}, a);
  EXPECT_FLOAT_EQ(a.x, 1 - 24.0f / 400);  // 24 points of the 100 stay
  EXPECT_FLOAT_EQ(a.y, 1 - 10.0f / 200);  // all of the 10
  apply_drag(drag, {-1000, -1000}, a);
  EXPECT_EQ(a.x, 0.0f);
  EXPECT_EQ(a.y, 0.0f);
  apply_drag(drag, {240, 110}, a);
  EXPECT_FLOAT_EQ(a.x, 0.6f);
  EXPECT_FLOAT_EQ(a.y, 0.55f);
}

TEST(AnnotationPlacement, ALongTableInASmallSlotTakesTwoPointsAtTheTopLeft) {
  views::AnnotationTable table{"石单", std::nullopt, {"a", "b", "c", "d"}, {}};
  table.rows.assign(200, {"1", "2", "3", "4"});
  // 4 columns of 7.5 x 2 points are wider than the slot, 202 rows taller.
  const views::TextAnnotation placed = placed_table(table, 18, ScreenRect{0, 0, 50, 200}, {40, 150});
  EXPECT_FLOAT_EQ(placed.size, 2.0f / 200);
  EXPECT_EQ(placed.x, 0.0f);
  EXPECT_EQ(placed.y, 0.0f);
  EXPECT_EQ(placed.table, table);
  EXPECT_FALSE(placed.style);
  EXPECT_TRUE(placed.text.empty());

  // A small table keeps the preferred height and is held where it fits (7.5 x 18 per column).
  const ScreenRect wide{0, 0, 1000, 200};
  table.rows.resize(1);
  const views::TextAnnotation small = placed_table(table, 18, wide, {990, 10});
  EXPECT_FLOAT_EQ(small.size, 18.0f / 200);
  EXPECT_FLOAT_EQ(small.x, 1 - 540.0f / 1000);
  EXPECT_FLOAT_EQ(small.y, 10.0f / 200);
  // A narrower slot shrinks it to its width: 400 / 30 points.
  EXPECT_FLOAT_EQ(placed_table(table, 18, ScreenRect{0, 0, 400, 200}, {0, 0}).size,
                  400.0f / 30 / 200);
}

TEST(AnnotationPlacement, TextsNeedAVisibleCharacterAndCarryTheDraft) {
  TextDraft draft;
  draft.text = " \t\n\u3000";
  EXPECT_FALSE(placed_text(draft, kSlot, {200, 200}));
  draft.text = " 刻字\n";
  draft.font = "sysfont:system:a.ttf:0";
  draft.color = views::Rgb{1, 2, 3};
  draft.width_percent = 150;
  draft.size_percent = 7;
  const auto placed = placed_text(draft, kSlot, {200, 150});
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->text, " 刻字\n");  // untrimmed
  EXPECT_EQ(placed->style, (views::TextStyle{draft.font, views::Rgb{1, 2, 3}, 150, 100, 0}));
  EXPECT_FLOAT_EQ(placed->size, 0.07f);
  EXPECT_FLOAT_EQ(placed->x, 0.25f);
  EXPECT_FLOAT_EQ(placed->y, 0.25f);
  EXPECT_FALSE(placed->table);
}

}  // namespace
}  // namespace ov::exporter::text_tool
