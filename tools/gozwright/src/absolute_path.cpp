#include "gozwright/absolute_path.hpp"

#include "gozwright/errors.hpp"

namespace ov::gozwright {

std::filesystem::path AbsolutePath(const std::filesystem::path& path) {
  std::error_code error;
  // An empty path names nothing; refuse it the way a failed full-path resolution would.
  if (path.empty()) error = std::make_error_code(std::errc::invalid_argument);
  std::filesystem::path absolute;
  if (!error) absolute = std::filesystem::absolute(path, error);
  if (error) FailFileSystem("absolute", error, path);
  return absolute.lexically_normal();
}

}  // namespace ov::gozwright
