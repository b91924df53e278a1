/*
 * Flushes handed-over files on several threads but renames them strictly in hand-over order.
 * Writers call prove_and_hand_over, which takes the digest and queues the file through add;
 * flush_loop moves entries from Waiting through Flushing to Flushed, and commit_leading renames
 * from the front. The mutex guards the queue, the entry states, the stop flag and the setting of
 * the first failure. A caller has to finish with commit_all, because the destructor drops what is
 * still queued.
 */
#include "pending_commits.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ov-core/thread_start.hpp"

namespace ov::production {

PendingCommits::PendingCommits(std::size_t flushers, std::size_t window)
    : window_(std::max<std::size_t>(window, 1)) {
  for (std::size_t i = 0; i < flushers; ++i) {
    auto started = core::start_system_thread([this] { flush_loop(); });
    // A thread that fails to start is no error: those already running are kept, and with none add
    // flushes by itself.
    if (!started) break;
    flushers_.push_back(std::move(*started));
  }
}

PendingCommits::~PendingCommits() {
  {
    // Set under the mutex so that a flusher between testing its condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  // Joining comes before the drop, so no entry is still being flushed when the queue is emptied.
  for (auto& flusher : flushers_) flusher.join();
  drop_pending();
}

void PendingCommits::flush_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Entry* next = nullptr;
    work_.wait(lock, [&] {
      if (stop_) return true;
      for (const auto& entry : pending_)
        if (entry->state == State::Waiting) {
          next = entry.get();
          return true;
        }
      return false;
    });
    // Stopping wins over waiting work: entries not yet started are left unflushed for the
    // destructor to drop.
    if (stop_) return;
    next->state = State::Flushing;
    // The flush runs unlocked so that others can work side by side. `next` stays valid because
    // commit_leading takes only Flushed entries and drop_pending waits for Flushing ones.
    lock.unlock();
    auto flushed = next->temp.flush();
    lock.lock();
    // Kept in the entry, not reported now: an earlier file may still fail, and its error has to
    // come first.
    if (!flushed) next->flush_error = std::move(flushed.error());
    next->state = State::Flushed;
    flushed_.notify_all();
  }
}

std::expected<void, session::SessionError> PendingCommits::add(
    CommittedTemp temp, io::WriteTargetLock lock, bool lock_made, std::filesystem::path target,
    std::string_view commit_stage, const session::ProgressHandle& progress) {
  auto entry = std::make_unique<Entry>(Entry{std::move(temp), std::move(lock), lock_made,
                                             std::move(target), commit_stage, State::Waiting,
                                             std::nullopt});
  {
    std::lock_guard guard(mutex_);
    if (!failed_) {
      if (flushers_.empty()) {
        if (auto flushed = entry->temp.flush(); !flushed)
          entry->flush_error = std::move(flushed.error());
        entry->state = State::Flushed;
      }
      pending_.push_back(std::move(entry));
    }
  }
  // The entry is still here only if it was not queued, which happens when the sequence had failed.
  if (entry) {
    // The sequence has already failed: this file goes as the ones after the failure went.
    if (entry->lock && entry->lock_made) io::release_write_lock(std::move(*entry->lock));
    return std::unexpected(*failed_);
  }
  work_.notify_one();
  return commit_leading(window_, progress);
}

std::expected<void, session::SessionError> PendingCommits::commit_all(
    const session::ProgressHandle& progress) {
  // With a limit of 1 a non-empty queue is never below it, so this waits for each front entry
  // until none is left.
  return commit_leading(1, progress);
}

std::expected<void, session::SessionError> PendingCommits::commit_leading(
    std::size_t keep_below, const session::ProgressHandle& progress) {
  for (;;) {
    std::unique_ptr<Entry> entry;
    {
      std::unique_lock lock(mutex_);
      if (failed_) return std::unexpected(*failed_);
      if (pending_.empty()) return {};
      if (pending_.front()->state != State::Flushed) {
        // With a window of 32, 31 entries behind an unflushed front return at once, while a 32nd
        // makes the caller wait for that front.
        if (pending_.size() < keep_below) return {};
        flushed_.wait(lock, [&] { return pending_.front()->state == State::Flushed; });
      }
      entry = std::move(pending_.front());
      pending_.pop_front();
    }
    // A file that is not committed leaves its lock file, as its own writer would.
    if (entry->flush_error) return std::unexpected(fail(std::move(*entry->flush_error)));
    // Comes before the rename, so a refused checkpoint leaves the target untouched.
    if (auto checkpoint = progress.set_stage(entry->commit_stage); !checkpoint)
      return std::unexpected(fail(std::move(checkpoint.error())));
    if (auto renamed = entry->temp.rename_onto(entry->target, CommittedTemp::Existing::Refuse,
                                               CommittedTemp::FolderFlush::Later);
        !renamed)
      return std::unexpected(fail(std::move(renamed.error())));
  }
}

session::SessionError PendingCommits::fail(session::SessionError error) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the queue is dropped; from then on add and commit_all both return this
    // error.
    failed_ = error;
  }
  drop_pending();
  return error;
}

void PendingCommits::drop_pending() {
  std::deque<std::unique_ptr<Entry>> dropped;
  {
    std::unique_lock lock(mutex_);
    // The swap hides the waiting entries from the flushers, so none of them is started any more.
    dropped.swap(pending_);
    // A file being flushed is dropped once its flush returns.
    flushed_.wait(lock, [&] {
      return std::none_of(dropped.begin(), dropped.end(),
                          [](const auto& entry) { return entry->state == State::Flushing; });
    });
  }
  for (auto& entry : dropped)
    if (entry->lock && entry->lock_made) io::release_write_lock(std::move(*entry->lock));
  // The temporaries are removed as the entries go.
}

std::expected<std::string, session::SessionError> prove_and_hand_over(
    CommittedTemp temp, io::WriteTargetLock lock, bool lock_made,
    const std::filesystem::path& target, const session::ProgressHandle& progress,
    std::string_view commit_stage, PendingCommits& pending, const core::hash::Digest* read_back) {
  // Writing left the offset at the end of the file; the digest has to read from the start.
  if (read_back == nullptr && ::lseek(temp.fd(), 0, SEEK_SET) != 0)
    return std::unexpected(own_failure(&pending,
                                       session::SessionError::io(io::IoError::from_errno(errno)),
                                       lock, lock_made, progress));
  auto digest = read_back != nullptr
                    ? std::expected<core::hash::Digest, session::SessionError>(*read_back)
                    : sha256_file_with_progress(progress, temp.fd());
  if (!digest)
    return std::unexpected(
        own_failure(&pending, std::move(digest.error()), lock, lock_made, progress));
  // From here the lock belongs to the queue, which also handles it on failure, so this error does
  // not go through own_failure.
  if (auto added = pending.add(std::move(temp), std::move(lock), lock_made, target, commit_stage,
                               progress);
      !added)
    return std::unexpected(std::move(added.error()));
  return core::hash::digest_hex(*digest);
}

session::SessionError own_failure(PendingCommits* pending, session::SessionError error,
                                  io::WriteTargetLock& lock, bool lock_made,
                                  const session::ProgressHandle& progress) {
  if (pending == nullptr) return error;
  // Waits for all earlier files. If the third file fails to write but the first failed to flush,
  // the caller gets the first one's error. If the earlier ones all commit, the writer's own error
  // is returned and its lock file stays.
  if (auto earlier = pending->commit_all(progress); !earlier) {
    if (lock_made) io::release_write_lock(std::move(lock));
    return std::move(earlier.error());
  }
  return error;
}

}  // namespace ov::production
