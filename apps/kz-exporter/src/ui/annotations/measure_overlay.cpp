/*
 * Draws measurements over the preview slots and turns clicks into measuring points.
 * measure_click_input reduces the interface state to a few flags, and run_measure_clicks uses them
 * to find the slot, look for a snap target in that slot's cache and hand the point to
 * measure_tool. slot_measurement_shapes projects the stored points again on each call, so the
 * lines follow the camera. Two coordinate systems meet here, image pixels of the preview and
 * screen points of the slot, and SlotMapping leads from the first to the second.
 */
#include "kz-exporter/ui/annotations/measure_overlay.hpp"

#include <algorithm>
#include <cmath>

#include "ov-export/document/annotation_projection.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/measure_tool.hpp"

namespace ov::exporter::layout {
namespace {

constexpr std::uint16_t kVkEscape = 0x1B;
constexpr float kHintOffset = 9;

using Pixel = std::array<float, 2>;

// Image pixels of the preview to screen points of the slot.
struct SlotMapping {
  ScreenRect rect;
  std::array<std::uint32_t, 2> pixels{};
  // Divides by the pixel counts, so both must be nonzero. In a slot starting at 100 and 400 wide,
  // pixel 200 of 800 lands at 200.
  Pixel to_screen(Pixel p) const {
    return {rect.min_x + p[0] * (rect.width() / static_cast<float>(pixels[0])),
            rect.min_y + p[1] * (rect.height() / static_cast<float>(pixels[1]))};
  }
};

float distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  // The differences are taken in double, so the result is rounded to float only once, at the end.
  const double dx = double{b[0]} - a[0], dy = double{b[1]} - a[1], dz = double{b[2]} - a[2];
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

bool same_orientation(const std::optional<geometry::Mat4>& a,
                      const std::optional<geometry::Mat4>& b) {
  // Two absent orientations match, an absent and a present one do not.
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// The measuring tool's notice: in the status line, and in the measuring tab in place of its
// snapping hint.
void tell(ExporterApp& app, std::string_view text) {
  app.notice = std::string(text);
  app.snap_message = std::string(text);
}

}  // namespace

// Returns the cache only if it was made for exactly this view, camera, image size and colour
// setting. The values are compared without tolerance, so the smallest camera movement rules it
// out. The pointer leads into the given optional and holds only until that is replaced.
const SnapCache* snap_cache_for_slot(const std::optional<SnapCache>& entry, std::uint64_t view,
                                     const views::ViewCamera& camera,
                                     std::array<std::uint32_t, 2> size, bool color) {
  if (!entry) return nullptr;
  const views::ViewCamera& was = entry->camera;
  const bool same = entry->view == view && was.zoom == camera.zoom && was.pan == camera.pan &&
                    was.yaw == camera.yaw && was.pitch == camera.pitch &&
                    same_orientation(was.orientation, camera.orientation) && entry->size == size &&
                    entry->color == color;
  return same ? &*entry : nullptr;
}

// Turns the stored fraction back into points: 0.024 in a slot 500 high gives 12. A size that is
// not finite uses that same fraction.
float measurement_label_size(float size, float slot_height) {
  const float fraction = std::isfinite(size) ? std::clamp(size, 0.0001f, 1.0f) : 0.024f;
  return std::clamp(fraction * slot_height, 6.0f, 256.0f);
}

std::vector<OverlayShape> slot_measurement_shapes(const ExporterApp& app, std::size_t slot,
                                                  const ScreenRect& rect) {
  std::vector<OverlayShape> shapes;
  const auto& pixels = app.viewport_size;
  // These tests cover the division in SlotMapping, the per-slot arrays and the optional values
  // read below.
  if (!app.selected_file || !app.scene_bounds || pixels[0] == 0 || pixels[1] == 0 || slot >= 4) {
    return shapes;
  }
  const MeasureState& state = app.files[*app.selected_file].measure;
  const std::uint64_t view = app.viewport_views[slot];
  const views::ViewCamera& camera = app.viewport_cameras[slot];
  const views::Bounds& bounds = *app.scene_bounds;
  const SlotMapping mapping{rect, pixels};
  const auto screen_of = [&](const std::array<float, 3>& point) -> std::optional<Pixel> {
    const auto p = project_point_to_view(view, camera, bounds, point, pixels[0], pixels[1]);
    if (!p) return std::nullopt;
    return mapping.to_screen(*p);
  };

  for (const Measurement& m : state.measurements) {
    // A measurement belongs to the slot and view it was made in and is left out once the slot
    // shows another view.
    if (m.slot != slot || m.view_index != view) continue;
    const auto a = screen_of(m.first);
    const auto b = screen_of(m.second);
    // Both ends must project, otherwise the whole measurement is left out.
    if (!a || !b) continue;
    const views::Rgb line = m.color.value_or(kMeasureLineColour);
    const views::Rgb label = m.color.value_or(kMeasureLabelColour);
    shapes.emplace_back(OverlayLine{*a, *b, line, 2});
    shapes.emplace_back(OverlayCircle{*a, 3, line, std::nullopt});
    shapes.emplace_back(OverlayCircle{*b, 3, line, std::nullopt});
    const float size = measurement_label_size(m.size, rect.height());
    // The length comes from the stored points in space, not from the screen, so zooming or turning
    // does not change it.
    const std::string text = distance_label(distance(m.first, m.second));
    const Pixel at{((*a)[0] + (*b)[0]) / 2, ((*a)[1] + (*b)[1]) / 2 - 6};
    // The shadow is the same text shifted by one point and stands before the label in the list.
    shapes.emplace_back(OverlayText{
        {at[0] + 1, at[1] + 1}, TextAnchor::BottomCentre, size, kLabelShadowColour, text});
    shapes.emplace_back(OverlayText{at, TextAnchor::BottomCentre, size, label, text});
  }
  // The first point of an unfinished measurement is shown under the same slot and view condition.
  if (state.pending && state.pending->slot == slot && state.pending->view == view) {
    if (const auto p = screen_of(state.pending->point)) {
      shapes.emplace_back(
          OverlayCircle{*p, 4, state.color.value_or(kMeasureLineColour), std::nullopt});
    }
  }
  return shapes;
}

MeasureClickInput measure_click_input(const UiContext& context, bool tab_held,
                                      bool widget_focused) {
  MeasureClickInput in;
  in.widget_focused = widget_focused;
  in.window_focused = context.window_focused;
  in.tab_held = tab_held;
  in.ctrl_or_command = context.ctrl_held || context.command_held;
  in.popup_open = context.popup_open;
  in.pointer = context.pointer;
  in.over_floating_ui =
      context.pointer && pointer_over_floating_ui(context, (*context.pointer)[0], (*context.pointer)[1]);
  // The flags are only ever set here, so one matching press among the frame's events is enough.
  for (const InputEvent& event : context.events) {
    if (const auto* key = std::get_if<preview_hotkeys::KeyEvent>(&event)) {
      if (key->pressed && key->vk == kVkEscape) in.escape_pressed = true;
    } else if (const auto* button = std::get_if<ButtonEvent>(&event)) {
      if (button->pressed && button->button == PointerButton::Primary) in.primary_pressed = true;
    }
  }
  return in;
}

// Handles one frame of the measuring tool. Hovering over a slot already yields the crosshair and a
// snap mark or hint, and a primary press also tries to add a point. An empty frame comes back when
// the tool is off, no file is selected or input is blocked.
MeasureFrame run_measure_clicks(ExporterApp& app, const MeasureClickInput& in,
                                std::span<const ScreenRect> slots,
                                std::span<const ScreenRect> pickers, bool pointer_consumed) {
  MeasureFrame frame;
  if (!app.tools.measurement_busy || !app.selected_file) return frame;
  FileEntry& entry = app.files[*app.selected_file];
  // Tested before the pointer and window conditions, so Escape works wherever the pointer is. It
  // switches the tool off and drops the pending point, but a focused widget keeps the key for
  // itself.
  if (in.escape_pressed && !in.widget_focused) {
    entry.measure.pending.reset();
    app.tools.measurement_busy = false;
    return frame;
  }
  if (!in.window_focused || in.tab_held || in.ctrl_or_command || pointer_consumed ||
      in.popup_open || in.over_floating_ui || !in.pointer || !app.scene_bounds) {
    return frame;
  }
  const auto [x, y] = *in.pointer;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < slots.size() && i < 4; ++i) {
    // The area of a picker does not count as part of its slot, so using one sets no point.
    const bool on_picker = i < pickers.size() && pickers[i].contains(x, y);
    if (slots[i].contains(x, y) && !on_picker) {
      found = i;
      break;
    }
  }
  if (!found) return frame;
  const std::size_t i = *found;
  const ScreenRect& rect = slots[i];
  frame.slot = i;
  frame.crosshair = true;

