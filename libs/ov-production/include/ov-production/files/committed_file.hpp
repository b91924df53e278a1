// Committed output files of the model exchange package: every file is written under a temporary
// sibling of its target, flushed and moved into place under the write-target lock, so a reader
// never sees a partial file and two writers never commit one target at once. Also the read-back
// digest that the writers compute from the finished bytes on disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-core/hash.hpp"

namespace ov::production {

// Stage text of every read-back digest (the STL, precise mesh and face appearance files).
inline constexpr std::string_view kReadBackStage = "正在校验模型交换 STL";
// Stage text shown while the final file is renamed into place.
inline constexpr std::string_view kCommitStage = "正在提交输出文件";

// The temporary sibling of `target` for process `pid` and counter value `counter`: in the
// target's parent folder ("." when it has none), named "." + file name ("document" when the
// target has none) + ".ov-" + pid + "-" + counter zero-padded to 16 digits + ".tmp".
std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t pid,
                                        std::uint64_t counter);

// Whether anything (file, folder, link, even a dangling one) is at `path`: any successful
// metadata query counts as taken, any failure as free.
bool path_is_taken(const std::filesystem::path& path);

// Takes the next value of the process-wide temporary-name counter (starts at 0; shared by every
// committed writer, atomic).
std::uint64_t next_temp_counter();

// A temporary sibling created as a new file, open for reading and writing. Dropping it closes the
// file and deletes it (failures ignored) unless it was renamed into place.
class CommittedTemp {
 public:
  CommittedTemp(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  CommittedTemp(CommittedTemp&& other) noexcept;
  CommittedTemp& operator=(CommittedTemp&&) = delete;
  CommittedTemp(const CommittedTemp&) = delete;
  ~CommittedTemp();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Whether the file was moved onto its target (a later folder flush may still have failed).
  bool renamed() const { return committed_; }

  // Writes all bytes; interrupted and short writes are repeated; a write that accepts no byte
  // fails with "failed to write whole buffer". Errors are SessionError::Io.
  std::expected<void, session::SessionError> write_all(std::span<const std::uint8_t> bytes) const;
  // Flushes the content to the storage device (the error carries the errno).
  std::expected<void, session::SessionError> flush() const;

  // How the rename treats an existing target.
  enum class Existing : std::uint8_t { Replace, Refuse };
  // Whether the rename flushes the folder at once, or leaves that to a later commit in the same
  // folder (a folder flush makes every earlier rename in it durable too).
  enum class FolderFlush : std::uint8_t { Now, Later };
  // Closes the file, renames it onto `target` and flushes the folder (unless `flush` is Later).
  // With Refuse an existing target is never overwritten (the rename fails with EEXIST). On
  // failure the temporary file is still deleted when this object is dropped.
  std::expected<void, session::SessionError> rename_onto(const std::filesystem::path& target,
                                                Existing existing,
                                                FolderFlush flush = FolderFlush::Now);

 private:
  void close_file();
  int fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

// Creates the temporary sibling of `target` exclusively (never following a link); a name already
// taken moves on to the next counter value. Errors are SessionError::Io.
std::expected<CommittedTemp, session::SessionError> create_committed_temp(
    const std::filesystem::path& target);

// The commit step on a run: closes the window for cancellation on `progress` ("command:
// 操作已取消或已提交" when the run was cancelled or already committed), shows the stage
// "正在提交输出文件" with cleared detail and counters, and renames `temp` over `target`. A failed
// rename reopens the window, so the run may retry.
std::expected<void, session::SessionError> commit_on_run(CommittedTemp& temp,
                                                const std::filesystem::path& target,
                                                const session::ProgressHandle& progress);

// The end of a sidecar writer: reads `temp` back from offset 0 for its digest (64 lowercase
// hexadecimal digits, returned), flushes it, passes the checkpoint `commit_stage` and renames it
// onto `target`, which must not exist (an existing file is never overwritten). The run state is
// left alone. The folder is flushed after the rename unless `flush` is Later.
std::expected<std::string, session::SessionError> prove_and_commit_new(
    CommittedTemp& temp, const std::filesystem::path& target,
    const session::ProgressHandle& progress, std::string_view commit_stage,
    CommittedTemp::FolderFlush flush = CommittedTemp::FolderFlush::Now);

// The final commit of one output file (used for bundle.json): under the write-target lock, write
// `bytes` to a temporary sibling, flush it, close the window for cancellation ("command:
// 操作已取消或已提交" when the run was cancelled or already committed), show the stage
// "正在提交输出文件" with cleared detail and counters, rename over the target and flush the folder.
// Any failure deletes the temporary file; the lock file stays behind and does not hinder a later
// writer. A held lock fails at once with the lock's I/O error.
std::expected<void, session::SessionError> write_committed_file(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes,
                                                       const session::ProgressHandle& progress);

// SHA-256 of the open file `fd` from its current position to the end, read through a 64 KiB
// buffer. Every read, the final empty one included, is preceded by the checkpoint "正在校验模型交换
// STL"; a cancelled checkpoint fails with an I/O error (kind Other) carrying the checkpoint's
// display text. Errors are SessionError::Io.
std::expected<core::hash::Digest, session::SessionError> sha256_file_with_progress(
    const session::ProgressHandle& progress, int fd);

// The read-back digest of a file taken while the file is still being written: a reader thread
// follows the writer, reading back with positional reads only the bytes the writer has said are
// in the file, so the digest costs little after the last write. `finish` then reads on from
// where the reader is to the end of the file, as `sha256_file_with_progress` does from offset
// 0: the digest is of the file as it reads back, whatever the writer meant to write. Dropping
// the object unfinished stops and joins the reader. When no thread can be started, `finish`
// reads the whole file itself.
class TrailingDigest {
 public:
  explicit TrailingDigest(int fd);
  TrailingDigest(const TrailingDigest&) = delete;
  TrailingDigest& operator=(const TrailingDigest&) = delete;
  ~TrailingDigest();

  // The writer has put the first `bytes` bytes of the file in place.
  void written(std::uint64_t bytes);
  // Waits for the reader to reach the end of the file. While it waits, the checkpoint "正在校验
  // 模型交换 STL" is passed every few milliseconds and once at the end; a cancelled checkpoint
  // fails as in `sha256_file_with_progress`. A read error is the first error of the reader.
  std::expected<core::hash::Digest, session::SessionError> finish(
      const session::ProgressHandle& progress);

 private:
  void follow();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t announced_ = 0;
  bool writer_done_ = false;
  bool stop_ = false;
  bool reader_done_ = false;
  std::optional<session::SessionError> error_;
  core::hash::Sha256Stream stream_;
  std::jthread reader_;
};

}  // namespace ov::production
