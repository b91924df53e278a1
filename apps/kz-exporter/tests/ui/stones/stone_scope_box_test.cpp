#include "kz-exporter/ui/stones/stone_scope_box.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "ov-core/hash.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

using stone_scope::render_camera_for_slot;
using stone_scope::scope_box;
using stone_scope::scope_prompt;
using stone_scope::slot_under_pointer;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const views::Bounds kBounds{-2, -1, -1, 2, 1, 1};
const std::array<ScreenRect, 4> kSlots{ScreenRect{0, 0, 400, 300}};
const std::array<ScreenRect, 4> kPickers{ScreenRect{6, 6, 96, 34}};
const ScreenRect kPrompt{150, 60, 250, 80};

TEST(StoneScopeBox, SlotUnderThePointer) {
  const std::array<ScreenRect, 4> quarters{ScreenRect{0, 0, 100, 100}, ScreenRect{100, 0, 200, 100},
                                           ScreenRect{0, 100, 100, 200},
                                           ScreenRect{100, 100, 200, 200}};
  const std::array<ScreenRect, 4> pickers{ScreenRect{6, 6, 96, 34}, ScreenRect{106, 6, 196, 34}};
  struct Case {
    std::uint64_t count;
    std::array<float, 2> point;
    std::optional<std::size_t> slot;
  };
  for (const Case& c : {
           Case{4, {50, 50}, 0},
           Case{4, {20, 20}, std::nullopt},  // on the first view picker
           Case{4, {100, 50}, 0},            // the shared edge belongs to the first slot
           Case{4, {150, 150}, 3},
           Case{2, {150, 150}, std::nullopt},  // slots past the view count are not shown
           Case{9, {150, 150}, 3},
           Case{4, {kNaN, 50}, std::nullopt},
           Case{4, {250, 50}, std::nullopt},
       }) {
    EXPECT_EQ(slot_under_pointer(c.count, quarters, pickers, c.point), c.slot)
        << c.count << " " << c.point[0] << "," << c.point[1];
  }
}

TEST(StoneScopeBox, RenderCameraOfASlot) {
  views::ViewCamera camera;
  camera.zoom = 2;
  camera.pan = {0.25f, -0.1f};
  EXPECT_FALSE(render_camera_for_slot(7, camera, kBounds, {800, 600}));
  EXPECT_FALSE(render_camera_for_slot(0, camera, kBounds, {1, 1000}));
  EXPECT_FALSE(render_camera_for_slot(0, camera, kBounds, {1000, 1}));
  ASSERT_TRUE(render_camera_for_slot(0, camera, kBounds, {2, 2}));

  // View index 1 is the back view; the slot's zoom and pan move the fitted camera.
  const auto slot = render_camera_for_slot(1, camera, kBounds, {800, 600});
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->view, views::StandardView::Back);
  const auto fitted =
      views::RenderCamera::for_standard_view(views::StandardView::Back, kBounds, 800, 600, 1.0f);
  EXPECT_EQ(slot->camera,
            views::RenderCamera::from_view_camera(views::StandardView::Back, kBounds, 800, 600,
                                                camera.to_render_camera(fitted)));
  EXPECT_FLOAT_EQ(slot->camera.scale, 2 * fitted.scale);
}

TEST(StoneScopeBox, SnapshotsOfTheSameView) {
  ScopeDrag a;
  a.slot_rect = kSlots[0];
  a.generation = 3;
  EXPECT_TRUE(ScopeDrag::same_view(a, a));
  ScopeDrag b = a;
  b.start = {5, 5};  // where the drag began is no part of the view
  EXPECT_TRUE(ScopeDrag::same_view(a, b));
  const auto differs = [&](auto change) {
    ScopeDrag c = a;
    change(c);
    return !ScopeDrag::same_view(a, c) && !ScopeDrag::same_view(c, c) == std::isnan(c.camera.zoom);
  };
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.camera.zoom = 1.5f; }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.camera.zoom = kNaN; }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.camera.pan[1] = 0.01f; }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.camera.yaw = 0.5f; }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.camera.orientation = geometry::Mat4::identity(); }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.slot_rect.max_x += 1; }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.view_index = 2; }));
  EXPECT_TRUE(differs([](ScopeDrag& c) { c.generation = 4; }));
  ScopeDrag turned = a;
  turned.camera.orientation = geometry::Mat4::identity();
  ScopeDrag same_turn = turned;
  EXPECT_TRUE(ScopeDrag::same_view(turned, same_turn));
  (*same_turn.camera.orientation)[5] = 0.5f;
  EXPECT_FALSE(ScopeDrag::same_view(turned, same_turn));
}

