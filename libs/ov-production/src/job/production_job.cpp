// The production job: its three preparations, the precision applied to the collected vertices,
// the report slot and the expected triangle count.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "ov-production/job/production_job.hpp"
#include "ov-production/errors.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::production {
namespace {

// Applies `snap` to every stored vertex (both coordinate lists) of every object, in list order;
// the first vertex it refuses ends the pass.
template <class Snap>
std::expected<void, session::SessionError> snap_vertices(scene::SceneRootLists& sources, Snap snap) {
  for (auto& object : sources.objects) {
    for (auto* list : {&object.points, &object.placed_points}) {
      for (auto& p : *list) {
        if (auto done = snap(p); !done) return done;
      }
    }
  }
  return {};
}

// A native job reads an object's scene coordinates and never changes them; where they are the
// stored points bit for bit (every object placed by no reference) the copy is let go, which for
// a large saved mesh is tens of megabytes held through the weld and the STL's encoding.
void drop_placed_copies(scene::SceneRootLists& sources) {
  for (auto& object : sources.objects) {
    if (object.placed_are_points != 0 || object.placed_points.size() != object.points.size())
      continue;
    if (!object.points.empty() &&
        std::memcmp(object.points.data(), object.placed_points.data(),
                    object.points.size() * sizeof(geometry::Point3f)) != 0)
      continue;
    std::vector<geometry::Point3f>().swap(object.placed_points);
    object.placed_are_points = 1;
  }
}

std::expected<ProductionJob, session::SessionError> prepare(const session::DocumentEntry& entry, bool selected_only,
                                                   ProductionPrecision precision,
                                                   std::optional<double> sampling, bool native,
                                                   bool grid) {
  auto sources = collect_export_sources(entry, selected_only, sampling, native, grid);
  if (!sources) return std::unexpected(std::move(sources.error()));
  if (grid) {
    (void)snap_vertices(*sources, [](geometry::Point3f& p) -> std::expected<void, session::SessionError> {
      p = {grid_rounded(p.x), grid_rounded(p.y), grid_rounded(p.z)};
      return {};
    });
  } else if (!native) {
    const double t = std::get<ProductionPrecision::Tolerance>(precision.value).mm;
    const double step = std::min(0.1 * t, kGridStep);
    const double budget = 0.1 * t;
    auto snapped =
        snap_vertices(*sources, [&](geometry::Point3f& p) -> std::expected<void, session::SessionError> {
          const geometry::Point3f q{tolerance_snapped(p.x, step), tolerance_snapped(p.y, step),
                                    tolerance_snapped(p.z, step)};
          const double dx = static_cast<double>(p.x) - static_cast<double>(q.x);
          const double dy = static_cast<double>(p.y) - static_cast<double>(q.y);
          const double dz = static_cast<double>(p.z) - static_cast<double>(q.z);
          // Equal to the budget, or NaN, passes.
          if (std::sqrt(dx * dx + dy * dy + dz * dz) > budget)
            return std::unexpected(production_export_error("STL 输入坐标超过误差预算"));
          p = q;
          return {};
        });
    if (!snapped) return std::unexpected(std::move(snapped.error()));
  }
  auto paths = build_exchange_source_paths(entry, *sources, selected_only);
  if (!paths) return std::unexpected(std::move(paths.error()));

  if (native) drop_placed_copies(*sources);

  ProductionJob job;
  job.precision = precision;
  job.sources = std::move(*sources);
  job.source_paths = std::move(*paths);
  job.worker_limit = resources::cpu_worker_limit();
  job.native = native;
  job.grid = grid;
  return job;
}

}  // namespace

float grid_rounded(float c) {
  return static_cast<float>(std::round(static_cast<double>(c) / kGridStep) * kGridStep);
}

float tolerance_snapped(float c, double step) {
  return static_cast<float>(std::round(static_cast<double>(c) / step) * step);
}

std::expected<ProductionJob, session::SessionError> ProductionJob::prepare_grid(const session::DocumentEntry& entry,
                                                                       RootSelection roots) {
  const bool selected_only = roots == RootSelection::SelectedOnly;
  return prepare(entry, selected_only, {ProductionPrecision::Grid{}}, std::nullopt, false, true);
}

std::expected<ProductionJob, session::SessionError> ProductionJob::prepare_native(const session::DocumentEntry& entry,
                                                                         RootSelection roots) {
  const bool selected_only = roots == RootSelection::SelectedOnly;
  return prepare(entry, selected_only, {ProductionPrecision::Tolerance{kNativeTolerance}},
                 std::nullopt, true, false);
}

