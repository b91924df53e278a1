/*
 * Finds the annotation under the pointer, turns a drag into a new position or size, and builds new
 * table and text annotations at the pointer. A hit carries an index, a drag kind and the unclipped
 * size; start_drag joins these with the annotation's starting values. apply_drag then computes
 * from that record and the present pointer, so repeated calls do not add up rounding errors.
 * topmost_annotation_at returns an earlier hit unchanged, so a handle hit passed to it wins over
 * the bodies. Positions and sizes are fractions of the viewport.
 */
#include "kz-exporter/ui/annotations/text_tool/annotation_edit.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "ov-core/utf8.hpp"

namespace ov::exporter::text_tool {
namespace {

// Reach on each side of the corner, so the handle is a square 18 across before it is cut to the
// viewport.
constexpr float kHandleReach = 9.0f;
// How much of an annotation a move keeps within the right and bottom edges.
constexpr float kKeptInside = 24.0f;
// Placement fits a table with these text heights per column and per row.
constexpr float kFitColumnHeights = 7.5f;
constexpr float kFitRowHeights = 1.65f;

// The rectangle clipped to the viewport per axis; where a comparison with NaN fails the
// annotation's own value stays.
ScreenRect clip_to(const ScreenRect& r, const ScreenRect& viewport) {
  return {viewport.min_x > r.min_x ? viewport.min_x : r.min_x,
          viewport.min_y > r.min_y ? viewport.min_y : r.min_y,
          viewport.max_x < r.max_x ? viewport.max_x : r.max_x,
          viewport.max_y < r.max_y ? viewport.max_y : r.max_y};
}

bool inside(const ScreenRect& r, std::array<float, 2> p) { return r.contains(p[0], p[1]); }

// Clamp that sends NaN to the low end.
float clamp_low(float value, float low, float high) {
  return std::isnan(value) ? low : std::clamp(value, low, high);
}

// A viewport without width or height yields infinity or NaN here, so callers must pass the result
// through clamp_low before storing it.
std::array<float, 2> press_fraction(const ScreenRect& viewport, std::array<float, 2> pointer) {
  return {(pointer[0] - viewport.min_x) / viewport.width(),
          (pointer[1] - viewport.min_y) / viewport.height()};
}

}  // namespace

// Text that is not valid UTF-8 is judged by its lossy reading, so that the trimming works on valid
// text.
bool has_visible_text(std::string_view text) {
  if (core::utf8::is_valid(text)) return !core::utf8::trim_white_space(text).empty();
  const std::string lossy =
      core::utf8::lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return !core::utf8::trim_white_space(lossy).empty();
}

// The tool's state picks either tables or plain texts, never both. The slot < 4 test must stay
// ahead of slot_views[slot], which it guards.
bool annotation_in_slot(const views::TextAnnotation& annotation, bool table_tool_on,
                        std::uint64_t slot, const std::array<std::uint64_t, 4>& slot_views) {
  return annotation.table.has_value() == table_tool_on && slot < 4 && annotation.slot == slot &&
         annotation.view_index == slot_views[slot];
}

std::optional<AnnotationHit> annotation_handle_hit(
    std::span<const views::TextAnnotation> annotations, std::uint64_t index, bool table_tool_on,
    std::uint64_t slot, const std::array<std::uint64_t, 4>& slot_views,
    const AnnotationMeasure& measure, const ScreenRect& viewport, std::array<float, 2> pointer) {
  if (index >= annotations.size()) return std::nullopt;
  const views::TextAnnotation& annotation = annotations[index];
  if (!annotation_in_slot(annotation, table_tool_on, slot, slot_views)) return std::nullopt;
  const ScreenRect whole = measure.rect(annotation, viewport);
  const ScreenRect clipped = clip_to(whole, viewport);
  // Written as a negated test so that NaN edges are refused too. An annotation wholly outside the
  // viewport clips to an inverted rectangle and also ends here.
  if (!(clipped.min_x < clipped.max_x && clipped.min_y < clipped.max_y)) return std::nullopt;
  // Centred on the visible corner, so an annotation running off the screen can still be resized.
  // In a viewport from 0 to 800, a right edge at 900 clips to 800 and the handle spans 791 to 800.
  const ScreenRect handle{std::max(clipped.max_x - kHandleReach, viewport.min_x),
                          std::max(clipped.max_y - kHandleReach, viewport.min_y),
                          std::min(clipped.max_x + kHandleReach, viewport.max_x),
                          std::min(clipped.max_y + kHandleReach, viewport.max_y)};
  if (!inside(handle, pointer)) return std::nullopt;
  // Passes on the whole size, not the clipped one, because apply_drag divides the pointer's travel
  // by it.
  return AnnotationHit{index, AnnotationDragKind::Resize, {whole.width(), whole.height()}};
}

std::optional<AnnotationHit> topmost_annotation_at(
    const std::optional<AnnotationHit>& previous, std::span<const views::TextAnnotation> annotations,
    bool table_tool_on, std::uint64_t slot, const std::array<std::uint64_t, 4>& slot_views,
    const AnnotationMeasure& measure, const ScreenRect& viewport, std::array<float, 2> pointer) {
  if (previous) return previous;
  // Walks from last to first, so the later of two overlapping annotations wins. The decrement
  // inside the test reaches index 0 without unsigned wrap-around and copes with an empty list.
  for (std::size_t i = annotations.size(); i-- > 0;) {
    const views::TextAnnotation& annotation = annotations[i];
    if (!annotation_in_slot(annotation, table_tool_on, slot, slot_views)) continue;
    const ScreenRect whole = measure.rect(annotation, viewport);
    if (inside(clip_to(whole, viewport), pointer)) {
      return AnnotationHit{i, AnnotationDragKind::Move, {whole.width(), whole.height()}};
    }
  }
  return std::nullopt;
}

AnnotationDrag start_drag(const AnnotationHit& hit, std::uint64_t document, std::uint64_t slot,
                          std::uint64_t slot_view, const ScreenRect& viewport,
                          std::array<float, 2> pointer, const views::TextAnnotation& annotation) {
  return AnnotationDrag{hit.kind, document, hit.index,    slot,         slot_view,      viewport,
                        pointer,  hit.size, annotation.x, annotation.y, annotation.size};
}

void apply_drag(const AnnotationDrag& drag, std::array<float, 2> pointer,
                views::TextAnnotation& annotation) {
  // Travel since the press, not since the last call, to go with the starting values used below.
  const float dx = pointer[0] - drag.pointer_start[0];
  const float dy = pointer[1] - drag.pointer_start[1];
  const float width = std::max(drag.viewport.width(), 1.0f);
  const float height = std::max(drag.viewport.height(), 1.0f);
  const auto [w0, h0] = drag.start_size;
  if (drag.kind == AnnotationDragKind::Move) {
    // Leaves up to 24 units visible at the right edge. With width 800 and w0 = 200 the limit is 1
    // - 24 / 800 = 0.97, so a start of 0.9 dragged by 100 stops there instead of at 1.025. A
    // narrower annotation stays wholly inside.
    annotation.x = std::clamp(drag.start_x + dx / width, 0.0f,
                              std::max(0.0f, 1 - std::min(w0, kKeptInside) / width));
    annotation.y = std::clamp(drag.start_y + dy / height, 0.0f,
                              std::max(0.0f, 1 - std::min(h0, kKeptInside) / height));
    return;
  }
  // Limits the text height to between 2 and 256 units, as fractions: 0.0025 to 0.32 at height 800.
  // The upper limit is clamped from lower upwards, so the range cannot turn inside out.
  const float lower = std::clamp(2 / height, 0.0001f, 1.0f);
  const float upper = std::clamp(256 / height, lower, 1.0f);
  const float r = dx / std::max(w0, 1.0f);
  const float q = dy / std::max(h0, 1.0f);
  // The axis with the larger relative travel sets one scale for both. For a 200 by 100 annotation
  // dragged by 20 and 30, r = 0.1 and q = 0.3, giving 1.3.
  const float scale = clamp_low(1 + (std::abs(q) <= std::abs(r) ? r : q), 0.05f, 50.0f);
  annotation.size = clamp_low(drag.start_scale * scale, lower, upper);
}

views::TextAnnotation placed_table(const views::AnnotationTable& table, float preferred_height,
                                 const ScreenRect& viewport, std::array<float, 2> pointer) {
  const float width = viewport.width();
  const float height = viewport.height();
  const float columns = static_cast<float>(table.headers.size()) * kFitColumnHeights;
  const float rows = static_cast<float>(table.rows.size() + 2) * kFitRowHeights;
  float h = preferred_height;
  // Shrinks the text until the table fits, but not below 2. With 4 columns, 10 data rows, a 600 by
  // 400 viewport and a preferred 24, the columns allow 600 / 30 = 20 and the rows 400 / 19.8 =
  // 20.2, so h is 20. The test avoids dividing by zero columns.
  if (columns > 0) h = std::min(h, width / columns);
  h = std::max(2.0f, std::min(h, height / rows));
  auto [x, y] = press_fraction(viewport, pointer);
  // Moves the table left and up from the pointer so that it ends within the viewport; one larger
  // than the viewport starts at 0.
  x = std::min(x, std::max(0.0f, 1 - h * columns / width));
  y = std::min(y, std::max(0.0f, 1 - h * rows / height));
  views::TextAnnotation placed;
  placed.table = views::clone_annotation_table(table);
  placed.style.reset();
  placed.x = clamp_low(x, 0, 1);
  placed.y = clamp_low(y, 0, 1);
  // With this argument order, a NaN quotient ends at 0.0001.
  placed.size = std::min(1.0f, std::max(0.0001f, h / height));
  return placed;
}

std::optional<views::TextAnnotation> placed_text(const TextDraft& draft, const ScreenRect& viewport,
                                               std::array<float, 2> pointer) {
  if (!has_visible_text(draft.text)) return std::nullopt;
  const auto [x, y] = press_fraction(viewport, pointer);
  views::TextAnnotation placed;
  placed.text = draft.text;
  placed.style = views::TextStyle{draft.font, draft.color, draft.width_percent, draft.height_percent,
                                draft.tracking_em};
  // A fraction of the viewport height, as annotation_rect expects: 5 percent becomes 0.05.
  placed.size = draft.size_percent / 100;
  placed.x = clamp_low(x, 0, 1);
  placed.y = clamp_low(y, 0, 1);
  return placed;
}

}  // namespace ov::exporter::text_tool
