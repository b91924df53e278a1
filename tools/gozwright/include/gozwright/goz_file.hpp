#pragma once
// GoZ mesh files: the in-memory record GozMesh, its writer and its reader.
//
// Layout (little-endian): a 32-byte header ("GoZb", a comment of at most 27 bytes and its NUL
// from offset 4, zeros to byte 31), then chunks back to back, each a 16-byte header (tag i32,
// chunk_size i32, count i32, value f32) and a payload, ended by a chunk of tag 0 and size 0.
// Text payloads are the text, its NUL and zeros up to a multiple of 4 bytes; counted payloads
// are exactly count x element bytes. The writer emits a fixed chunk order; the reader accepts
// chunks in any order and skips tags it does not know by their chunk_size.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::gozwright {

// Chunk tags.
inline constexpr std::int32_t k_goz_tag_end = 0;
inline constexpr std::int32_t k_goz_tag_name = 1;
inline constexpr std::int32_t k_goz_tag_text2 = 2;
inline constexpr std::int32_t k_goz_tag_word5001 = 5001;
inline constexpr std::int32_t k_goz_tag_vertices = 10001;
inline constexpr std::int32_t k_goz_tag_faces4 = 20001;   // four i32 per face
inline constexpr std::int32_t k_goz_tag_faces4b = 20002;  // four i32 per face
inline constexpr std::int32_t k_goz_tag_faces3 = 20003;   // three i32 per face
inline constexpr std::int32_t k_goz_tag_face_attrs32 = 25001;
inline constexpr std::int32_t k_goz_tag_face_attrs24 = 25002;
inline constexpr std::int32_t k_goz_tag_values30002 = 30002;
inline constexpr std::int32_t k_goz_tag_vertex_colors = 35001;
inline constexpr std::int32_t k_goz_tag_polygroups = 40001;
inline constexpr std::int32_t k_goz_tag_values40002 = 40002;
inline constexpr std::int32_t k_goz_tag_text45001 = 45001;
inline constexpr std::int32_t k_goz_tag_text50001 = 50001;
inline constexpr std::int32_t k_goz_tag_text55001 = 55001;

// The comment every file of ours carries after the magic.
inline constexpr std::string_view k_goz_comment = "Exported by gozwright";

// The header of one chunk, as stored.
struct GozChunkHeader {
  std::int32_t tag = 0;
  std::int32_t chunk_size = 0;  // 16 + payload + padding; 0 for the end chunk
  std::int32_t count = 0;       // payload elements; 1 for texts and tag 5001, 0 for the end
  float value = 0.0f;           // 0.0 except in the tag-55001 chunk
};
static_assert(sizeof(GozChunkHeader) == 16);

// One GoZ mesh in memory. Texts are held without their NUL (the writer adds it, the reader
// stops at it); an absent optional field has no chunk. The arrays have the file's layout, so
// each is written and read in one call.
struct GozMesh {
  std::optional<std::string> name;  // tag 1
  std::optional<std::string> tag2_text;
  std::uint32_t tag5001_word = 0;
  std::int32_t vertex_count = 0;
  std::optional<std::vector<float>> vertices;  // vertex_count x (x, y, z)
  std::int32_t face_count = 0;
  std::uint32_t face_tag = 0;                                 // 20001, 20002 or 20003
  std::optional<std::vector<std::int32_t>> faces;             // face_count x 4 (or x 3 for 20003)
  std::uint32_t face_attr_tag = 0;                            // 25001 or 25002
  std::optional<std::vector<std::uint8_t>> face_attrs;        // face_count x 32 (or x 24)
  std::optional<std::vector<std::uint16_t>> tag30002_values;  // vertex_count values
  std::optional<std::vector<std::uint32_t>> vertex_colors;    // vertex_count words 0x00RRGGBB
  std::optional<std::vector<std::uint16_t>> polygroups;       // face_count IDs
  std::optional<std::vector<std::uint8_t>> tag40002_values;   // face_count values
  std::optional<std::string> tag45001_text;
  std::optional<std::string> tag50001_text;
  std::optional<std::string> tag55001_text;
  float tag55001_value = 1.0f;  // the tag-55001 chunk's value; 1.0 when none was read

  friend bool operator==(const GozMesh&, const GozMesh&) = default;
};

// Sets every field to zero or none and tag55001_value to 1.0 (what a fresh GozMesh holds).
void InitGozMesh(GozMesh& mesh);
// Releases every array and text; afterwards the record equals a fresh one.
void FreeGozMesh(GozMesh& mesh);

// Writes the header with k_goz_comment and every chunk of `mesh` in the fixed order (name,
// tag 2, tag 5001, vertices, faces, face attributes, tag 30002, colours, polygroups, texts
// 45001/50001/55001, tag 40002, end) to `file`, which the caller opened for writing and closes.
// The end chunk is the last chunk, always: a face or face-attribute tag never set (0) leaves
// that chunk out rather than ending the file early.
// Returns false on a short write or when a present array's length does not match its count and
// tag (or a count is negative, or a chunk would reach 2 GiB); nothing else is checked.
bool WriteGozFile(const GozMesh& mesh, std::FILE* file);

// Creates `path` as a new file (never following a link, never replacing an existing file), writes
// `mesh` as above and closes it. False when the file cannot be created or the write fails; a
// partly written file stays.
bool WriteGozFile(const GozMesh& mesh, const std::filesystem::path& path);

// Empties `mesh`, then fills it from the GoZ file at `path`. False when the file cannot be opened
// (a link is not followed), the header is short or its magic differs ("GoZb" compared without
// case up to its first zero byte), a chunk header or payload is cut short, a count is negative, a
// chunk other than the end chunk is shorter than 16 bytes, a text payload has no NUL, or a size
// reaches past the end of the file; `mesh` then keeps what was read so far. Every size is
// checked against the bytes left before anything is allocated.
bool ReadGozFile(GozMesh& mesh, const std::filesystem::path& path);

}  // namespace ov::gozwright
