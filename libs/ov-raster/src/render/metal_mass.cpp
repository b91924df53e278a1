/*
 * Estimates the volume and centroid of an object tree by sampling it on the pixel grid. The run
 * checks its limits, then cuts the rows into bands whose estimated preparation memory fits a
 * budget. Within a band, a row's surfaces become spans, the tree is evaluated at each column, and
 * the depth intervals inside the solid are added to one shared set of compensated sums. Those sums
 * are divided into totals only after the last band. Scratch lists are reused between rows, and
 * failures, cancellation and the time limit travel back as error strings.
 */
#include "ov-raster/render/metal_mass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "ov-raster/prepare/banded_prepare.hpp"
#include "ov-resources/memory_reservation.hpp"

namespace ov::raster {
namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// An empty clock function means the steady clock; a caller can supply its own to control the time
// seen by the deadline checks.
Clock::time_point now_of(const MassClock& clock) { return clock ? clock() : Clock::now(); }

std::optional<resources::MemoryReservation> reserve(const MassRunEnvironment& env,
                                                    std::uint64_t bytes) {
  return env.coordinator != nullptr ? resources::MemoryReservation::reserve(*env.coordinator, bytes)
                                    : resources::MemoryReservation::reserve(bytes);
}

// Compensated summation: the part lost to rounding in one addition is kept and fed into the next.
// With a sum of 1e16, adding 1 leaves the sum unchanged and stores -1; adding 1 again then adds 2.
// Algebraic reordering of these lines, as fast-math options permit, would reduce the compensation
// to zero.
void kahan_add(MassSums& sums, std::size_t k, double value) {
  const double y = value - sums.compensation[k];
  const double t = sums.sum[k] + y;
  sums.compensation[k] = (t - sums.sum[k]) - y;
  sums.sum[k] = t;
}

// Grows `v` to hold `n` more entries without reallocating later; false when memory is short.
template <class T>
bool make_room(std::vector<T>& v, std::uint64_t n) {
  try {
    v.reserve(static_cast<std::size_t>(n));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    // A count beyond the vector's max_size throws length_error instead of bad_alloc, and is
    // reported the same way.
    return false;
  }
}

// The result may equal width itself, because it also serves as the exclusive end of a column
// range.
std::int32_t clamp_column(std::int32_t c, std::int32_t width) { return std::clamp(c, 0, width); }

}  // namespace

// Cancellation is tested first and so takes precedence over a timeout. A clock reading at or
// before the start counts as no time spent, and a run that has lasted exactly the limit still
// passes.
std::expected<void, std::string> check_mass_deadline(const core::CancelFlag* cancel,
                                                     Clock::time_point start,
                                                     Clock::time_point now) {
  if (core::is_cancelled(cancel)) return fail("估重已取消");
  if (now > start && now - start > kMassTimeLimit) return fail("估重超过时间上限");
  return {};
}

std::expected<void, std::string> MassCheckpoint::check() const {
  return check_mass_deadline(cancel, start, now_of(clock));
}

// Starts with the largest band allowed and halves it, rounding up, until the estimate fits or one
// row is left: 8 rows become 4, 2, then 1. The returned estimate can still exceed the budget for a
// single row, so the caller must test it again. Requires first < height.
MassBand choose_mass_band(std::int32_t first, std::int32_t height, const BandEstimator& estimate) {
  MassBand band;
  band.end = static_cast<std::int32_t>(
      std::min<std::int64_t>(height, std::int64_t{first} + kMassBandRows));
  band.bytes = estimate(first, band.end);
  while (band.bytes > kMassMaxPrepareBytes && std::int64_t{first} + 1 < height) {
    // n is the row count plus one, which makes n / 2 round up and keeps at least one row. When n
    // is 3 or less the new band has one row and cannot shrink further, hence the break below.
    const std::int64_t n = std::int64_t{band.end} - first + 1;
    band.end = static_cast<std::int32_t>(first + n / 2);
    band.bytes = estimate(first, band.end);
    if (n <= 3) break;
  }
  return band;
}

