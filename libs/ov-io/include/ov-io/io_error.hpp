// The error of the project-file layer: a kind callers can branch on and the text users see.
#pragma once

#include <string>

namespace ov::io {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  InvalidData,   // a fault of a file's content, digest, limit or consistency
  InvalidInput,  // a refused argument, e.g. a reserved lock target
  Unsupported,   // the refused older project format
  OutOfMemory,   // the resource coordinator refused a memory charge
  WouldBlock,    // a write-target lock held elsewhere
  Other,         // any other operating-system failure
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  int os_error = 0;  // the errno behind a platform failure, 0 for our own errors

  // A platform failure: its kind from the errno, its text the system's.
  static IoError from_errno(int err);
  static IoError invalid_data(std::string message) {
    return {IoErrorKind::InvalidData, std::move(message), 0};
  }

  const std::string& text() const { return message; }
};

}  // namespace ov::io
