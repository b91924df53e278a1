/*
 * Estimates the volume and centroid of a scene's geometry by drawing it into a grid of square x/y
 * cells and adding up the depth found there. estimate_scene_metal_mass screens the scene, gathers
 * the bounds of its points, then calls run_metal_mass_raster twice: at double the cell size, then
 * at the chosen one. The finer run supplies the reported volume, centroid and sample count, with
 * the coarser volume returned beside it. Errors travel back as message strings, and the cancel
 * flag is polled between stages.
 */
#include "ov-raster/render/scene_metal_mass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-scene/render_tree.hpp"

namespace ov::raster {
namespace {

std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// A finite double can still overflow to infinity as a float, and the matrix stores floats, so the
// check is made after narrowing.
bool finite_f32(double v) { return std::isfinite(static_cast<float>(v)); }

}  // namespace

std::expected<void, std::string> check_metal_mass_cancel(const core::CancelFlag* cancel) {
  if (core::is_cancelled(cancel)) return fail("估重已取消");
  return {};
}

bool scene_is_estimable(const scene::SceneRootLists& scene) {
  if (!scene.render_tree_valid || scene.unresolved_references != 0 ||
      !scene.admission_errors.empty() || scene.objects.size() > kMassMaxObjects)
    return false;
  // A kind absent from the map counts as nothing skipped; one skipped object of these kinds is
  // enough to refuse the scene.
  for (const std::int32_t kind : {3, 4, 5}) {
    const auto it = scene.skipped_by_kind.find(kind);
    if (it != scene.skipped_by_kind.end() && it->second != 0) return false;
  }
  return true;
}

double mass_cell_size(const MassBounds& b) {
  const double extent =
      std::max({double{b.max_x} - double{b.min_x}, double{b.max_y} - double{b.min_y}, 0.0});
  // Dividing by 2047 leaves one cell spare under the 2048 limit in case ceil in mass_grid rounds
  // up. An extent of 4094 gives 2.0, so 2047 cells, unless kMassMinCell is larger.
  return std::max(kMassMinCell, extent / 2047.0);
}

std::expected<std::array<std::uint32_t, 2>, std::string> mass_grid(const MassBounds& b,
                                                                   double cell) {
  // A flat or single-point extent gives 0 here and is raised to one cell. The limits are tested as
  // doubles because casting an out-of-range value to uint32 is undefined.
  const double nx = std::max(1.0, std::ceil((double{b.max_x} - double{b.min_x}) / cell));
  const double ny = std::max(1.0, std::ceil((double{b.max_y} - double{b.min_y}) / cell));
  if (!std::isfinite(nx) || !std::isfinite(ny) || nx > kMassMaxGridSide || ny > kMassMaxGridSide)
    return fail("估重网格超过 2048×2048 容量");
  return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(nx),
                                      static_cast<std::uint32_t>(ny)};
}