  const auto pixels = app.viewport_size;
  // The reverse of SlotMapping, with the slot size held to at least 1 for the division. In a slot
  // starting at 100 and 400 wide with 800 pixels, x = 300 gives pixel 400.
  const Pixel q{(x - rect.min_x) / std::max(rect.width(), 1.0f) * static_cast<float>(pixels[0]),
                (y - rect.min_y) / std::max(rect.height(), 1.0f) * static_cast<float>(pixels[1])};
  const std::uint64_t view = app.viewport_views[i];
  const views::ViewCamera& camera = app.viewport_cameras[i];
  const SnapCache* cache =
      snap_cache_for_slot(app.snap_caches[i], view, camera, pixels, app.document_page_color);
  SnapTarget hit;
  // Without a matching cache the hit keeps its default value, so targets from an earlier camera
  // are never offered.
  if (cache != nullptr) hit = snap_tool::find_snap_target(q, pixels[0], rect, cache->index);
  const auto label = snap_tool::kind_label(hit.kind);
  if (hit.kind != kNoSnapTarget && label) {
    const SlotMapping mapping{rect, pixels};
    // With an empty image the mapping would divide by zero, so the mark goes to the pointer
    // instead.
    const Pixel at = pixels[0] != 0 && pixels[1] != 0 ? mapping.to_screen(hit.pixel) : Pixel{x, y};
    frame.shapes.emplace_back(OverlayCircle{at, 6, kSnapColour, 2.0f});
    frame.shapes.emplace_back(OverlayText{{at[0] + kHintOffset, at[1] - kHintOffset},
                                          TextAnchor::BottomLeft,
                                          12,
                                          kSnapColour,
                                          std::string(*label)});
  } else {
    // A target without a label is treated as no target, so that a click does what the free point
    // hint says.
    hit.kind = kNoSnapTarget;
    frame.shapes.emplace_back(OverlayText{{x + kHintOffset, y - kHintOffset},
                                          TextAnchor::BottomLeft,
                                          12,
                                          kSnapColour,
                                          std::string(kFreePointHint)});
  }

  if (!in.primary_pressed) return frame;
  const float font_size = entry.tool_values[1];
  const float scale = rect.height();
  // With neither a matching cache nor a capture the click is dropped and the user is told to wait.
  // If a capture exists, the click goes on as a free point.
  if (cache == nullptr && !app.has_snap_capture) {
    tell(app, kSnapPreparingNotice);
    return frame;
  }
  bool taken = false;
  // A snapped click uses the target's own position in space. A free click has only the pixel, so
  // the work plane and the camera must supply the position.
  if (hit.kind != kNoSnapTarget) {
    taken = measure_tool::push_point(
        entry.measure, i, view, {hit.point.x, hit.point.y, hit.point.z}, 0, 0, font_size, scale);
  } else {
    taken = measure_tool::free_point_on_work_plane(entry.measure, i, view, camera,
                                                   *app.scene_bounds, pixels, q, font_size, scale);
  }
  // Either way of adding a point can refuse it, and both refusals give the same notice.
  if (!taken) tell(app, kWorkPlaneRefusedNotice);
  return frame;
}

}  // namespace ov::exporter::layout
