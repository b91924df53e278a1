// Material files and folder trees for the material tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::scene::testing {

// A material file with the given texture paths and the colours (1, 2, 3), (4, 5, 6), (7, 8, 9).
inline std::vector<std::uint8_t> mtl_bytes(
    const std::array<std::optional<std::string>, kTextureSlots>& paths, std::int32_t tag = 0) {
  MtlMaterial m;
  m.ambient = {1, 2, 3};
  m.diffuse = {4, 5, 6};
  m.specular = {7, 8, tag};
  m.texture_paths = paths;
  return write_mtl(m);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh, empty temporary folder removed when the object goes away.
class TempTree {
 public:
  // In memory when the machine offers it: the folder-limit trees hold thousands of folders.
  TempTree() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "ov-mat-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      pattern = (std::filesystem::temp_directory_path() / "ov-mat-XXXXXX").string();
      mkdtemp(pattern.data());
    }
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace ov::scene::testing
