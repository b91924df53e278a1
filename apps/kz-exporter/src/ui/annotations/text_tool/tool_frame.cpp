/*
 * Reduces a frame's key events to the two shortcuts of the text tool and applies the outcome of
 * the text modal to the editor state. A confirmed new text is left waiting for placement, while a
 * confirmed edit of a placed text is written straight into its annotation.
 */
#include "kz-exporter/ui/annotations/text_tool/tool_frame.hpp"

#include <variant>

#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "kz-exporter/ui/annotations/text_tool/annotation_edit.hpp"

namespace ov::exporter::text_tool {

ToolKeys tool_keys(const UiContext& ui) {
  ToolKeys keys;
  for (const InputEvent& event : ui.events) {
    const auto* key = std::get_if<preview_hotkeys::KeyEvent>(&event);
    if (key == nullptr || !key->pressed || key->repeat) continue;
    if (key->vk == kVkEscape) keys.escape = true;
    // The modifier counts if either the event or the held state reports it, with Ctrl and Command
    // treated alike.
    const bool ctrl = key->ctrl || key->command || ui.ctrl_held || ui.command_held;
    if (key->vk == kVkReturn && ctrl) keys.ctrl_enter = true;
  }
  return keys;
}

void apply_text_modal_result(DocumentTableEditor& editor, std::uint64_t key,
                             std::vector<views::TextAnnotation>& annotations, bool confirm,
                             bool cancel) {
  // Cancel is tested first, so it wins when both flags arrive in one frame.
  if (cancel) {
    editor.text_document = 0;
    editor.text_tool_on = false;
    editor.text_modal_open = false;
    editor.awaiting_placement = false;
    return;
  }
  if (confirm && has_visible_text(editor.draft.text)) {
    editor.text_modal_open = false;
    editor.awaiting_placement = true;
  }
  // text_document 0 marks a new text: awaiting_placement then stays set for the later click.
  if (!editor.awaiting_placement || editor.text_document == 0) return;
  // A placed text was edited: written back in place, never placed again.
  const std::uint64_t document = editor.text_document;
  editor.text_document = 0;
  editor.awaiting_placement = false;
  // The pending state is already cleared here, so an edit whose document or index no longer fits
  // is dropped and not retried on the next frame.
  if (document != key || editor.text_index >= annotations.size()) return;
  views::TextAnnotation& annotation = annotations[editor.text_index];
  if (annotation.table) return;
  const TextDraft& draft = editor.draft;
  annotation.text = draft.text;
  annotation.style = views::TextStyle{draft.font, draft.color, draft.width_percent,
                                    draft.height_percent, draft.tracking_em};
  // The draft holds percent and the annotation a fraction: 4.5 becomes 0.045.
  annotation.size = draft.size_percent / 100.0f;
}

}  // namespace ov::exporter::text_tool
