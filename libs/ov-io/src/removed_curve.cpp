/*
 * Reads and writes one removed curve as a JSON object with an identity text and a state word.
 * Reading settles only the JSON types and the 32-bit range; whether the identity parses, names a
 * root and fits the state word is left to check_removed_curves.
 */
#include "ov-io/removed_curve.hpp"

#include <array>

#include <fmt/format.h>

#include "json_fields.hpp"
#include "ov-doc/json/number_text.hpp"

namespace ov::io {

std::expected<RemovedCurveRecord, ov::doc::json::ReadError> RemovedCurveRecord::from_json(
    ov::doc::json::Reader& reader) {
  static constexpr std::array<std::string_view, 2> names = {"object_id", "original_state_word"};
  return json_fields::read_streamed_record<RemovedCurveRecord>(
      reader, names, {true, true}, 2, "RemovedCurveRecord",
      [](ov::doc::json::Reader& r, std::size_t index,
         RemovedCurveRecord& out) -> json_fields::Result<void> {
        // The index is the position in names, so 0 is the identity and 1 the state word.
        if (index == 0) {
          auto text = json_fields::read_text(r);
          if (!text) return std::unexpected(std::move(text.error()));
          out.object_id = std::move(*text);
          return {};
        }
        auto word = json_fields::read_unsigned(r, 0xFFFF'FFFFu, "u32");
        if (!word) return std::unexpected(std::move(word.error()));
        out.original_state_word = static_cast<std::uint32_t>(*word);
        return {};
      });
}

void RemovedCurveRecord::to_json(std::string& out) const {
  out += "{\"object_id\":";
  ov::doc::json::write_string(out, object_id);
  // In the format, {} takes the number and the doubled brace after it prints one closing brace: a
  // word of 65536 ends the record with 65536}.
  fmt::format_to(std::back_inserter(out), ",\"original_state_word\":{}}}", original_state_word);
}

}  // namespace ov::io
