/*
 * Turns a scene snapshot into prepared objects for a span of rows, and decides how much memory and
 * how many threads that may take. prepare_rows unpacks the materials, gets the cull mask, prepares
 * the kept objects and then lowers their last rows from the render tree. Work is spread either
 * across objects or, when only one thread is granted for that, inside each object in turn. A
 * separate triangle estimate decides whether the preparation should run in bands. Cancellation and
 * failed objects travel upwards as an empty optional.
 */
#include "ov-raster/prepare/preparation.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "ov-platform/system_status.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "ov-raster/prepare/object_prepare.hpp"
#include "ov-raster/raster_pool.hpp"
#include "ov-raster/prepare/block_prepare.hpp"
#include "ov-raster/prepare/root_cull.hpp"
#include "ov-raster/prepare/row_limits.hpp"
#include "ov-raster/prepare/surface_object.hpp"
#include "ov-resources/coordinator.hpp"
#include "prepare/saturating.hpp"

namespace ov::raster {
namespace {

constexpr std::uint64_t kTriangleBytes = 60;
// With fewer work items than this, preparation_threads answers 1 and the objects are prepared one
// after the other.
constexpr std::uint64_t kParallelFrom = 64;

using sat::add;
using sat::kMax;
using sat::mul;

std::optional<std::uint64_t> env_count(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return parse_thread_count(value);
}

// Triangles of one surface object, or nothing when it ends the estimate.
std::optional<std::uint64_t> surface_triangles(const SnapshotView& view,
                                               const ObjectRecord& record) {
  const auto head = read_surface_head(object_payload(view, record));
  // An unreadable head adds no triangles, whereas the too-small grid below ends the whole
  // estimate.
  if (!head) return 0;
  // Keeps the subtractions of 3 below from going under zero; exactly 3 rows or columns gives no
  // triangles.
  if (head->padded_rows < 3 || head->padded_columns < 3) return std::nullopt;
  // Two triangles per sampled cell: a 6 x 5 padded grid with 4 row and 2 column steps gives 2 x (3
  // x 4) x (2 x 2) = 96.
  return mul(2, mul(mul(head->padded_rows - 3, std::uint64_t(head->row_steps)),
                    mul(head->padded_columns - 3, std::uint64_t(head->column_steps))));
}

std::optional<std::uint64_t> block_triangles(const SnapshotView& view, const ObjectRecord& record) {
  const auto block = decode_block_object(view, record);
  if (!block) return std::nullopt;
  std::uint64_t n = add(block->near_caps.size(), block->far_caps.size());
  // A step count of 0 is taken as 1, so such a surface still counts its unsubdivided cells.
  for (const BlockSurface& s : block->surfaces) {
    // Decoded sides are padded to at least 4 x 4, so the products are never negative.
    n = add(n, mul(2, mul(mul(s.pu - 3, std::max<std::uint64_t>(s.su, 1)),
                          mul(s.pv - 3, std::max<std::uint64_t>(s.sv, 1)))));
  }
  return n;
}

}  // namespace

// The band is 64 rows unless the environment gives a count, which is clamped to 4..256. The image
// height is applied last and may go below 4: a height of 50 gives 50 by default, and a height of 0
// gives 1.
std::uint32_t band_rows(std::uint32_t height) {
  std::uint64_t rows = 64;
  if (const auto value = env_count("OV_KELVO_PREP_BAND_ROWS")) {
    rows = std::clamp<std::uint64_t>(*value, 4, 256);
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(rows, std::max<std::uint32_t>(height, 1)));
}

// Only the exact values "0" and "1" force the choice; anything else falls through to the estimate.
// At the default 512 MiB and 60 bytes per triangle, banding starts at 8,947,849 triangles.
bool use_banded_prepare(const SnapshotView& view) {
  if (const char* forced = std::getenv("OV_KELVO_BANDED_PREPARE")) {
    const std::string_view v = forced;
    if (v == "0") return false;
    if (v == "1") return true;
  }
  std::uint64_t mib = 512;
  if (const auto value = env_count("OV_KELVO_PREP_BUDGET_MB")) {
    mib = std::clamp<std::uint64_t>(*value, 64, 2048);
  }
  return estimate_prepare_cost(view) > mib * 1024 * 1024;
}

// Sums the triangles of surface and block objects; other kinds add nothing. An object whose count
// cannot be given returns kMax at once, which exceeds every budget in use_banded_prepare and so
// selects banding.
std::uint64_t estimate_prepare_cost(const SnapshotView& view) {
  std::uint64_t triangles = 0;
  for (std::uint64_t i = 0; i < view.object_count; ++i) {
    const ObjectRecord record = read_object_record(view.object_record(i));
    if (record.payload_length == 0) continue;
    std::optional<std::uint64_t> n = 0;
    if (record.kind == kSurfaceKind) n = surface_triangles(view, record);
    if (record.kind == kBlockKind) n = block_triangles(view, record);
    if (!n) return kMax;
    triangles = add(triangles, *n);
  }
  return mul(triangles, kTriangleBytes);
}

std::vector<PreparedMaterial> prepared_materials(const SnapshotView& view) {
  std::vector<PreparedMaterial> out;
  out.reserve(view.material_count());
  for (std::uint64_t i = 0; i < view.material_count(); ++i) {
    // A record that cannot be unpacked still takes a slot, with default values, so element i keeps
    // matching material record i.
    out.push_back(unpack_render_material(
                      view.materials.subspan(i * kMaterialRecordBytes, kMaterialRecordBytes))
                      .value_or(PreparedMaterial{}));
  }
  return out;
}

// Answers how many objects may be prepared at once if each needed as much memory as the largest.
// With 1000 MiB free and a largest estimate of 300 MiB that is 3, or the worker limit if lower. It
// scans every object record.
std::uint64_t preparation_memory_cap(const SnapshotView& view) {
  const std::uint64_t workers = resources::cpu_worker_limit();
  std::uint64_t largest = 0;
  for (std::uint64_t i = 0; i < view.object_count; ++i) {
    largest = std::max(
        largest, estimate_object_prepare_bytes(view, read_object_record(view.object_record(i))));
  }
  if (largest == 0) return workers;
  const auto status = resources::resource_status();
  // Guards an unsigned subtraction: a reservation above the budget would otherwise wrap to a huge
  // free amount.
  const std::uint64_t available =
      status.memory_budget > status.reserved ? status.memory_budget - status.reserved : 0;
  // The comparison keeps the answer at 1 where the division would give 0.
  return largest > available ? 1 : std::min(available / largest, workers);
}

namespace {

// The preparation's share of the processors: the configured CPU image budget, else
// OV_KELVO_PREP_THREADS, else the coordinator's worker limit within the cap; at least 1, at
// most the processor count.
std::uint64_t preparation_budget(std::uint64_t thread_cap) {
  const std::uint64_t processors = std::max<std::uint32_t>(platform::processor_count(), 1);
  std::uint64_t budget = 0;
  if (const auto configured = cpu_image_budget()) {
    budget = *configured;
  } else if (const auto env = env_count("OV_KELVO_PREP_THREADS")) {
    budget = *env;
  } else {
    budget = std::min(resources::cpu_worker_limit(), thread_cap);
  }
  return std::min(std::max<std::uint64_t>(budget, 1), processors);
}

}  // namespace

// Returns how many objects to prepare side by side, at least 1. The memory cap comes last because
// it reads all object records, which is wasted when the count or the budget already forces one
// thread.
std::uint64_t preparation_threads(const SnapshotView& view, std::uint64_t work_count,
                                  std::uint64_t thread_cap) {
  if (work_count < kParallelFrom) return 1;
  const std::uint64_t threads = std::min(preparation_budget(thread_cap), work_count);
  if (threads <= 1) return 1;
  return std::max<std::uint64_t>(std::min(threads, preparation_memory_cap(view)), 1);
}

// Prepares every object whose keep entry is non-zero. Returns nothing on cancellation or when an
// object gives no records, and rethrows the first exception caught in a worker.
std::optional<std::vector<PreparedObject>> prepare_rows_parallel(const SnapshotView& view,
                                                                 const ParallelPreparation& work) {
  const std::uint64_t count = work.indices ? work.indices->size() : view.object_count;
  const ObjectWindow none{};
  // An item is a position in the work list and an index is the object's place in the snapshot.
  // keep and windows are looked up by index, so they must cover the whole snapshot even when only
  // some objects are listed.
  const auto object_of = [&](std::uint64_t item) {
    return work.indices ? (*work.indices)[item] : item;
  };
  const auto prepare = [&](std::uint64_t index) {
    const ObjectWindow& window = work.windows.empty() ? none : work.windows[index];
    return prepare_object(view, work.materials, index, work.first, work.last, window, work.cancel);
  };
  const std::uint64_t threads = preparation_threads(view, count, work.thread_cap);
  std::vector<PreparedObject> out;
  if (threads <= 1) {
    // Objects one after the other: each large one is then prepared in ranges on the workers
    // the preparation may use (its memory is not multiplied by them).
    const std::uint64_t workers = preparation_budget(work.thread_cap);
    for (std::uint64_t item = 0; item < count; ++item) {
      if (core::is_cancelled(work.cancel)) return std::nullopt;
      const std::uint64_t index = object_of(item);
      if (work.keep[index] == 0) continue;
      const ObjectWindow& window = work.windows.empty() ? none : work.windows[index];
      auto records = prepare_object(view, work.materials, index, work.first, work.last, window,
                                    work.cancel, workers);
      if (!records) return std::nullopt;
      for (PreparedObject& o : *records) out.push_back(std::move(o));
    }
    return out;
  }

  // fetch_add gives each item to exactly one worker, so relaxed ordering is enough; the results
  // themselves are handed over under the mutex.
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> abort{false};
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, std::vector<PreparedObject>>> gathered;
  bool failed = false;
  std::vector<std::exception_ptr> failures;
  {
    RasterScope scope(threads);
    for (std::uint64_t j = 0; j < threads; ++j) {
      scope.spawn([&] {
        std::vector<std::pair<std::uint64_t, std::vector<PreparedObject>>> local;
        while (!abort.load(std::memory_order_relaxed) && !core::is_cancelled(work.cancel)) {
          const std::uint64_t item = next.fetch_add(1, std::memory_order_relaxed);
          if (item >= count) break;
          const std::uint64_t index = object_of(item);
          if (work.keep[index] == 0) continue;
          auto records = prepare(index);
          if (!records) {
            // The other workers see this before taking their next item; objects already under way
            // are finished first.
            abort.store(true, std::memory_order_relaxed);
            std::lock_guard guard(lock);
            failed = true;
            return;
          }
          if (!records->empty()) local.emplace_back(index, std::move(*records));
        }
        // Each worker collects its results locally and takes the lock once at the end instead of
        // once per object.
        std::lock_guard guard(lock);
        for (auto& entry : local) gathered.push_back(std::move(entry));
      });
    }
    // The jobs refer to the locals above, so those may be read without the lock only after this
    // join.
    scope.join();
    failures = scope.take_failures();
  }
  if (!failures.empty()) std::rethrow_exception(failures.front());
  if (core::is_cancelled(work.cancel) || failed) return std::nullopt;
  // Workers finish in any order, so sorting by object index makes the result independent of
  // timing: 7, 2, 5 becomes 2, 5, 7.
  std::stable_sort(gathered.begin(), gathered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, records] : gathered) {
    for (PreparedObject& o : records) out.push_back(std::move(o));
  }
  return out;
}

std::optional<PreparedScene> prepare_rows(const SnapshotView& view, std::int32_t first,
                                          std::int32_t last, const core::CancelFlag* cancel) {
  if (core::is_cancelled(cancel)) return std::nullopt;
  PreparedScene scene;
  scene.materials = prepared_materials(view);
  const std::vector<std::uint8_t> keep = root_cull_mask(view);
  ParallelPreparation work;
  work.materials = scene.materials;
  work.first = first;
  work.last = last;
  work.keep = keep;
  work.cancel = cancel;
  auto objects = prepare_rows_parallel(view, work);
  if (!objects) return std::nullopt;
  // Must follow the preparation of all objects, because the limits are derived from the last rows
  // of the whole set.
  apply_tree_row_limits(view, *objects);
  scene.objects = std::move(*objects);
  return scene;
}

}  // namespace ov::raster
