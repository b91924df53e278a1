#include "ov-export/job/file_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "ov-core/hash.hpp"
#include "ov-export/job/export_outcome.hpp"
#include "ov-export/job/io_error_text.hpp"
#include "ov-io/temp_file.hpp"
#include "ov-io/write_lock.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-core/unique_fd.hpp"

namespace ov::exporter {
namespace {

std::atomic<std::uint64_t> commit_counter{0};


// Copies in the kernel (no trip through our memory; a reflink where the file system has them),
// in slices so a cancel is seen between them. nullopt with `copied` still 0 when the kernel cannot
// copy between these two files, so the caller falls back to reading and writing.
std::optional<std::string> copy_in_kernel(int from, int to, const core::CancelFlag& cancel,
                                          std::uint64_t& copied) {
  constexpr std::size_t kSlice = 64u << 20;
  for (;;) {
    if (cancel.is_cancelled()) return std::string(kCancelledText);
    const ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, kSlice, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      const bool unsupported =
          err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF;
      if (copied == 0 && unsupported) return std::nullopt;
      return errno_text(err);
    }
    if (got == 0) return std::nullopt;
    copied += static_cast<std::uint64_t>(got);
  }
}

// Copies the work file into the temporary one; "已取消" or the I/O error text on failure.
std::optional<std::string> copy_into(int from, int to, const core::CancelFlag& cancel) {
  std::uint64_t copied = 0;
  if (auto failed = copy_in_kernel(from, to, cancel, copied)) return failed;
  if (copied > 0) return std::nullopt;
  std::vector<char> buffer(kCommitCopyBuffer, 0);
  for (;;) {
    if (cancel.is_cancelled()) return std::string(kCancelledText);
    ssize_t got;
    do {
      got = ::read(from, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      if (errno == EPIPE) return std::nullopt;
      return errno_text(errno);
    }
    if (got == 0) return std::nullopt;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno_text(errno);
      if (put == 0) return errno_text(EIO);
      done += static_cast<std::size_t>(put);
    }
  }
}

// The temporary name given to the work file's data, opened, with the mode a copy would have
// (the work file's less group and other write, that is 0644 under the process's umask); -1 when
// the file system gives no second name (the caller copies instead).
int shared_temporary(const std::filesystem::path& work_file,
                     const std::filesystem::path& temporary) {
  if (::link(work_file.c_str(), temporary.c_str()) != 0) return -1;
  core::UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fchmod(fd.get(), info.st_mode & 0644) != 0) {
    fd.close();
    ::unlink(temporary.c_str());
    return -1;
  }
  const int kept = fd.get();
  fd.release();
  return kept;
}

}  // namespace

std::string commit_temporary_name(const std::string& target_name, std::uint64_t counter) {
  return "." + target_name + ".ov-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
}

std::optional<std::string> ensure_source_unchanged(const std::filesystem::path& source,
                                                   const std::string& source_sha256,
                                                   const io::FileStamp* source_stamp) {
  if (source_stamp != nullptr && source_stamp->settled && !source_sha256.empty()) {
    const auto now = io::stamp_path(source);
    if (now && now->same_state(*source_stamp)) return std::nullopt;
  }
  const auto digest = core::hash::sha256_file(source);
  if (!digest) return platform::io_error_text(digest.error());
  if (source_sha256.empty() || *digest != source_sha256) {
    return "来源 JCD 已被外部修改，本次输出未提交";
  }
  return std::nullopt;
}

std::optional<std::string> copy_file_atomically(const std::filesystem::path& work_file,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& source,
                                                const std::string& source_sha256,
                                                const core::CancelFlag& cancel,
                                                const io::FileStamp* source_stamp, WorkFile work) {
  auto lock = io::acquire_write_lock(target);
  if (!lock) return lock.error().message;
  const std::filesystem::path final_path = lock->target();
  const std::filesystem::path temporary =
      final_path.parent_path() /
      commit_temporary_name(final_path.filename().string(), commit_counter.fetch_add(1));
  core::UniqueFd out(work == WorkFile::ReplacedOnly ? shared_temporary(work_file, temporary) : -1);
  auto fail = [&](std::string text) -> std::optional<std::string> {
    out.close();
    ::unlink(temporary.c_str());
    return text;
  };
  if (out.get() < 0) {
    out.reset(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.get() < 0) return errno_text(errno);
    core::UniqueFd in(::open(work_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(errno_text(errno));
    if (auto copied = copy_into(in.get(), out.get(), cancel)) return fail(*copied);
  }
  // The data reaches the disk before the name does (a no-op when the work file's writer flushed).
  if (::fsync(out.get()) != 0) return fail(errno_text(errno));
  if (out.close() != 0) return fail(errno_text(errno));
  if (cancel.is_cancelled()) return fail(std::string(kCancelledText));
  if (auto changed = ensure_source_unchanged(source, source_sha256, source_stamp))
    return fail(*changed);
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) return fail(errno_text(errno));
  // The new name is only durable once the folder is flushed: a crash before that could bring
  // back the old file although the commit said it was done.
  if (auto synced = io::sync_folder(final_path.parent_path()); !synced) {
    const auto& error = synced.error();
    return error.os_error != 0 ? errno_text(error.os_error) : error.message;
  }
  // The lock file stays beside the target for the next holder; dropping the lock ends it.
  return std::nullopt;
}

std::optional<std::string> write_file_bytes(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno_text(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return errno_text(put < 0 ? errno : EIO);
    done += static_cast<std::size_t>(put);
  }
  if (fd.close() != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace ov::exporter
