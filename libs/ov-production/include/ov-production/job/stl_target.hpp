// Where a finished or exchange STL goes and in which format the caller's STL settings ask for it.
#pragma once

#include <filesystem>

namespace ov::production {

struct StlTarget {
  std::filesystem::path path;
  bool binary = true;  // only binary STL can be written by the production export
};

}  // namespace ov::production
