// Committing a finished file: written under an unpredictable temporary name in the target's
// folder, flushed, renamed over the target, and the folder flushed, so a reader sees the old file
// or the whole new one and a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "ov-io/io_error.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::io {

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

}  // namespace ov::io
