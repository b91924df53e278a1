// Committing a finished file: written under an unpredictable temporary name in the target's
// folder, flushed, renamed over the target, and the folder flushed, so a reader sees the old file
// or the whole new one and a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "ov-core/cancel.hpp"

#include "ov-io/io_error.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::io {

struct CommitOptions;
struct CommitFailure;

// Deletes the file at its path when dropped, ignoring any failure (the file may already have
// been renamed onto its target).
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(TempFileGuard&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TempFileGuard& operator=(TempFileGuard&&) = delete;
  TempFileGuard(const TempFileGuard&) = delete;
  ~TempFileGuard() { remove_temp_file(); }

  const std::filesystem::path& path() const { return path_; }
  void remove_temp_file();

 private:
  std::filesystem::path path_;
};

// A temporary sibling of a target, created exclusively and open for writing.
class TempSibling {
 public:
  TempSibling(int fd, std::filesystem::path path) : fd_(fd), guard_(std::move(path)) {}
  TempSibling(TempSibling&& other) noexcept : fd_(other.fd_), guard_(std::move(other.guard_)) {
    other.fd_ = -1;
  }
  TempSibling& operator=(TempSibling&&) = delete;
  TempSibling(const TempSibling&) = delete;
  ~TempSibling();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return guard_.path(); }

  // Appends bytes (short writes and interruptions retried).
  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Flushes and closes the file, renames it over `target` and flushes the folder.
  std::expected<void, IoError> commit(const std::filesystem::path& target) &&;
  // The same, with the options' cancel flag seen and last check run between the close and the
  // rename.
  std::expected<void, CommitFailure> commit(const std::filesystem::path& target,
                                            const CommitOptions& options) &&;

 private:
  int fd_;
  TempFileGuard guard_;
};

// Flushes a folder's entries, so a rename in it survives a crash (a file system that cannot
// flush folders, EINVAL, counts as flushed).
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

// Creates "." + target name + ".tmp-" + 16 random hexadecimal digits in the target's folder.
std::expected<TempSibling, IoError> create_temp_sibling(const std::filesystem::path& target);

// The whole commit under the write-target lock: lock, write a temporary sibling, rename it over
// the target, release. The lock's refusal is the result when another writer holds the target.
std::expected<void, IoError> commit_file(const std::filesystem::path& target,
                                         std::span<const std::uint8_t> bytes);

// The slice a copy into a temporary reads and writes at a time where the kernel cannot copy.
inline constexpr std::size_t kCommitCopyBuffer = 1'048'576;

// The content of a committed file: bytes in memory, or a copy of a finished work file.
struct CommitCopy {
  std::filesystem::path work_file;
  // The temporary may be a second name for the work file's data (flushed, its mode that of a
  // copy) instead of a copy: only for a work file never written in place. Where the file system
  // gives no second name the file is copied.
  bool may_link = false;
};
using CommitContent = std::variant<std::span<const std::uint8_t>, CommitCopy>;

struct CommitOptions {
  // The temporary's name (in the target's folder) from the target's file name, tried once;
  // without it ".<name>.tmp-<16 random hexadecimal digits>", tried again on a clash.
  std::function<std::string(const std::string& target_name)> temporary_name;
  // Seen before every copy slice and once more after the temporary is flushed.
  const core::CancelFlag* cancel = nullptr;
  // Run just before the rename, the temporary flushed and closed; a text refuses the commit.
  std::function<std::optional<std::string>()> last_check;
};

// Why a commit failed; the target is untouched and the temporary removed (except after
// FolderFlush, when the new file is in place but its name may not survive a crash).
struct CommitFailure {
  enum class Stage {
    Lock,         // the write-target lock refused: `error` is its refusal
    System,       // a system call failed: `error.os_error` is its errno
    FolderFlush,  // the rename is done, flushing the folder failed: `error` from sync_folder
    Cancelled,    // the cancel flag was seen
    Refused,      // the last check's text is `refusal`
  };
  Stage stage = Stage::System;
  IoError error;
  std::string refusal;
};

// The whole commit under the write-target lock: lock, name and fill a temporary sibling, flush
// and close it, see the cancel flag and run the last check, rename it over the target, flush the
// folder, release.
std::expected<void, CommitFailure> commit_file(const std::filesystem::path& target,
                                               const CommitContent& content,
                                               const CommitOptions& options);

}  // namespace ov::io
