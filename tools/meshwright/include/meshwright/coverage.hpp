#pragma once
// Every appearance group of a precise source must become exactly one part: checked for the
// whole manifest against each KZAFV1 file before any mesh is built.

#include <vector>

#include "meshwright/mesh_manifest.hpp"

namespace ov::meshwright {

// For every sidecar named in `parts`: the lines naming it agree on mesh path and triangle
// count and name distinct appearance IDs, and those IDs are exactly the distinct IDs (bits
// 0-62) of the file's words. Throws the first fault's message.
void check_source_appearance_coverage(const std::vector<MeshManifestPart>& parts);

}  // namespace ov::meshwright
