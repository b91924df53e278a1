#pragma once
// A part mesh as the run holds it: our arrays (what was built, and what the readback is
// compared with) and the library's copy of the same mesh.

#include <optional>
#include <stdexcept>
#include <string>

#include "ov-3dm/mesh.hpp"

namespace ov::meshwright {

struct BuiltMesh {
  threedm::MeshArrays arrays;
  threedm::Handle handle;
  std::optional<bool> closed;  // the library's closed flag when it came with the build
};

// Writes a diagnostic line to standard error (failures to write are ignored).
void log_line(const std::string& text);

// The value of a bridge call, or the run's failure: a refusal is logged and reported as
// `message`, a missing or ended bridge as its own sentence.
template <class T>
T bridge_value(std::expected<T, threedm::ThreedmError> result, const char* message);

[[noreturn]] inline void bridge_failure(const threedm::ThreedmError& error, const char* message) {
  if (error.kind != threedm::ThreedmErrorKind::refused) throw std::runtime_error(error.display());
  log_line(error.display());
  throw std::runtime_error(message);
}

template <class T>
T bridge_value(std::expected<T, threedm::ThreedmError> result, const char* message) {
  if (!result) bridge_failure(result.error(), message);
  return std::move(*result);
}

inline void bridge_value(std::expected<void, threedm::ThreedmError> result, const char* message) {
  if (!result) bridge_failure(result.error(), message);
}

// The library's copy of `arrays` and its validity; the library's report goes to standard error
// when the mesh is not valid.
BuiltMesh create_checked(threedm::MeshCalls& calls, threedm::MeshArrays arrays, bool& valid);

}  // namespace ov::meshwright
