/*
 * Keeps the low 16 bits of a state word: 0x00018002 gives 0x8002, never negative.
 */
#include "ov-doc/document_object.hpp"

namespace ov::doc {

std::int32_t staged_state(std::uint32_t state_word) {
  return static_cast<std::int32_t>(state_word & 0xFFFFu);
}

}  // namespace ov::doc
