// The stone-scope selection drawn in the viewport layout: the prompt at the top of the window
// and the box being dragged, on a foreground layer over the slots.
#pragma once

#include <array>
#include <optional>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::layout {

// The scope step of the layout frame, given this frame's slot and view picker rectangles and
// the export progress window when one is shown; nothing while no selection is armed or awaited.
void show_stone_scope(ExporterApp& app, UiContext& ui, const std::array<ScreenRect, 4>& slots,
                      const std::array<ScreenRect, 4>& pickers,
                      const std::optional<ScreenRect>& progress);

}  // namespace ov::exporter::layout
