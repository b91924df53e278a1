// DocumentResources: where the materials and textures of one document are found, gathered from
// its entry for one render or export request.
#pragma once

#include <filesystem>
#include <map>
#include <vector>

#include "ov-scene/material_resources/material_textures.hpp"

namespace ov::session {

struct DocumentResources {
  std::filesystem::path texture_root;                   // empty when the document has none
  std::vector<std::filesystem::path> material_folders;  // the material directory, or empty
  std::map<std::string, std::filesystem::path> texture_overrides;
  // (material name, texture slot 0..3) -> blob key and the shared bytes stored in the project.
  scene::EmbeddedTextures embedded_textures;
};

}  // namespace ov::session
