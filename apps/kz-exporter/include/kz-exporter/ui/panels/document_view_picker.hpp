// The drop-down in each viewport slot's corner that chooses the slot's view: its choices and
// what a click on one does. The window shell draws it as a combo box.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ov::exporter::document_view_picker {

// The choices in view-index order; the same in every language setting.
inline constexpr std::array<std::string_view, 7> kViewLabels{"正视", "后视", "左视", "右视",
                                                             "俯视", "仰视", "立体"};
inline constexpr float kComboWidth = 70;
// The child area that holds it: 6 points in from the slot's corner, 90 x 28 points.
inline constexpr float kInset = 6;
inline constexpr float kAreaWidth = 90;
inline constexpr float kAreaHeight = 28;

// The label of a selected index (clamped to the last choice).
inline std::string_view label_of(std::uint64_t view) {
  return kViewLabels[view < kViewLabels.size() ? view : kViewLabels.size() - 1];
}

// A click on choice `clicked`: it becomes the selected index; true when that changed it.
inline bool choose(std::uint64_t& selected, std::uint64_t clicked) {
  const bool changed = selected != clicked;
  selected = clicked;
  return changed;
}

}  // namespace ov::exporter::document_view_picker