// a.jcd current in one 400 x 300 slot showing an 800 x 600 preview, its statistics delivered,
// the stone sheet open and a selection armed.
struct Armed {
  World world;
  std::unique_ptr<ExporterApp> app = world.make({world.model("a.jcd").string()});
  UiContext ui;

  Armed() {
    schedule::StoneScheduleEntry entry;
    entry.cut_name = "圆形钻";
    entry.diameter_mm = 2.0;
    entry.count = 3;
    entry.carat_each = 0.03;
    app->schedule_result.emplace().entries.push_back(entry);
    app->statistics_in_flight = false;
    app->preview_pending = false;
    app->preview_waiting = false;
    app->preview_source_sha256 = *core::hash::sha256_file(app->files[0].path);
    app->viewport_count = 1;
    app->viewport_size = {800, 600};
    app->scene_bounds = kBounds;
    app->show_stone_sheet();
    app->begin_scope_selection(true);
    world.requests();
  }
  ScopeTool& scope() { return app->tools.scope_tool; }

  // One frame of the scope step with the pointer at `at` and these events; returns the prompt
  // and fills `box` with the box drawn.
  std::optional<std::string_view> frame(std::optional<std::array<float, 2>> at,
                                        std::vector<InputEvent> events = {},
                                        std::optional<ScreenRect>* box = nullptr) {
    ui.begin_pass();
    ui.pointer = at;
    ui.events = std::move(events);
    const auto prompt = scope_prompt(*app, ui);
    if (!prompt) return prompt;
    const auto drawn = scope_box(*app, ui, kSlots, kPickers, kPrompt, std::nullopt);
    if (box) *box = drawn;
    return prompt;
  }
};

const InputEvent kPress = ButtonEvent{PointerButton::Primary, true};
const InputEvent kRelease = ButtonEvent{PointerButton::Primary, false};
const InputEvent kEscape = preview_hotkeys::KeyEvent{.vk = 0x1B, .pressed = true};

TEST(StoneScopeBox, APressOnAViewPickerStartsNoBox) {
  Armed s;
  std::optional<ScreenRect> box;
  EXPECT_EQ(s.frame(std::array<float, 2>{20, 20}, {kPress}, &box),
            text_tool::scope_prompt_text(false));
  EXPECT_FALSE(s.scope().drag);
  EXPECT_FALSE(box);
  // Nor does a press outside every slot, on the prompt, or without model bounds.
  s.frame(std::array<float, 2>{500, 100}, {kPress});
  s.frame(std::array<float, 2>{200, 70}, {kPress});
  s.app->scene_bounds.reset();
  s.frame(std::array<float, 2>{200, 200}, {kPress});
  EXPECT_FALSE(s.scope().drag);
  EXPECT_TRUE(s.scope().armed);
}

TEST(StoneScopeBox, ATinyBoxSelectsNothingAndStaysArmed) {
  Armed s;
  std::optional<ScreenRect> box;
  s.frame(std::array<float, 2>{100, 100}, {kPress}, &box);
  ASSERT_TRUE(s.scope().drag);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (ScreenRect{100, 100, 100, 100}));
  s.frame(std::array<float, 2>{102.9f, 180}, {kRelease}, &box);
  EXPECT_EQ(*box, (ScreenRect{100, 100, 102.9f, 180}));
  EXPECT_FALSE(s.scope().drag);
  EXPECT_TRUE(s.scope().armed);
  EXPECT_FALSE(s.scope().busy());
  EXPECT_TRUE(s.world.requests().empty());
}

TEST(StoneScopeBox, TheBoxIsClampedToTheSlotAndHandedOnInImagePixels) {
  Armed s;
  std::optional<ScreenRect> box;
  s.frame(std::array<float, 2>{300, 150}, {kPress}, &box);
  const std::array<float, 16> projection = s.scope().drag->view_projection;
  EXPECT_EQ(projection,
            render_camera_for_slot(0, {}, kBounds, {800, 600})->camera.view_projection().m);
  s.frame(std::array<float, 2>{900, -40}, {}, &box);
  EXPECT_EQ(*box, (ScreenRect{300, 0, 400, 150}));
  s.frame(std::array<float, 2>{1200, 900}, {kRelease}, &box);
  EXPECT_EQ(*box, (ScreenRect{300, 150, 400, 300}));
  EXPECT_FALSE(s.scope().armed);
  EXPECT_EQ(s.scope().request, ScopeRequest::ForSource);
  const auto sent = s.world.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].stone_scope, (views::SelectionScope{projection, 600, 300, 800, 600}));
  // While the statistics are computed the prompt says so and frames keep coming.
  EXPECT_EQ(s.frame(std::array<float, 2>{10, 10}), text_tool::scope_prompt_text(true));
  EXPECT_EQ(s.ui.repaint_after, std::chrono::milliseconds(0));
}

