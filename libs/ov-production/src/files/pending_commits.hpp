// Commits of many new files into one folder, one after another, whose flushes to the device run
// side by side. A writer proves each file (writes it under its temporary and takes its digest)
// and hands it over still locked; a few threads flush the handed files as they come, and the
// files are renamed onto their targets strictly in the order handed over, each only once its own
// flush is done. What a reader or a crash can see is then what committing them one at a time
// gives: a file is in place only after it and every file before it were flushed and renamed.
//
// A failure (a flush, the commit checkpoint or a rename) ends the sequence where it happened: the
// files before it stay committed, the failing one and every one after it are dropped (their
// temporaries removed, and the lock files this sequence's writers made for them removed
// too), so the folder holds what the writers would have left stopping at that file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ov-io/write_lock.hpp"
#include "ov-production/files/committed_file.hpp"

namespace ov::production {

class PendingCommits {
 public:
  // At most `window` files wait at once (each holds two open files: its temporary and its
  // lock); `flushers` threads flush them. With no thread started, files flush as handed over.
  explicit PendingCommits(std::size_t flushers = kFlushers, std::size_t window = kWindow);
  PendingCommits(const PendingCommits&) = delete;
  PendingCommits& operator=(const PendingCommits&) = delete;
  // Drops every file not yet committed, as a failure would.
  ~PendingCommits();

  // Hands over `temp` (proven, its digest taken), to be flushed and renamed onto `target`,
  // which must not exist then, under `lock`, held until then. `lock_made`: whether its writer
  // made the lock file (it is removed if the file is dropped). Passes the checkpoint
  // `commit_stage` before the rename. Commits the files ahead whose flushes are done, and
  // waits for the first one while the window is full: an error is the first failure of the
  // sequence (this file is then dropped with the rest).
  std::expected<void, session::SessionError> add(CommittedTemp temp, io::WriteTargetLock lock,
                                                 bool lock_made, std::filesystem::path target,
                                                 std::string_view commit_stage,
                                                 const session::ProgressHandle& progress);

  // Commits every file handed over, in order. The first failure of the sequence, once
  // failed always the same one.
  std::expected<void, session::SessionError> commit_all(const session::ProgressHandle& progress);

  static constexpr std::size_t kFlushers = 4;
  static constexpr std::size_t kWindow = 32;

 private:
  enum class State : unsigned char { Waiting, Flushing, Flushed };
  struct Entry {
    CommittedTemp temp;
    std::optional<io::WriteTargetLock> lock;
    bool lock_made;
    std::filesystem::path target;
    std::string_view commit_stage;
    State state = State::Waiting;
    std::optional<session::SessionError> flush_error;
  };

  void flush_loop();
  // Commits the leading entries; with `wait_for` entries or more pending, waits for the first.
  std::expected<void, session::SessionError> commit_leading(std::size_t keep_below,
                                                            const session::ProgressHandle& progress);
  // Ends the sequence at its first entry with `error`: everything pending is dropped.
  session::SessionError fail(session::SessionError error);
  void drop_pending();

  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable flushed_;
  // In the order handed over; the front is the next to commit.
  std::deque<std::unique_ptr<Entry>> pending_;
  std::optional<session::SessionError> failed_;
  bool stop_ = false;
  std::vector<std::jthread> flushers_;
};

// The end of a sidecar writer whose commit is left to `pending`: reads `temp` back from offset 0
// for its digest (64 lowercase hexadecimal digits, returned) as prove_and_commit_new does, or
// takes `read_back` when given (the digest of the file as read back, taken behind the writes),
// then hands the file over with its lock. An error of the hand-over is the sequence's first
// failure.
std::expected<std::string, session::SessionError> prove_and_hand_over(
    CommittedTemp temp, io::WriteTargetLock lock, bool lock_made,
    const std::filesystem::path& target, const session::ProgressHandle& progress,
    std::string_view commit_stage, PendingCommits& pending,
    const core::hash::Digest* read_back = nullptr);

// A writer's own failure while its file is still its own (locked, not handed over): with
// `pending`, the files handed over before it are committed first and a failure among them is the
// error instead, the writer's lock file then going (when `lock_made`) as the files after that
// failure go. Without `pending`, `error` as it is.
session::SessionError own_failure(PendingCommits* pending, session::SessionError error,
                                  io::WriteTargetLock& lock, bool lock_made,
                                  const session::ProgressHandle& progress);

// Sidecars of at least this many bytes are read back for their digests while they are written.
inline constexpr std::uint64_t kTrailingDigestFrom = std::uint64_t{4} << 20;

}  // namespace ov::production
