#pragma once
// One source part of a GoZ export: an STL container (or a triangle range of it) with its object
// name, colour and polygroup. Without its path it is also the option record of the command line.

#include <cstdint>
#include <filesystem>
#include <string>

namespace ov::gozwright {

// The object name used when none is given.
inline constexpr const char* k_default_object_name = "KZ_Model";

struct GozPart {
  std::filesystem::path stl_path;            // absolute path of the binary STL container
  std::string name = k_default_object_name;  // UTF-8 object name (split mode)
  std::uint32_t color = 0;                   // 0x00RRGGBB
  bool has_color = false;
  std::uint16_t group = 0;  // polygroup ID 1..65535
  bool has_group = false;
  std::uint64_t range_offset = 0;  // byte offset of the range's first facet
  bool has_range_offset = false;
  std::uint32_t range_count = 0;  // triangles in the range, 1..20,000,000
  bool has_range_count = false;
  std::uint32_t alpha = 255;  // fourth colour channel, never stored in a GoZ file
};

// Limits shared by the command line, the manifest and the mesh builder.
inline constexpr std::uint32_t k_max_triangles = 20'000'000;
inline constexpr std::uint32_t k_max_group = 65535;
inline constexpr std::size_t k_max_name_bytes = 1024;

}  // namespace ov::gozwright
