// The metal-mass estimator: walks a top-down snapshot (one grid cell per pixel, depth = height
// above the model's lowest point, all in cell units) band by band and row by row, evaluates the
// render tree on the depth crossings of every cell and sums the lengths of the inside intervals.
// The sum is the volume in cubic cells. Single-threaded apart from the band preparation; bounded
// in memory (a base reservation plus one per band) and in time (30 s), and cancellable.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/render/row_spans.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::resources {
class Coordinator;
}

namespace ov::raster {

inline constexpr std::uint32_t kMassMaxSide = 4096;
inline constexpr std::uint64_t kMassMaxSamples = 4'194'304;
inline constexpr std::uint64_t kMassMaxObjects = 16'384;
inline constexpr std::uint64_t kMassMaxNodes = 65'536;
inline constexpr std::uint64_t kMassMaxPayloadBytes = 67'108'864;
inline constexpr std::uint64_t kMassMaxPrepareBytes = 805'306'368;
inline constexpr std::uint64_t kMassBaseReservation = 134'217'728;
inline constexpr std::uint64_t kMassMaxRowSurfaces = 100'000;
inline constexpr std::uint64_t kMassMaxRowSpans = 100'000;
inline constexpr std::uint64_t kMassMaxRowCover = 2'000'000;
inline constexpr std::int32_t kMassBandRows = 16;
inline constexpr std::chrono::seconds kMassTimeLimit{30};

// The result of one raster run, in grid units.
struct RasterMassTotals {
  double depth_sum = 0;        // cubic cells
  double centroid_column = 0;  // volume-weighted mean column
  double centroid_row = 0;
  double centroid_depth = 0;       // volume-weighted mean of the interval mid-depths
  std::uint64_t sample_count = 0;  // width x height
};

using MassClock = std::function<std::chrono::steady_clock::time_point()>;

// What a run takes from its surroundings; tests replace the clock and the coordinator.
struct MassRunEnvironment {
  MassClock clock;                                // steady_clock::now when empty
  resources::Coordinator* coordinator = nullptr;  // the process coordinator when null
};

// The checkpoint of a run: "估重已取消" when the flag is set (tested first), "估重超过时间上限"
// when strictly more than 30 s lie between `start` and `now`; a `now` before `start` counts as
// no time passed.
std::expected<void, std::string> check_mass_deadline(const core::CancelFlag* cancel,
                                                     std::chrono::steady_clock::time_point start,
                                                     std::chrono::steady_clock::time_point now);

// A band of rows first..end - 1 and its preparation estimate.
struct MassBand {
  std::int32_t end = 0;
  std::uint64_t bytes = 0;
};

// Estimated preparation bytes of rows first..end - 1.
using BandEstimator = std::function<std::uint64_t(std::int32_t first, std::int32_t end)>;

// 16 rows from `first` (fewer at the bottom), halved to 8, 4, 2 and 1 while the estimate
// exceeds 805,306,368 bytes and rows lie below `first`. The caller refuses a band that still
// does not fit.
MassBand choose_mass_band(std::int32_t first, std::int32_t height, const BandEstimator& estimate);

// The surfaces (triangles, or outline edges) of `prepared` that row `row` can meet: from the
// native row plan where it covers the row, else counted triangle by triangle. Errors:
// "估重单行活跃表面超过安全容量：上限 100000", "估重单行规模溢出", "估重面边索引无效".
std::expected<std::uint64_t, std::string> count_row_active_surfaces(
    std::span<const PreparedObject> prepared, std::int32_t row);

// The four sums of a run with one Kahan compensation each, and the cells whose crossing count
// was odd.
struct MassSums {
  std::array<double, 4> sum{};  // depth, depth x column, depth x row, depth x mid-depth
  std::array<double, 4> compensation{};
  std::uint64_t unpaired = 0;
};

// Cancellation and time checks of a run: the flag, the start instant and the clock.
struct MassCheckpoint {
  const core::CancelFlag* cancel = nullptr;
  std::chrono::steady_clock::time_point start;
  MassClock clock;  // steady_clock::now when empty
  std::expected<void, std::string> check() const;
};

// What stays the same for every row of a band.
struct MassBandInputs {
  const SnapshotView* view = nullptr;
  std::span<const RenderNode> nodes;  // the view's tree, decoded
  std::span<const PreparedObject> prepared;
  std::span<const std::uint64_t> subtree_sizes;
  std::span<const std::vector<std::uint32_t>> source_groups;  // one per snapshot object
};

// Adds the inside intervals of every cell of row `row` to `sums`. `spans` are the row's spans,
// `ranges` each prepared object's part of them. Refusals end the run with their message (see
// estimate_metal_mass_raster); an odd crossing count only counts in `sums.unpaired`.
std::expected<void, std::string> accumulate_depth_coverage(
    const MassBandInputs& band, std::span<const RowSpan> spans, RowSpanRanges ranges,
    TreeRowScratch& scratch, std::int32_t row, std::uint32_t width, MassSums& sums,
    const MassCheckpoint& checkpoint);

// The totals of a swept grid of `sample_count` cells: "估重表面存在未配对的深度交点" when any
// cell's crossing count was odd, "估重没有有效正体积" unless the volume is finite and positive
// and the other sums finite.
std::expected<RasterMassTotals, std::string> mass_totals_of_sums(const MassSums& sums,
                                                                 std::uint64_t sample_count);

// One whole run over a validated estimation snapshot. Checks the grid (1..4096 per side, at most
// 4,194,304 cells), the tree, object, node, payload and single-object capacities before any
// work, reserves 128 MiB for the run and each band's estimate for the band (given back on every
// path), and fails with the first refusal's message; an odd crossing count anywhere fails only
// after the whole grid was swept.
std::expected<RasterMassTotals, std::string> estimate_metal_mass_raster(
    const SnapshotView& view, const core::CancelFlag* cancel,
    const MassRunEnvironment& environment = {});

}  // namespace ov::raster
