// GeometryError: the one error type of the geometry layer.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace ov::geometry {

// Error of the geometry layer: a fixed English message, passed on unchanged by callers
// (an outer layer may prefix it, e.g. with a face index).
struct GeometryError {
  std::string message;
  bool operator==(const GeometryError&) const = default;
};

// The failed result of a geometry function: `return fail("surface subdivision limit exceeded");`.
inline std::unexpected<GeometryError> fail(std::string message) {
  return std::unexpected(GeometryError{std::move(message)});
}

}  // namespace ov::geometry
