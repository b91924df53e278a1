// GeometryError: the one error type of the geometry layer.
#pragma once

#include <string>

namespace ov::geometry {

// Error of the geometry layer: a fixed English message, passed on unchanged by callers
// (an outer layer may prefix it, e.g. with a face index).
struct GeometryError {
  std::string message;
  bool operator==(const GeometryError&) const = default;
};

}  // namespace ov::geometry
