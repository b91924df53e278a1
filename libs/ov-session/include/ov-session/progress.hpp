// ProgressHandle: connects one long operation with whoever watches it. The operation reports its
// stage and stops at each stage change once cancelled; the watcher reads copies of the progress
// and may cancel; the writer closes the window for cancellation before it moves output into
// place, so an output is committed whole or not at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ov-session/session_error.hpp"
#include "ov-core/cancel.hpp"

namespace ov::session {

// The message of a checkpoint reached after cancellation.
inline constexpr std::string_view kCancelledMessage = "操作已取消";
// The message of a commit refused because the operation was cancelled or is already committing.
inline constexpr std::string_view kCommitRefusedMessage = "操作已取消或已提交";

// A copy of what the operation reports, owned by the reader.
struct ProgressSnapshot {
  std::string stage;
  std::string detail;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

// Run states of an operation.
enum class RunState : std::uint8_t { Running = 0, CancelRequested = 1, Committing = 2 };

// Copies share one state: every clone observes and changes the same operation. Safe to use
// from the worker, the watcher and the writer at the same time.
class ProgressHandle {
 public:
  // Running, empty stage and detail, counters 0, not cancelled.
  ProgressHandle();

  // The checkpoint before each step: "command: 操作已取消" once cancellation was requested
  // (the progress is then left alone). A new stage text clears the detail and both counters; the
  // same text keeps them. A committing operation is never stopped here.
  std::expected<void, SessionError> set_stage(std::string_view stage) const;
  // Detail text and counters of the current stage, shown by the watcher as they are.
  void set_detail(std::string_view detail) const;
  void set_counts(std::uint64_t done, std::uint64_t total) const;
  // Replaces stage, detail and both counters in one step, whatever the run state, so a reader
  // never sees a new count beside an old stage text.
  void replace(ProgressSnapshot progress) const;

  ProgressSnapshot snapshot() const;

  // Requests cancellation: sets the cancelled flag unless the commit has begun (then ignored).
  void cancel() const;
  // Closes the window for cancellation; "command: 操作已取消或已提交" when the operation was
  // cancelled or the commit had already begun.
  std::expected<void, SessionError> begin_commit() const;
  // Reopens the window after a commit that failed to move its output into place, so the
  // operation may be retried or cancelled; does nothing unless the commit had begun.
  void end_failed_commit() const;

  RunState run_state() const;
  // The flag handed to kernel and solid operations; set once a cancellation is accepted.
  const core::CancelFlag& cancel_flag() const { return cancelled_; }
  bool is_cancelled() const { return cancelled_.is_cancelled(); }

 private:
  struct Shared {
    std::atomic<std::uint8_t> run_state{0};
    std::mutex mutex;
    ProgressSnapshot progress;
  };
  std::shared_ptr<Shared> shared_;
  core::CancelFlag cancelled_;
};

}  // namespace ov::session
