// The user commands that change the preview: produced by hotkeys, menus, buttons and the smoke
// test's queue, carried out by ExporterApp::run_preview_action. The variant's index is the
// action's tag byte (SetView 0 … Orbit 12).
#pragma once

#include <cstdint>
#include <variant>

namespace ov::exporter {

namespace preview_action {
// Shows view index 0..6 (front, back, left, right, top, bottom, 3d).
struct SetView {
  std::uint64_t view = 0;
  friend bool operator==(const SetView&, const SetView&) = default;
};
struct Fit {
  friend bool operator==(const Fit&, const Fit&) = default;
};
struct Refresh {
  friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct OpenFiles {
  friend bool operator==(const OpenFiles&, const OpenFiles&) = default;
};
struct ToggleAlternateHidden {
  friend bool operator==(const ToggleAlternateHidden&, const ToggleAlternateHidden&) = default;
};
struct CheckAllFiles {
  friend bool operator==(const CheckAllFiles&, const CheckAllFiles&) = default;
};
// Moves the current document by `step`, clamped to the list.
struct SelectRelative {
  std::int32_t step = 0;
  friend bool operator==(const SelectRelative&, const SelectRelative&) = default;
};
struct ExportChecked {
  friend bool operator==(const ExportChecked&, const ExportChecked&) = default;
};
struct CancelExport {
  friend bool operator==(const CancelExport&, const CancelExport&) = default;
};
// True: colour display; false: lines.
struct SetColor {
  bool color = false;
  friend bool operator==(const SetColor&, const SetColor&) = default;
};
// Screen delta as fractions of the view.
struct Pan {
  float dx = 0;
  float dy = 0;
  friend bool operator==(const Pan&, const Pan&) = default;
};
struct Zoom {
  bool zoom_in = false;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
// Turns the document camera by `angle` radians about view axis 0, 1 or 2.
struct Orbit {
  float angle = 0;
  std::uint64_t axis = 0;
  friend bool operator==(const Orbit&, const Orbit&) = default;
};
}  // namespace preview_action

using PreviewAction = std::variant<
    preview_action::SetView, preview_action::Fit, preview_action::Refresh,
    preview_action::OpenFiles, preview_action::ToggleAlternateHidden, preview_action::CheckAllFiles,
    preview_action::SelectRelative, preview_action::ExportChecked, preview_action::CancelExport,
    preview_action::SetColor, preview_action::Pan, preview_action::Zoom, preview_action::Orbit>;

// The tag byte of an action.
inline std::uint8_t preview_action_tag(const PreviewAction& action) {
  return static_cast<std::uint8_t>(action.index());
}

}  // namespace ov::exporter