std::expected<MassRunResult, std::string> run_metal_mass_raster(const scene::SceneRootLists& scene,
                                                                const MassBounds& b, double cell,
                                                                const core::CancelFlag* cancel,
                                                                const MassRunEnvironment& env) {
  if (auto ok = check_metal_mass_cancel(cancel); !ok) return std::unexpected(ok.error());
  const auto grid = mass_grid(b, cell);
  if (!grid) return std::unexpected(grid.error());
  const double scale = 1.0 / cell;
  const double tz = -double{b.min_z} / cell;
  // The half-cell shift puts whole column and row numbers on cell centres. With min_x 10 and cell
  // 2, x = 13 becomes 6.5 - 0.5 - 5 = 1, and the centroid step below undoes it: 10 + 2 * (1 + 0.5)
  // = 13.
  const double tx = -0.5 - double{b.min_x} / cell;
  const double ty = -0.5 - double{b.min_y} / cell;
  if (!finite_f32(scale) || !finite_f32(tz) || !finite_f32(tx) || !finite_f32(ty))
    return fail("估重坐标转换溢出");

  SnapshotCamera camera;
  const auto s = static_cast<float>(scale);
  camera.projection = Mat4{{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, static_cast<float>(tx),
                            static_cast<float>(ty), static_cast<float>(tz), 1}};
  auto blob =
      build_raster_snapshot(scene, camera, (*grid)[0], (*grid)[1], true, std::nullopt, {}, 0);
  if (!blob) return fail(fmt::format("估重快照生成失败：{}", code(blob.error())));
  if (auto ok = check_metal_mass_cancel(cancel); !ok) return std::unexpected(ok.error());
  if (blob->bytes.size() > kMassMaxSnapshotBytes) return fail("估重快照超过安全容量");
  const auto view = view_qtrs_snapshot(blob->bytes);
  if (!view) return fail(fmt::format("估重快照无效：{}", code(view.error())));

  const auto totals = estimate_metal_mass_raster(*view, cancel, env);
  if (!totals) return std::unexpected(totals.error());
  MassRunResult out;
  // Depth is in cell units too, so one cell area times one depth unit is cell cubed: with cell 2,
  // a depth sum of 5 is 40 mm3.
  out.volume_mm3 = cell * cell * cell * totals->depth_sum;
  out.centroid = {double{b.min_x} + cell * (totals->centroid_column + 0.5),
                  double{b.min_y} + cell * (totals->centroid_row + 0.5),
                  double{b.min_z} + cell * totals->centroid_depth};
  out.sample_count = totals->sample_count;
  if (!std::isfinite(out.volume_mm3) || !std::isfinite(out.centroid[0]) ||
      !std::isfinite(out.centroid[1]) || !std::isfinite(out.centroid[2]))
    return fail("估重结果无效");
  return out;
}

std::expected<MetalMassEstimate, std::string> estimate_scene_metal_mass(
    const scene::SceneRootLists& scene, const core::CancelFlag* cancel,
    const MassRunEnvironment& env) {
  if (auto ok = check_metal_mass_cancel(cancel); !ok) return std::unexpected(ok.error());
  if (!scene_is_estimable(scene)) return fail("估重场景存在无法解析的对象或超出安全容量");
  if (auto valid = scene::validate_render_tree(scene); !valid)
    return std::unexpected(valid.error());

  std::uint64_t points = 0;
  for (const scene::SceneObject& object : scene.objects) {
    // Compares against the remaining room, since adding first could wrap.
    if (object.placed_points.size() > std::numeric_limits<std::uint64_t>::max() - points)
      return fail("估重场景点数溢出");
    points += object.placed_points.size();
  }
  if (points > kMassMaxScenePoints) return fail("估重场景点数超过安全容量");

  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Inverted infinities let the first point set all five bounds, and they stay inverted if no
  // object has points, which the check after the loop detects.
  MassBounds b{kInf, kInf, kInf, -kInf, -kInf};
  for (const scene::SceneObject& object : scene.objects) {
    for (std::size_t i = 0; i < object.placed_points.size(); ++i) {
      if (i % 1024 == 0)
        if (auto ok = check_metal_mass_cancel(cancel); !ok) return std::unexpected(ok.error());
      const Point3f& p = object.placed_points[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return fail("估重场景坐标无效");
      b.min_x = std::min(b.min_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.min_z = std::min(b.min_z, p.z);
      b.max_x = std::max(b.max_x, p.x);
      b.max_y = std::max(b.max_y, p.y);
    }
  }
  if (scene.objects.empty() || b.min_x > b.max_x) return fail("当前范围没有可估重的几何");

  const double cell = mass_cell_size(b);
  const auto coarse = run_metal_mass_raster(scene, b, 2 * cell, cancel, env);
  if (!coarse) return std::unexpected(coarse.error());
  const auto fine = run_metal_mass_raster(scene, b, cell, cancel, env);
  if (!fine) return std::unexpected(fine.error());
  return MetalMassEstimate{fine->volume_mm3,   fine->centroid, cell,
                           coarse->volume_mm3, 2 * cell,       fine->sample_count};
}

}  // namespace ov::raster
