#pragma once
// Binary STL containers for the tests: a unit cube of 12 facets and a writer for any facets.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_files.hpp"

namespace ov::gozwright::testing {

using Facet = std::array<float, 9>;  // three corners, x y z each

// The bytes of a binary STL container holding `facets` (normals zero, attributes 0x0102),
// with `header_text` at the start of the 80-byte header.
inline std::string StlBytes(const std::vector<Facet>& facets, std::string_view header_text = "") {
  Bytes b;
  b.raw(header_text).zeros(80 - header_text.size());
  b.put(static_cast<std::uint32_t>(facets.size()));
  for (const Facet& f : facets) {
    b.zeros(12);
    for (const float v : f) b.put(v);
    b.put<std::uint16_t>(0x0102);
  }
  return b.str();
}

// A cube with corners 0/10, 8 distinct corners, 12 facets in a fixed order.
inline std::vector<Facet> CubeFacets() {
  const float p[8][3] = {{0, 0, 0},  {10, 0, 0},  {10, 10, 0},  {0, 10, 0},
                         {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
  const int tri[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<Facet> facets;
  for (const auto& t : tri) {
    Facet f;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) f[static_cast<std::size_t>(3 * c + k)] = p[t[c]][k];
    facets.push_back(f);
  }
  return facets;
}

// A tetrahedron: 4 corners, 4 facets.
inline std::vector<Facet> TetraFacets(float shift = 0) {
  const Facet a = {shift, 0, 0, shift + 1, 0, 0, shift, 1, 0};
  const Facet b = {shift, 0, 0, shift, 0, 1, shift + 1, 0, 0};
  const Facet c = {shift, 0, 0, shift, 1, 0, shift, 0, 1};
  const Facet d = {shift + 1, 0, 0, shift, 0, 1, shift, 1, 0};
  return {a, b, c, d};
}

inline std::filesystem::path WriteStl(const std::filesystem::path& path,
                                      const std::vector<Facet>& facets) {
  WriteFileBytes(path, StlBytes(facets));
  return path;
}

}  // namespace ov::gozwright::testing
