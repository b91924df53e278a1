// The write-target lock: a writer that commits a finished file to its final path holds this lock
// from before it writes the temporary sibling until after the rename, so two writers of the same
// path (in this process or another) never race. The lock is advisory: a small empty lock file
// beside the target, named "." + file name + ".ov-write.lock", kept after release and reused.
// Only a holder may remove a lock file, and only while it holds it (release_write_lock): a lock
// file removed under its holder would let a later writer lock a fresh file beside it.
#pragma once

#include <expected>
#include <filesystem>

#include "ov-io/io_error.hpp"

namespace ov::io {

class WriteTargetLock {
 public:
  WriteTargetLock(std::filesystem::path target, std::filesystem::path lock_file, int fd)
      : target_(std::move(target)), lock_file_(std::move(lock_file)), fd_(fd) {}
  WriteTargetLock(WriteTargetLock&& other) noexcept
      : target_(std::move(other.target_)), lock_file_(std::move(other.lock_file_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  WriteTargetLock& operator=(WriteTargetLock&&) = delete;
  WriteTargetLock(const WriteTargetLock&) = delete;
  // Closing the lock file ends the lock; there is no other release.
  ~WriteTargetLock();

  // The canonical folder of the target joined with its file name as the caller gave it.
  const std::filesystem::path& target() const { return target_; }
  // The lock file in the target's canonical folder.
  const std::filesystem::path& lock_file() const { return lock_file_; }

  // Whether the lock file's path still names the file this lock holds (same device and inode).
  bool names_held_file() const;

 private:
  friend void release_write_lock(WriteTargetLock&& lock);

  std::filesystem::path target_;
  std::filesystem::path lock_file_;
  int fd_;
};

// Takes the lock on `target` without waiting: a lock held by anyone else (another process or
// another holder in this one) fails at once with WouldBlock. A lock file that its holder
// removed while this call was opening it is not a lock: after locking, the path must still name
// the locked file, else the file is closed and the lock taken again on what the path names now.
std::expected<WriteTargetLock, IoError> acquire_write_lock(const std::filesystem::path& target);

// Removes the held lock's file (while the path still names it; failures ignored), then ends
// the lock.
void release_write_lock(WriteTargetLock&& lock);

// The lock file acquire_write_lock keeps beside `target` (in the target's folder as given,
// unresolved); empty when the target has no file name.
std::filesystem::path write_lock_file(const std::filesystem::path& target);

// Removes the lock file of `target` when no writer holds it: the lock is taken and released
// with its file. A held lock, or a lock file that does not exist, is left alone.
void remove_free_write_lock(const std::filesystem::path& target);

}  // namespace ov::io
