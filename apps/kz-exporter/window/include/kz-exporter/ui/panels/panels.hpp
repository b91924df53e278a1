// The central panel of the window and the viewport slots of its preview area, drawn with Dear
// ImGui inside the current window. What they decide comes from layout (no toolkit); here it
// is painted and the widgets are run.
#pragma once

#include <array>
#include <cstdint>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::layout {

// Fills the central panel, whose rectangle is `panel`: the drop home without a current file,
// else the document view or the viewport slots, with the loading box over them; keeps the
// preview pixel size in step with the panel. Returns that pixel size (0 x 0 on the drop home).
std::array<std::uint32_t, 2> show_central_panel(ExporterApp& app, UiContext& ui,
                                                const ScreenRect& panel);

// The one, two or four viewport slots of `area`: images or messages, view pickers, borders; the
// slot rectangles are stored in the application. Returns the view pickers' rectangles (empty
// for slots not drawn), where the pointer belongs to the picker.
std::array<ScreenRect, 4> show_main_layout(ExporterApp& app, UiContext& ui, const ScreenRect& area);

}  // namespace ov::exporter::layout

namespace ov::exporter::document_view_picker {

// The drop-down of slot `slot` (its own id per slot), showing the selected view's label; a
// click on a choice sets `selected`. True when the choice changed it.
bool show(std::size_t slot, std::uint64_t& selected);

}  // namespace ov::exporter::document_view_picker
