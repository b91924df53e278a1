#pragma once
// The one exception type of the system: a broken internal invariant found deep inside a
// computation (an index out of range, an impossible geometric case) where unwinding is the
// only way out. It carries a fixed English message as its what() text, abandons the whole
// operation on whatever thread it arises (oneTBB carries it out of parallel loops) and is
// caught at the boundary that guards the computation, which reports a failed operation. It
// never crosses a layer boundary and is never turned into a user-facing status on its own.

#include <stdexcept>
#include <string>

namespace ov::core {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

// Throws InternalError with the message, word for word.
[[noreturn]] void internal_error(const std::string& message);

}  // namespace ov::core
