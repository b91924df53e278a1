#include "ov-raster/render/render.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "ov-core/stop.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "ov-raster/debug_switches.hpp"
#include "ov-raster/material.hpp"
#include "ov-raster/render/depth_run.hpp"
#include "ov-raster/render/diagnostics.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/raster_pool.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::raster {
namespace {

constexpr std::int32_t kParallelMinRows = 64;
// A chunk of many rows is run as up to this many jobs of at least kJobRows rows.
constexpr std::uint32_t kJobsPerChunk = 4;
constexpr std::uint32_t kJobRows = 16;
// Chunks longer than kJobsPerChunk jobs of this many rows are cut into jobs of about this many:
// on few threads a large image's chunks are long, and the middle rows of a centred body cost
// far more than the others, so jobs a tenth of the band long left threads idle at the end.
constexpr std::uint32_t kLongJobRows = 64;

// Triangle span mode of a row job: keep empty spans without a tree or when asked to.
std::uint8_t native_span_mode(bool has_tree) {
  if (!has_tree || std::getenv("OV_KELVO_KEEP_EMPTY_NATIVE_SPANS") != nullptr) return 0;
  if (std::getenv("OV_KELVO_EAGER_NATIVE_COLORS") != nullptr) return 1;
  return 2;
}

float span_depth_at(const RowSpan& s, float x) {
  if (std::fabs(s.x_b - s.x_a) < 0.001f) return s.depth_a;
  return (x - s.x_a) / (s.x_b - s.x_a) * (s.depth_b - s.depth_a) + s.depth_a;
}

}  // namespace

namespace {

void write_candidate_lines(const RowSpanLists& lists, std::int32_t k, std::int32_t j,
                           std::uint32_t winner) {
  const float x = static_cast<float>(k);
  for (std::size_t i = 0; i < lists.spans.size(); ++i) {
    const RowSpan& s = lists.spans[i];
    if (!(s.x_min <= x && x < s.x_max)) continue;
    write_diagnostic_line(
        fmt::format("CAND ({},{}) i={} depth={} src={} mat={} col={} xl={} xr={} win={}\n", k, j, i,
                    shortest_float(span_depth_at(s, x)), s.source_index, s.material_index,
                    shortest_vector(end_colours_at(lists, i, x)), shortest_float(s.x_min),
                    shortest_float(s.x_max), i == winner ? "true" : "false"));
  }
}

}  // namespace

std::uint64_t raster_thread_count(std::uint64_t rows, bool parallel) {
  if (!parallel || rows < kParallelMinRows) return 1;
  const std::uint64_t processors = std::max<std::uint64_t>(std::thread::hardware_concurrency(), 1);
  std::uint64_t budget = 0;
  if (const auto configured = cpu_image_budget()) {
    budget = *configured;
  } else {
    const char* value = std::getenv("OV_KELVO_RASTER_THREADS");
    std::optional<std::uint64_t> parsed;
    if (value != nullptr) parsed = parse_thread_count(value);
    budget = parsed ? *parsed : resources::cpu_worker_limit();
  }
  budget = std::max<std::uint64_t>(budget, 1);
  return std::min({rows, processors, budget});
}

std::vector<std::uint32_t> row_chunks(std::uint32_t rows, std::uint64_t thread_count,
                                      std::uint64_t pool_threads) {
  if (rows == 0) return {};
  const std::uint64_t n = std::min<std::uint64_t>(rows, thread_count);
  std::uint64_t c = 1;
  if (n > 1 && pool_threads > 0) c = std::max<std::uint64_t>(1, std::min(pool_threads, n));
  if (n <= 1) return {rows};
  const std::uint64_t chunk = (rows + c - 1) / c;
  std::vector<std::uint32_t> out;
  for (std::uint64_t done = 0; done < rows; done += chunk)
    out.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, rows - done)));
  return out;
}