TEST(StoneScopeBox, TheDragEndsWithoutFocusOrUnderFloatingUi) {
  Armed s;
  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.ui.begin_pass();
  s.ui.window_focused = false;
  ASSERT_TRUE(scope_prompt(*s.app, s.ui));
  scope_box(*s.app, s.ui, kSlots, kPickers, kPrompt, std::nullopt);
  EXPECT_FALSE(s.scope().drag);
  s.ui.window_focused = true;

  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.ui.begin_pass();
  s.ui.pointer = std::array<float, 2>{200, 200};
  scope_box(*s.app, s.ui, kSlots, kPickers, kPrompt, ScreenRect{150, 150, 250, 250});
  EXPECT_FALSE(s.scope().drag);

  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.ui.begin_pass();
  s.ui.popup_open = true;
  scope_box(*s.app, s.ui, kSlots, kPickers, kPrompt, std::nullopt);
  EXPECT_FALSE(s.scope().drag);
  EXPECT_TRUE(s.scope().armed);
}

TEST(StoneScopeBox, ZoomingTheSlotDuringTheDragCancelsTheSelection) {
  Armed s;
  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.app->viewport_cameras[0].zoom_at(0.5f, 0.5f, 1.1f);
  std::optional<ScreenRect> box;
  s.frame(std::array<float, 2>{200, 200}, {}, &box);
  EXPECT_FALSE(box);
  EXPECT_FALSE(s.scope().running());
  EXPECT_TRUE(s.app->table_editor.table_window_open);
  EXPECT_TRUE(s.world.requests().empty());  // nothing was being computed

  // So does a new preview generation.
  s.app->begin_scope_selection(true);
  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.app->preview_generation->fetch_add(1);
  s.frame(std::array<float, 2>{200, 200});
  EXPECT_FALSE(s.scope().running());
}

TEST(StoneScopeBox, AnotherDocumentClearsTheSelectionWithoutAPreview) {
  Armed s;
  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.app->add_files({s.world.model("b.jcd")});
  s.app->select_file(1);
  s.world.requests();
  s.app->table_editor.awaiting_placement = true;
  EXPECT_FALSE(s.frame(std::array<float, 2>{200, 200}, {kEscape}));
  EXPECT_FALSE(s.scope().running());
  EXPECT_FALSE(s.scope().drag);
  EXPECT_TRUE(s.world.requests().empty());
  // Silently: the tools are left as they were, where a cancel would go back to the sheet.
  EXPECT_TRUE(s.app->table_editor.awaiting_placement);
}

TEST(StoneScopeBox, EscWhileComputingClearsTheRequestAndAsksForAPreview) {
  Armed s;
  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.frame(std::array<float, 2>{200, 200}, {kRelease});
  ASSERT_TRUE(s.scope().busy());
  ASSERT_EQ(s.world.requests().size(), 1u);
  s.app->table_editor.awaiting_placement = true;
  EXPECT_FALSE(s.frame(std::nullopt, {kEscape}));
  EXPECT_FALSE(s.scope().running());
  const auto sent = s.world.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].stone_scope, std::nullopt);
  EXPECT_TRUE(s.app->table_editor.table_tool_on);
  EXPECT_TRUE(s.app->table_editor.table_window_open);
  EXPECT_FALSE(s.app->table_editor.awaiting_placement);
  // Esc while only armed asks for nothing.
  s.app->begin_scope_selection(true);
  s.frame(std::nullopt, {kEscape});
  EXPECT_FALSE(s.scope().running());
  EXPECT_TRUE(s.world.requests().empty());
}

