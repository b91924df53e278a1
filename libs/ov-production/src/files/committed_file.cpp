/*
 * Writes files so that the target name never shows a half-written file: the bytes go to a
 * temporary file beside the target, are flushed to the device, and are then renamed into place.
 * CommittedTemp owns the descriptor and the temporary name, and removes the file unless the rename
 * succeeded. One commit path replaces an existing target under the run's commit state; the other
 * refuses one and returns a hash of the bytes read back. TrailingDigest computes such a hash on a
 * second thread while the file is still being written, sharing its progress with the writer under
 * a mutex.
 */
#include "ov-production/files/committed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "ov-production/errors.hpp"
#include "ov-core/thread_start.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

// Shared by all threads of the process, so two writers of the same target get different temporary
// names.
std::atomic<std::uint64_t> g_temp_counter{0};

// Name clashes with leftovers of an earlier process with the same pid are skipped; this many in a
// row means something else is wrong.
constexpr int kMaxTempAttempts = 4096;

session::SessionError io_from_errno(int err) { return session::SessionError::io(io::IoError::from_errno(err)); }

// A bare file name has an empty parent path, which cannot be opened as a folder, so "." stands in
// for it.
std::filesystem::path parent_folder(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Flushes a folder so a rename in it survives a crash.
std::expected<void, session::SessionError> flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_from_errno(errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(io_from_errno(err));
  return {};
}

}  // namespace

// For target out/a.bin, pid 42 and counter 7 the result is out/.a.bin.ov-42-0000000000000007.tmp.
// The file must be in the target's own folder because a rename cannot cross file systems.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t pid,
                                        std::uint64_t counter) {
  const auto file_name = target.filename();
  const std::string name = file_name.empty() ? std::string("document") : file_name.string();
  return parent_folder(target) / fmt::format(".{}.ov-{}-{:016}.tmp", name, pid, counter);
}

// Uses lstat so that a symbolic link counts as taken even when it points to nothing.
bool path_is_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::uint64_t next_temp_counter() { return g_temp_counter.fetch_add(1); }

// The source is left with no descriptor and marked committed, so its destructor neither closes nor
// unlinks what the new object now owns.
CommittedTemp::CommittedTemp(CommittedTemp&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

CommittedTemp::~CommittedTemp() {
  close_file();
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

// May be called more than once: rename_onto closes the file first and the destructor calls this
// again, when the descriptor is already -1.
void CommittedTemp::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, session::SessionError> CommittedTemp::write_all(
    std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    // One write may take only part of the bytes, so the loop goes on with the rest and repeats a
    // call that a signal interrupted.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_from_errno(errno));
    }
    // Zero bytes written would leave the span unchanged and the loop would never end, so it is
    // reported as an error.
    if (n == 0)
      return std::unexpected(
          session::SessionError::io({io::IoErrorKind::Other, "failed to write whole buffer", 0}));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, session::SessionError> CommittedTemp::flush() const {
  if (::fsync(fd_) != 0) return std::unexpected(io_from_errno(errno));
  return {};
}

std::expected<void, session::SessionError> CommittedTemp::rename_onto(const std::filesystem::path& target,
                                                             Existing existing,
                                                             FolderFlush flush) {
  // Nothing can be written or flushed after this point, even if the rename fails, so callers must
  // flush first.
  close_file();
  // With Refuse the kernel checks for the target and renames in one step, so no other process can
  // create the target between a check and the rename.
  const unsigned flags = existing == Existing::Refuse ? RENAME_NOREPLACE : 0u;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), flags) != 0)
    return std::unexpected(io_from_errno(errno));
  // Set before the folder is flushed. If that flush fails, an error is returned although the
  // target is already in place; callers tell the two cases apart with renamed().
  committed_ = true;
  if (flush == FolderFlush::Later) return {};
  return flush_folder(parent_folder(target));
}

std::expected<CommittedTemp, session::SessionError> create_committed_temp(
    const std::filesystem::path& target) {
  const auto pid = static_cast<std::uint64_t>(::getpid());
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    auto path = temp_sibling_path(target, pid, next_temp_counter());
    // O_EXCL makes a name clash fail instead of opening a leftover file. Reading is allowed too,
    // because the digest is taken through this same descriptor.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return CommittedTemp(fd, std::move(path));
    // Only a clash moves on to the next counter value; other errors would come back with any name
    // and end the search at once.
    if (errno != EEXIST) return std::unexpected(io_from_errno(errno));
  }
  return std::unexpected(io_from_errno(EEXIST));
}

// The temporary file must already be flushed. If begin_commit refuses, the target has not been
// touched.
std::expected<void, session::SessionError> commit_on_run(CommittedTemp& temp,
                                                const std::filesystem::path& target,
                                                const session::ProgressHandle& progress) {
  if (auto begun = progress.begin_commit(); !begun) return begun;
  progress.replace({std::string(kCommitStage), {}, 0, 0});
  auto renamed = temp.rename_onto(target, CommittedTemp::Existing::Replace);
  // The commit state is undone only when the rename itself failed. After a failed folder flush the
  // target has already been replaced, so the commit stands.
  if (!renamed && !temp.renamed()) progress.end_failed_commit();
  return renamed;
}

std::expected<std::string, session::SessionError> prove_and_commit_new(CommittedTemp& temp,
                                                              const std::filesystem::path& target,
                                                              const session::ProgressHandle& progress,
                                                              std::string_view commit_stage,
                                                              CommittedTemp::FolderFlush flush) {
  // Writing leaves the file offset at the end, so without this rewind the digest would cover no
  // bytes.
  if (::lseek(temp.fd(), 0, SEEK_SET) != 0) return std::unexpected(io_from_errno(errno));
  auto digest = sha256_file_with_progress(progress, temp.fd());
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (auto flushed = temp.flush(); !flushed) return std::unexpected(flushed.error());
  // The last point where a stop is noticed; after it the rename goes ahead.
  if (auto checkpoint = progress.set_stage(commit_stage); !checkpoint)
    return std::unexpected(checkpoint.error());
  if (auto renamed = temp.rename_onto(target, CommittedTemp::Existing::Refuse, flush); !renamed)
    return std::unexpected(renamed.error());
  return core::hash::digest_hex(*digest);
}

