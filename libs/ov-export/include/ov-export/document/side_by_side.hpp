// Export steps that run at once: the pages of a PDF and the views of a document image are
// independent renders of one immutable document, so up to four of them run at a time on threads
// of their own (their raster work shares the raster pool; four bounds the memory of pages held
// at once) and the caller takes their results in page order, as if they had run one after
// another.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ov-export/job/progress_sink.hpp"

namespace ov::exporter {

// A sink for stages that run at once: each event is passed on under a lock, so the sink behind
// it still sees one caller at a time. Events of different stages interleave.
class SerialSink final : public ProgressSink {
 public:
  explicit SerialSink(ProgressSink& inner) : inner_(inner) {}
  void emit(ProgressEvent event) override {
    const std::lock_guard lock(mutex_);
    inner_.emit(std::move(event));
  }

 private:
  ProgressSink& inner_;
  std::mutex mutex_;
};

// Runs job(0) … job(count − 1), up to `at_once` of them at a time (at least 1), each thread
// taking the next job not yet started, and returns their results in job order once every job
// has ended. An exception leaving a job is rethrown here after all jobs ended (the first in job
// order).
template <typename Job>
auto run_side_by_side(std::size_t count, const Job& job, std::size_t at_once = 4)
    -> std::vector<std::invoke_result_t<const Job&, std::size_t>> {
  using Result = std::invoke_result_t<const Job&, std::size_t>;
  std::vector<std::optional<Result>> results(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    const std::size_t thread_count = std::min(count, std::max<std::size_t>(at_once, 1));
    threads.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t) {
      threads.emplace_back([&] {
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
          try {
            results[k].emplace(job(k));
          } catch (...) {
            failures[k] = std::current_exception();
          }
        }
      });
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<Result> out;
  out.reserve(count);
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace ov::exporter
