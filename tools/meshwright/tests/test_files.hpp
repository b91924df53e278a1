/*
 * Builds test inputs in memory and puts them on disk for a single test. The byte builders append
 * fixed-width fields to a string through put, and TempFolder's file writes such a string into the
 * test's own folder and returns its path. Nothing is validated on the way, so a test can just as
 * well pass truncated or altered bytes.
 */
#pragma once
// Small handmade input files for the tests: binary STL containers, KZM64V1 precise meshes and
// KZAFV1 face appearances, in the production export's layouts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ov::meshwright::testing {

namespace fs = std::filesystem;

using Tri32 = std::array<std::array<float, 3>, 3>;

inline void put_bytes(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}
template <class T>
void put(std::string& out, T v) {
  // Copies the value's in-memory bytes, so its type sets the field width and the host sets the
  // byte order. Callers cast sizes for that reason.
  put_bytes(out, &v, sizeof v);
}

// The size is 84 + 50 per triangle, so two triangles give 184 bytes. Normals and attribute bytes
// stay zero.
inline std::string stl_bytes(const std::vector<Tri32>& tris) {
  std::string out(80, '\0');
  put(out, static_cast<std::uint32_t>(tris.size()));
  for (const auto& t : tris) {
    out.append(12, '\0');
    for (const auto& p : t)
      for (const float c : p) put(out, c);
    out.append(2, '\0');
  }
  return out;
}

inline std::string kzm64_bytes(const std::vector<std::array<double, 3>>& positions,
                               const std::vector<std::array<std::uint32_t, 3>>& triangles) {
  // The explicit length keeps the trailing NUL, which a plain C-string constructor would drop,
  // shifting every later field by one byte.
  std::string out("KZM64V1\0", 8);
  put(out, static_cast<std::uint64_t>(positions.size()));
  put(out, static_cast<std::uint64_t>(triangles.size()));
  for (const auto& p : positions)
    for (const double c : p) put(out, c);
  for (const auto& t : triangles)
    for (const auto i : t) put(out, i);
  return out;
}

inline std::string kzaf_bytes(const std::vector<std::uint64_t>& words) {
  std::string out("KZAFV1\0\0", 8);
  put(out, static_cast<std::uint64_t>(words.size()));
  for (const auto w : words) put(out, w);
  return out;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes can be read back on
  // return.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel out of each other's folders.
    dir_ = fs::path(::testing::TempDir()) /
           ("meshwright_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  fs::path dir_;
};

}  // namespace ov::meshwright::testing