std::expected<void, session::SessionError> write_committed_file(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes,
                                                       const session::ProgressHandle& progress) {
  // Held to the end of the function, rename included. The temporary file is declared later and so
  // destroyed first, which puts its removal after a failure before the lock object goes.
  auto lock = io::acquire_write_lock(target);
  if (!lock) return std::unexpected(session::SessionError::io(std::move(lock.error())));
  auto temp = create_committed_temp(target);
  if (!temp) return std::unexpected(std::move(temp.error()));
  if (auto written = temp->write_all(bytes); !written) return written;
  if (auto flushed = temp->flush(); !flushed) return flushed;
  return commit_on_run(*temp, target, progress);
}

// Reads from the descriptor's current offset to the end of the file, so the caller has to position
// it. A stop asked for between two blocks of 64 KiB is returned as an I/O error that carries the
// checkpoint's message.
std::expected<core::hash::Digest, session::SessionError> sha256_file_with_progress(
    const session::ProgressHandle& progress, int fd) {
  constexpr std::size_t kBufferSize = 64 * 1024;
  std::vector<std::uint8_t> buffer(kBufferSize);
  core::hash::Sha256Stream stream;
  for (;;) {
    if (auto checkpoint = progress.set_stage(kReadBackStage); !checkpoint)
      return std::unexpected(
          session::SessionError::io({io::IoErrorKind::Other, checkpoint.error().message(), 0}));
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_from_errno(errno));
    }
    if (n == 0) break;
    if (!stream.update(std::span(buffer).first(static_cast<std::size_t>(n))))
      return std::unexpected(session::SessionError::io(err_sha_input_length_overflow()));
  }
  return stream.finish();
}

// If no thread can be started, reader_ stays empty and finish() does the reading on the calling
// thread.
TrailingDigest::TrailingDigest(int fd) : fd_(fd) {
  if (auto started = core::start_system_thread([this] { follow(); })) reader_ = std::move(*started);
}

// The thread uses this object's members, so it must be joined before they are destroyed. It sees
// the stop when it next waits, after the block in hand.
TrailingDigest::~TrailingDigest() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void TrailingDigest::written(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Taking the larger value keeps a late, smaller announcement from moving the mark back.
    announced_ = std::max(announced_, bytes);
  }
  changed_.notify_all();
}

void TrailingDigest::follow() {
  // A quarter of a mebibyte stays in the processor's cache between the read and the hash.
  constexpr std::uint64_t kChunk = 256 * 1024;
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t offset = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || writer_done_ || announced_ > offset; });
    if (stop_) return;
    // Once the writer is done the file is read to its end, however long it has become.
    const std::uint64_t want = writer_done_ ? kChunk : std::min(kChunk, announced_ - offset);
    // The lock is released while reading and hashing so that written() does not hold up the
    // writer. The hash stream needs no lock, as only this loop uses it until reader_done_ is set.
    lock.unlock();
    ssize_t n;
    do {
      // pread takes its own offset and leaves the descriptor's alone, so reading does not move the
      // position at which the writer continues.
      n = ::pread(fd_, buffer.data(), static_cast<std::size_t>(want), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    std::optional<session::SessionError> failed;
    if (n < 0) {
      failed = io_from_errno(err);
    } else if (n > 0 &&
               !stream_.update(std::span(buffer).first(static_cast<std::size_t>(n)))) {
      failed = session::SessionError::io(err_sha_input_length_overflow());
    }
    lock.lock();
    if (failed) {
      // reader_done_ is set along with the error, otherwise finish() would wait for ever.
      error_ = std::move(failed);
      reader_done_ = true;
      changed_.notify_all();
      return;
    }
    offset += static_cast<std::uint64_t>(n);
    if (n == 0 && writer_done_) {
      reader_done_ = true;
      changed_.notify_all();
      return;
    }
    // A file shorter than announced (n == 0 before the writer is done) waits for the writer.
    if (n == 0) changed_.wait(lock, [&] { return stop_ || writer_done_; });
  }
}

// Call it once, after the last byte is written: it lets the reader run to the end of the file,
// then moves the error out or closes the hash.
std::expected<core::hash::Digest, session::SessionError> TrailingDigest::finish(
    const session::ProgressHandle& progress) {
  constexpr auto kCheckpointEvery = std::chrono::milliseconds(5);
  std::unique_lock lock(mutex_);
  writer_done_ = true;
  changed_.notify_all();
  if (!reader_.joinable() && !reader_done_) {
    // follow() takes the mutex itself, so calling it with the lock held would deadlock.
    lock.unlock();
    follow();
    lock.lock();
  }
  for (;;) {
    // Wakes at least every 5 ms so that a stop is noticed while hashing goes on. The result is
    // kept in `done`, so one more checkpoint runs after the reader has finished.
    const bool done = changed_.wait_for(lock, kCheckpointEvery, [&] { return reader_done_; });
    lock.unlock();
    if (auto checkpoint = progress.set_stage(kReadBackStage); !checkpoint)
      return std::unexpected(
          session::SessionError::io({io::IoErrorKind::Other, checkpoint.error().message(), 0}));
    lock.lock();
    if (done) break;
  }
  if (error_) return std::unexpected(std::move(*error_));
  return stream_.finish();
}

}  // namespace ov::production
