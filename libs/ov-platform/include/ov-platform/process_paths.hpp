// Where this program lives and how system errors read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace ov::core::hash {
struct FileHashError;
}  // namespace ov::core::hash

namespace ov::platform {

// The folder holding the running executable (from the process's own executable link in
// /proc). There is no fallback to the working folder: a program that cannot find itself must
// not start helpers found relative to wherever it was launched.
std::expected<std::filesystem::path, std::error_code> executable_folder();

// The system's message for an error code followed by " (os error N)", e.g.
// "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

// The same form for a file that could not be hashed: the system's message and its number for an
// operating-system failure, the hasher's own text ("not a regular file", "SHA input length
// overflow") otherwise.
std::string io_error_text(const core::hash::FileHashError& error);

}  // namespace ov::platform
