// Interval Boolean operations on the depth crossings of one view ray. A crossing list is sorted
// by depth, nearest (largest depth) first, and read in pairs: element 2k enters the material and
// element 2k + 1 leaves it. Every operation clears `out` first, leaves its inputs unchanged and
// keeps each element's span and facing, so the surface bounding each result interval is known.
#pragma once

#include <cstdint>
#include <vector>

namespace ov::raster {

// One crossing of the view ray with a span at one pixel.
struct DepthCrossing {
  float depth = 0;
  std::uint32_t span_index = 0;
  std::int16_t facing = 1;
  bool operator==(const DepthCrossing&) const = default;
};

using CrossingList = std::vector<DepthCrossing>;

}  // namespace ov::raster

namespace ov::raster::csg {

// A ∪ B. Touching intervals merge; the entry of a merged interval is its nearest entry (A's on
// equal depths) and its leave the farthest leave.
void union_spans(const CrossingList& a, const CrossingList& b, CrossingList& out);
// A ∩ B. Intervals that only touch give nothing.
void intersect_spans(const CrossingList& a, const CrossingList& b, CrossingList& out);
// A − B. Equal entries count as B first; a B interval touching A's end does not cut it; A and B
// ending at the same depth leave a piece of zero thickness.
void subtract_spans(const CrossingList& a, const CrossingList& b, CrossingList& out);

}  // namespace ov::raster::csg
