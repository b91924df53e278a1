// The display text of a file error of the export: the system's message and " (os error N)" for
// a system error, the error's own message otherwise.
#pragma once

#include <string>
#include <system_error>

#include "ov-io/io_error.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {

inline std::string io_error_text(const io::IoError& error) {
  return error.os_error != 0
             ? platform::io_error_text(std::error_code(error.os_error, std::system_category()))
             : error.text();
}

// The display text of an operating-system error number (errno).
inline std::string errno_text(int error_number) {
  return platform::io_error_text(std::error_code(error_number, std::system_category()));
}

}  // namespace ov::exporter
