#include "ov-io/temp_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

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
  if (::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return std::unexpected(IoError::from_errno(errno));
  if (::rename(path().c_str(), target.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  guard_.remove_temp_file();  // the temporary name is gone: nothing left to delete
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return sync_folder(folder);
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
  auto lock = acquire_write_lock(target);
  if (!lock) return std::unexpected(lock.error());
  auto temp = create_temp_sibling(lock->target());
  if (!temp) return std::unexpected(temp.error());
  if (auto written = temp->write(bytes); !written) return written;
  return std::move(*temp).commit(lock->target());
}

}  // namespace ov::io
