// A fresh folder per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ov::io::testing {

// Owns its folder: the constructor creates it and the destructor deletes it with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-io-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, std::size_t size) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out << std::string(size, 'x');
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ov::io::testing
