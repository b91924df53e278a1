/*
 * Runs the text and table tools once per frame for the current document. The editor begins its
 * frame, then either the text modal or the table window is drawn, and the confirm and cancel flags
 * it raised are applied to the document's annotations. Stone table requests wrap this pass, with a
 * hand-over before it and their application after it.
 */
#include "kz-exporter/ui/annotations/text_tool/text_and_table_tools.hpp"

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/stones/stone_table_requests.hpp"
#include "kz-exporter/ui/annotations/text_tool/table_editor_window.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_edit_modal.hpp"
#include "kz-exporter/ui/annotations/text_tool/tool_frame.hpp"

namespace ov::exporter::text_tool {

UiId font_families_id() { return ui_id("annotation-font-families"); }

// Kept in the UI memory under one shared id, where text_measure looks the families up again.
void store_font_families(UiContext& ui, std::map<std::string, ImFont*> families) {
  ui.memory.store(font_families_id(), std::move(families));
}

ImGuiTextMeasure text_measure(const UiContext& ui) {
  const ImGuiIO& io = ImGui::GetIO();
  // Falls back from the default font to the atlas's first, and to null while the atlas is empty.
  ImFont* proportional = io.FontDefault != nullptr ? io.FontDefault
                         : io.Fonts->Fonts.empty() ? nullptr
                                                   : io.Fonts->Fonts[0];
  return ImGuiTextMeasure(proportional,
                          ui.memory.read<std::map<std::string, ImFont*>>(font_families_id()));
}

void show_text_and_table_tools(DocumentTableEditor& editor, UiContext& ui,
                               std::uint64_t document_key,
                               std::vector<views::TextAnnotation>& annotations,
                               std::span<const system_fonts::SystemFont> catalogue) {
  // Comes before the early returns, so the editor sees each frame's document key even with both
  // tools off.
  editor.begin_frame(document_key);
  const ToolKeys keys = tool_keys(ui);
  if (editor.text_tool_on) {
    if (!editor.text_modal_open) return;
    // The frame's keys join the modal's own flags before it is drawn, so a key that closes it
    // also closes the toolkit's popup.
    bool confirm = keys.ctrl_enter;
    bool cancel = keys.escape;
    show_text_edit_modal(ui, editor, catalogue, confirm, cancel);
    apply_text_modal_result(editor, document_key, annotations, confirm, cancel);
    return;
  }
  // Reached only with the text tool off, so that tool wins if both flags are set.
  if (editor.table_tool_on) {
    if (!editor.table_window_open) return;
    bool confirm = false;
    // Escape cancels here as well, but Ctrl+Enter is not passed on to the table.
    bool cancel = keys.escape;
    const bool open = show_table_editor_window(editor, confirm, cancel);
    editor.apply_table_window_result(document_key, annotations, open, confirm, cancel);
  }
}

void show_text_and_table_tools(DocumentTableEditor& editor, UiContext& ui,
                               std::uint64_t document_key,
                               std::vector<views::TextAnnotation>& annotations) {
  // The catalogue is built by the first frame that shows the font list.
  const bool needs_fonts = editor.text_tool_on && editor.text_modal_open;
  const std::span<const system_fonts::SystemFont> catalogue =
      needs_fonts ? std::span(system_fonts::scan()) : std::span<const system_fonts::SystemFont>();
  show_text_and_table_tools(editor, ui, document_key, annotations, catalogue);
}

}  // namespace ov::exporter::text_tool

namespace ov::exporter::layout {

void stone_table_requests(ExporterApp& app, UiContext& ui) {
  std::vector<views::TextAnnotation>* annotations = current_annotations(app);
  if (annotations == nullptr) return;
  // Handed over before the tools run, so a sheet arriving now can be shown in this frame.
  hand_over_stone_sheet(app);
  text_tool::show_text_and_table_tools(app.table_editor, ui, current_document_key(app),
                                       *annotations);
  apply_stone_table_requests(app);
}

}  // namespace ov::exporter::layout
