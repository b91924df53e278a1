/*
 * Reports a bad index by throwing an InternalError that names index and length.
 */
#include "mesh-kernel/internal_error.hpp"

#include <fmt/format.h>

namespace ov::kernel {

void index_out_of_range(std::int64_t index, std::size_t length) {
  throw InternalError(fmt::format("index {} out of range for length {}", index, length));
}

}  // namespace ov::kernel
