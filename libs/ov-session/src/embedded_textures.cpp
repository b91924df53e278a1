/*
 * Selects the textures stored with a project that the current material library still refers to, by
 * comparing each stored material with the library material of the same name, slot by slot.
 */
#include "embedded_textures.hpp"

#include "ov-io/resources.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::session {

scene::EmbeddedTextures embedded_textures_in_use(const DocumentEntry& entry) {
  scene::EmbeddedTextures textures;
  if (!entry.project_resources || !entry.material_library) return textures;
  for (const auto& [name, embedded] : entry.project_resources->materials) {
    const auto parsed = scene::parse_mtl(embedded.mtl);
    if (!parsed) continue;
    const scene::MtlMaterial* current = entry.material_library->find(name);
    if (current == nullptr) continue;
    for (std::size_t slot = 0; slot < scene::kTextureSlots; ++slot) {
      // Only a texture whose path the library material still names is the embedded one.
      if (parsed->texture_paths[slot] != current->texture_paths[slot]) continue;
      // Two absent paths also compare equal above, so this test is what drops a slot that binds no
      // blob.
      if (!embedded.textures[slot]) continue;
      const auto cached = entry.blob_cache.find(*embedded.textures[slot]);
      if (cached == entry.blob_cache.end()) continue;
      // The key is the pair of material name and slot, so one blob used by two slots yields two
      // entries.
      textures.insert_or_assign({name, slot},
                                scene::EmbeddedTexture{cached->first, cached->second});
    }
  }
  return textures;
}

}  // namespace ov::session