std::expected<std::uint64_t, std::string> count_row_active_surfaces(
    std::span<const PreparedObject> prepared, std::int32_t row) {
  std::uint64_t count = 0;
  auto add = [&](std::uint64_t n) -> std::expected<void, std::string> {
    // Tested before the addition, since unsigned overflow would wrap and slip under the capacity
    // limit.
    if (n > std::numeric_limits<std::uint64_t>::max() - count) return fail("估重单行规模溢出");
    count += n;
    if (count > kMassMaxRowSurfaces)
      return fail(fmt::format("估重单行活跃表面超过安全容量：上限 {}", kMassMaxRowSurfaces));
    return {};
  };
  const float r = static_cast<float>(row);
  for (const PreparedObject& object : prepared) {
    if (row < object.first_row || row > object.last_row) continue;
    if (!object.triangles.empty()) {
      const RowPlan& plan = object.row_plan;
      // The row plan gives the count without visiting triangles: with base_row 10, row 12 has k =
      // 2 and holds offsets[3] - offsets[2] entries. If the row lies outside the plan or its
      // offsets are inconsistent, the loop below tests the triangles one by one. The 64-bit
      // difference cannot overflow.
      const std::int64_t k = std::int64_t{row} - std::int64_t{plan.base_row};
      if (k >= 0 && static_cast<std::uint64_t>(k) + 1 < plan.offsets.size() &&
          plan.offsets[static_cast<std::size_t>(k) + 1] >=
              plan.offsets[static_cast<std::size_t>(k)] &&
          plan.offsets[static_cast<std::size_t>(k) + 1] <= plan.entries.size()) {
        if (auto ok = add(plan.offsets[static_cast<std::size_t>(k) + 1] -
                          plan.offsets[static_cast<std::size_t>(k)]);
            !ok)
          return std::unexpected(ok.error());
        continue;
      }
      for (const PreparedTriangle& t : object.triangles) {
        // A triangle counts from its first_row until the row has reached both screen[1].y and
        // screen[2].y.
        if (t.first_row <= row && (r < t.screen[1].y || r < t.screen[2].y)) {
          if (auto ok = add(1); !ok) return std::unexpected(ok.error());
        }
      }
      continue;
    }
    for (const PreparedPolygon& polygon : object.polygons) {
      // Edges are counted per polygon that refers to them, so one shared by two polygons counts
      // twice. An edge's end_row is exclusive, unlike the object's last_row above.
      for (const std::uint32_t e : polygon.edges) {
        if (e >= object.edges.size()) return fail("估重面边索引无效");
        const PreparedEdge& edge = object.edges[e];
        if (edge.first_row <= row && row < edge.end_row) {
          if (auto ok = add(1); !ok) return std::unexpected(ok.error());
        }
      }
    }
  }
  return count;
}

