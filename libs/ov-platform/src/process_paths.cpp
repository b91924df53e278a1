/*
 * Finds the folder of the running executable through its /proc link, and turns error codes into
 * text for messages.
 */
#include "ov-platform/process_paths.hpp"

#include <cstring>

#include "ov-core/hash.hpp"

namespace ov::platform {

std::expected<std::filesystem::path, std::error_code> executable_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  if (!self.has_parent_path()) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return self.parent_path();
}

std::string io_error_text(const std::error_code& error) {
  // Only these two categories hold errno values that strerror understands; ENOENT gives "No such
  // file or directory (os error 2)".
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error.message();
  }
  // The programs never switch locale, so strerror gives the C locale's English text.
  return std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) +
         ")";
}

std::string io_error_text(const core::hash::FileHashError& error) {
  // An error code tests false when its value is 0, and then the stored text is used.
  return error.code ? io_error_text(error.code) : error.text;
}

}  // namespace ov::platform
