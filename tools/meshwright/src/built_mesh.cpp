/*
 * Hands mesh arrays to the library and logs its complaint when the mesh is invalid. An invalid
 * mesh is reported through the flag and not thrown, so the caller chooses the error.
 */
#include "meshwright/built_mesh.hpp"

#include <unistd.h>

namespace ov::meshwright {

void log_line(const std::string& text) {
  if (text.empty()) return;
  const std::string line = text.back() == '\n' ? text : text + "\n";
  [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
}

BuiltMesh create_checked(threedm::MeshCalls& calls, threedm::MeshArrays arrays, bool& valid) {
  constexpr const char* k_failed = "Official mesh creation failed";
  BuiltMesh built{std::move(arrays), {}, {}};
  // The arrays are moved into the result first, and the library is given that copy.
  built.handle = bridge_value(calls.create(built.arrays), k_failed);
  const auto validity = bridge_value(calls.validity(built.handle), k_failed);
  if (!validity.valid) log_line(validity.log);
  valid = validity.valid;
  return built;
}

}  // namespace ov::meshwright