namespace {

// Node extents bottom-up and child lists top-down (steps 2 to 4 of a row).
std::expected<void, std::string> row_tree_state(const MassBandInputs& band,
                                                std::span<const RowSpan> spans,
                                                RowSpanRanges ranges, TreeRowScratch& scratch) {
  const std::uint64_t object_count = band.view->object_count;
  for (std::size_t p = 0; p < band.prepared.size(); ++p) {
    const std::int32_t src = band.prepared[p].source_index;
    if (src < 0) return fail("估重来源无效");
    if (static_cast<std::uint64_t>(src) >= object_count) return fail("估重来源越界");
    const auto o = static_cast<std::size_t>(src);
    // Several prepared objects may come from one source object; their spans are merged into a
    // single column extent for it. The source index was checked above because it addresses the
    // scratch arrays directly.
    for (std::uint32_t s = ranges.begin[p]; s < ranges.end[p]; ++s) {
      scratch.object_first[o] = std::min(scratch.object_first[o], spans[s].first_column);
      scratch.object_end[o] = std::max(scratch.object_end[o], spans[s].end_column);
    }
  }
  const std::size_t count = band.nodes.size();
  // A parent is stored before its descendants, so walking backwards finishes the children's
  // extents before the parent merges them.
  for (std::size_t n = count; n-- > 0;) {
    const RenderNode& node = band.nodes[n];
    if (node.kind == RenderNode::kLeaf) {
      if (node.object_index < 0) return fail("估重叶节点无效");
      const auto o = static_cast<std::size_t>(node.object_index);
      if (o >= band.source_groups.size()) return fail("估重叶节点越界");
      // A leaf whose source has no prepared objects keeps the extent it had after the scratch
      // reset.
      if (!band.source_groups[o].empty()) {
        scratch.node_first[n] = scratch.object_first[o];
        scratch.node_end[n] = scratch.object_end[o];
      }
      continue;
    }
    std::vector<std::uint32_t>& kids = scratch.children[n];
    // The first child follows its parent directly, and adding a child's subtree size leads to the
    // next sibling. For node 0 with children of sizes 1, 3 and 1, j takes the values 1, 2 and 5.
    std::uint64_t j = n + 1;
    for (std::uint32_t k = 0; k < node.child_count; ++k) {
      if (j >= count) return fail("估重节点结构无效");
      kids.push_back(static_cast<std::uint32_t>(j));
      scratch.node_first[n] = std::min(scratch.node_first[n], scratch.node_first[j]);
      scratch.node_end[n] = std::max(scratch.node_end[n], scratch.node_end[j]);
      j += band.subtree_sizes[j];
    }
  }
  auto by_first = [&](std::uint32_t a, std::uint32_t b) {
    return scratch.node_first[a] < scratch.node_first[b];
  };
  for (std::size_t n = 0; n < count; ++n) {
    const RenderNode& node = band.nodes[n];
    auto& kids = scratch.children[n];
    if (node.kind == RenderNode::kLeaf) continue;
    // Operand order does not change a union or an intersection, so the children may be sorted by
    // first column. A difference must keep its first child, from which the others are subtracted,
    // and sorts only the rest. Other modes keep their stored order.
    if (node.mode == kModeUnion || node.mode == kModeIntersection) {
      std::stable_sort(kids.begin(), kids.end(), by_first);
      scratch.sorted_by_first[n] = 1;
    } else if (node.mode == kModeDifference && kids.size() > 1) {
      std::stable_sort(kids.begin() + 1, kids.end(), by_first);
      scratch.sorted_by_first[n] = 1;
    }
  }
  return {};
}

}  // namespace

