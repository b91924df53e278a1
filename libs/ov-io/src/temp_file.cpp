#include "ov-io/temp_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "ov-core/unique_fd.hpp"

namespace ov::io {
namespace {

std::expected<std::string, IoError> random_suffix() {
  std::array<std::uint8_t, 8> raw{};
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : raw) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

CommitFailure system_failure(int err) {
  return {CommitFailure::Stage::System, IoError::from_errno(err), {}};
}

CommitFailure cancelled() { return {CommitFailure::Stage::Cancelled, {}, {}}; }

bool is_cancelled(const CommitOptions& options) { return core::is_cancelled(options.cancel); }

// Copies in the kernel (no trip through our memory; a reflink where the file system has them),
// in slices so a cancel is seen between them. nullopt with `copied` still 0 when the kernel cannot
// copy between these two files, so the caller falls back to reading and writing.
std::optional<CommitFailure> copy_in_kernel(int from, int to, const CommitOptions& options,
                                            std::uint64_t& copied) {
  constexpr std::size_t kSlice = 64u << 20;
  for (;;) {
    if (is_cancelled(options)) return cancelled();
    const ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, kSlice, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      const bool unsupported =
          err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF;
      if (copied == 0 && unsupported) return std::nullopt;
      return system_failure(err);
    }
    if (got == 0) return std::nullopt;
    copied += static_cast<std::uint64_t>(got);
  }
}

// Copies the work file into the temporary one.
std::optional<CommitFailure> copy_into(int from, int to, const CommitOptions& options) {
  std::uint64_t copied = 0;
  if (auto failed = copy_in_kernel(from, to, options, copied)) return failed;
  if (copied > 0) return std::nullopt;
  std::vector<char> buffer(kCommitCopyBuffer, 0);
  for (;;) {
    if (is_cancelled(options)) return cancelled();
    ssize_t got;
    do {
      got = ::read(from, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      if (errno == EPIPE) return std::nullopt;
      return system_failure(errno);
    }
    if (got == 0) return std::nullopt;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got) - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return system_failure(errno);
      if (put == 0) return system_failure(EIO);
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

// The temporary named by the caller's rule, created (one attempt: the rule gives one name) and
// filled; the bytes written or the work file linked or copied.
std::expected<TempSibling, CommitFailure> named_temporary(const std::filesystem::path& target,
                                                          const CommitContent& content,
                                                          const CommitOptions& options) {
  const std::filesystem::path temporary =
      target.parent_path() / options.temporary_name(target.filename().string());
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&content)) {
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(system_failure(errno));
    TempSibling temp(fd, temporary);
    if (auto written = temp.write(*bytes); !written) {
      return std::unexpected(CommitFailure{CommitFailure::Stage::System, written.error(), {}});
    }
    return temp;
  }
  const auto& copy = std::get<CommitCopy>(content);
  if (copy.may_link) {
    if (const int fd = shared_temporary(copy.work_file, temporary); fd >= 0) {
      return TempSibling(fd, temporary);
    }
  }
  const int fd =
      ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A name already taken is someone else's file: nothing of ours to remove.
  if (fd < 0) return std::unexpected(system_failure(errno));
  TempSibling temp(fd, temporary);
  core::UniqueFd in(::open(copy.work_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(system_failure(errno));
  if (auto failed = copy_into(in.get(), temp.fd(), options)) return std::unexpected(*failed);
  return temp;
}

// The temporary with the random name, created and filled.
std::expected<TempSibling, CommitFailure> random_temporary(const std::filesystem::path& target,
                                                           const CommitContent& content,
                                                           const CommitOptions& options) {
  auto temp = create_temp_sibling(target);
  if (!temp) return std::unexpected(CommitFailure{CommitFailure::Stage::System, temp.error(), {}});
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&content)) {
    if (auto written = temp->write(*bytes); !written) {
      return std::unexpected(CommitFailure{CommitFailure::Stage::System, written.error(), {}});
    }
    return std::move(*temp);
  }
  const auto& copy = std::get<CommitCopy>(content);
  core::UniqueFd in(::open(copy.work_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(system_failure(errno));
  if (auto failed = copy_into(in.get(), temp->fd(), options)) return std::unexpected(*failed);
  return std::move(*temp);
}

}  // namespace

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return std::unexpected(IoError::from_errno(err));
  return {};
}

void TempFileGuard::remove_temp_file() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

TempSibling::~TempSibling() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> TempSibling::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> TempSibling::commit(const std::filesystem::path& target) && {
  auto done = std::move(*this).commit(target, CommitOptions{});
  if (!done) return std::unexpected(std::move(done.error().error));
  return {};
}

std::expected<void, CommitFailure> TempSibling::commit(const std::filesystem::path& target,
                                                       const CommitOptions& options) && {
  // The data reaches the disk before the name does (a no-op when the work file's writer flushed).
  if (::fsync(fd_) != 0) return std::unexpected(system_failure(errno));
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return std::unexpected(system_failure(errno));
  if (is_cancelled(options)) return std::unexpected(cancelled());
  if (options.last_check) {
    if (auto refused = options.last_check()) {
      return std::unexpected(CommitFailure{CommitFailure::Stage::Refused, {}, std::move(*refused)});
    }
  }
  if (::rename(path().c_str(), target.c_str()) != 0) {
    return std::unexpected(system_failure(errno));
  }
  guard_.remove_temp_file();  // the temporary name is gone: nothing left to delete
  // The new name is only durable once the folder is flushed: a crash before that could bring
  // back the old file although the commit said it was done.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (auto synced = sync_folder(folder); !synced) {
    return std::unexpected(
        CommitFailure{CommitFailure::Stage::FolderFlush, std::move(synced.error()), {}});
  }
  return {};
}

std::expected<TempSibling, IoError> create_temp_sibling(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  const std::string name = target.filename().string();
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return std::unexpected(suffix.error());
    std::string temp_name(".");
    temp_name.append(name).append(".tmp-").append(*suffix);
    const std::filesystem::path path = folder / temp_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return TempSibling(fd, path);
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

std::expected<void, IoError> commit_file(const std::filesystem::path& target,
                                         std::span<const std::uint8_t> bytes) {
  auto done = commit_file(target, CommitContent(bytes), CommitOptions{});
  if (!done) return std::unexpected(std::move(done.error().error));
  return {};
}

std::expected<void, CommitFailure> commit_file(const std::filesystem::path& target,
                                               const CommitContent& content,
                                               const CommitOptions& options) {
  auto lock = acquire_write_lock(target);
  if (!lock) return std::unexpected(CommitFailure{CommitFailure::Stage::Lock, lock.error(), {}});
  // Declared after the lock: a failed temporary is removed before the lock is released.
  auto temp = options.temporary_name ? named_temporary(lock->target(), content, options)
                                     : random_temporary(lock->target(), content, options);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // The lock file stays beside the target for the next holder; dropping the lock ends it.
  return std::move(*temp).commit(lock->target(), options);
}

}  // namespace ov::io
