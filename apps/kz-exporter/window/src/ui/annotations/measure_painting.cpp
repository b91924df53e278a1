/*
 * Draws measurement shapes through ImGui draw lists and feeds the frame's clicks to the measuring
 * logic. Each shape variant is dispatched by std::visit to the paint overload for its type,
 * clipped to its slot. Finished measurements are drawn per slot, while the click pass draws the
 * shapes its frame result returns.
 */
#include "kz-exporter/ui/annotations/measure_painting.hpp"

#include <cfloat>
#include <string>

#include "kz-exporter/ui/panels/bottom_bar_panel.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"

namespace ov::exporter::layout {
namespace {

ImVec2 vec(const std::array<float, 2>& p) { return {p[0], p[1]}; }

void paint(ImDrawList& list, const OverlayLine& line) {
  list.AddLine(vec(line.from), vec(line.to), shell::colour(line.colour), line.width);
}

void paint(ImDrawList& list, const OverlayCircle& circle) {
  // The optional outline doubles as the line thickness. Segment count 0 lets ImGui pick one from
  // the radius.
  if (circle.outline) {
    list.AddCircle(vec(circle.centre), circle.radius, shell::colour(circle.colour), 0,
                   *circle.outline);
  } else {
    list.AddCircleFilled(vec(circle.centre), circle.radius, shell::colour(circle.colour));
  }
}

void paint(ImDrawList& list, const OverlayText& text) {
  ImFont* font = ImGui::GetFont();
  const char* begin = text.text.data();
  const char* end = begin + text.text.size();
  const ImVec2 size = font->CalcTextSizeA(text.size, FLT_MAX, 0.0f, begin, end);
  // The point marks the text's bottom edge. For a 40 by 12 text at (100, 50), BottomCentre starts
  // drawing at (80, 38) and other anchors at (100, 38).
  ImVec2 at(text.at[0], text.at[1] - size.y);
  if (text.anchor == TextAnchor::BottomCentre) at.x -= size.x / 2;
  list.AddText(font, text.size, at, shell::colour(text.colour), begin, end);
}

}  // namespace

void paint_overlay_shapes(ImDrawList& list, const ScreenRect& clip,
                          std::span<const OverlayShape> shapes) {
  if (shapes.empty()) return;
  // Passing true intersects with the current clip, so shapes stay inside the window too.
  list.PushClipRect(shell::min_of(clip), shell::max_of(clip), true);
  for (const OverlayShape& shape : shapes) {
    std::visit([&](const auto& s) { paint(list, s); }, shape);
  }
  list.PopClipRect();
}

void paint_slot_measurements(ExporterApp& app, UiContext& /*ui*/, std::size_t slot,
                             const ScreenRect& rect) {
  const auto shapes = slot_measurement_shapes(app, slot, rect);
  paint_overlay_shapes(*ImGui::GetWindowDrawList(), rect, shapes);
}

void measure_clicks(ExporterApp& app, UiContext& ui, std::span<const ScreenRect> slots,
                    std::span<const ScreenRect> pickers, bool pointer_consumed) {
  const ImGuiIO& io = ImGui::GetIO();
  const MeasureClickInput in = measure_click_input(ui, held_input(io).tab, io.WantTextInput);
  const MeasureFrame frame = run_measure_clicks(app, in, slots, pickers, pointer_consumed);
  if (frame.crosshair) ui.cursor = CursorShape::Crosshair;
  // The slot is an index into the same span that run_measure_clicks received.
  if (frame.slot)
    paint_overlay_shapes(*ImGui::GetWindowDrawList(), slots[*frame.slot], frame.shapes);
}

}  // namespace ov::exporter::layout
