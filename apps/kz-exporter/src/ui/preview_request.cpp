/*
 * Turns a numeric view index into a standard view by table lookup; an index past the end is
 * clamped to the table's last entry.
 */
#include "kz-exporter/ui/preview_request.hpp"

#include <algorithm>

namespace ov::exporter {

app::StandardView standard_view_of(std::uint64_t view_index) {
  static constexpr app::StandardView kCodes[kPreviewViewCount] = {
      app::StandardView::Front, app::StandardView::Back, app::StandardView::Left,
      app::StandardView::Right, app::StandardView::Top,  app::StandardView::Bottom,
      app::StandardView::ThreeD};
  return kCodes[std::min<std::uint64_t>(view_index, kPreviewViewCount - 1)];
}

}  // namespace ov::exporter
