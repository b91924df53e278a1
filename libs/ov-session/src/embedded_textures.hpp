// The embedded textures of a native project that still apply to the entry's materials.
#pragma once

#include "ov-session/session.hpp"
#include "ov-scene/material_resources/material_textures.hpp"

namespace ov::session {

// For every embedded material whose stored .mtl parses and whose name the entry's material
// library holds, each slot whose texture path equals the library material's and whose bound
// blob is in the entry's blob cache. Empty without project resources.
scene::EmbeddedTextures embedded_textures_in_use(const DocumentEntry& entry);

}  // namespace ov::session
