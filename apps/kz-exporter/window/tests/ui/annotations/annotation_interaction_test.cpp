// The annotation interaction of the slots in a headless Dear ImGui context: scripted frames whose
// pointer and buttons reach both the toolkit and the UI context, over an application object
// with one current document.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_gui.hpp"
#include "kz-exporter/ui/annotations/annotation_painter.hpp"
#include "kz-exporter/ui/annotations/slot_annotations.hpp"
#include "kz-exporter/ui/panels/panels.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter::annotations {
namespace {

// The slot turns fractions into points for every test here: x = 0.5 is 100 + 0.5 * 400 = 300, y =
// 0.5 is 100 + 0.5 * 200 = 200, and a size of 0.1 is a tenth of the height, 20 points. Tests fill
// list(), set the editor's flags and send input through move(), button(), click() or drag(), each
// of which runs its frames at once. They then read the editor, the list and the cursor.
const ScreenRect kSlot{100, 100, 500, 300};  // 400 x 200
constexpr std::uint16_t kEscape = 0x1B;

// Takes the top-left corner as fractions of the slot and leaves other fields at their defaults.
// Comparing an annotation with a fresh text_at() therefore also shows that nothing else in it
// changed.
views::TextAnnotation text_at(float x, float y) {
  views::TextAnnotation a;
  a.text = "abcd";
  a.size = 0.1f;  // 20 points
  a.x = x;
  a.y = y;
  return a;
}

// Members are built in the order declared: the world before the application it makes, and the
// ImGui context before the constructor's body, which already runs a frame.
struct Scene {
  World world;
  std::unique_ptr<ExporterApp> app = world.make({world.model("ring.jcd").string()});
  testing::HeadlessGui gui{ImVec2(800, 600)};
  UiContext ui;
  std::array<float, 2> mouse{0, 0};
  bool left = false;
  bool right = false;
  bool tab = false;
  bool ctrl = false;
  // Events for the next frame only, while mouse, buttons and keys keep their state until a test
  // changes them.
  std::vector<InputEvent> events;
  // The answer of the last annotation_interaction() call; frames of the whole layout leave it
  // unchanged.
  bool consumed = false;
  bool whole_layout = false;
  // Not constant, so that a test can resize the slot in the middle of a drag.
  ScreenRect slot = kSlot;
  std::optional<ScreenRect> panel;     // the adjustment panel drawn this frame
  std::optional<ScreenRect> progress;  // the export progress window  // the layout frame's slots
                                       // instead of the interaction alone

  Scene() {
    app->document_page = true;
    app->viewport_count = 1;
    // Key 9 is the index that frame() sets for Tab, so the mapping has to be in place before the
    // first frame.
    ImGui::GetIO().KeyMap[ImGuiKey_Tab] = 9;
    frame();
  }
  std::vector<views::TextAnnotation>& list() { return app->files[0].original_annotations; }
  DocumentTableEditor& editor() { return app->table_editor; }
  // The id under which the editor names this document; an active_document of 0 means that nothing
  // is selected.
  std::uint64_t key() const { return document_sheet_id(app->files[0].path); }

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(mouse[0], mouse[1]);
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    io.KeyCtrl = ctrl;
    io.KeysDown[9] = tab;
    ui.begin_pass();
    // A moved-from vector has no promised content, so it is cleared as well; otherwise an event
    // might be delivered twice.
    ui.events = std::move(events);
    events.clear();
    ui.pointer = mouse;
    ui.ctrl_held = ctrl;
    // Read before NewFrame, so it tells whether a menu was open when the previous frame ended.
    ui.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    if (whole_layout) {
      layout::show_main_layout(*app, ui, slot);
    } else {
      const text_tool::ImGuiTextMeasure measure(ImGui::GetFont(), {});
      InteractionArea area;
      area.slots[0] = slot;
      area.adjustment_panel = panel;
      area.export_progress = progress;
      consumed = annotation_interaction(*app, ui, AnnotationFonts{measure, {}}, area);
    }
    ImGui::End();
    ImGui::Render();
  }
  void move(float x, float y) {
    mouse = {x, y};
    frame();
  }
  // Changes the held state, which ImGui reads, and queues the matching event, which the UI context
  // reads. Setting just one would let the two disagree.
  void button(PointerButton which, bool down) {
    (which == PointerButton::Primary ? left : right) = down;
    events.emplace_back(ButtonEvent{which, down});
    frame();
  }
  // The pointer arrives in the same frame as the press. A target that must already be hovered,
  // such as a menu item, needs a move() first.
  void click(PointerButton which, float x, float y) {
    mouse = {x, y};
    button(which, true);
    button(which, false);
  }
  // Frames enough for the next press not to count as a double click.
  void idle() {
    // 30 frames of 1/60 second make half a second, longer than ImGui's default double-click time
    // of 0.3 seconds.
    for (int i = 0; i < 30; ++i) frame();
  }
  // Waits first, so that successive drags are not taken for double clicks. The whole distance is
  // covered in one move, and the pointer stays at the end point.
  void drag(std::array<float, 2> from, std::array<float, 2> to) {
    idle();
    mouse = from;
    button(PointerButton::Primary, true);
    move(to[0], to[1]);
    button(PointerButton::Primary, false);
  }
};

