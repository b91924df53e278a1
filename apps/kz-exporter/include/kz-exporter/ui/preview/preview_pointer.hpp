// Camera gestures of the single document view: the same drags as the viewport slots, over the
// whole panel, and the wheel, which zooms about the pointer or, with Ctrl in the 3d view, rolls
// the view. The wheel has its own once-per-pass guard and is not held back by a drag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kz-exporter/ui/panels/document_pointer.hpp"

namespace ov::exporter::preview_pointer {

inline constexpr std::string_view kGestureId = "kz-preview-camera-gesture";

// The state of one document view drag, kept between frames under kGestureId.
struct PreviewCameraGesture {
  views::ViewCamera start_camera;
  std::array<float, 2> start_pos{};
  std::size_t file_index = 0;
  std::uint64_t view_index = 0;
  ScreenRect preview_rect;
  views::Bounds model_bounds{};
  std::array<std::uint32_t, 2> pixel_size{};
  bool pan_mode = false;
  bool primary_started = false;
  PointerButton button = PointerButton::Primary;
};

// The overlays over the document view that take the pointer.
struct PreviewOverlays {
  std::optional<ScreenRect> view_strip;
  std::optional<ScreenRect> export_progress;
};

// The pointer over the document view whose panel rectangle is `panel`.
void handle_preview_pointer(ExporterApp& app, UiContext& ui, const HeldInput& held,
                            const ScreenRect& panel, const PreviewOverlays& overlays);

}  // namespace ov::exporter::preview_pointer
