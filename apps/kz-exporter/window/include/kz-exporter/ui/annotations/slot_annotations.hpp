// The annotations of the current document in the viewport slots, drawn and worked with Dear
// ImGui: the painter of a slot's texts and tables with the selection frame, the context menu of
// an annotation, and the interaction (menu, double click, drags, placement) of the text and
// table tools.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_widgets.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::annotations {

// The fonts annotations are measured and drawn in this frame.
struct AnnotationFonts {
  const text_tool::ImGuiTextMeasure& measure;
  std::span<const system_fonts::SystemFont> catalogue;
};

// The font catalogue the current document's annotations need: the system's fonts when one of
// them names a system font (listed on first use), else none.
std::span<const system_fonts::SystemFont> annotation_catalogue(ExporterApp& app);

// What the painter reads of one slot's document and tools.
struct SlotPaint {
  std::span<const views::TextAnnotation> annotations;
  std::uint64_t view = 0;  // the view the slot shows
  views::Rgb background{};
  std::optional<std::uint64_t> selected;  // the selected annotation of this document
  bool text_tool_on = false;              // frames a selected text
  bool table_tool_on = false;             // frames a selected table
};

// Paints the annotations of `paint` placed in slot `slot` over the view it shows, in list order,
// clipped to `rect` within the list's clip rectangle, and frames the selected one.
void paint_annotations(ImDrawList& list, UiContext& ui, const AnnotationFonts& fonts,
                       const SlotPaint& paint, std::uint64_t slot, const ScreenRect& rect);

}  // namespace ov::exporter::annotations

namespace ov::exporter::annotations {

// The current document's annotations of slot `slot` painted over it (the window's draw list),
// the selected one framed while its tool is on. Nothing without a current document.
void paint_slot_annotations(ExporterApp& app, UiContext& ui, const AnnotationFonts& fonts,
                            std::uint64_t slot, const ScreenRect& rect);

// The content of an annotation's context menu: "删除" sets the delete request to `index`, "编辑"
// the edit request; either click closes the menu.
void annotation_context_menu(std::uint64_t index, std::optional<std::uint64_t>& delete_request,
                             std::optional<std::uint64_t>& edit_request);

// The slots' and pickers' rectangles of the layout frame and what lies over them this frame.
struct InteractionArea {
  std::array<ScreenRect, 4> slots{};
  std::array<ScreenRect, 4> pickers{};
  std::optional<ScreenRect> adjustment_panel;
  std::optional<ScreenRect> export_progress;
};

// The text and table tools at work in the slots for the current document: each annotation of a
// slot's view a region with its context menu (delete, edit) and double click (edit), a secondary
// click selecting it; then, while a tool is on, the drag in progress or a press that selects and
// starts dragging the annotation under the pointer (its resize handle first) or places the
// composed text or table draft. Returns whether the pointer was taken (measuring then leaves
// it alone).
bool annotation_interaction(ExporterApp& app, UiContext& ui, const AnnotationFonts& fonts,
                            const InteractionArea& area);

}  // namespace ov::exporter::annotations
