// The snap index of one preview viewport and the three operations the snap capture uses: entering
// a screen item into the index's grid, finding the centre of a closed ring of points, and the
// frame in which a surface's wires are sampled for snapping.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvacad-jcd/model.hpp"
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

namespace snap_tool {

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
