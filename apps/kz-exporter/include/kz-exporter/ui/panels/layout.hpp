// The geometry and decisions of the preview area that need no toolkit: the viewport slot
// rectangles, where a stale image is drawn until its new render arrives, the preview pixel size,
// the overlays' left bound with the view strip and progress window placement, and the view
// picker's choice. The window shell paints what these compute.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::layout {

// Colours of the panels (RGB).
inline constexpr std::array<std::uint8_t, 3> kPanelFill{21, 25, 31};
inline constexpr std::array<std::uint8_t, 3> kBarFill{27, 32, 40};
inline constexpr std::array<std::uint8_t, 3> kOutline{43, 51, 62};
inline constexpr std::array<std::uint8_t, 3> kAccent{64, 201, 176};
inline constexpr std::array<std::uint8_t, 3> kMutedText{153, 165, 181};
inline constexpr std::array<std::uint8_t, 3> kLightText{229, 235, 243};
inline constexpr std::array<std::uint8_t, 3> kErrorText{245, 133, 128};

inline constexpr std::string_view kDropTitle = "拖入文件打开";
inline constexpr std::string_view kDropHint = "支持 .jcd、.ov，或点击「文件 → 添加」";
inline constexpr std::string_view kChooseFileHint = "从左侧选择文件";
inline constexpr std::string_view kLoadingText = "加载中…";

// The slots of the preview rectangle: 1 the whole, 2 the halves, any other count the quadrants;
// slots at or beyond the count are empty.
std::array<ScreenRect, 4> slot_rects(const ScreenRect& area, std::uint64_t view_count);
// The slots drawn: min(view count, 4).
std::size_t drawn_slots(std::uint64_t view_count);

// Where an image rendered with `rendered` is drawn in `target` while the camera is `camera`:
// moved and scaled by the reprojection; none when the cameras differ in more than zoom and pan.
std::optional<ScreenRect> reprojected_image_rect(const ScreenRect& target,
                                                 const views::ViewCamera& camera,
                                                 const views::ViewCamera& rendered);
// A slot's image rectangle: reprojected when the image was rendered for the view the slot
// shows and the reprojection exists, the whole slot otherwise.
ScreenRect slot_image_rect(const ScreenRect& slot, std::uint64_t view, std::uint64_t rendered_view,
                           const views::ViewCamera& camera, const views::ViewCamera& rendered);

// The first viewport of the panel rectangle: the panel itself for the document view, else the
// first slot.
ScreenRect first_viewport(const ScreenRect& panel, bool slots_active, std::uint64_t view_count);
// Pixel size of a viewport of `viewport` points: at most one pixel per display pixel and at
// most 3200 x 2400, at least 1 x 1.
std::array<std::uint32_t, 2> preview_pixel_size(const ScreenRect& viewport, float pixels_per_point);

// The overlays' left bound L (right of every floating menu) and the width A left for them.
struct OverlayBand {
  float left = 0;
  float available = 0;
};
OverlayBand overlay_band(const ScreenRect& panel, std::span<const ScreenRect> menu_rects);

struct ViewStripPlacement {
  float icon_size = 0;
  float width = 0;
  float x = 0;
  float y = 0;
};
ViewStripPlacement view_strip_placement(const ScreenRect& panel, const OverlayBand& band);

struct ProgressPlacement {
  float width = 0;
  float x = 0;
  float y = 0;
};
// The export progress window: P = available - 16 within 180..340 wide, centred in the band
// (never left of the panel), 12 below the panel's top; with the viewport slots shown, clear of
// the view pickers at the top slots' corners, which would otherwise show through it.
ProgressPlacement export_progress_placement(const ScreenRect& panel, const OverlayBand& band,
                                            bool slots_shown = false);

// Whether the loading box shows: a preview is loading, and the slots are off or none has an
// image.
bool loading_box_shown(const ExporterApp& app);

// Applies a slot's picked view: a different view index of at most 6 becomes the slot's view,
// its camera is reset and a preview requested. True when it changed.
bool apply_picked_view(ExporterApp& app, std::size_t slot, std::uint64_t picked);

}  // namespace ov::exporter::layout
