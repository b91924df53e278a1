// A curve the user removed from the model while keeping it in the document, as the manifest's
// "removed_curves" list holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ov-doc/json/reader.hpp"

namespace ov::io {

struct RemovedCurveRecord {
  std::string object_id;  // identity text, checked against the roots only after reading
  std::uint32_t original_state_word = 0;  // visibility in the low 16 bits, layer in the high 16

  // An object {"object_id": text, "original_state_word": u32} or a two-element array.
  static std::expected<RemovedCurveRecord, ov::doc::json::ReadError> from_json(
      ov::doc::json::Reader& reader);

  // Appends {"object_id":"...","original_state_word":N}.
  void to_json(std::string& out) const;

  friend bool operator==(const RemovedCurveRecord&, const RemovedCurveRecord&) = default;
};

}  // namespace ov::io
