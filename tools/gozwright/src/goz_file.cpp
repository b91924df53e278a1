/*
 * Writes a GozMesh as a GoZ file and reads one back. Both directions share one layout: a 32-byte
 * header, then chunks made of a GozChunkHeader and its payload, closed by an end chunk. Writing
 * goes through WriteChunk, which works out the stored size; reading goes through GozInput, which
 * compares each length with the bytes left in the file. Format and file errors come back as false,
 * the first one ends the work, and after a failed read the mesh may hold the chunks read before
 * it.
 */
#include "gozwright/goz_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace ov::gozwright {

static_assert(std::endian::native == std::endian::little,
              "GoZ files are little-endian and are written straight from memory");

namespace {

constexpr std::size_t k_header_bytes = 32;
constexpr std::size_t k_chunk_header_bytes = sizeof(GozChunkHeader);
// The size field of a chunk header is a signed 32-bit integer and also counts the header, so this
// is the most that one chunk can declare.
constexpr std::uint64_t k_max_chunk_bytes = std::numeric_limits<std::int32_t>::max();

// The result of fclose is lost here, which is why WriteGozFile releases the pointer and closes the
// file itself.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// ---- writing ----

bool WriteBytes(std::FILE* file, const void* data, std::size_t bytes) {
  // Zero bytes succeed without a call to fwrite, because chunks without a payload pass a null
  // pointer.
  return bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
}

// The stored size covers header, payload and padding: 8 vertices of 12 bytes give 16 + 96 = 112.
// The count is stored as given, so callers must make it agree with the payload.
bool WriteChunk(std::FILE* file, std::int32_t tag, std::int32_t count, const void* payload,
                std::uint64_t payload_bytes, std::uint64_t padding_bytes, float value) {
  const std::uint64_t total = k_chunk_header_bytes + payload_bytes + padding_bytes;
  // Checked before the first byte goes out, and it keeps the cast to 32 bits below from losing
  // bits.
  if (total > k_max_chunk_bytes) return false;
  // The end chunk stores size 0 although its header takes 16 bytes. ReadChunks looks at the tag
  // before it applies its minimum size, so this is accepted.
  const GozChunkHeader header{tag, tag == k_goz_tag_end ? 0 : static_cast<std::int32_t>(total),
                              count, value};
  // Padding never exceeds 3 bytes, since only text chunks ask for it and they round up to a
  // multiple of 4. A larger request would read past this array.
  static constexpr std::array<std::uint8_t, 3> k_zeros{};
  return WriteBytes(file, &header, sizeof header) &&
         WriteBytes(file, payload, static_cast<std::size_t>(payload_bytes)) &&
         WriteBytes(file, k_zeros.data(), static_cast<std::size_t>(padding_bytes));
}

// A text chunk: the text up to its first NUL, the NUL, zeros to a multiple of 4.
bool WriteTextChunk(std::FILE* file, std::int32_t tag, const std::string& text, float value) {
  const std::size_t length = std::strlen(text.c_str());
  const std::uint64_t payload = length + 1;
  // For "cube" the payload is 5 bytes and the padding (4 - 1) % 4 = 3, so the chunk size is 24.
  // The outer remainder turns 4 into 0 when the payload already fits, as with "abc".
  return WriteChunk(file, tag, 1, text.c_str(), payload, (4 - payload % 4) % 4, value);
}

// A counted chunk: exactly `count` x `element_bytes` bytes taken from `values`, which must hold
// that many (an absent array holds none).
template <typename T>
bool WriteCountedChunk(std::FILE* file, std::int32_t tag, std::int32_t count,
                       std::uint64_t element_bytes, const std::optional<std::vector<T>>& values) {
  // A negative count would turn into a huge unsigned number in the multiplication below.
  if (count < 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * element_bytes;
  const std::uint64_t held = values ? values->size() * sizeof(T) : 0;
  // Equality, not just enough data, is required, so a mesh whose count and array disagree is
  // refused. An absent array passes only with a count of 0.
  if (bytes != held) return false;
  return WriteChunk(file, tag, count, values ? values->data() : nullptr, bytes, 0, 0.0f);
}

// A chunk whose tag the mesh chooses: known layouts carry their array and any other tag is a bare
// header of size 16 with the count. A tag never set (0) writes nothing: tag 0 is the end chunk,
// and one written here would hide every chunk after it from a reader.
template <typename T>
bool WriteTaggedChunk(std::FILE* file, std::uint32_t tag, std::int32_t count,
                      std::uint64_t element_bytes, const std::optional<std::vector<T>>& values) {
  const auto signed_tag = static_cast<std::int32_t>(tag);
  if (signed_tag == k_goz_tag_end) return true;
  if (element_bytes != 0) return WriteCountedChunk(file, signed_tag, count, element_bytes, values);
  return WriteChunk(file, signed_tag, count, nullptr, 0, 0, 0.0f);
}

// Bytes per face, matching the four or three values per face that ReadChunks takes for these tags.
// The 0 for other tags is what makes WriteTaggedChunk write a bare header.
std::uint64_t FaceElementBytes(std::uint32_t tag) {
  if (tag == k_goz_tag_faces4 || tag == k_goz_tag_faces4b) return 16;
  if (tag == k_goz_tag_faces3) return 12;
  return 0;
}

// ReadChunks uses this figure as a number of elements while the writer uses it as bytes, so a
// round trip needs face_attrs to hold one-byte elements.
std::uint64_t FaceAttrElementBytes(std::uint32_t tag) {
  if (tag == k_goz_tag_face_attrs32) return 32;
  if (tag == k_goz_tag_face_attrs24) return 24;
  return 0;
}

// ---- reading ----

// A read-only GoZ file that knows how many bytes are left, so that no size taken from the file
// is trusted before it is compared with them.
class GozInput {
 public:
  bool Open(const std::filesystem::path& path) {
    // O_NOFOLLOW refuses a symbolic link as the last path element, and O_NONBLOCK keeps the open
    // from waiting on a FIFO. The type is then checked on the descriptor, so it is the opened file
    // that is tested.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return false;
    }
    // From here the stream owns the descriptor; only when fdopen fails does it still have to be
    // closed by hand.
    file_.reset(::fdopen(fd, "rb"));
    if (!file_) {
      ::close(fd);
      return false;
    }
    // The size is taken once. If the file shrinks afterwards, the short fread in Read reports it.
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
  }

  std::uint64_t Left() const { return position_ < size_ ? size_ - position_ : 0; }

  // After a failed fread the stream may have moved while position_ has not, so the object must not
  // be used further; callers give up at the first false.
  bool Read(void* destination, std::uint64_t bytes) {
    if (bytes > Left()) return false;
    if (bytes == 0) return true;
    const auto n = static_cast<std::size_t>(bytes);
    if (std::fread(destination, 1, n, file_.get()) != n) return false;
    position_ += bytes;
    return true;
  }

  bool Skip(std::uint64_t bytes) {
    // Seeking past the end of a file succeeds, so this comparison is what detects a chunk that
    // claims more bytes than remain.
    if (bytes > Left()) return false;
    if (bytes == 0) return true;
    if (::fseeko(file_.get(), static_cast<off_t>(bytes), SEEK_CUR) != 0) return false;
    position_ += bytes;
    return true;
  }

 private:
  FilePtr file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// Compares the first four bytes without regard to ASCII case, so "GOZB" is accepted as well. The
// remaining 28 header bytes are not examined.
bool MagicMatches(const std::array<std::uint8_t, k_header_bytes>& header) {
  constexpr std::string_view k_magic = "GoZb";
  const auto lower = [](std::uint8_t c) {
    return static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  };
  for (std::size_t i = 0; i < k_magic.size(); ++i) {
    if (header[i] == 0) return true;
    if (lower(header[i]) != lower(static_cast<std::uint8_t>(k_magic[i]))) return false;
  }
  return true;
}

// Reads `elements` values of T (the count decides, not chunk_size), then skips whatever the chunk
// holds beyond them. A count of 0 reads and skips nothing and leaves `field` as it was.
template <typename T>
bool ReadCounted(GozInput& in, std::uint64_t elements, std::uint64_t body,
                 std::optional<std::vector<T>>& field) {
  if (elements == 0) return true;
  const std::uint64_t bytes = elements * sizeof(T);  // below 2^31 x 32: no overflow
  // Compared before the vector is allocated; otherwise a tiny file with a count near 2^31 could
  // demand gigabytes of memory.
  if (bytes > in.Left()) return false;
  std::vector<T> values(static_cast<std::size_t>(elements));
  if (!in.Read(values.data(), bytes)) return false;
  // Assigned only after the whole array was read, so a short read leaves the field unchanged.
  field = std::move(values);
  return body > bytes ? in.Skip(body - bytes) : true;
}

// A text payload: stored up to its NUL; a payload of size 0 stores nothing.
bool ReadText(GozInput& in, std::uint64_t body, std::optional<std::string>& field) {
  if (body == 0) return true;
  if (body > in.Left()) return false;
  std::string payload(static_cast<std::size_t>(body), '\0');
  if (!in.Read(payload.data(), body)) return false;
  const std::size_t nul = payload.find('\0');
  // A NUL is required somewhere in the payload. Anything after the first one, such as the padding
  // from WriteTextChunk, is dropped: an 8-byte body holding "cube" and four zeros becomes 4
  // characters.
  if (nul == std::string::npos) return false;
  payload.resize(nul);
  field = std::move(payload);
  return true;
}

// Success needs an end chunk; running out of bytes first is a failure. When a tag occurs twice,
// the later non-empty payload replaces the earlier one.
bool ReadChunks(GozInput& in, GozMesh& mesh) {
  for (;;) {
    GozChunkHeader header;
    if (!in.Read(&header, sizeof header)) return false;
    if (header.tag == k_goz_tag_end) return true;
    // A size below 16 would make the subtraction below wrap to a huge body, and a negative count
    // would do the same in its cast.
    if (header.chunk_size < static_cast<std::int32_t>(k_chunk_header_bytes) || header.count < 0)
      return false;
    const auto body = static_cast<std::uint64_t>(header.chunk_size) - k_chunk_header_bytes;
    const auto count = static_cast<std::uint64_t>(header.count);
    bool ok = true;
    switch (header.tag) {
      case k_goz_tag_name:
        ok = ReadText(in, body, mesh.name);
        break;
      case k_goz_tag_text2:
        ok = ReadText(in, body, mesh.tag2_text);
        break;
      case k_goz_tag_text45001:
        ok = ReadText(in, body, mesh.tag45001_text);
        break;
      case k_goz_tag_text50001:
        ok = ReadText(in, body, mesh.tag50001_text);
        break;
      case k_goz_tag_text55001:
        mesh.tag55001_value = header.value;
        ok = ReadText(in, body, mesh.tag55001_text);
        break;
      case k_goz_tag_word5001:
        ok = in.Read(&mesh.tag5001_word, 4) && (body <= 4 || in.Skip(body - 4));
        break;
      case k_goz_tag_vertices:
        mesh.vertex_count = header.count;
        ok = ReadCounted(in, count * 3, body, mesh.vertices);
        break;
      case k_goz_tag_faces4:
      case k_goz_tag_faces4b:
      case k_goz_tag_faces3:
        mesh.face_count = header.count;
        mesh.face_tag = static_cast<std::uint32_t>(header.tag);
        // The tag decides the values per face: 10 faces are 30 values for k_goz_tag_faces3 and 40
        // for the other two tags.
        ok = ReadCounted(in, count * (header.tag == k_goz_tag_faces3 ? 3 : 4), body, mesh.faces);
        break;
      case k_goz_tag_face_attrs32:
      case k_goz_tag_face_attrs24:
        mesh.face_attr_tag = static_cast<std::uint32_t>(header.tag);
        ok = ReadCounted(in, count * FaceAttrElementBytes(mesh.face_attr_tag), body,
                         mesh.face_attrs);
        break;
      // The arrays from here on take their length from their own chunk's count, which is not
      // compared with vertex_count or face_count.
      case k_goz_tag_values30002:
        ok = ReadCounted(in, count, body, mesh.tag30002_values);
        break;
      case k_goz_tag_vertex_colors:
        ok = ReadCounted(in, count, body, mesh.vertex_colors);
        break;
      case k_goz_tag_polygroups:
        ok = ReadCounted(in, count, body, mesh.polygroups);
        break;
      case k_goz_tag_values40002:
        ok = ReadCounted(in, count, body, mesh.tag40002_values);
        break;
      default:
        // An unknown tag is passed over by its size alone, so its count does not matter.
        ok = in.Skip(body);
        break;
    }
    if (!ok) return false;
  }
}

}  // namespace

void InitGozMesh(GozMesh& mesh) { mesh = GozMesh{}; }

void FreeGozMesh(GozMesh& mesh) { mesh = GozMesh{}; }

// Optional chunks are written only when their field is set, while the word, vertex and end chunks
// are always written. The stream is neither flushed nor closed, so a true result is final only
// once the caller's fclose succeeds.
bool WriteGozFile(const GozMesh& mesh, std::FILE* file) {
  std::array<char, k_header_bytes> header{};
  std::memcpy(header.data(), "GoZb", 4);
  // With at most 27 characters starting at offset 4, the comment ends by byte 30 and leaves at
  // least one zero of the 32-byte header behind it.
  std::memcpy(header.data() + 4, k_goz_comment.data(), k_goz_comment.size());
  static_assert(k_goz_comment.size() <= 27);
  if (!WriteBytes(file, header.data(), header.size())) return false;

  if (mesh.name && !WriteTextChunk(file, k_goz_tag_name, *mesh.name, 0.0f)) return false;
  if (mesh.tag2_text && !WriteTextChunk(file, k_goz_tag_text2, *mesh.tag2_text, 0.0f)) return false;
  if (!WriteChunk(file, k_goz_tag_word5001, 1, &mesh.tag5001_word, 4, 0, 0.0f)) return false;
  if (!WriteCountedChunk(file, k_goz_tag_vertices, mesh.vertex_count, 12, mesh.vertices))
    return false;
  if (!WriteTaggedChunk(file, mesh.face_tag, mesh.face_count, FaceElementBytes(mesh.face_tag),
                        mesh.faces))
    return false;
  if (mesh.face_attrs &&
      !WriteTaggedChunk(file, mesh.face_attr_tag, mesh.face_count,
                        FaceAttrElementBytes(mesh.face_attr_tag), mesh.face_attrs))
    return false;
  if (mesh.tag30002_values &&
      !WriteCountedChunk(file, k_goz_tag_values30002, mesh.vertex_count, 2, mesh.tag30002_values))
    return false;
  if (mesh.vertex_colors &&
      !WriteCountedChunk(file, k_goz_tag_vertex_colors, mesh.vertex_count, 4, mesh.vertex_colors))
    return false;
  if (mesh.polygroups &&
      !WriteCountedChunk(file, k_goz_tag_polygroups, mesh.face_count, 2, mesh.polygroups))
    return false;
  if (mesh.tag45001_text && !WriteTextChunk(file, k_goz_tag_text45001, *mesh.tag45001_text, 0.0f))
    return false;
  if (mesh.tag50001_text && !WriteTextChunk(file, k_goz_tag_text50001, *mesh.tag50001_text, 0.0f))
    return false;
  if (mesh.tag55001_text &&
      !WriteTextChunk(file, k_goz_tag_text55001, *mesh.tag55001_text, mesh.tag55001_value))
    return false;
  if (mesh.tag40002_values &&
      !WriteCountedChunk(file, k_goz_tag_values40002, mesh.face_count, 1, mesh.tag40002_values))
    return false;
  return WriteChunk(file, k_goz_tag_end, 0, nullptr, 0, 0, 0.0f);
}

bool WriteGozFile(const GozMesh& mesh, const std::filesystem::path& path) {
  // O_EXCL makes an existing file a failure instead of overwriting it, so the path must be free.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  FilePtr file(::fdopen(fd, "wb"));
  if (!file) {
    ::close(fd);
    return false;
  }
  const bool written = WriteGozFile(mesh, file.get());
  // fclose comes first in the expression so that the file is closed even after a failed write. It
  // also flushes the buffer, so a full disk may show up only here.
  return std::fclose(file.release()) == 0 && written;
}

// The mesh is emptied first, so nothing from an earlier read survives, even when the file cannot
// be opened.
bool ReadGozFile(GozMesh& mesh, const std::filesystem::path& path) {
  FreeGozMesh(mesh);
  GozInput in;
  if (!in.Open(path)) return false;
  std::array<std::uint8_t, k_header_bytes> header{};
  if (!in.Read(header.data(), header.size()) || !MagicMatches(header)) return false;
  return ReadChunks(in, mesh);
}

}  // namespace ov::gozwright