// A preview refused for want of memory is no statistics result: the scoped request stays,
// waiting for the preview the window asks again once memory is free, and its frames come once
// a second instead of at once.
TEST(StoneScopeBox, ARequestRefusedForMemoryWaitsForTheRetry) {
  Armed s;
  s.frame(std::array<float, 2>{100, 100}, {kPress});
  s.frame(std::array<float, 2>{200, 200}, {kRelease});
  ASSERT_TRUE(s.scope().busy());
  s.world.requests();
  s.app->render_error = "当前可用内存不足";
  s.app->memory_retry_free = 0;
  s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
  EXPECT_EQ(s.frame(std::nullopt), "正在计算所选范围… Esc 取消");
  EXPECT_TRUE(s.scope().busy());
  EXPECT_EQ(s.app->adjustment_message, std::nullopt);
  EXPECT_EQ(s.ui.repaint_after, kMemoryPoll);
  // The retried preview brings the scoped statistics.
  s.app->memory_retry_free.reset();
  s.app->render_error.reset();
  s.frame(std::nullopt);
  EXPECT_FALSE(s.scope().busy());
  EXPECT_TRUE(s.app->files[0].stone_scope.has_value());
}

TEST(StoneScopeBox, AFinishedPreviewHandsInTheResult) {
  // Of two error texts only the schedule's is shown; the selection ends and a preview follows.
  {
    Armed s;
    s.frame(std::array<float, 2>{100, 100}, {kPress});
    s.frame(std::array<float, 2>{200, 200}, {kRelease});
    s.world.requests();
    s.app->schedule_error = "统计失败";
    s.app->mass_error = "金重失败";
    // Nothing is taken while the preview still loads.
    EXPECT_TRUE(s.frame(std::nullopt));
    EXPECT_TRUE(s.scope().busy());
    s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
    EXPECT_FALSE(s.frame(std::nullopt));
    EXPECT_EQ(s.app->adjustment_message, "范围统计未应用：统计失败");
    EXPECT_FALSE(s.scope().running());
    EXPECT_EQ(s.app->files[0].stone_scope, std::nullopt);
    EXPECT_EQ(s.world.requests().size(), 1u);
    EXPECT_TRUE(s.app->table_editor.table_window_open);
    // A failed render counts as the preview's error.
    s.app->schedule_error.reset();
    s.app->mass_error.reset();
    s.app->render_error = "渲染失败";
    s.app->tools.scope_tool.request = ScopeRequest::Whole;
    s.app->tools.scope_tool.document = 0;
    s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
    s.frame(std::nullopt);
    EXPECT_EQ(s.app->adjustment_message, "范围统计未应用：渲染失败");
  }
  // The images arrive before the metal mass: a mass error then is the last preview's and
  // keeps no scope from being committed.
  {
    Armed s;
    s.frame(std::array<float, 2>{100, 100}, {kPress});
    s.frame(std::array<float, 2>{200, 200}, {kRelease});
    const auto sent = s.world.requests();
    ASSERT_EQ(sent.size(), 1u);
    s.app->mass_error = "上次金重失败";
    PreviewResult result;
    result.generation = sent[0].generation;
    result.document_page = true;
    result.outcome.emplace<ViewportImagesOutcome>().schedule.emplace();
    (*s.world.worker)->results.send(std::move(result));
    s.app->poll_background_results();
    EXPECT_TRUE(s.app->preview_waiting);
    EXPECT_TRUE(s.app->files[0].stone_scope);
    EXPECT_EQ(s.app->adjustment_message, std::nullopt);
  }
  // A rectangle is committed into the document and clears the editor's message.
  {
    Armed s;
    s.frame(std::array<float, 2>{100, 100}, {kPress});
    s.frame(std::array<float, 2>{200, 200}, {kRelease});
    const views::SelectionScope selection = *s.scope().pending_scope;
    s.app->scope_object_count = 4;
    s.app->table_editor.message = "旧消息";
    s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
    s.frame(std::nullopt);
    EXPECT_EQ(s.app->files[0].stone_scope, selection);
    EXPECT_TRUE(s.app->files[0].stone_sheet.scope_active);
    EXPECT_EQ(s.app->files[0].stone_sheet.scope_metal_pieces, 4u);
    EXPECT_EQ(s.app->table_editor.message, std::nullopt);
    EXPECT_EQ(s.app->adjustment_message, std::nullopt);
    EXPECT_FALSE(s.scope().running());
  }
  // The whole view: the document's scope is dropped and the notice says so.
  {
    Armed s;
    s.app->files[0].stone_scope = views::SelectionScope{};
    s.app->tools.scope_tool = ScopeTool{};
    s.app->begin_scope_selection(false);
    ASSERT_EQ(s.scope().request, ScopeRequest::Whole);
    s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
    s.frame(std::nullopt);
    EXPECT_EQ(s.app->files[0].stone_scope, std::nullopt);
    EXPECT_FALSE(s.app->files[0].stone_sheet.scope_active);
    EXPECT_EQ(s.app->adjustment_message, "已恢复全场统计");
  }
  // Without statistics there is nothing to commit: only the request goes.
  {
    Armed s;
    s.frame(std::array<float, 2>{100, 100}, {kPress});
    s.frame(std::array<float, 2>{200, 200}, {kRelease});
    s.app->schedule_result.reset();
    s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
    s.frame(std::nullopt);
    EXPECT_FALSE(s.scope().busy());
    EXPECT_EQ(s.scope().document, 0u);
    EXPECT_EQ(s.app->files[0].stone_scope, std::nullopt);
    EXPECT_EQ(s.app->adjustment_message, std::nullopt);
  }
}