// Handles one row: the spans are filed under the columns where they start and stop mattering, then
// the columns are walked from left to right and the tree's depth intervals are added to the sums.
// An error can leave a row partly added, so the sums must not be used after a failure.
std::expected<void, std::string> accumulate_depth_coverage(
    const MassBandInputs& band, std::span<const RowSpan> spans, RowSpanRanges ranges,
    TreeRowScratch& scratch, std::int32_t row, std::uint32_t width_u, MassSums& sums,
    const MassCheckpoint& checkpoint) {
  if (!make_room(scratch.running_depth, spans.size()) ||
      !make_room(scratch.active_slot, spans.size()) || !make_room(scratch.active, spans.size()))
    return fail("估重内存不足");
  // The reset must come before row_tree_state, which appends to the child lists and narrows or
  // widens extents already present.
  scratch.reset(spans);
  if (auto ok = row_tree_state(band, spans, ranges, scratch); !ok) return ok;

  const auto width = static_cast<std::int32_t>(width_u);
  // Per-column cover lists are built only if the spans come in ascending source order. Otherwise
  // the evaluator is given a null list.
  bool ordered = true;
  for (std::size_t s = 1; s < spans.size() && ordered; ++s)
    ordered = spans[s - 1].source_index <= spans[s].source_index;
  if (ordered) {
    // Every covered column costs one entry in the cover lists, so the total is limited before
    // anything is stored. At width 4, spans 0..3 and 2..5 (ends exclusive) cost 3 + 2 = 5 entries.
    std::uint64_t covered = 0;
    for (const RowSpan& span : spans) {
      const std::int64_t d = std::int64_t{clamp_column(span.end_column, width)} -
                             clamp_column(span.first_column, width);
      if (d <= 0) continue;
      if (covered > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d))
        return fail("估重覆盖规模溢出");
      covered += static_cast<std::uint64_t>(d);
    }
    if (covered > kMassMaxRowCover) return fail("估重单行覆盖超出安全容量");
  }
  for (std::uint32_t s = 0; s < spans.size(); ++s) {
    const RowSpan& span = spans[s];
    const std::int32_t first = span.first_column;
    // A span from column 5 to exclusive end 8 is entered at 6, leaves at 8 and covers 5, 6 and 7.
    // A one-column span therefore gets no enter or leave entry, only cover. The INT32_MAX test
    // avoids signed overflow, and since leave may equal width, that table needs width + 1 slots.
    const std::int32_t enter = clamp_column(first == INT32_MAX ? first : first + 1, width);
    const std::int32_t leave = clamp_column(span.end_column, width);
    if (enter < leave) {
      scratch.enter[static_cast<std::size_t>(enter)].push_back(s);
      scratch.leave[static_cast<std::size_t>(leave)].push_back(s);
    }
    if (ordered)
      for (std::int32_t c = clamp_column(first, width); c < leave; ++c)
        scratch.cover[static_cast<std::size_t>(c)].push_back(s);
  }

  // Materials and textures stay empty because only the depths of the resulting crossings are used.
  const TreeRenderInputs in{band.view->object_count,
                            band.nodes,
                            band.view->root(),
                            band.subtree_sizes,
                            band.source_groups,
                            band.prepared,
                            {},
                            {},
                            width_u,
                            0,
                            false,
                            false};
  const double r = row;
  for (std::int32_t c = 0; c < width; ++c) {
    // Checking every 64 columns keeps cancellation prompt on wide rows without reading the clock
    // at each sample.
    if (c % 64 == 0)
      if (auto ok = checkpoint.check(); !ok) return ok;
    const auto cu = static_cast<std::size_t>(c);
    // Must run for each column in ascending order before the evaluation, as the enter and leave
    // lists are keyed by column.
    scratch.advance_to_column(cu, spans);

    bool ok = true;
    CrossingList result =
        evaluate_tree_spans(in, scratch, spans, ranges, ordered ? &scratch.cover[cu] : nullptr,
                            band.view->root(), c, row, ok);
    if (!ok) {
      // The list goes back to the scratch on every path out of this loop body, errors included, so
      // it can be reused.
      scratch.give_back(std::move(result));
      return fail("估重布尔深度链无效");
    }
    // An odd crossing is only counted here and its pair skipped; mass_totals_of_sums later refuses
    // the whole result.
    if (result.size() % 2 != 0) ++sums.unpaired;
    const double column = c;
    for (std::size_t k = 0; k + 1 < result.size(); k += 2) {
      const double entry = result[k].depth;
      const double exit = result[k + 1].depth;
      const double d = entry - exit;
      if (!std::isfinite(d) || d < 0) {
        scratch.give_back(std::move(result));
        return fail("估重深度无效");
      }
      // The four sums are the length and its moments by column, row and depth. For entry 10, exit
      // 4, column 3 and row 2 they grow by 6, 18, 12 and 6 * 14 * 0.5 = 42, the last being the
      // length times the interval's middle depth.
      kahan_add(sums, 0, d);
      kahan_add(sums, 1, d * column);
      kahan_add(sums, 2, d * r);
      kahan_add(sums, 3, d * (entry + exit) * 0.5);
    }
    scratch.give_back(std::move(result));
  }
  return {};
}

