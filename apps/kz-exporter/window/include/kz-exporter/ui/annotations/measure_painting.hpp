// The measuring overlay and the measuring tool's pointer marks painted with Dear ImGui: the
// shapes that measure_overlay decides, each painted clipped to its viewport slot.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <span>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/measure_overlay.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::layout {

// Paints the shapes in order, clipped to `clip`.
void paint_overlay_shapes(ImDrawList& list, const ScreenRect& clip,
                          std::span<const OverlayShape> shapes);

// The current file's measurements and pending point in slot `slot` (rectangle `rect`), when the
// model bounds and the preview pixel size are known.
void paint_slot_measurements(ExporterApp& app, UiContext& ui, std::size_t slot,
                             const ScreenRect& rect);

// One frame of the measuring tool over the drawn slots with their view pickers: the snap marker
// or free-point hint under the pointer, the crosshair cursor, and the click's point.
void measure_clicks(ExporterApp& app, UiContext& ui, std::span<const ScreenRect> slots,
                    std::span<const ScreenRect> pickers, bool pointer_consumed);

}  // namespace ov::exporter::layout
