/*
 * Throws the message as an InternalError; the call never returns normally.
 */
#include "ov-core/internal_error.hpp"

namespace ov::core {

void internal_error(const std::string& message) { throw InternalError(message); }

}  // namespace ov::core