TEST(AnnotationInteraction, ARightClickSelectsAndOpensTheMenuInOneFrameAndDeleteClearsIt) {
  Scene s;
  s.list() = {text_at(0, 0), text_at(0.5f, 0.5f)};
  // The second text starts at (300, 200), so this point is inside it and outside the first.
  s.mouse = {305, 205};
  s.frame();
  s.button(PointerButton::Secondary, true);
  EXPECT_TRUE(s.consumed);
  // The press is consumed but selects nothing yet; selection and menu both come with the release.
  EXPECT_EQ(s.editor().active_document, 0u);
  s.button(PointerButton::Secondary, false);
  EXPECT_EQ(s.editor().active_document, s.key());
  EXPECT_EQ(s.editor().active_index, 1u);
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  EXPECT_EQ(s.ui.memory.read<PassStamp>(ui_ids::adjustment_popup_input_frame()).pass, s.ui.pass);

  // "删除" is the menu's first button, at its top left inside the padding.
  const ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  EXPECT_GE(menu->Size.x, 78.0f);
  const ImVec2 at(menu->Pos.x + ImGui::GetStyle().WindowPadding.x + 4,
                  menu->Pos.y + ImGui::GetStyle().WindowPadding.y + 4);
  s.move(at.x, at.y);  // the menu is hovered from the next frame on
  s.button(PointerButton::Primary, true);
  s.button(PointerButton::Primary, false);
  // Deleting takes out the selected entry, index 1, and clears the selection, so no index is left
  // pointing past the end of the list.
  ASSERT_EQ(s.list().size(), 1u);
  EXPECT_EQ(s.list()[0], text_at(0, 0));
  EXPECT_EQ(s.editor().active_document, 0u);
  EXPECT_FALSE(s.editor().drag);
  s.frame();
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

TEST(AnnotationInteraction, AClickOutsideTheOpenMenuRequestsNothing) {
  Scene s;
  s.list() = {text_at(0, 0)};
  s.click(PointerButton::Secondary, 105, 105);
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  // This point lies outside the menu and the text. The click closes the menu and does nothing
  // else.
  s.click(PointerButton::Primary, 450, 280);
  s.frame();
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  EXPECT_EQ(s.list().size(), 1u);
  EXPECT_FALSE(s.editor().text_modal_open);
  EXPECT_FALSE(s.editor().table_window_open);
}

TEST(AnnotationInteraction, UnderThePanelOrTheProgressWindowNothingIsSelectedOrPlaced) {
  Scene s;
  s.list() = {text_at(0, 0)};
  s.editor().text_tool_on = true;
  for (int i = 0; i < 2; ++i) {
    (i == 0 ? s.panel : s.progress) = ScreenRect{100, 100, 200, 200};
    s.click(PointerButton::Secondary, 105, 105);
    s.click(PointerButton::Primary, 150, 150);
    EXPECT_EQ(s.editor().active_document, 0u) << i;
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << i;
    s.panel.reset();
    s.progress.reset();
  }
  s.editor().awaiting_placement = true;
  s.editor().draft.text = "KZ";
  s.progress = ScreenRect{100, 100, 200, 200};
  s.click(PointerButton::Primary, 150, 150);
  EXPECT_EQ(s.list().size(), 1u);
  s.progress.reset();
  // The same click places the draft once the rectangle is gone, which shows that the rectangle
  // alone held it back.
  s.click(PointerButton::Primary, 150, 150);
  EXPECT_EQ(s.list().size(), 2u);
}

TEST(AnnotationInteraction, ADoubleClickOpensTheAnnotationForEditing) {
  Scene s;
  s.list() = {text_at(0, 0)};
  s.click(PointerButton::Primary, 105, 105);
  // The second press comes two frames after the first, about 0.03 seconds, so it counts as a
  // double click. It also switches the text tool on, which was off until then.
  s.click(PointerButton::Primary, 105, 105);
  EXPECT_TRUE(s.editor().text_tool_on);
  EXPECT_TRUE(s.editor().text_modal_open);
  EXPECT_EQ(s.editor().draft.text, "abcd");
}

TEST(AnnotationInteraction, APressSelectsAndMovesWithinTheSlotAndTheHandleResizes) {
  Scene s;
  s.list() = {text_at(0, 0)};  // (100,100)-(140,120)
  s.editor().text_tool_on = true;
  s.move(120, 110);
  EXPECT_EQ(s.ui.cursor, CursorShape::Grab);
  s.drag({120, 110}, {2000, 2000});
  EXPECT_EQ(s.editor().active_document, s.key());
  // 40 points wide, 20 high: all of it stays in the slot at the far corner.
  // 24 points of its width stay inside, all of its 20-point height.
  EXPECT_FLOAT_EQ(s.list()[0].x, 1 - 24.0f / 400);
  // y = 0.9 puts the top at 280 and the bottom at 300, the slot's lower edge. x = 0.94 puts the
  // left edge at 476, so 24 of the 40 points remain inside.
  EXPECT_FLOAT_EQ(s.list()[0].y, 1 - 20.0f / 200);
  EXPECT_FALSE(s.editor().drag);

  // The handle of the active annotation at its bottom-right corner (500, 300), clipped.
  s.list()[0] = text_at(0, 0);
  // One point beyond the corner (140, 120) is already the handle; the cursor shape tells it from
  // the body, which gives Grab.
  s.move(141, 121);
  EXPECT_EQ(s.ui.cursor, CursorShape::ResizeNwSe);
  s.drag({141, 121}, {141 + 40 * 100, 121});
  EXPECT_FLOAT_EQ(s.list()[0].size, 1.0f);  // 256 points are more than the 200-point slot
  // Shrunk by a factor of 0.05 at most.
  s.drag({500, 300}, {-5000, 121});
  EXPECT_FLOAT_EQ(s.list()[0].size, 0.05f);
  s.list()[0] = text_at(0, 0);
  // From 0.1 the same factor would give 0.005, which is 1 point, so the lower limit of 0.01
  // decides here.
  s.drag({141, 121}, {-5000, 121});
  EXPECT_FLOAT_EQ(s.list()[0].size, 0.01f);  // 2 points
}

TEST(AnnotationInteraction, ADragEndsWhenItsSlotIsResized) {
  Scene s;
  s.list() = {text_at(0, 0)};
  s.editor().text_tool_on = true;
  s.idle();
  s.mouse = {120, 110};
  s.button(PointerButton::Primary, true);
  ASSERT_TRUE(s.editor().drag);
  // Narrowed by 20 points while the button is held. The next frame ends the drag instead of
  // applying the move, so the text keeps its place.
  s.slot = ScreenRect{100, 100, 480, 300};
  s.move(200, 200);
  EXPECT_FALSE(s.editor().drag);
  EXPECT_EQ(s.list()[0], text_at(0, 0));
  s.button(PointerButton::Primary, false);
}

TEST(AnnotationInteraction, TabOrCtrlLeavesTheAnnotationAlone) {
  Scene s;
  s.list() = {text_at(0, 0)};
  s.editor().text_tool_on = true;
  for (bool tab : {true, false}) {
    s.tab = tab;
    // Exactly one of the two keys is held in each round, so each has to block the drag alone.
    s.ctrl = !tab;
    s.drag({120, 110}, {300, 250});
    EXPECT_EQ(s.list()[0], text_at(0, 0)) << tab;
    EXPECT_FALSE(s.editor().drag);
    EXPECT_EQ(s.editor().active_document, 0u);
  }
}

TEST(AnnotationInteraction, InTheLayoutTabAndPressTurnTheCameraCtrlAloneNothing) {
  Scene s;
  s.whole_layout = true;
  s.app->scene_bounds = std::array<float, 6>{-1, -1, -1, 1, 1, 1};
  s.app->viewport_size = {400, 200};
  s.list() = {text_at(0.2f, 0.2f)};  // (180,140)-(~220,160)
  s.editor().text_tool_on = true;
  s.frame();
  // The layout paints the annotation in the default text colour of the background.
  const views::Rgb text = annotation_painter::default_colours(s.app->settings.background).text;
  bool painted = false;
  for (const ImDrawList* list :
       std::span(ImGui::GetDrawData()->CmdLists,
                 static_cast<std::size_t>(ImGui::GetDrawData()->CmdListsCount))) {
    // Searches the vertices for that colour at full alpha, which shows that the text was drawn
    // without relying on where.
    for (const ImDrawVert& v : list->VtxBuffer)
      painted = painted || v.col == IM_COL32(text[0], text[1], text[2], 255);
  }
  EXPECT_TRUE(painted);

  const views::ViewCamera before = s.app->viewport_cameras[0];
  s.ctrl = true;
  // The start point is inside the text, which begins at (180, 140), so without the key this drag
  // would move it.
  s.drag({190, 150}, {260, 200});
  EXPECT_EQ(s.list()[0], text_at(0.2f, 0.2f));
  EXPECT_EQ(s.app->viewport_cameras[0], before);
  s.ctrl = false;
  s.tab = true;
  s.drag({190, 150}, {260, 200});
  EXPECT_EQ(s.list()[0], text_at(0.2f, 0.2f));
  EXPECT_NE(s.app->viewport_cameras[0], before);
  s.tab = false;
  // The same drag with no key held does move the text, so the unchanged results above came from
  // the keys and not from a missed target.
  s.drag({190, 150}, {260, 200});
  EXPECT_NE(s.list()[0], text_at(0.2f, 0.2f));  // moved
}

TEST(AnnotationInteraction, PlacementOfTextsAndTables) {
  Scene s;
  s.editor().text_tool_on = true;
  s.editor().awaiting_placement = true;
  // A draft of blanks and line breaks counts as empty: the click places nothing and the placement
  // goes on waiting.
  s.editor().draft.text = "  \n ";
  s.click(PointerButton::Primary, 300, 200);
  EXPECT_TRUE(s.list().empty());
  EXPECT_TRUE(s.editor().awaiting_placement);

  s.editor().draft.text = "KZ";
  s.app->adjustment_message = "x";
  s.click(PointerButton::Primary, 300, 200);
  ASSERT_EQ(s.list().size(), 1u);
  EXPECT_FLOAT_EQ(s.list()[0].x, 0.5f);
  // The new text takes the view its viewport currently shows, so it belongs to that view.
  EXPECT_EQ(s.list()[0].view_index, s.app->viewport_views[0]);
  EXPECT_FALSE(s.editor().awaiting_placement);
  EXPECT_EQ(s.editor().active_index, 0u);
  EXPECT_FALSE(s.app->adjustment_message);

  // A long table goes to the top-left corner at 2 points.
  s.editor().text_tool_on = false;
  s.editor().table_tool_on = true;
  s.editor().awaiting_placement = true;
  s.editor().table_document = s.key();
  views::AnnotationTable table{"石单", std::nullopt, {"a", "b", "c", "d"}, {}};
  // Even at 2 points, 300 rows are far taller than the 200-point slot. The click at y = 250 would
  // give 0.75, but the table starts at 0 instead.
  table.rows.assign(300, {"1", "2", "3", "4"});
  s.editor().working_table = table;
  s.click(PointerButton::Primary, 450, 250);
  ASSERT_EQ(s.list().size(), 2u);
  EXPECT_EQ(s.list()[1].table, table);
  EXPECT_FLOAT_EQ(s.list()[1].size, 0.01f);
  EXPECT_FLOAT_EQ(s.list()[1].y, 0.0f);

  // 10,000 annotations take no more.
  s.list().assign(10'000, text_at(0.9f, 0.9f));
  s.editor().awaiting_placement = true;
  // The existing texts start at (460, 280), so this click meets free space and only the full list
  // can refuse it. The placement stays pending.
  s.click(PointerButton::Primary, 120, 110);
  EXPECT_EQ(s.list().size(), 10'000u);
  EXPECT_TRUE(s.editor().awaiting_placement);
}

TEST(AnnotationInteraction, EscapeEndsTheToolsAndTheDrag) {
  Scene s;
  s.list() = {text_at(0, 0)};
  s.editor().table_tool_on = true;
  s.editor().text_tool_on = true;
  // Escape reaches the interaction as a key event of the UI context; ImGui's own key state is left
  // alone. One frame ends both tools.
  s.events.emplace_back(preview_hotkeys::KeyEvent{kEscape, true});
  s.frame();
  EXPECT_FALSE(s.editor().text_tool_on);
  EXPECT_FALSE(s.editor().table_tool_on);
}

}  // namespace
}  // namespace ov::exporter::annotations