namespace {

// render_row_job, or with `fresh` the same rows over a depth buffer that would be all -infinity
// and is not kept (`depth` then unused): without a render tree each pixel is tested once, against
// -infinity, so no buffer is needed at all.
bool render_rows(const RenderRequest& rq, std::int32_t first, std::int32_t end,
                 std::int32_t origin, std::span<std::uint8_t> chunk, std::span<float> depth,
                 bool fresh) {
  const SnapshotView& view = *rq.view;
  const std::uint32_t width = view.width();
  const std::uint32_t mode = view.shading_mode();
  const bool depth_test = view.depth_test();
  const bool diag = pix_debug_enabled();
  const bool has_tree = !rq.subtree_sizes.empty();
  const std::uint8_t span_mode = has_tree || diag ? native_span_mode(has_tree) : kDropUnseenSpans;
  const auto last_column = static_cast<std::int32_t>(width) - 1;
  const std::uint32_t word = view.background_colour();
  const std::uint8_t colour[3] = {static_cast<std::uint8_t>(word & 0xFFu),
                                  static_cast<std::uint8_t>((word >> 8) & 0xFFu),
                                  static_cast<std::uint8_t>((word >> 16) & 0xFFu)};
  const RasterBackground no_background;
  const RasterBackground& background = rq.background != nullptr ? *rq.background : no_background;

  const ShadingContext context = ShadingContext::build(view, rq.materials, rq.prepared);
  std::vector<float> tree_depth;
  if (fresh && has_tree) {
    tree_depth.assign(std::size_t(end - first) * width, -std::numeric_limits<float>::infinity());
    depth = tree_depth;
  }
  const bool no_buffer = fresh && !has_tree;
  constexpr float kNothingSeen = -std::numeric_limits<float>::infinity();
  std::vector<RenderNode> nodes;
  std::optional<TreeRowScratch> scratch;
  TreeRenderInputs tree;
  if (has_tree) {
    nodes.reserve(view.node_count);
    for (std::uint64_t i = 0; i < view.node_count; ++i) nodes.push_back(view.node(i));
    scratch.emplace(view.object_count, view.node_count, width);
    tree = {view.object_count,
            nodes,
            view.root(),
            rq.subtree_sizes,
            rq.source_groups,
            rq.prepared,
            rq.materials,
            rq.textures,
            width,
            mode,
            depth_test,
            diag};
  }

  const bool wide = wide_depth_runs();
  RowSpanLists lists;
  std::vector<TriangleRowWalk> walks(rq.prepared.size());
  std::vector<std::uint32_t> begin(rq.prepared.size());
  std::vector<std::uint32_t> finish(rq.prepared.size());
  std::vector<float> best_depth(width);
  std::vector<std::uint32_t> best_span(width);
  // The columns the previous depth pass may have written (all of them before the first).
  std::uint32_t touched_from = 0;
  std::uint32_t touched_to = width;
  std::vector<RowHit> hits;
  hits.reserve(width);

  // Without a render tree or diagnostics the depth pass runs over compact spans and only the
  // spans that win a pixel get their full records, in the order of their first pixels.
  const bool compact = !has_tree && !diag;
  // The triangle objects whose winners are lit from a PlainSpan, made straight from the walk
  // entry: material shading of untextured materials (whose hits never read a full record).
  std::vector<std::uint8_t> plain_object(rq.prepared.size(), 0);
  if (compact && mode != 0 && !tree_dump_enabled())
    for (std::size_t p = 0; p < rq.prepared.size(); ++p) {
      const PreparedObject& object = rq.prepared[p];
      plain_object[p] = !object.triangles.empty() && object.material_index < rq.materials.size() &&
                        lit_without_textures(rq.materials[object.material_index], rq.textures);
    }
  DepthSpanList depth_spans;
  DepthPassScratch depth_scratch;
  RowSpanLists outlines;
  for (std::int32_t j = first; j < end; ++j) {
    if (core::is_cancelled(rq.cancel)) return false;
    if (j < origin) core::stop("row range precedes its local buffer origin");
    const auto local = static_cast<std::size_t>(j - origin);
    std::uint8_t* row_bytes = chunk.data() + local * 3 * width;
    fill_background_row(background, colour, j, width, row_bytes);

    if (compact) {
      depth_spans.clear();
      outlines.clear();
      for (std::size_t p = 0; p < rq.prepared.size(); ++p) {
        const PreparedObject& object = rq.prepared[p];
        const auto index = static_cast<std::uint32_t>(p);
        if (!object.triangles.empty()) {
          triangle_row_depth_spans(object, index, j, mode, width, walks[p], depth_spans);
          continue;
        }
        const std::size_t before = outlines.spans.size();
        outline_row_spans(object, j, mode, last_column, outlines, rq.materials, false);
        for (std::size_t i = before; i < outlines.spans.size(); ++i) {
          const RowSpan& s = outlines.spans[i];
          if (!(s.x_min <= s.x_max)) continue;
          const double start = std::max(0.0, span_column_ceil(s.x_min));
          if (!(start < static_cast<double>(width))) continue;
          const double stop = std::min(static_cast<double>(width), span_column_ceil(s.x_max));
          if (!(stop > start)) continue;
          depth_spans.push_back({s.x_a, s.depth_a, s.x_b, s.depth_b,
                                 static_cast<std::uint32_t>(start),
                                 static_cast<std::uint32_t>(stop), index,
                                 static_cast<std::uint32_t>(i), UINT32_MAX});
        }
      }
      if (depth_spans.empty()) continue;
      std::fill(best_span.begin() + touched_from, best_span.begin() + touched_to, UINT32_MAX);
      const ReachedColumns reached =
          depth_pass(depth_spans, width, best_span.data(), best_depth.data(), wide,
                     depth_scratch);
      const std::uint32_t reached_from = reached.from;
      const std::uint32_t reached_to = reached.to;
      touched_from = reached_from;
      touched_to = reached_to;
      lists.clear();
      // At most one hit per column: written straight into the row's room for them.
      if (hits.size() < width) hits.resize(width);
      RowHit* const hit = hits.data();
      std::size_t hit_count = 0;
      // Neighbouring pixels mostly have the same span: its winner index is kept at hand.
      std::uint32_t last_c = UINT32_MAX;
      std::uint32_t last_winner = 0;
      for (std::uint32_t k = reached_from; k < reached_to; ++k) {
        const std::uint32_t c = best_span[k];
        if (c == UINT32_MAX) continue;
        const float seen = best_depth[k];
        if (no_buffer) {
          if (depth_test && !(seen > kNothingSeen)) continue;
        } else {
          const std::size_t cell = local * width + k;
          if (depth_test && !(seen > depth[cell])) continue;
          depth[cell] = seen;
        }
        if (c == last_c) {
          hit[hit_count++] = {last_winner, seen, static_cast<std::int32_t>(k)};
          continue;
        }
        DepthSpan& s = depth_spans[c];
        if (s.winner == UINT32_MAX) {
          const PreparedObject& object = rq.prepared[s.object];
          if (plain_object[s.object] != 0) {
            s.winner = kPlainSpanHit | static_cast<std::uint32_t>(lists.plain.size());
            append_plain_span(object, walks[s.object], s, j, last_column, lists.plain);
          } else if (!object.triangles.empty()) {
            s.winner = static_cast<std::uint32_t>(lists.spans.size());
            append_walked_span(object, walks[s.object], s.entry, j, mode, last_column, lists);
          } else {
            s.winner = static_cast<std::uint32_t>(lists.spans.size());
            lists.spans.push_back(outlines.spans[s.entry]);
            if (mode == 0)
              lists.end_vectors.push_back(outlines.end_vectors[s.entry]);
            else
              lists.attributes.push_back(outlines.attributes[s.entry]);
          }
        }
        last_c = c;
        last_winner = s.winner;
        hit[hit_count++] = {s.winner, seen, static_cast<std::int32_t>(k)};
      }
      const ShadedRow shaded{lists.spans, lists.end_vectors, lists.attributes, lists.plain};
      shade_row_hits(context, rq.materials, rq.textures, shaded,
                     std::span<const RowHit>(hit, hit_count), j, mode, row_bytes, false);
      continue;
    }

    lists.clear();
    for (std::size_t p = 0; p < rq.prepared.size(); ++p) {
      begin[p] = static_cast<std::uint32_t>(lists.spans.size());
      const PreparedObject& object = rq.prepared[p];
      if (!object.triangles.empty())
        triangle_row_spans(object, j, mode, last_column, span_mode, lists, rq.materials, diag,
                           &walks[p]);
      else
        outline_row_spans(object, j, mode, last_column, lists, rq.materials, diag);
      finish[p] = static_cast<std::uint32_t>(lists.spans.size());
    }
    if (lists.spans.empty()) continue;

    if (has_tree) {
      if (!render_tree_row(tree, context, lists, {begin, finish}, *scratch, j, origin, depth,
                           chunk))
        return false;
      continue;
    }

    // Plain depth buffer: per column the nearest span with x_min <= x < x_max; on equal depth
    // the span added first. Walking the spans in list order and replacing only on a strictly
    // nearer depth gives the same winner as scanning each column's candidates.
    // Only the columns the last depth pass reached hold a span; the others are still empty.
    std::fill(best_span.begin() + touched_from, best_span.begin() + touched_to, UINT32_MAX);
    std::uint32_t reached_from = width;
    std::uint32_t reached_to = 0;
    for (std::uint32_t i = 0; i < lists.spans.size(); ++i) {
      const RowSpan& s = lists.spans[i];
      if (!(s.x_min <= s.x_max)) continue;
      const double start = std::max(0.0, span_column_ceil(s.x_min));
      if (!(start < static_cast<double>(width))) continue;
      // Columns k with k < x_max are those below ceil(x_max) (the columns are exact in f32).
      const double stop = std::min(static_cast<double>(width), span_column_ceil(s.x_max));
      const auto from = static_cast<std::uint32_t>(start);
      const std::uint32_t to = stop > start ? static_cast<std::uint32_t>(stop) : from;
      if (from < to) {
        reached_from = std::min(reached_from, from);
        reached_to = std::max(reached_to, to);
      }
      depth_run_fitting(s, i, from, to, best_span.data(), best_depth.data(), wide);
    }
    if (reached_from >= reached_to) reached_from = reached_to = 0;
    touched_from = reached_from;
    touched_to = reached_to;
    const ShadedRow shaded{lists.spans, lists.end_vectors, lists.attributes};
    if (!diag) {
      hits.clear();
      for (std::uint32_t k = reached_from; k < reached_to; ++k) {
        if (best_span[k] == UINT32_MAX) continue;
        const float seen = best_depth[k];
        if (no_buffer) {
          if (depth_test && !(seen > kNothingSeen)) continue;
        } else {
          const std::size_t cell = local * width + k;
          if (depth_test && !(seen > depth[cell])) continue;
          depth[cell] = seen;
        }
        hits.push_back({best_span[k], seen, static_cast<std::int32_t>(k)});
      }
      shade_row_hits(context, rq.materials, rq.textures, shaded, hits, j, mode, row_bytes, false);
      continue;
    }
    for (std::uint32_t k = 0; k < width; ++k) {
      const auto column = static_cast<std::int32_t>(k);
      if (probe_pixel(column, j)) write_candidate_lines(lists, column, j, best_span[k]);
      if (best_span[k] == UINT32_MAX) continue;
      const float seen = best_depth[k];
      if (no_buffer) {
        if (depth_test && !(seen > kNothingSeen)) continue;
      } else {
        const std::size_t cell = local * width + k;
        if (depth_test && !(seen > depth[cell])) continue;
        depth[cell] = seen;
      }
      shade_row_pixel(context, rq.materials, rq.textures, shaded, best_span[k], seen, column, j,
                      mode, row_bytes + 3 * std::size_t{k}, diag);
    }
  }
  return true;
}

}  // namespace

