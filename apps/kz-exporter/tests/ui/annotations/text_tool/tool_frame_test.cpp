/*
 * Runs the text tool's per-frame logic without a window. tool_keys reduces one frame's input
 * events to an Escape flag and a Ctrl+Enter flag; apply_text_modal_result takes a confirm flag and
 * a cancel flag and moves a DocumentTableEditor out of its open modal. Confirming a freshly
 * composed text leaves the editor waiting for a placing click, while confirming one opened through
 * open_annotation writes the draft back into the list. Each test builds its own editor and list,
 * so no state passes between them.
 */
#include "kz-exporter/ui/annotations/text_tool/tool_frame.hpp"

#include <gtest/gtest.h>

#include "kz-exporter/ui/annotations/table_editor.hpp"

namespace ov::exporter::text_tool {
namespace {

// Must not be 0: text_document holds 0 once no placed text is being edited.
constexpr std::uint64_t kDoc = 77;

preview_hotkeys::KeyEvent key(std::uint16_t vk, bool pressed = true, bool ctrl = false,
                              bool repeat = false) {
  preview_hotkeys::KeyEvent event;
  event.vk = vk;
  event.pressed = pressed;
  event.ctrl = ctrl;
  event.repeat = repeat;
  return event;
}

TEST(ToolFrame, KeysCountOnlyAsPressesOfTheFrame) {
  struct Case {
    std::vector<InputEvent> events;
    bool ctrl_held;
    bool escape;
    bool ctrl_enter;
  };
  // Ctrl counts from the key event's own flag or from the frame's ctrl_held, so either alone turns
  // Return into ctrl_enter. With both keys in one frame both flags are set; tool_keys does not
  // choose between them.
  const std::vector<Case> cases = {
      {{key(kVkEscape)}, false, true, false},
      {{key(kVkEscape, false)}, false, false, false},              // a release
      {{key(kVkEscape, true, false, true)}, false, false, false},  // a repeat of a held key
      {{key(kVkReturn)}, false, false, false},                     // Enter without Ctrl
      {{key(kVkReturn, true, true)}, false, false, true},
      {{key(kVkReturn)}, true, false, true},  // Ctrl held in the frame
      {{key(kVkReturn, true, true), key(kVkEscape)}, false, true, true},
      {{ButtonEvent{}}, false, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    UiContext ui;
    for (const auto& event : cases[i].events) ui.events.emplace_back(event);
    ui.ctrl_held = cases[i].ctrl_held;
    const ToolKeys keys = tool_keys(ui);
    EXPECT_EQ(keys.escape, cases[i].escape) << i;
    EXPECT_EQ(keys.ctrl_enter, cases[i].ctrl_enter) << i;
  }
}

// The modal open over a new text: open_annotation is not called, so a confirm leads to placement
// and not to a write-back.
DocumentTableEditor composing(std::string text) {
  DocumentTableEditor editor;
  editor.text_tool_on = true;
  editor.text_modal_open = true;
  editor.draft.text = std::move(text);
  return editor;
}

TEST(ToolFrame, CancelWinsAndKeepsTheDraft) {
  std::vector<views::TextAnnotation> list;
  DocumentTableEditor editor = composing("刻字");
  // Set here because composing() leaves it alone; the cancel has to clear it.
  editor.text_document = kDoc;
  apply_text_modal_result(editor, kDoc, list, true, true);
  EXPECT_FALSE(editor.text_tool_on || editor.text_modal_open || editor.awaiting_placement);
  EXPECT_EQ(editor.text_document, 0u);
  EXPECT_EQ(editor.draft.text, "刻字");
}

TEST(ToolFrame, ConfirmNeedsAVisibleCharacter) {
  std::vector<views::TextAnnotation> list;
  // The last blank is the ideographic space, which a check for ASCII blanks alone would let
  // through as visible text.
  for (const char* blank : {"", " \t\n", "\u3000"}) {
    DocumentTableEditor editor = composing(blank);
    apply_text_modal_result(editor, kDoc, list, true, false);
    EXPECT_TRUE(editor.text_modal_open) << blank;
    EXPECT_FALSE(editor.awaiting_placement) << blank;
  }
  DocumentTableEditor editor = composing(" a ");
  apply_text_modal_result(editor, kDoc, list, false, false);  // nothing pressed
  EXPECT_TRUE(editor.text_modal_open);
  apply_text_modal_result(editor, kDoc, list, true, false);
  EXPECT_FALSE(editor.text_modal_open);
  EXPECT_TRUE(editor.awaiting_placement && editor.text_tool_on);
  EXPECT_TRUE(list.empty());  // placing is the click's business
}

TEST(ToolFrame, AnEditedTextIsWrittenBackInPlace) {
  views::TextAnnotation placed;
  placed.text = "旧";
  placed.slot = 2;
  placed.view_index = 4;
  placed.x = 0.25f;
  placed.y = 0.5f;
  placed.size = 0.03f;
  // Two equal entries, so a write to the wrong index shows up as a change of list[0].
  std::vector<views::TextAnnotation> list{placed, placed};
  DocumentTableEditor editor;
  editor.open_annotation(kDoc, 1, list);
  editor.draft.text = "新";
  editor.draft.font = "times";
  editor.draft.width_percent = 150;
  editor.draft.size_percent = 6;
  apply_text_modal_result(editor, kDoc, list, true, false);
  EXPECT_EQ(list[1].text, "新");
  // Only the font and the width were edited; the white colour, the 100 and the 0 are values this
  // test never sets.
  EXPECT_EQ(list[1].style, (views::TextStyle{"times", views::Rgb{255, 255, 255}, 150, 100, 0}));
  // The draft holds the size in percent and the annotation a fraction: 6 becomes 0.06.
  EXPECT_FLOAT_EQ(list[1].size, 0.06f);
  EXPECT_EQ(list[1].slot, 2u);
  EXPECT_EQ(list[1].view_index, 4u);
  EXPECT_EQ(list[1].x, 0.25f);
  EXPECT_EQ(list[0], placed);
  // Idle: the tool stays on, nothing awaits placement.
  EXPECT_TRUE(editor.text_tool_on);
  EXPECT_FALSE(editor.text_modal_open || editor.awaiting_placement);
  EXPECT_EQ(editor.text_document, 0u);
}

TEST(ToolFrame, AnEditWhoseTextIsGoneIsDropped) {
  views::TextAnnotation text;
  text.text = "旧";
  views::TextAnnotation table;
  // An entry holding a table is no longer the text that was opened, although index 0 is still
  // valid.
  table.table = views::AnnotationTable{};
  for (int gone = 0; gone < 3; ++gone) {
    std::vector<views::TextAnnotation> list{text};
    DocumentTableEditor editor;
    editor.open_annotation(kDoc, 0, list);
    editor.draft.text = "新";
    std::uint64_t key = kDoc;
    if (gone == 0) list.clear();
    if (gone == 1) list[0] = table;
    if (gone == 2) key = kDoc + 1;  // another document is current
    // Copied after the change above, so the comparison shows that the call itself writes nothing,
    // neither over the table nor as a new entry.
    const auto before = list;
    apply_text_modal_result(editor, key, list, true, false);
    EXPECT_EQ(list, before) << gone;
    // A lost edit closes the modal and does not turn into a new text waiting for a click.
    EXPECT_FALSE(editor.awaiting_placement || editor.text_modal_open) << gone;
    EXPECT_EQ(editor.text_document, 0u) << gone;
    EXPECT_EQ(editor.draft.text, "新") << gone;
  }
}

}  // namespace
}  // namespace ov::exporter::text_tool
