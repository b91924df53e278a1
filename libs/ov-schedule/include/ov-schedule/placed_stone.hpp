// A placed stone of the mounted gem library weighed and named: its carat weight is the library
// stone's enclosed volume times the placement's volume scale times 0.0176.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ov-schedule/library_weight.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::schedule {

// One weighed library stone.
struct PlacedLibraryStone {
  std::string cut_name;
  double diameter_mm = 0;
  bool round = false;  // sized by its girdle diameter
  double carat = 0;    // always positive and finite

  bool operator==(const PlacedLibraryStone&) const = default;
};

namespace stone_schedule {

// The cut name of a stone that has no name of its own.
inline constexpr std::string_view kRoundDefaultName = "圆形钻石";
inline constexpr std::string_view kCutDefaultName = "切型";

// The stone at library `index` placed by `base` (row vectors), references followed. Absent when
// it cannot be weighed: no library, a broken reference chain, no facet mesh or stored volume
// for the target slot, or a carat weight |det M| x volume x 0.0176 that is not positive and
// finite. A stone with a girdle size under the placement is round (in the standard library
// never at indices 1-4 and 6-9) and sized by it; any other stone is sized by the larger of its
// placed x and y extents and named with " #index（dx×dy×dz mm）". Names come from the standard
// library's index table, the default otherwise. The only error is the cancellation, read before
// each library vertex.
std::expected<std::optional<PlacedLibraryStone>, session::SessionError> placed_library_stone(
    const LibraryStoneData& data, std::uint32_t index, const geometry::Mat4& base,
    const session::ProgressHandle& progress);

// A library vertex placed by the world rule: mapped in f64 (x' = x m0 + y m4 + z m8 + m12, ...),
// all three divided by ((m11 - z') x m11 + 1) when m11 is not 0, then stored as f32.
geometry::Point3f world_point(geometry::Point3f p, const geometry::Mat4& m);

}  // namespace stone_schedule
}  // namespace ov::schedule
