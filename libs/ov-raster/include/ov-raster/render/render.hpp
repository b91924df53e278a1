// The CPU renderer's entry: renders a band of rows of a validated snapshot whose objects were
// prepared for those rows into a caller-owned buffer (3 bytes per pixel, blue, green, red, rows
// from the top without padding). The band is cut into chunks of whole rows (row_chunks), each
// run as up to four row jobs of at least 16 rows on the raster pool; a render admitted a single
// worker runs the whole band as one job on the calling thread. The pixels never depend on the
// thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/render/background.hpp"
#include "ov-raster/render/row_spans.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-texture/texture_image.hpp"

namespace ov::resources {
class Coordinator;
}

namespace ov::raster {

// Everything one render call reads; all of it is shared read-only by the row jobs.
struct RenderRequest {
  const SnapshotView* view = nullptr;
  std::span<const PreparedObject> prepared;
  std::span<const PreparedMaterial> materials;   // the snapshot's materials, unpacked
  std::span<const std::uint64_t> subtree_sizes;  // tree_subtree_sizes; empty: no render tree
  std::span<const std::vector<std::uint32_t>> source_groups;  // group_prepared_by_source
  std::span<const texture::TextureView> textures;  // one per texture record of the snapshot
  std::int32_t start_row = 0;
  std::int32_t end_row = 0;        // exclusive
  std::span<std::uint8_t> output;  // (end_row - start_row) x 3 x width bytes
  const RasterBackground* background = nullptr;
  const core::CancelFlag* cancel = nullptr;
};

// Renders the band: true when every chunk rendered all its rows, false when one stopped early
// (cancellation or a refused render-tree row). An empty band returns true untouched. The thread
// count is 1 with OV_KELVO_PIX_DBG or OV_KELVO_TREE_DUMP set, else raster_thread_count of the
// image height. An exception escaping a job is rethrown here after every job finished.
bool render_snapshot(const RenderRequest& request);

// The same for a prepared scene (objects prepared for at least rows start..end - 1).
bool render_snapshot(const SnapshotView& view, const PreparedScene& prepared,
                     std::span<const std::uint64_t> subtree_sizes,
                     std::span<const std::vector<std::uint32_t>> source_groups,
                     std::span<const texture::TextureView> textures, std::int32_t start_row,
                     std::int32_t end_row, std::span<std::uint8_t> output,
                     const RasterBackground& background, const core::CancelFlag* cancel = nullptr);

// The same with a given thread count and, for the worker admission, `coordinator` (the
// process's coordinator when null).
bool render_snapshot_threads(const RenderRequest& request, std::uint64_t thread_count,
                             resources::Coordinator* coordinator = nullptr);

// 1 when not parallel or below 64 rows; otherwise min(rows, processors, budget), the budget being
// the configured CPU image budget, else OV_KELVO_RASTER_THREADS (an optional '+' and digits),
// else the coordinator's worker limit (0 counting as 1).
std::uint64_t raster_thread_count(std::uint64_t rows, bool parallel);

// The chunk lengths of a band of `rows` rows for `thread_count` threads and a pool of
// `pool_threads` threads (0: no usable pool): n = min(rows, threads); with n <= 1 one chunk;
// else c = max(1, min(pool, n)) chunks of ceil(rows / c) rows, the last one shorter.
std::vector<std::uint32_t> row_chunks(std::uint32_t rows, std::uint64_t thread_count,
                                      std::uint64_t pool_threads);

// Renders rows first..end - 1 of the request into `chunk` (whose first row is `origin`), with
// `depth` the chunk's depth buffer (rows x width, all -infinity). False when cancelled or a
// render-tree row is refused.
bool render_row_job(const RenderRequest& request, std::int32_t first, std::int32_t end,
                    std::int32_t origin, std::span<std::uint8_t> chunk, std::span<float> depth);

}  // namespace ov::raster
