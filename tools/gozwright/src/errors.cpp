/*
 * Turns failures into exceptions. Fail throws a GozError with the message as given, while
 * FailFileSystem throws a FileSystemError whose text comes from the FormatFileSystemError overload
 * for the same number of paths, so single-path and two-path errors read alike.
 */
#include "gozwright/errors.hpp"

#include <fmt/format.h>

namespace ov::gozwright {

void Fail(std::string_view message) { throw GozError(std::string(message)); }

std::string FormatFileSystemError(std::string_view operation, std::error_code error,
                                  const std::filesystem::path& path) {
  // An empty path refused by AbsolutePath gives the text absolute: Invalid argument: "", with the
  // path quoted even when it is empty.
  return fmt::format("{}: {}: \"{}\"", operation, error.message(), path.native());
}

std::string FormatFileSystemError(std::string_view operation, std::error_code error,
                                  const std::filesystem::path& path,
                                  const std::filesystem::path& second_path) {
  return fmt::format("{}: {}: \"{}\", \"{}\"", operation, error.message(), path.native(),
                     second_path.native());
}

void FailFileSystem(std::string_view operation, std::error_code error,
                    const std::filesystem::path& path) {
  throw FileSystemError(FormatFileSystemError(operation, error, path));
}

void FailFileSystem(std::string_view operation, std::error_code error,
                    const std::filesystem::path& path, const std::filesystem::path& second_path) {
  throw FileSystemError(FormatFileSystemError(operation, error, path, second_path));
}

}  // namespace ov::gozwright
