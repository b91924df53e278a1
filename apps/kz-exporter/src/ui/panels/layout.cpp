/*
 * Works out where the preview's pieces go inside a panel: one to four view slots, the image within
 * a slot, the pixel size to render at, and the overlays on top. Nearly all of it is plain
 * arithmetic on rectangles with no stored state. The overlay functions chain, since overlay_band
 * finds the room beside the menus and its result feeds both view_strip_placement and
 * export_progress_placement. The last two functions work on the application object instead, one
 * reading its preview state and the other changing a slot's view and requesting a new preview.
 */
#include "kz-exporter/ui/panels/layout.hpp"

#include <algorithm>
#include <cmath>

#include "kz-exporter/ui/panels/document_view_picker.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter::layout {

std::size_t drawn_slots(std::uint64_t view_count) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(view_count, 4));
}

// Slots beyond the drawn ones stay all-zero rectangles: three views fill three quadrants and leave
// the fourth empty, and zero views leave all four empty. More than four views still give four
// quadrants.
std::array<ScreenRect, 4> slot_rects(const ScreenRect& area, std::uint64_t view_count) {
  const float xm = (area.min_x + area.max_x) / 2;
  const float ym = (area.min_y + area.max_y) / 2;
  std::array<ScreenRect, 4> slots{};
  if (view_count == 1) {
    slots[0] = area;
  } else if (view_count == 2) {
    slots[0] = {area.min_x, area.min_y, xm, area.max_y};
    slots[1] = {xm, area.min_y, area.max_x, area.max_y};
  } else {
    const std::array<ScreenRect, 4> quadrants{
        ScreenRect{area.min_x, area.min_y, xm, ym}, ScreenRect{xm, area.min_y, area.max_x, ym},
        ScreenRect{area.min_x, ym, xm, area.max_y}, ScreenRect{xm, ym, area.max_x, area.max_y}};
    for (std::size_t i = 0; i < drawn_slots(view_count); ++i) slots[i] = quadrants[i];
  }
  return slots;
}

std::optional<ScreenRect> reprojected_image_rect(const ScreenRect& target,
                                                 const views::ViewCamera& camera,
                                                 const views::ViewCamera& rendered) {
  const auto mapping = camera.reprojection_from(rendered);
  if (!mapping) return std::nullopt;
  const auto [s, ox, oy] = *mapping;
  const float w = target.width();
  const float h = target.height();
  // The mapping's offset and scale are fractions of the target's size. With min_x 100, width 200,
  // ox 0.25 and s 0.5, the image runs from x 150 to 250.
  const float x0 = target.min_x + ox * w;
  const float y0 = target.min_y + oy * h;
  return ScreenRect{x0, y0, x0 + s * w, y0 + s * h};
}

ScreenRect slot_image_rect(const ScreenRect& slot, std::uint64_t view, std::uint64_t rendered_view,
                           const views::ViewCamera& camera, const views::ViewCamera& rendered) {
  // An image rendered for another view can't be moved to fit this one, so it fills the slot, as it
  // does when no reprojection exists.
  if (view != rendered_view) return slot;
  return reprojected_image_rect(slot, camera, rendered).value_or(slot);
}

// Must agree with the first rectangle of slot_rects for one or more views, as both split the panel
// at its midpoints.
ScreenRect first_viewport(const ScreenRect& panel, bool slots_active, std::uint64_t view_count) {
  if (!slots_active || view_count == 1) return panel;
  const float xm = (panel.min_x + panel.max_x) / 2;
  if (view_count == 2) return {panel.min_x, panel.min_y, xm, panel.max_y};
  return {panel.min_x, panel.min_y, xm, (panel.min_y + panel.max_y) / 2};
}

namespace {

// min() that passes over a NaN operand.
float min_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

std::uint32_t saturate_u32(float value) {
  // The negated test also sends NaN to 0, since NaN fails every comparison.
  if (!(value > 0)) return 0;
  // 4294967040 is the largest float below 2^32; converting anything above it to a 32-bit integer
  // would be undefined.
  if (value > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::array<std::uint32_t, 2> preview_pixel_size(const ScreenRect& viewport,
                                                float pixels_per_point) {
  const float w = viewport.width();
  const float h = viewport.height();
  // One scale serves both axes, so the aspect ratio holds while the image is kept to about 3200 by
  // 2400. A 1600 by 1200 viewport at 3 pixels per point gets min(3, 2, 2) = 2, giving 3200 by
  // 2400.
  const float s = min_ignoring_nan(min_ignoring_nan(pixels_per_point, 3200.0f / std::max(w, 1.0f)),
                                   2400.0f / std::max(h, 1.0f));
  return {std::max(saturate_u32(std::ceil(w * s)), 1u),
          std::max(saturate_u32(std::ceil(h * s)), 1u)};
}

OverlayBand overlay_band(const ScreenRect& panel, std::span<const ScreenRect> menu_rects) {
  float left = panel.min_x + 12;
  // The rightmost menu edge decides the start of the band, whatever order the menus come in.
  for (const ScreenRect& menu : menu_rects) left = std::max(left, menu.max_x + 8);
  return {left, std::max(panel.max_x - 12 - left, 0.0f)};
}

ViewStripPlacement view_strip_placement(const ScreenRect& panel, const OverlayBand& band) {
  ViewStripPlacement strip;
  // With 300 available the icons get (300 - 44) / 8 = 32 and the strip is 296 wide. With 100 they
  // stop at 20, the strip needs 200, and it is centred on the panel instead of the band.
  strip.icon_size = std::clamp((band.available - 44) / 8, 20.0f, 36.0f);
  strip.width = 8 * strip.icon_size + 40;
  const float centre_x = (panel.min_x + panel.max_x) / 2;
  strip.x = band.available >= strip.width ? band.left + (band.available - strip.width) / 2
                                          : std::max(centre_x - strip.width / 2, panel.min_x);
  strip.y = panel.max_y - 84;
  return strip;
}

ProgressPlacement export_progress_placement(const ScreenRect& panel, const OverlayBand& band,
                                            bool slots_shown) {
  ProgressPlacement progress;
  progress.width = std::clamp(band.available - 16, 180.0f, 340.0f);
  progress.x = std::max(band.left + (band.available - progress.width) / 2, panel.min_x);
  progress.y = panel.min_y + 12;
  if (slots_shown) {
    // With slots shown, the box moves down to clear the picker area by 8.
    progress.y = std::max(progress.y, panel.min_y + document_view_picker::kInset +
                                          document_view_picker::kAreaHeight + 8);
  }
  return progress;
}

bool loading_box_shown(const ExporterApp& app) {
  if (!app.preview_pending) return false;
  if (!app.document_page) return true;
  // Once a page exists, a single texture is enough to hide the box, even while a newer preview is
  // pending.
  return std::none_of(app.viewport_textures.begin(), app.viewport_textures.end(),
                      [](const auto& texture) { return texture.has_value(); });
}

bool apply_picked_view(ExporterApp& app, std::size_t slot, std::uint64_t picked) {
  if (slot >= 4 || picked > 6 || picked == app.viewport_views[slot]) return false;
  app.viewport_views[slot] = picked;
  // The old camera belonged to the previous direction, so the slot restarts from a default one,
  // set before the preview is requested.
  app.viewport_cameras[slot] = views::ViewCamera{};
  app.request_preview();
  return true;
}

}  // namespace ov::exporter::layout