// Clearing the scope asks for the whole model's statistics in every case; they are loaded into
// the sheet (已恢复全场统计) only when it held no draft of the user's, else the draft stays.
TEST(StoneScopeBox, ClearingKeepsADraftAndSaysSo) {
  struct Case {
    const char* name;
    bool edit;          // the user changed a cell of the sheet
    bool other_sheet;   // the editor shows another document's sheet
    bool statistics;    // statistics were on hand when clearing
    const char* message;
  };
  const Case cases[] = {
      {"untouched", false, false, true, "已恢复全场统计"},
      {"draft", true, false, true, "范围已清除，当前草稿已保留；取消后重开可载入新统计"},
      {"another sheet", false, true, true, "范围已清除，当前草稿已保留；取消后重开可载入新统计"},
      {"draft, no statistics", true, false, false,
       "范围已清除，当前草稿已保留；取消后重开可载入新统计"},
      {"untouched, no statistics", false, false, false, "已恢复全场统计"},
  };
  for (const Case& c : cases) {
    Armed s;
    s.app->files[0].stone_scope = views::SelectionScope{};
    s.scope() = ScopeTool{};
    DocumentTableEditor& editor = s.app->table_editor;
    if (c.edit) {
      editor.working_table->rows[0][0] = "my own";
      editor.user_changed = true;
    }
    if (c.other_sheet) editor.table_document += 1;
    const views::AnnotationTable before = *editor.working_table;
    const auto schedule = s.app->schedule_result;
    if (!c.statistics) s.app->schedule_result.reset();
    s.app->begin_scope_selection(false);
    ASSERT_EQ(s.scope().request, ScopeRequest::Whole) << c.name;
    EXPECT_EQ(s.app->table_editor.message, std::nullopt) << c.name;
    // The whole model's statistics arrive.
    s.app->schedule_result = schedule;
    s.app->schedule_result->entries[0].count = 9;
    s.app->preview_pending = s.app->preview_waiting = s.app->statistics_in_flight = false;
    s.frame(std::nullopt);
    EXPECT_EQ(s.app->files[0].stone_scope, std::nullopt) << c.name;
    EXPECT_EQ(s.app->adjustment_message, c.message) << c.name;
    const bool loaded = std::string_view(c.message) == "已恢复全场统计";
    EXPECT_EQ(views::annotation_table_eq(*editor.working_table, before), !loaded) << c.name;
  }
}

// The prompt, 370 x 32 points on a 1440 x 900 screen: centred 60 below the top, or clear of
// the stone sheet's window where that would cover it.
TEST(StoneScopeBox, PromptStaysClearOfTheSheetWindow) {
  const ScreenRect screen{0, 0, 1440, 900};
  const std::array<float, 2> size{370, 32};
  struct Case {
    const char* name;
    std::optional<ScreenRect> avoid;
    std::array<float, 2> origin;
  };
  const Case cases[] = {
      {"no window", std::nullopt, {535, 60}},
      {"window below the prompt", ScreenRect{100, 400, 900, 800}, {535, 60}},
      {"room on the right", ScreenRect{100, 80, 919, 619}, {994.5f, 60}},
      {"room on the left only", ScreenRect{500, 80, 1400, 619}, {65, 60}},
      {"no room beside it", ScreenRect{100, 80, 1300, 619}, {535, 627}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stone_scope::prompt_origin(screen, size, c.avoid), c.origin) << c.name;
  }
}

}  // namespace
}  // namespace ov::exporter
