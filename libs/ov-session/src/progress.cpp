/*
 * Shares the progress and run state of a job between copies of a handle. The progress fields are
 * guarded by a mutex, while the run state is an atomic that moves by compare-and-exchange.
 * Cancelling and committing both start from Running, so exactly one of them wins a race.
 */
#include "ov-session/progress.hpp"

#include <utility>

namespace ov::session {

ProgressHandle::ProgressHandle() : shared_(std::make_shared<Shared>()) {}

// Doubles as the cancellation point of a job: once cancel has been requested, the call fails and
// leaves the progress untouched.
std::expected<void, SessionError> ProgressHandle::set_stage(std::string_view stage) const {
  if (run_state() == RunState::CancelRequested)
    return std::unexpected(SessionError::command(std::string(kCancelledMessage)));
  std::lock_guard lock(shared_->mutex);
  auto& progress = shared_->progress;
  // Repeating the current stage keeps its detail and counts. Only a new stage resets them, so old
  // numbers never appear under a new name.
  if (progress.stage != stage) {
    progress.stage.assign(stage);
    progress.detail.clear();
    progress.done = 0;
    progress.total = 0;
  }
  return {};
}

void ProgressHandle::set_detail(std::string_view detail) const {
  std::lock_guard lock(shared_->mutex);
  shared_->progress.detail.assign(detail);
}

void ProgressHandle::set_counts(std::uint64_t done, std::uint64_t total) const {
  std::lock_guard lock(shared_->mutex);
  shared_->progress.done = done;
  shared_->progress.total = total;
}

void ProgressHandle::replace(ProgressSnapshot progress) const {
  std::lock_guard lock(shared_->mutex);
  shared_->progress = std::move(progress);
}

ProgressSnapshot ProgressHandle::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress;
}

void ProgressHandle::cancel() const {
  std::uint8_t expected = static_cast<std::uint8_t>(RunState::Running);
  // On failure the exchange writes the actual state into expected. A repeated cancel therefore
  // still signals, while one that arrives during Committing does nothing.
  if (shared_->run_state.compare_exchange_strong(
          expected, static_cast<std::uint8_t>(RunState::CancelRequested)) ||
      expected == static_cast<std::uint8_t>(RunState::CancelRequested))
    cancelled_.cancel();
}

std::expected<void, SessionError> ProgressHandle::begin_commit() const {
  std::uint8_t expected = static_cast<std::uint8_t>(RunState::Running);
  if (!shared_->run_state.compare_exchange_strong(expected,
                                                  static_cast<std::uint8_t>(RunState::Committing)))
    return std::unexpected(SessionError::command(std::string(kCommitRefusedMessage)));
  return {};
}

// Reopens the job for cancellation or another commit. In any state other than Committing the
// exchange fails and nothing changes.
void ProgressHandle::end_failed_commit() const {
  std::uint8_t expected = static_cast<std::uint8_t>(RunState::Committing);
  shared_->run_state.compare_exchange_strong(expected,
                                             static_cast<std::uint8_t>(RunState::Running));
}

RunState ProgressHandle::run_state() const {
  return static_cast<RunState>(shared_->run_state.load());
}

}  // namespace ov::session