std::expected<ProductionJob, session::SessionError> ProductionJob::prepare_with_tolerance(
    const session::DocumentEntry& entry, RootSelection roots, double tolerance) {
  const bool selected_only = roots == RootSelection::SelectedOnly;
  if (!std::isfinite(tolerance) || tolerance < kMinStlTolerance || tolerance > kMaxStlTolerance)
    return std::unexpected(production_export_error("STL tolerance must be 0.000001..0.1 mm"));
  return prepare(entry, selected_only, {ProductionPrecision::Tolerance{tolerance}},
                 kSamplingToleranceShare * tolerance, false, false);
}

ProductionJob ProductionJob::with_adaptive_csg(ProductionJob job, bool adaptive) {
  job.adaptive = adaptive;
  job.set_scheduler_report(std::nullopt);
  return job;
}

std::optional<nlohmann::ordered_json> ProductionJob::scheduler_report() const {
  std::lock_guard lock(report_->mutex);
  return report_->report;
}

void ProductionJob::release_sources() {
  sources = scene::SceneRootLists{};
  std::vector<ExchangeSourcePath>().swap(source_paths);
}

void ProductionJob::set_scheduler_report(std::optional<nlohmann::ordered_json> report) const {
  std::lock_guard lock(report_->mutex);
  report_->report = std::move(report);
}

namespace {

// Polygons per block of the parallel count of a large object.
constexpr std::size_t kCountBlockPolygons = 16384;

// The non-zero fan triangles of polygons [from, to) of one object whose corner run starts at
// `run` (the run advances whether or not a polygon is used).
std::uint64_t count_fan_triangles(const scene::SceneObject& object, std::size_t from,
                                  std::size_t to, std::uint64_t run) {
  const auto& sizes = object.facet->polygon_sizes;
  const auto& indices = object.facet->polygon_indices;
  const auto& points = object.points;
  std::uint64_t total = 0;
  for (std::size_t p = from; p < to; ++p) {
    const std::int32_t size = sizes[p];
    const std::uint64_t start = run;
    const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(size));
    run += n;
    if (size < 3 || start + n < start || start + n > indices.size()) continue;
    const std::uint32_t i0 = indices[static_cast<std::size_t>(start)];
    for (std::uint64_t k = 1; k + 1 < n; ++k) {
      const std::uint32_t i1 = indices[static_cast<std::size_t>(start + k)];
      const std::uint32_t i2 = indices[static_cast<std::size_t>(start + k + 1)];
      if (i0 >= points.size() || i1 >= points.size() || i2 >= points.size()) continue;
      const auto& a = points[i0];
      const auto& b = points[i1];
      const auto& c = points[i2];
      const double ux = static_cast<double>(b.x) - a.x, uy = static_cast<double>(b.y) - a.y,
                   uz = static_cast<double>(b.z) - a.z;
      const double vx = static_cast<double>(c.x) - a.x, vy = static_cast<double>(c.y) - a.y,
                   vz = static_cast<double>(c.z) - a.z;
      const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      if (!(cx == 0.0 && cy == 0.0 && cz == 0.0)) ++total;
    }
  }
  return total;
}

}  // namespace

std::uint64_t ProductionJob::expected_triangle_count() const {
  std::uint64_t total = 0;
  for (const auto& object : sources.objects) {
    if (!object.facet) continue;
    const auto& sizes = object.facet->polygon_sizes;
    if (sizes.size() <= 4 * kCountBlockPolygons) {
      total += count_fan_triangles(object, 0, sizes.size(), 0);
      continue;
    }
    // A large object is counted in blocks side by side, each from the run its block starts at;
    // the sum is the same whatever the thread count.
    const std::size_t blocks = (sizes.size() + kCountBlockPolygons - 1) / kCountBlockPolygons;
    std::vector<std::uint64_t> runs(blocks, 0);
    std::uint64_t run = 0;
    for (std::size_t p = 0; p < sizes.size(); ++p) {
      if (p % kCountBlockPolygons == 0) runs[p / kCountBlockPolygons] = run;
      run += static_cast<std::uint64_t>(static_cast<std::int64_t>(sizes[p]));
    }
    std::vector<std::uint64_t> counts(blocks, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      const std::size_t from = b * kCountBlockPolygons;
      counts[b] = count_fan_triangles(object, from,
                                      std::min(sizes.size(), from + kCountBlockPolygons), runs[b]);
    });
    for (const std::uint64_t n : counts) total += n;
  }
  return total;
}

}  // namespace ov::production
