// The metal mass of a whole scene: checks that the scene can be estimated, measures the extent
// of its placed points, chooses the grid cell (at most 2047 cells along the longer side, never
// below 0.05 mm) and runs the raster estimator twice, on a coarse grid of twice the cell and then
// on the fine grid, each time through a top-down snapshot of its own.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "ov-core/cancel.hpp"
#include "ov-raster/render/metal_mass.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::raster {

inline constexpr double kMassMinCell = 0.05;
inline constexpr std::uint64_t kMassMaxScenePoints = 500'000;
inline constexpr std::uint64_t kMassMaxSnapshotBytes = 67'108'864;
inline constexpr double kMassMaxGridSide = 2048;

// The metal of a model: volume and centroid from the fine grid, the coarse grid's volume, both
// cell sizes (mm) and the fine grid's cell count. Holds no mass: grams are volume_mm3 / 1000 x
// the density in g/cm³.
struct MetalMassEstimate {
  double volume_mm3 = 0;
  std::array<double, 3> centroid{};  // x, y, z
  double cell_mm = 0;
  double coarse_volume_mm3 = 0;
  double coarse_cell_mm = 0;  // exactly 2 x cell_mm
  std::uint64_t sample_count = 0;
};

// The box of a scene's placed points.
struct MassBounds {
  float min_x = 0;
  float min_y = 0;
  float min_z = 0;
  float max_x = 0;
  float max_y = 0;
};

// One raster run converted to model units.
struct MassRunResult {
  double volume_mm3 = 0;
  std::array<double, 3> centroid{};
  std::uint64_t sample_count = 0;
};

// "估重已取消" when the flag is set.
std::expected<void, std::string> check_metal_mass_cancel(const core::CancelFlag* cancel);

// A scene whose tree is valid, with no unresolved reference, no admission error, no skipped
// Surface, Facet or Block and at most 16,384 objects.
bool scene_is_estimable(const scene::SceneRootLists& scene);

// The cell for the extents: max(0.05, max(x extent, y extent, 0) / 2047).
double mass_cell_size(const MassBounds& bounds);

// Columns and rows of the grid of cell `cell` over `bounds`: max(1, ceil(extent / cell)) each;
// "估重网格超过 2048×2048 容量" when either is above 2048 or not finite.
std::expected<std::array<std::uint32_t, 2>, std::string> mass_grid(const MassBounds& bounds,
                                                                   double cell);

// One run on a grid of cell `cell` over `bounds`. Errors: "估重已取消", "估重网格超过 2048×2048
// 容量", "估重坐标转换溢出", "估重快照生成失败：{code}", "估重快照超过安全容量", "估重快照无效：
// {code}", the estimator's messages and "估重结果无效".
std::expected<MassRunResult, std::string> run_metal_mass_raster(
    const scene::SceneRootLists& scene, const MassBounds& bounds, double cell,
    const core::CancelFlag* cancel, const MassRunEnvironment& environment = {});

// The coarse run, then the fine run; the first failure's text. Before them: "估重已取消",
// "估重场景存在无法解析的对象或超出安全容量", the tree validation's text, "估重场景点数溢出",
// "估重场景点数超过安全容量" (above 500,000 points), "估重场景坐标无效" (a non-finite
// coordinate) and "当前范围没有可估重的几何".
std::expected<MetalMassEstimate, std::string> estimate_scene_metal_mass(
    const scene::SceneRootLists& scene, const core::CancelFlag* cancel,
    const MassRunEnvironment& environment = {});

}  // namespace ov::raster
