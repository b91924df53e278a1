// The bottom bar and the document view's strip drawn with Dear ImGui in the current window: the
// menu, adjustment tool, status line and display mode groups of the bar, and the strip's view
// buttons and display toggles. What they show and what a click does comes from bottom_bar and
// view_strip (no toolkit); here the widgets run. Also the held buttons and Tab that the camera
// gestures read beside the frame's events.
#pragma once

#include <imgui.h>

#include <optional>

#include "kz-exporter/ui/panels/bottom_bar.hpp"
#include "kz-exporter/ui/panels/document_pointer.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter {

// Tab and the primary and middle buttons as ImGui holds them this frame.
HeldInput held_input(const ImGuiIO& io);

namespace layout {

// The bar's groups inside `bar` (the bottom panel's content area): draws the buttons (the export
// button in the export column), runs their clicks and leaves the bar's records in per-id memory.
void show_menus(ExporterApp& app, UiContext& ui, const ScreenRect& bar, bool smoke_mode);

// The strip's two rows at the cursor of the current window with icons of `icon_size` points;
// returns the command a click left, which the central panel runs after the strip.
std::optional<PreviewAction> show_view_strip(const ExporterApp& app, float icon_size);

// The window's bottom panel: 56 points high at the bottom of the display, 18-point margins left
// and right, the bar's fill, holding the bar.
void show_bottom_panel(ExporterApp& app, UiContext& ui, ImVec2 display, bool smoke_mode);

// What the central panel does over its main screen once a file is current: the view strip of
// the document view (placed right of the floating menus) and its command, then the camera
// gestures of the document view, or of the viewport slots when they are shown (from the slot
// rectangles of the last layout and their view pickers' corners); the export progress window at
// the top while an export with results runs.
void show_preview_overlays(ExporterApp& app, UiContext& ui, const ScreenRect& panel);

}  // namespace layout
}  // namespace ov::exporter
