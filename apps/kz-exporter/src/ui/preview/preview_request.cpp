/*
 * Maps a view index to a standard view through a fixed table; an index past the end gives the last
 * entry, so the lookup stays in range.
 */
#include "kz-exporter/ui/preview/preview_request.hpp"

#include <algorithm>

namespace ov::exporter {

views::StandardView standard_view_of(std::uint64_t view_index) {
  static constexpr views::StandardView kCodes[kPreviewViewCount] = {
      views::StandardView::Front, views::StandardView::Back, views::StandardView::Left,
      views::StandardView::Right, views::StandardView::Top,  views::StandardView::Bottom,
      views::StandardView::ThreeD};
  return kCodes[std::min<std::uint64_t>(view_index, kPreviewViewCount - 1)];
}

}  // namespace ov::exporter
