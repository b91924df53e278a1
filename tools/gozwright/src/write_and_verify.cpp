#include "gozwright/write_and_verify.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "gozwright/errors.hpp"

namespace ov::gozwright {
namespace {

// Byte equality of two optional arrays; an absent array equals an empty one.
template <typename T>
bool SameBytes(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b) {
  const std::size_t a_size = a ? a->size() : 0;
  const std::size_t b_size = b ? b->size() : 0;
  return a_size == b_size &&
         (a_size == 0 || std::memcmp(a->data(), b->data(), a_size * sizeof(T)) == 0);
}

// Both present and byte-equal, or both absent.
template <typename T>
bool SameOptionalArray(const std::optional<std::vector<T>>& a,
                       const std::optional<std::vector<T>>& b) {
  return a.has_value() == b.has_value() && SameBytes(a, b);
}

// 64 unpredictable bits for the temporary name.
std::uint64_t RandomWord() {
  std::uint64_t word = 0;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&word);
  std::size_t filled = 0;
  while (filled < sizeof word) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof word - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail("Official GoZ write failed");
    filled += static_cast<std::size_t>(got);
  }
  return word;
}

// Fails the way entering `folder` as the current folder would: missing, not a folder, or not
// searchable.
void CheckOutputFolder(const std::filesystem::path& folder) {
  struct stat info {};
  int error = 0;
  if (::stat(folder.c_str(), &info) != 0)
    error = errno;
  else if (!S_ISDIR(info.st_mode))
    error = ENOTDIR;
  else if (::access(folder.c_str(), X_OK) != 0)
    error = errno;
  if (error != 0)
    FailFileSystem("current_path(const path&)", std::error_code(error, std::generic_category()),
                   folder);
}

// The temporary file: removed when it goes out of scope unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (created_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates the file and writes `mesh` into it, flushed to disk; false on any failure.
  bool Write(const GozMesh& mesh) {
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    created_ = true;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      ::close(fd);
      return false;
    }
    const bool written =
        WriteGozFile(mesh, file) && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    return std::fclose(file) == 0 && written;
  }

  // The file now lives under another name and is no longer ours to remove.
  void Release() { created_ = false; }

 private:
  std::filesystem::path path_;
  bool created_ = false;
};

// Flushes the folder's entry list so the rename survives a crash; a failure here changes nothing
// that was verified, so it is not reported.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void CompareGozReadback(const GozMesh& written, const GozMesh& read) {
  if (read.vertex_count != written.vertex_count || read.face_count != written.face_count ||
      read.face_tag != written.face_tag)
    Fail("Official GoZ readback counts differ");
  if (!SameBytes(read.vertices, written.vertices) || !SameBytes(read.faces, written.faces))
    Fail("Official GoZ readback geometry differs");
  if (!read.name || !written.name || *read.name != *written.name)
    Fail("Official GoZ readback object name differs");
  if (!SameOptionalArray(read.vertex_colors, written.vertex_colors))
    Fail("Official GoZ readback vertex colors differ");
  if (!SameOptionalArray(read.polygroups, written.polygroups))
    Fail("Official GoZ readback polygroups differ");
}

GozVerifyResult WriteAndVerifyGoz(
    CombinedMesh& mesh, const std::string& name, const std::filesystem::path& output_path,
    const std::function<void(const std::filesystem::path&)>& before_readback) {
  const std::size_t vertex_count = mesh.vertex_count();
  const std::size_t triangle_count = mesh.triangle_count();
  if (!mesh.colors.empty() && mesh.colors.size() != vertex_count)
    Fail("Vertex color count mismatch");
  if (!mesh.groups.empty() && mesh.groups.size() != triangle_count)
    Fail("Face group count mismatch");

  GozMesh written;
  written.name = name;
  written.tag5001_word = 0;
  written.vertex_count = static_cast<std::int32_t>(vertex_count);
  written.vertices = std::move(mesh.vertices);
  written.face_count = static_cast<std::int32_t>(triangle_count);
  written.face_tag = k_goz_tag_faces4;
  written.faces = std::move(mesh.faces);
  if (!mesh.colors.empty()) written.vertex_colors = std::move(mesh.colors);
  if (!mesh.groups.empty()) written.polygroups = std::move(mesh.groups);
  // Closes the containers (unless the caller keeps the cache) before anything is written.
  mesh = CombinedMesh(MakeStlFileCache());

  const std::filesystem::path folder = output_path.parent_path();
  CheckOutputFolder(folder);
  TemporaryFile temporary(folder / fmt::format("gozwright-{}-{:016x}.tmp",
                                               static_cast<long>(::getpid()), RandomWord()));
  if (!temporary.Write(written)) Fail("Official GoZ write failed");
  if (before_readback) before_readback(temporary.path());

  {
    GozMesh read;
    if (!ReadGozFile(read, temporary.path())) Fail("Official GoZ readback counts differ");
    CompareGozReadback(written, read);
  }

  std::error_code error;
  std::filesystem::rename(temporary.path(), output_path, error);
  if (error) FailFileSystem("rename", error, temporary.path(), output_path);
  temporary.Release();
  SyncFolder(folder);

  return {written.vertex_count, written.face_count, written.vertex_colors.has_value(),
          written.polygroups.has_value()};
}

}  // namespace ov::gozwright
