/*
 * Gives the tests their files on disk: a scratch folder that deletes itself, functions that write
 * and read whole files as raw bytes, and a builder for binary content. A test normally creates a
 * TempFolder first and derives its paths from it with the slash operator, so the folder must
 * outlive the use of those files.
 */
#pragma once
// Scratch folders and whole-file helpers for the gozwright tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace ov::gozwright::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gozwright-test-XXXXXX");
    // mkdtemp replaces the X characters in place, so the final name is known only after the call
    // and path_ is set from the changed buffer.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overloads report failures through this variable, which keeps the destructor
    // from throwing.
    std::error_code ignored;
    // Restores the owner's rights on the folder first, since its entries cannot be removed while
    // it is write-protected.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object is still
  // using it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    // Sorted because directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(out.good()) << path;
}

// A missing file gives an empty string, the same as an empty file.
inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian byte strings built field by field.
class Bytes {
 public:
  Bytes& raw(std::string_view bytes) {
    data_.append(bytes);
    return *this;
  }
  // The type of the argument decides how many bytes are added: a std::uint16_t adds 2 and a float
  // adds 4, so callers cast where the field width matters. The bytes are copied in the host's
  // order.
  template <typename T>
  Bytes& put(T value) {
    data_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    data_.append(n, '\0');
    return *this;
  }
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

}  // namespace ov::gozwright::testing
