// dump_rejected_geometry: the diagnostic copy of an operand the import refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ov-solid/backend.hpp"

namespace ov::solid {
namespace {

static_assert(std::endian::native == std::endian::little, "the dump layout is little-endian");

// Writes through an 8 KiB buffer; the first failure sticks.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) {}

  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (used_ + sizeof(T) > buffer_.size()) flush();
    std::memcpy(buffer_.data() + used_, &value, sizeof(T));
    used_ += sizeof(T);
  }

  void flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < used_) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  int error() const { return error_; }

 private:
  int fd_;
  std::array<char, 8192> buffer_{};
  std::size_t used_ = 0;
  int error_ = 0;
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

DumpOutcome dump_rejected_geometry(MeshView mesh) {
  const char* dir = std::getenv("OV_STL_DIAGNOSTIC_DIR");
  if (dir == nullptr) return std::nullopt;
  const std::filesystem::path folder(dir);
  const std::filesystem::path target =
      folder / ("rejected-" + std::to_string(mesh.triangles.size()) + ".mesh");

  // Written in full under a temporary name, then linked into place: the final name never
  // holds a partial file, and link() refuses to replace an existing one.
  std::string temp =
      (folder / ("rejected-" + std::to_string(mesh.triangles.size()) + ".mesh.tmp-XXXXXX"))
          .string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(last_error());
  BufferedFile out(fd);
  out.put(static_cast<std::uint64_t>(mesh.positions.size()));
  out.put(static_cast<std::uint64_t>(mesh.triangles.size()));
  for (const Point3& p : mesh.positions) {
    out.put(p.x);
    out.put(p.y);
    out.put(p.z);
  }
  for (const Triangle& t : mesh.triangles) {
    out.put(t[0]);
    out.put(t[1]);
    out.put(t[2]);
  }
  out.flush();
  std::error_code failure;
  if (out.error() != 0) {
    failure = {out.error(), std::generic_category()};
  } else if (::fsync(fd) != 0) {
    failure = last_error();
  }
  if (::close(fd) != 0 && !failure) failure = last_error();
  if (!failure && ::link(temp.c_str(), target.c_str()) != 0) failure = last_error();
  ::unlink(temp.c_str());
  if (failure) return std::unexpected(failure);
  // The new name is durable once the folder is flushed; a failure here loses nothing written.
  if (const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return target;
}

}  // namespace ov::solid
