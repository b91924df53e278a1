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

#include "kz-exporter/ui/text_tool/system_fonts.hpp"
#include "kz-exporter/ui/text_tool/text_widgets.hpp"
#include "kz-exporter/ui/ui_state.hpp"
#include "ov-app/annotation.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::annotations {

// The fonts annotations are measured and drawn in this frame.
struct AnnotationFonts {
  const text_tool::ImGuiTextMeasure& measure;
  std::span<const system_fonts::SystemFont> catalogue;
};

// What the painter reads of one slot's document and tools.
struct SlotPaint {
  std::span<const app::TextAnnotation> annotations;
  std::uint64_t view = 0;  // the view the slot shows
  app::Rgb background{};
  std::optional<std::uint64_t> selected;  // the selected annotation of this document
  bool text_tool_on = false;              // frames a selected text
  bool table_tool_on = false;             // frames a selected table
};

// Paints the annotations of `paint` placed in slot `slot` over the view it shows, in list order,
// clipped to `rect` within the list's clip rectangle, and frames the selected one.
void paint_annotations(ImDrawList& list, UiContext& ui, const AnnotationFonts& fonts,
                       const SlotPaint& paint, std::uint64_t slot, const ScreenRect& rect);

}  // namespace ov::exporter::annotations
