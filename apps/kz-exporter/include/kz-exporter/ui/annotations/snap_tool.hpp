// The snap index of one preview viewport and the three operations the snap capture uses: entering
// a screen item into the index's grid, finding the centre of a closed ring of points, and the
// frame in which a surface's wires are sampled for snapping; and the search of an index around
// the pointer that the measuring tool runs every frame.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kz-exporter/ui/shell/ui_state.hpp"
#include "orvacad-jcd/model.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::exporter {

// One snap item as the index stores it: world and screen ends (equal ends for a point) and kind.
struct SnapEntry {
  geometry::Point3f world_start;
  geometry::Point3f world_end;
  std::array<float, 2> screen_start{};
  std::array<float, 2> screen_end{};
  std::uint8_t kind = 0;
};

// The screen-space index of one viewport: entries and a grid of 32-pixel cells covering the
// viewport grown by 32 pixels on every side, each cell listing entry numbers (row-major).
struct SnapViewIndex {
  std::vector<SnapEntry> entries;
  std::vector<std::vector<std::uint32_t>> cells;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t registrations = 0;

  // An empty index with its grid: ⌈(side + 64) ÷ 32⌉ + 1 cells per axis.
  static SnapViewIndex empty(std::uint32_t width, std::uint32_t height);
};

// The index of one viewport slot with what it was prepared for: the view index, camera, preview
// pixel size and display (colour or lines) of the preview that carried it.
struct SnapCache {
  SnapViewIndex index;
  std::uint64_t view = 0;
  views::ViewCamera camera;
  std::array<std::uint32_t, 2> size{};
  bool color = false;
};

// What the search found under the pointer: the model point, its image pixel and the item's
// kind; kind kNoSnapTarget when nothing was found (the other fields are then meaningless).
inline constexpr std::uint8_t kNoSnapTarget = 255;
struct SnapTarget {
  geometry::Point3f point;
  std::array<float, 2> pixel{};
  std::uint8_t kind = kNoSnapTarget;
};

namespace snap_tool {

// The search's pick radius in points, and its cap in image pixels.
inline constexpr float kPickRadiusPoints = 12.0f;
inline constexpr float kMaxPickRadiusPixels = 128.0f;

// The label shown beside a snapped item of `kind` ("端点", "边缘", ...); none for a kind the
// capture never makes.
std::optional<std::string_view> kind_label(std::uint8_t kind);

// The best item of `capture` within 12 points (in image pixels: image width × 12 ÷ slot width,
// at most 128) of the pointer, given in image pixels: point items before line items, then the
// nearer; on a tie the first in the grid's row-by-row scan. Items listed by a bad index, of an
// unknown kind or with screen ends that are not finite are passed over; a capture whose grid
// does not hold columns × rows cells finds nothing.
SnapTarget find_snap_target(std::array<float, 2> pointer, std::uint32_t image_width,
                            const ScreenRect& slot, const SnapViewIndex& capture);

inline constexpr std::size_t kMaxEntries = 600'000;
inline constexpr std::uint64_t kMaxRegistrations = 2'000'000;
inline constexpr std::string_view kTooManyTargets = "当前视口捕捉目标过多";
inline constexpr std::string_view kIndexFull = "当前视口捕捉索引超过容量";

// Enters the item unless its screen segment misses the grown viewport (success either way);
// "当前视口捕捉目标过多" at 600,000 entries, "当前视口捕捉索引超过容量" past 2,000,000 cell
// registrations (the entry then stays appended).
std::expected<void, std::string> clip_to_viewport(SnapViewIndex& index, const SnapEntry& entry);

// The centre of a closed ring of at least 8 points lying on one circle within 2.5 % of its
// radius, or none.
std::optional<geometry::Point3f> detect_circle(std::span<const geometry::Point3f> points);

// The matrix that maps the surface's control points into the coordinate plane where their box is
// widest, scaled so its smaller side spans about 256 units: "曲面捕捉采样参数无效",
// "单个曲面捕捉采样超过安全容量" or "曲面捕捉坐标无效" when the surface cannot be sampled safely.
std::expected<geometry::Mat4, std::string> sample_surface(const jcd::Surface& surface);

}  // namespace snap_tool
}  // namespace ov::exporter
