#pragma once
// parts.tsv: one line per mesh part, naming where its triangles come from (a range of a binary
// STL container, or a whole precise mesh file split by face appearance), which object of the
// final model it fills and how its normals are made. Validated whole before any mesh is built.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ov::meshwright {

inline constexpr const char* k_manifest_field_message =
    "Mesh manifest requires path[<TAB>index[<TAB>offset<TAB>count]][<TAB>flat|smooth]";
inline constexpr std::size_t k_max_manifest_parts = 100'000;
inline constexpr std::uint32_t k_max_part_triangles = 20'000'000;

struct MeshManifestPart {
  std::filesystem::path path;  // full path of the STL container or the precise mesh file
  std::int32_t final_object_index = 0;
  bool has_range = false;
  std::uint64_t offset_bytes = 84;
  std::uint32_t triangle_count = 0;  // 0: the whole container
  bool flat = false;
  bool precise_f64 = false;
  std::filesystem::path sidecar_path;  // the KZAFV1 file, or empty
  std::uint64_t face_appearance_id = 0;
};

// The UTF-16 code units of one UTF-8 path field. Throws "Empty or NUL-containing UTF-8 path"
// for an empty field or one holding NUL, and "Invalid UTF-8 manifest path" for any invalid
// sequence (overlong forms, surrogates, values past U+10FFFF, stray or missing continuation
// bytes).
std::u16string manifest_path_to_wide(std::string_view field);

// A decimal field (ASCII digits only, leading zeros allowed) of at most `max`; throws
// `message` otherwise.
std::uint64_t parse_manifest_number(std::string_view field, std::uint64_t max, const char* message);

// The parts of the manifest at `manifest` (a full path), in file order. Relative paths in it
// are taken from the manifest's folder; every path is made absolute and lexically normal.
// Throws the first fault met, line by line and step by step.
std::vector<MeshManifestPart> read_mesh_manifest(const std::filesystem::path& manifest);

// `path` made absolute against the working folder and lexically normal (the full-path rule of
// the command line and the manifest); throws the file-system error of "absolute".
std::filesystem::path full_path(const std::filesystem::path& path);

// Paths compared as paths: root name, root directory, then element by element (runs of
// separators count as one; letter case matters).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ov::meshwright
