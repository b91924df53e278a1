#pragma once
// The parallel loop of the graph build's per-face passes: one task per work-list position,
// on the calling thread below 16 positions and on the kernel's pool from 16 on; each task
// writes only its own slot, so results are the same for any number of threads.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstddef>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/progress.hpp"

namespace ov::kernel::robust::intersection_graph::detail {

inline constexpr std::size_t k_parallel_positions = 16;

// Runs task(i) for i in [0, count), counting one progress item after each. False when the
// flag was seen set before a task (the remaining tasks are skipped).
template <class Task>
bool run_items(std::size_t count, const CancelFlag* cancel, ProgressReporter* progress,
               const Task& task) {
  std::atomic<bool> stopped{false};
  auto one = [&](std::size_t i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (is_cancelled(cancel)) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    task(i);
    ProgressReporter::item_done(progress);
  };
  if (count < k_parallel_positions) {
    for (std::size_t i = 0; i < count; ++i) one(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) one(i);
                      });
  }
  return !stopped.load(std::memory_order_relaxed);
}

// one(i) for every i in [0, count): on the calling thread below `serial_below`, else on the
// pool. Each call writes only its own slots.
template <class One>
void for_each_index(std::size_t count, std::size_t serial_below, const One& one) {
  if (count < serial_below) {
    for (std::size_t i = 0; i < count; ++i) one(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) one(i);
                    });
}

// True at positions 0, every, 2·every, ... when the flag is set.
inline bool cancelled_at(std::size_t position, std::size_t every, const CancelFlag* cancel) {
  return position % every == 0 && is_cancelled(cancel);
}

}  // namespace ov::kernel::robust::intersection_graph::detail