namespace {

// The checks made before any memory is reserved (steps 2 and 3 of a run).
std::expected<void, std::string> check_capacities(const SnapshotView& view) {
  const std::uint32_t width = view.width();
  const std::uint32_t height = view.height();
  // The sides are limited first, and the product is taken in 64 bits, so the sample count is not
  // wrapped.
  if (width < 1 || height < 1 || width > kMassMaxSide || height > kMassMaxSide ||
      std::uint64_t{width} * height > kMassMaxSamples)
    return fail(fmt::format("估重网格超过安全容量：{}×{}，最多 {} 个采样点", width, height,
                            kMassMaxSamples));
  if (view.node_count == 0) return fail("估重对象树为空");
  if (view.object_count > kMassMaxObjects)
    return fail(
        fmt::format("估重对象超过安全容量：{}，上限 {}", view.object_count, kMassMaxObjects));
  if (view.node_count > kMassMaxNodes)
    return fail(fmt::format("估重对象树超过安全容量：{}，上限 {}", view.node_count, kMassMaxNodes));
  if (view.payloads.size() > kMassMaxPayloadBytes)
    return fail(fmt::format("估重几何快照超过安全容量：{} 字节，上限 {} 字节", view.payloads.size(),
                            kMassMaxPayloadBytes));
  const std::uint64_t largest = max_object_prepare_bytes(view);
  if (largest > kMassMaxPrepareBytes)
    return fail(fmt::format("估重单个对象超过安全容量：预估 {} 字节，上限 {} 字节", largest,
                            kMassMaxPrepareBytes));
  return {};
}

// The working lists of one row, kept from row to row.
struct RowWork {
  RowSpanLists lists;
  // Prepared object p owns the spans from begin[p] up to, but not including, end[p]; equal values
  // mean it has none in this row.
  std::vector<std::uint32_t> begin;
  std::vector<std::uint32_t> end;
};

// Rows first..end - 1 of one prepared band.
std::expected<void, std::string> sweep_band(const MassBandInputs& band,
                                            std::span<const PreparedMaterial> materials,
                                            std::int32_t first, std::int32_t end,
                                            TreeRowScratch& scratch, RowWork& work, MassSums& sums,
                                            const MassCheckpoint& checkpoint) {
  std::uint64_t surfaces = 0;
  for (const PreparedObject& object : band.prepared) {
    const std::uint64_t n = object.triangles.size() + object.edges.size();
    if (n > std::numeric_limits<std::uint64_t>::max() - surfaces) return fail("估重场景规模溢出");
    surfaces += n;
  }
  if (!make_room(work.begin, band.prepared.size()) || !make_room(work.end, band.prepared.size()))
    return fail("估重内存不足");
  work.begin.assign(band.prepared.size(), 0);
  work.end.assign(band.prepared.size(), 0);

  const std::uint32_t width = band.view->width();
  const auto last_column = static_cast<std::int32_t>(width) - 1;
  for (std::int32_t row = first; row < end; ++row) {
    if (auto ok = checkpoint.check(); !ok) return ok;
    work.lists.clear();
    // The band's total of triangles and edges serves as the reservation size for its rows. Only
    // when that exceeds the row limit is the row counted exactly, which costs a pass over the
    // objects.
    std::uint64_t bound = surfaces;
    if (bound > kMassMaxRowSurfaces) {
      auto counted = count_row_active_surfaces(band.prepared, row);
      if (!counted) return std::unexpected(counted.error());
      bound = *counted;
    }
    if (!make_room(work.lists.spans, bound) || !make_room(work.lists.end_vectors, bound) ||
        !make_room(work.lists.attributes, bound) || !make_room(work.lists.crossings, bound))
      return fail("估重内存不足");
    for (std::size_t p = 0; p < band.prepared.size(); ++p) {
      if (auto ok = checkpoint.check(); !ok) return ok;
      const PreparedObject& object = band.prepared[p];
      work.begin[p] = static_cast<std::uint32_t>(work.lists.spans.size());
      if (!object.triangles.empty())
        triangle_row_spans(object, row, 2, last_column, 0, work.lists, materials, false);
      else
        outline_row_spans(object, row, 2, last_column, work.lists, materials, false);
      work.end[p] = static_cast<std::uint32_t>(work.lists.spans.size());
      // Tested after each object, so an overfull row stops before the remaining objects add to it.
      if (work.lists.spans.size() > kMassMaxRowSpans) return fail("估重单行超出安全容量");
    }
    // A row without spans adds nothing to the sums, so the column walk is skipped.
    if (work.lists.spans.empty()) continue;
    if (auto ok = accumulate_depth_coverage(band, work.lists.spans, {work.begin, work.end}, scratch,
                                            row, width, sums, checkpoint);
        !ok)
      return ok;
  }
  return {};
}

}  // namespace

