/*
 * Renders an error as quoted text, with a backslash before quotes and backslashes.
 */
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

std::string SolidError::debug() const {
  std::string out = "SolidError(\"";
  for (const char c : message) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

}  // namespace ov::solid
