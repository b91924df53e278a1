// The write-target lock: a writer that commits a finished file to its final path holds this lock
// from before it writes the temporary sibling until after the rename, so two writers of the same
// path (in this process or another) never race. The lock is advisory: a small empty lock file
// beside the target, named "." + file name + ".ov-write.lock", kept after release and reused.
#pragma once

#include <expected>
#include <filesystem>

#include "ov-io/io_error.hpp"

namespace ov::io {

class WriteTargetLock {
 public:
  WriteTargetLock(std::filesystem::path target, int fd) : target_(std::move(target)), fd_(fd) {}
  WriteTargetLock(WriteTargetLock&& other) noexcept
      : target_(std::move(other.target_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  WriteTargetLock& operator=(WriteTargetLock&&) = delete;
  WriteTargetLock(const WriteTargetLock&) = delete;
  // Closing the lock file ends the lock; there is no other release.
  ~WriteTargetLock();

  // The canonical folder of the target joined with its file name as the caller gave it.
  const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_;
  int fd_;
};

// Takes the lock on `target` without waiting: a lock held by anyone else (another process or
// another holder in this one) fails at once with WouldBlock.
std::expected<WriteTargetLock, IoError> acquire_write_lock(const std::filesystem::path& target);

// The lock file acquire_write_lock keeps beside `target` (in the target's folder as given,
// unresolved); empty when the target has no file name. A writer that owns a folder alone may
// remove the lock files there once its commits are done.
std::filesystem::path write_lock_file(const std::filesystem::path& target);

}  // namespace ov::io
