// The interactive half of a stone-scope selection, run by the viewport layout each frame while
// a selection is armed or its statistics are awaited: the prompt, cancelling with Esc, the box
// dragged in one viewport slot and handed on as a rectangle in preview-image pixels, and the
// statistics result taken once the preview has finished. The box and the prompt are drawn by
// the window shell; every decision is made here, without a toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::stone_scope {

// The prompt: an area at the top centre of the window, this far below its top edge.
inline constexpr std::string_view kPromptId = "stone-scope-prompt";
inline constexpr float kPromptTop = 60.0f;
// The box: a 2-point outline on a foreground layer, no fill.
inline constexpr std::string_view kBoxLayerId = "stone-scope-box";
inline constexpr std::array<std::uint8_t, 3> kBoxColour{40, 185, 150};
inline constexpr float kBoxLineWidth = 2.0f;
// A box narrower or lower than this is taken for a click and selects nothing.
inline constexpr float kMinBoxSide = 3.0f;

// The prompt's top-left corner for a prompt of `size` on `screen`: centred under the top edge,
// kPromptTop below it, unless it would cover `avoid` (the stone sheet's window, which opens at
// that height): then centred in the room right of that window, else in the room left of it,
// else centred just below it. The room keeps 8 points from every edge.
std::array<float, 2> prompt_origin(const ScreenRect& screen, std::array<float, 2> size,
                                   const std::optional<ScreenRect>& avoid);

// The first slot below the view count (at most four) whose rectangle holds the point while its
// view picker's does not; edges count as inside.
std::optional<std::size_t> slot_under_pointer(std::uint64_t view_count,
                                              const std::array<ScreenRect, 4>& slots,
                                              const std::array<ScreenRect, 4>& pickers,
                                              std::array<float, 2> point);

// The camera a slot's preview image was rendered through: the standard view of the view index
// fitted to the bounds at the pixel size, moved by the slot's camera. None for a view index
// above 6 or a size under 2 x 2 pixels.
struct SlotCamera {
  views::StandardView view = views::StandardView::Front;
  views::RenderCamera camera;
};
std::optional<SlotCamera> render_camera_for_slot(std::uint64_t view_index,
                                                 const views::ViewCamera& camera,
                                                 const views::Bounds& bounds,
                                                 std::array<std::uint32_t, 2> pixel_size);

// Whether the point belongs to something over the slots: the prompt, floating UI, or the export
// progress window when one is shown.
bool scope_pointer_blocked(const UiContext& ui, std::array<float, 2> point,
                           const ScreenRect& prompt, const std::optional<ScreenRect>& progress);

// The first half of the frame's step, before the prompt is shown: another current document
// ends the selection silently, Esc cancels it, and a request whose preview has finished hands
// in its result. Returns the prompt's text while the step goes on; none when nothing runs or
// the step ended here.
std::optional<std::string_view> scope_prompt(ExporterApp& app, UiContext& ui);

// The second half, once the prompt is shown in `prompt`: keeps a redraw coming while statistics
// are computed; otherwise starts, follows and releases the box over the layout's slots and view
// pickers. Returns the box to draw this frame, if any.
std::optional<ScreenRect> scope_box(ExporterApp& app, UiContext& ui,
                                    const std::array<ScreenRect, 4>& slots,
                                    const std::array<ScreenRect, 4>& pickers,
                                    const ScreenRect& prompt,
                                    const std::optional<ScreenRect>& progress);

}  // namespace ov::exporter::stone_scope
