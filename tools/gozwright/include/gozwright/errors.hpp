#pragma once
// The failures of gozwright. Every refusal is an exception carrying one fixed English text; the
// program's entry catches it, prints the text alone on standard error and exits with 1.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ov::gozwright {

// A refusal with one of the program's fixed messages ("STL body truncated", ...).
class GozError : public std::runtime_error {
 public:
  explicit GozError(const std::string& message) : std::runtime_error(message) {}
};

// A failed file-system operation; what() is the text of FormatFileSystemError.
class FileSystemError : public std::runtime_error {
 public:
  explicit FileSystemError(const std::string& text) : std::runtime_error(text) {}
};

// Raises GozError with `message`, word for word.
[[noreturn]] void Fail(std::string_view message);

// The text of a file-system error: the operation, ": ", the system's message for `error`,
// ": ", then the path in double quotes; a second path follows after ", ", also quoted.
// Example: rename: Is a directory: "/out/a.tmp", "/out/model.GoZ".
std::string FormatFileSystemError(std::string_view operation, std::error_code error,
                                  const std::filesystem::path& path);
std::string FormatFileSystemError(std::string_view operation, std::error_code error,
                                  const std::filesystem::path& path,
                                  const std::filesystem::path& second_path);

// Raise FileSystemError with the text above.
[[noreturn]] void FailFileSystem(std::string_view operation, std::error_code error,
                                 const std::filesystem::path& path);
[[noreturn]] void FailFileSystem(std::string_view operation, std::error_code error,
                                 const std::filesystem::path& path,
                                 const std::filesystem::path& second_path);

// The text printed for memory exhaustion.
inline constexpr std::string_view k_bad_allocation = "bad allocation";

}  // namespace ov::gozwright
