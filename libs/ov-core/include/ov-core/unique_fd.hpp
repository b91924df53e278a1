// An open file descriptor owned by one object: closed when the object goes, or earlier by
// close(), which reports what the system's close said (a deferred write error can surface there).
#pragma once

#include <unistd.h>

#include <utility>

namespace ov::core {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { close(); }

  int get() const { return fd_; }

  // Gives the descriptor up without closing it: the caller owns it now.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held, then holds `fd`.
  void reset(int fd) {
    close();
    fd_ = fd;
  }

  // 0, or -1 with errno set by the system's close; a second call does nothing and gives 0.
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace ov::core