std::expected<RasterMassTotals, std::string> estimate_metal_mass_raster(
    const SnapshotView& view, const core::CancelFlag* cancel, const MassRunEnvironment& env) {
  // The start time is taken once, so the time limit covers the whole run and not a single band.
  const MassCheckpoint checkpoint{cancel, now_of(env.clock), env.clock};
  if (auto ok = checkpoint.check(); !ok) return std::unexpected(ok.error());
  if (auto ok = check_capacities(view); !ok) return std::unexpected(ok.error());

  // Comes after the capacity checks, so oversized input is refused without reserving anything.
  // This reservation lives until the function returns, while the band's own lives for one loop
  // pass.
  auto base = reserve(env, kMassBaseReservation);
  if (!base) return fail("估重可用内存不足");

  const auto sizes = tree_subtree_sizes(view);
  if (!sizes) return fail("估重对象树无效");
  std::vector<RenderNode> nodes;
  nodes.reserve(view.node_count);
  for (std::uint64_t i = 0; i < view.node_count; ++i) nodes.push_back(view.node(i));

  BandedPreparation banded = compute_window_candidates(view);
  const std::uint32_t width = view.width();
  const auto height = static_cast<std::int32_t>(view.height());
  TreeRowScratch scratch(view.object_count, view.node_count, width);
  MassSums sums;
  RowWork work;

  for (std::int32_t first = 0; first < height;) {
    if (auto ok = checkpoint.check(); !ok) return std::unexpected(ok.error());
    const MassBand band = choose_mass_band(first, height, [&](std::int32_t a, std::int32_t e) {
      return band_prepare_bytes(banded, a, e);
    });
    // True only for a band already cut down to one row, which cannot be split further.
    if (band.bytes > kMassMaxPrepareBytes)
      return fail(fmt::format("估重单行几何超过安全容量：预估 {} 字节，上限 {} 字节", band.bytes,
                              kMassMaxPrepareBytes));
    auto band_reservation = reserve(env, band.bytes);
    if (!band_reservation) return fail("估重可用内存不足");
    // prepare_band takes an inclusive last row, whereas band.end is exclusive: a band of rows 0 to
    // 63 has end 64 and passes 63.
    const PreparedScene* prepared = prepare_band(banded, first, band.end - 1, cancel);
    if (prepared == nullptr) return fail("估重场景准备失败或已取消");
    const auto groups = group_prepared_by_source(view, prepared->objects);
    const MassBandInputs inputs{&view, nodes, prepared->objects, *sizes, groups};
    if (auto ok = sweep_band(inputs, prepared->materials, first, band.end, scratch, work, sums,
                             checkpoint);
        !ok)
      return std::unexpected(ok.error());
    // Clearing alone would keep the vector's capacity; shrink_to_fit asks for it to be released
    // before the next band is prepared. This must follow the sweep, which still reads the prepared
    // objects.
    banded.scene.objects.clear();
    banded.scene.objects.shrink_to_fit();
    first = band.end;
  }

  // Catches a cancellation or timeout that came after the last check inside the sweep, so no
  // totals are returned for it.
  if (auto ok = checkpoint.check(); !ok) return std::unexpected(ok.error());
  return mass_totals_of_sums(sums, std::uint64_t{width} * view.height());
}

std::expected<RasterMassTotals, std::string> mass_totals_of_sums(const MassSums& sums,
                                                                 std::uint64_t sample_count) {
  if (sums.unpaired != 0) return fail("估重表面存在未配对的深度交点");
  const double volume = sums.sum[0];
  // Written as a negated conjunction so that a NaN volume fails too. It also rules out the
  // division by zero below: with sums 6, 18, 12 and 42 the centroid is column 3, row 2, depth 7.
  if (!(std::isfinite(volume) && std::isfinite(sums.sum[1]) && std::isfinite(sums.sum[2]) &&
        std::isfinite(sums.sum[3]) && volume > 0))
    return fail("估重没有有效正体积");
  return RasterMassTotals{volume, sums.sum[1] / volume, sums.sum[2] / volume, sums.sum[3] / volume,
                          sample_count};
}

}  // namespace ov::raster
