/*
 * Sorts an errno value into a coarse IoErrorKind, with Other for codes not listed, and keeps the
 * system's message and the raw number so that the exact cause is not lost.
 */
#include "ov-io/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace ov::io {

IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      kind = IoErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      kind = IoErrorKind::PermissionDenied;
      break;
    case EAGAIN:
      kind = IoErrorKind::WouldBlock;
      break;
    case ENOMEM:
      kind = IoErrorKind::OutOfMemory;
      break;
    case EINVAL:
      kind = IoErrorKind::InvalidInput;
      break;
    default:
      break;
  }
  return {kind, std::strerror(err), err};
}

}  // namespace ov::io
