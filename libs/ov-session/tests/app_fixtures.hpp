// Small files and documents for the application layer's tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "orvacad-jcd/writer.hpp"

namespace ov::session::test {

// A temporary folder removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp overwrites the six X characters with a unique suffix, so it needs a modifiable
    // string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-session-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchFolder() {
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  // The name may contain subfolders, which are created, and an existing file is replaced. The
  // stream closes on return, so the file is flushed before the caller uses the path.
  std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  std::filesystem::path write(const std::string& name, std::string_view text) const {
    return write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

 private:
  std::filesystem::path path_;
};

// The two points differ in their first component. The state goes into the header as given;
// three_curves passes 2 for its hidden curve.
inline jcd::Curve curve(std::uint32_t state = 0) {
  jcd::Curve c;
  c.header.state = state;
  c.points = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  return c;
}

inline jcd::Group group(std::vector<jcd::JcdObject> members, std::uint32_t state = 0) {
  jcd::Group g;
  g.header.state = state;
  g.group_kind = 2;
  g.members = std::move(members);
  return g;
}

// The JCD bytes of these top-level objects, each led by ':'.
inline jcd::Bytes jcd_bytes(std::vector<jcd::JcdObject> objects) {
  jcd::JcdDocument document;
  // The object list is optional, so it is created here to be present even when no objects are
  // passed.
  document.objects.emplace();
  for (auto& object : objects) document.objects->push_back({std::move(object), ':'});
  return jcd::write_jcd_document(document);
}

// Two visible curves and a hidden one.
inline jcd::Bytes three_curves() { return jcd_bytes({curve(), curve(0x10000), curve(2)}); }

}  // namespace ov::session::test