bool render_row_job(const RenderRequest& rq, std::int32_t first, std::int32_t end,
                    std::int32_t origin, std::span<std::uint8_t> chunk, std::span<float> depth) {
  return render_rows(rq, first, end, origin, chunk, depth, false);
}

namespace {

// A job's rows start from a depth buffer of -infinity that nothing reads afterwards.
bool run_chunk(const RenderRequest& rq, std::int32_t first, std::uint32_t rows,
               std::span<std::uint8_t> chunk) {
  return render_rows(rq, first, first + static_cast<std::int32_t>(rows), first, chunk, {}, true);
}

}  // namespace

bool render_snapshot_threads(const RenderRequest& rq, std::uint64_t thread_count,
                             resources::Coordinator* coordinator) {
  core::require(rq.view != nullptr, "render without a snapshot view");
  if (rq.end_row <= rq.start_row) return true;
  const auto rows = static_cast<std::uint32_t>(std::int64_t{rq.end_row} - rq.start_row);
  const std::size_t row_bytes = 3 * std::size_t{rq.view->width()};
  core::require(rq.output.size() >= rows * row_bytes, "render buffer shorter than its band");
  if (!rq.subtree_sizes.empty()) {
    core::require(rq.subtree_sizes.size() == rq.view->node_count,
                  "subtree sizes of another render tree");
    core::require(rq.source_groups.size() == rq.view->object_count,
                  "source groups of another snapshot");
  }
  for (const PreparedObject& object : rq.prepared)
    core::require(object.material_index < rq.materials.size(),
                  "prepared object with a material outside the snapshot");

  const std::uint64_t n = std::min<std::uint64_t>(rows, thread_count);
  if (n <= 1) return run_chunk(rq, rq.start_row, rows, rq.output);

  const RasterPool& pool = ensure_raster_pool();
  const std::uint64_t pool_threads = pool.resident_workers() > 0 ? pool.target_threads() : 0;
  const std::vector<std::uint32_t> chunks = row_chunks(rows, thread_count, pool_threads);
  std::atomic<std::uint64_t> finished{0};
  std::uint64_t jobs = 0;
  {
    const std::uint64_t wanted = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(std::max<std::uint64_t>(pool_threads, 1), chunks.size()));
    RasterScope scope =
        coordinator != nullptr ? RasterScope(wanted, *coordinator) : RasterScope(wanted);
    // Admitted one worker (a busy machine): the band as one job on this thread, the
    // single-threaded renderer itself.
    if (scope.limit() <= 1 || scope.runs_inline())
      return run_chunk(rq, rq.start_row, rows, rq.output);
    // Each chunk goes as a few shorter jobs, so the pool evens out chunks of unequal cost (an
    // image's middle rows against its empty top and bottom); rows never depend on the cut.
    std::int32_t first = rq.start_row;
    std::size_t offset = 0;
    for (const std::uint32_t chunk_rows : chunks) {
      const std::uint32_t parts = std::clamp<std::uint32_t>(
          chunk_rows / kJobRows, 1, std::max(kJobsPerChunk, chunk_rows / kLongJobRows));
      for (std::uint32_t part = 0; part < parts; ++part) {
        const std::uint32_t job_rows = chunk_rows / parts + (part < chunk_rows % parts ? 1u : 0u);
        const std::span<std::uint8_t> job = rq.output.subspan(offset, job_rows * row_bytes);
        scope.spawn([&rq, &finished, first, job_rows, job] {
          if (run_chunk(rq, first, job_rows, job)) finished.fetch_add(1, std::memory_order_relaxed);
        });
        ++jobs;
        first += static_cast<std::int32_t>(job_rows);
        offset += job_rows * row_bytes;
      }
    }
    scope.join();
    const auto failures = scope.take_failures();
    if (!failures.empty()) std::rethrow_exception(failures.front());
  }
  return finished.load() == jobs;
}

bool render_snapshot(const RenderRequest& rq) {
  std::uint64_t threads = 1;
  if (!pix_debug_enabled() && !tree_dump_enabled())
    threads = raster_thread_count(rq.view != nullptr ? rq.view->height() : 0, true);
  return render_snapshot_threads(rq, threads, nullptr);
}

bool render_snapshot(const SnapshotView& view, const PreparedScene& prepared,
                     std::span<const std::uint64_t> subtree_sizes,
                     std::span<const std::vector<std::uint32_t>> source_groups,
                     std::span<const texture::TextureView> textures, std::int32_t start_row,
                     std::int32_t end_row, std::span<std::uint8_t> output,
                     const RasterBackground& background, const core::CancelFlag* cancel) {
  RenderRequest rq;
  rq.view = &view;
  rq.prepared = prepared.objects;
  rq.materials = prepared.materials;
  rq.subtree_sizes = subtree_sizes;
  rq.source_groups = source_groups;
  rq.textures = textures;
  rq.start_row = start_row;
  rq.end_row = end_row;
  rq.output = output;
  rq.background = &background;
  rq.cancel = cancel;
  return render_snapshot(rq);
}

}  // namespace ov::raster
