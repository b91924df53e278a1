// Finding, dragging and placing annotations in the viewport slots, apart from the toolkit: the
// hit tests of an annotation's body and of the active annotation's resize handle, the drag that
// moves or resizes an annotation from where it started, and the records a click places for a
// composed text or a table draft.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kz-exporter/ui/annotations/text_tool.hpp"
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter::text_tool {

// What a drag started on an annotation does.
enum class AnnotationDragKind : std::uint8_t { Move = 0, Resize = 1 };

// A hit of the pointer on an annotation: its index, what a drag from here does, and the width
// and height in points of its whole (unclipped) rectangle.
struct AnnotationHit {
  std::uint64_t index = 0;
  AnnotationDragKind kind = AnnotationDragKind::Move;
  std::array<float, 2> size{};
  friend bool operator==(const AnnotationHit&, const AnnotationHit&) = default;
};

// A drag in progress, with everything taken when it began.
struct AnnotationDrag {
  AnnotationDragKind kind = AnnotationDragKind::Move;
  std::uint64_t document = 0;
  std::uint64_t index = 0;
  std::uint64_t slot = 0;
  std::uint64_t slot_view = 0;
  ScreenRect viewport;
  std::array<float, 2> pointer_start{};
  std::array<float, 2> start_size{};
  float start_x = 0;
  float start_y = 0;
  float start_scale = 0;
  friend bool operator==(const AnnotationDrag&, const AnnotationDrag&) = default;
};

// Rectangles already measured this frame for the annotations of one list, each for the
// viewport of its own slot; an empty one was not measured.
struct KnownRects {
  const views::TextAnnotation* list = nullptr;
  std::span<const ScreenRect> rects;
  std::span<const ScreenRect> viewports;  // by slot
};

// How annotation rectangles are measured this frame: the toolkit's text measuring and the font
// catalogue behind styled texts, and the rectangles already known.
struct AnnotationMeasure {
  UiContext& ui;
  const TextMeasure& measure;
  std::span<const system_fonts::SystemFont> catalogue;
  KnownRects known{};

  ScreenRect rect(const views::TextAnnotation& annotation, const ScreenRect& viewport) const {
    if (known.list != nullptr && &annotation >= known.list &&
        &annotation < known.list + known.rects.size()) {
      const ScreenRect& r = known.rects[static_cast<std::size_t>(&annotation - known.list)];
      if (!r.is_empty() && annotation.slot < known.viewports.size() &&
          known.viewports[annotation.slot] == viewport) {
        return r;
      }
    }
    return annotation_rect(ui, measure, catalogue, annotation, viewport);
  }
};

// Whether the annotation is one the hit tests consider: a table exactly when `table_tool_on`,
// placed in `slot` (0..3) over the view that slot shows now.
bool annotation_in_slot(const views::TextAnnotation& annotation, bool table_tool_on,
                        std::uint64_t slot, const std::array<std::uint64_t, 4>& slot_views);

// The pointer on the resize handle of annotation `index`: the square reaching 9 points on every
// side of the bottom-right corner of its rectangle clipped to `viewport`, itself clipped to the
// viewport, edges included. None past the list's end, for an annotation of another kind, slot or
// view, or when the clipped rectangle is empty.
std::optional<AnnotationHit> annotation_handle_hit(
    std::span<const views::TextAnnotation> annotations, std::uint64_t index, bool table_tool_on,
    std::uint64_t slot, const std::array<std::uint64_t, 4>& slot_views,
    const AnnotationMeasure& measure, const ScreenRect& viewport, std::array<float, 2> pointer);

// The annotation under the pointer: `previous` (a handle hit) when given, else the last one in
// the list of that kind, slot and view whose rectangle clipped to `viewport` holds the pointer
// (edges included), as a move; none when nothing is hit. Stops measuring at the first hit.
std::optional<AnnotationHit> topmost_annotation_at(
    const std::optional<AnnotationHit>& previous, std::span<const views::TextAnnotation> annotations,
    bool table_tool_on, std::uint64_t slot, const std::array<std::uint64_t, 4>& slot_views,
    const AnnotationMeasure& measure, const ScreenRect& viewport, std::array<float, 2> pointer);

// The drag that a primary press on `hit` starts.
AnnotationDrag start_drag(const AnnotationHit& hit, std::uint64_t document, std::uint64_t slot,
                          std::uint64_t slot_view, const ScreenRect& viewport,
                          std::array<float, 2> pointer, const views::TextAnnotation& annotation);

// Applies the drag for the pointer at `pointer` to the annotation, from the values it started
// with. Move: x and y follow the pointer as fractions of the viewport, kept within 0 and the
// point where 24 points of the annotation (all of a smaller one) remain inside. Resize: the
// larger relative movement of the two axes scales the start size (by 0.05..50), kept between 2
// and 256 points and at most the viewport's height (and at least 0.0001 of it).
void apply_drag(const AnnotationDrag& drag, std::array<float, 2> pointer,
                views::TextAnnotation& annotation);

// The table annotation a press at `pointer` in `viewport` places from `table`: its text height
// h = max(2, min(preferred, W / (7.5 n), H / (1.65 (r + 2)))) for n headers and r rows (a term
// without headers drops out), its corner kept where the table fits (7.5 heights per column, 1.65
// per row) and within 0..1, size h / H within 0.0001..1, slot and view left 0.
views::TextAnnotation placed_table(const views::AnnotationTable& table, float preferred_height,
                                 const ScreenRect& viewport, std::array<float, 2> pointer);

// True when the text has a character other than white space (damaged UTF-8 read lossily).
bool has_visible_text(std::string_view text);

// The text annotation a press places from the draft, or none when the draft's text is only
// white space: the draft's text and style, size `size_percent` / 100, its corner at the press
// (within 0..1), slot and view left 0.
std::optional<views::TextAnnotation> placed_text(const TextDraft& draft, const ScreenRect& viewport,
                                               std::array<float, 2> pointer);

}  // namespace ov::exporter::text_tool
