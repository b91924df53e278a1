#pragma once
// Writing one GoZ file and proving it: the mesh is written under a temporary name in the output
// folder, read back, compared field by field, and only then renamed to the output path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "gozwright/combined_mesh.hpp"
#include "gozwright/goz_file.hpp"

namespace ov::gozwright {

// What the written file holds.
struct GozVerifyResult {
  std::int32_t vertex_count = 0;
  std::int32_t triangle_count = 0;
  bool has_colors = false;  // the file carries vertex colours
  bool has_groups = false;  // the file carries polygroups
};

// Raises the first difference between what was written and what was read back, checked in this
// order: "Official GoZ readback counts differ" (vertex count, face count, face tag),
// "Official GoZ readback geometry differs" (vertex and face bytes), "Official GoZ readback object
// name differs" (the read record must have the name), "Official GoZ readback vertex colors
// differ", "Official GoZ readback polygroups differ" (present on both sides or neither, and
// byte-equal).
void CompareGozReadback(const GozMesh& written, const GozMesh& read);

// Writes `mesh` as one GoZ file named `name` (UTF-8, 1..1024 bytes, already checked) at the
// absolute `output_path` and returns what it holds. The mesh is consumed: its arrays move into
// the written record and it is left empty with a fresh empty cache, which closes its containers
// unless another holder keeps them.
//
// Raises "Vertex color count mismatch" / "Face group count mismatch" when non-empty colours or
// groups do not match the vertex or triangle count (nothing is written then); the file-system
// error of "current_path(const path&)" when the output folder is missing or cannot be entered;
// "Official GoZ write failed" when the temporary file cannot be created or written; the messages
// of CompareGozReadback ("... counts differ" also when the file cannot be read back); and the
// file-system error of "rename" (temporary path, output path) when the final rename fails.
//
// The temporary file is created new (never through a link) under an unpredictable name in the
// output folder, flushed to disk before it is read back, and removed on every failure; the output
// path is touched only by the final rename. `before_readback`, when set, is called with the
// temporary path after the write (tests use it to tamper with the file).
GozVerifyResult WriteAndVerifyGoz(
    CombinedMesh& mesh, const std::string& name, const std::filesystem::path& output_path,
    const std::function<void(const std::filesystem::path&)>& before_readback = {});

}  // namespace ov::gozwright
