/*
 * Decides whether two paths lead to one file, first by their absolute spelling, then by device and
 * inode, which also match through symbolic and hard links.
 */
#include "ov-platform/same_file.hpp"

#include <sys/stat.h>

#include <system_error>

namespace ov::platform {

bool names_same_file(const std::filesystem::path& existing, const std::filesystem::path& output) {
  std::error_code error;
  const auto absolute_existing = std::filesystem::absolute(existing, error);
  const auto absolute_output = std::filesystem::absolute(output, error);
  if (!error && absolute_existing.lexically_normal() == absolute_output.lexically_normal())
    return true;
  struct ::stat existing_status {
  }, output_status{};
  // If either path cannot be examined, such as an output not yet created, the answer is false.
  return ::stat(existing.c_str(), &existing_status) == 0 &&
         ::stat(output.c_str(), &output_status) == 0 &&
         existing_status.st_dev == output_status.st_dev &&
         existing_status.st_ino == output_status.st_ino;
}

}  // namespace ov::platform
