#include "ov-io/write_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

namespace ov::io {
namespace {

constexpr std::string_view kLockSuffix = ".ov-write.lock";

bool is_reserved_name(const std::string& name) {
  if (name.size() < kLockSuffix.size()) return false;
  std::string tail = name.substr(name.size() - kLockSuffix.size());
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == kLockSuffix;
}

// The target's folder and last component, with trailing separators and "." components dropped
// as a path's own reading of them does; a root or a trailing ".." has no file name.
struct SplitTarget {
  std::filesystem::path folder;
  std::filesystem::path name;
};

SplitTarget split_target(const std::filesystem::path& target) {
  std::filesystem::path rest = target;
  for (;;) {
    const std::string text = rest.native();
    if (text.size() > 1 && text.back() == '/') {
      rest = std::filesystem::path(text.substr(0, text.find_last_not_of('/') + 1));
      continue;
    }
    if (rest.filename() == "." && rest.has_parent_path()) {
      rest = rest.parent_path();
      continue;
    }
    break;
  }
  std::filesystem::path name = rest.filename();
  if (name.empty() || name == "." || name == ".." || !rest.has_relative_path()) return {{}, {}};
  std::filesystem::path folder = rest.parent_path();
  if (folder.empty()) folder = ".";
  return {folder, name};
}

std::string lock_file_name(const std::filesystem::path& name) {
  std::string lock_name(".");
  lock_name.append(name.string()).append(kLockSuffix);
  return lock_name;
}

// Retries of a lock whose file a holder removed while we opened it; far more than any real
// interleaving needs.
constexpr int kLockAttempts = 64;

IoError busy_error(const std::filesystem::path& target) {
  return IoError{IoErrorKind::WouldBlock,
                 std::string("another Kelvo writer is committing this target: ")
                     .append(target.string()),
                 0};
}

// The folder with every symbolic link, "." and ".." resolved, as std::filesystem::canonical
// gives it. The kernel's own name for the folder it has just opened is that path: one open and
// one readlink instead of a readlink per component. Anything unusual (no /proc, a folder
// removed meanwhile, a path outside our root, any error) takes the general resolution, which
// also reports the error.
std::filesystem::path resolved_folder(const std::filesystem::path& folder, std::error_code& ec) {
  const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    std::array<char, 32> link{};
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    std::array<char, PATH_MAX> name{};
    const ssize_t n = ::readlink(link.data(), name.data(), name.size());
    ::close(fd);
    if (n > 0 && static_cast<std::size_t>(n) < name.size() && name[0] == '/') {
      std::string resolved(name.data(), static_cast<std::size_t>(n));
      if (!resolved.ends_with(" (deleted)")) {
        ec.clear();
        return resolved;
      }
    }
  }
  return std::filesystem::canonical(folder, ec);
}

// Opens (creating when missing) and locks the file at `lock_path` once, without waiting.
// nullopt when the file we locked no longer has that name (a holder removed it meanwhile).
std::expected<std::optional<WriteTargetLock>, IoError> lock_once(const std::filesystem::path& target,
                                                  const std::filesystem::path& canonical_target,
                                                  const std::filesystem::path& lock_path) {
  // O_NOFOLLOW: a planted link must not make us create or lock a file elsewhere.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, "write-target lock file is not a regular file", 0});
  }
  // An open-file-description lock belongs to this open file: a second acquisition in the same
  // process conflicts too, and closing any other descriptor of the file does not drop it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) return std::unexpected(busy_error(target));
    return std::unexpected(IoError::from_errno(err));
  }
  // The descriptor's identity was read above; only the name can have moved on since.
  struct stat named {};
  if (::lstat(lock_path.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    ::close(fd);
    return std::optional<WriteTargetLock>{};
  }
  return std::optional<WriteTargetLock>(WriteTargetLock(canonical_target, lock_path, fd));
}

}  // namespace

std::filesystem::path write_lock_file(const std::filesystem::path& target) {
  const SplitTarget split = split_target(target);
  if (split.name.empty()) return {};
  return split.folder / lock_file_name(split.name);
}

void remove_free_write_lock(const std::filesystem::path& target) {
  const std::filesystem::path lock_file = write_lock_file(target);
  struct stat st {};
  if (lock_file.empty() || ::lstat(lock_file.c_str(), &st) != 0) return;
  auto lock = acquire_write_lock(target);
  if (lock) release_write_lock(std::move(*lock));
}

WriteTargetLock::~WriteTargetLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteTargetLock::names_held_file() const {
  struct stat held {};
  struct stat named {};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || ::lstat(lock_file_.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void release_write_lock(WriteTargetLock&& lock) {
  // Every remover holds the lock, so nobody can swap the file between this check and the unlink.
  if (lock.names_held_file()) ::unlink(lock.lock_file_.c_str());
  const WriteTargetLock ended(std::move(lock));
}

std::expected<WriteTargetLock, IoError> acquire_write_lock(const std::filesystem::path& target) {
  const SplitTarget split = split_target(target);
  std::error_code ec;
  // The folder must exist: resolving it is the first check, as the name checks come after it.
  const std::filesystem::path folder =
      resolved_folder(split.name.empty() ? target : split.folder, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  if (split.name.empty()) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "write target has no filename", 0});
  }
  if (is_reserved_name(split.name.string())) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, "coordination filenames are reserved", 0});
  }
  const std::filesystem::path lock_path = folder / lock_file_name(split.name);
  // Each retry follows a holder that removed the file we locked; a path that keeps changing
  // under us counts as held by someone else.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto lock = lock_once(target, folder / split.name, lock_path);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (*lock) return std::move(**lock);
  }
  return std::unexpected(busy_error(target));
}

}  // namespace ov::io
