/*
 * Consumes the next value and turns it into a located type error; read errors win.
 */
#include "ov-doc/json/streamed_record.hpp"

namespace ov::doc::json {

ReadError refuse_type(Reader& reader, std::string_view expected) {
  auto value = reader.read_value();
  if (!value) return std::move(value.error());
  return reader.located(invalid_type(describe(*value), expected));
}

}  // namespace ov::doc::json
