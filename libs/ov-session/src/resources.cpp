/*
 * Gathers the resource choices kept on a document entry and turns them, together with a scene,
 * into the materials used for rendering. The first function copies paths, overrides and the
 * embedded textures in use out of the entry; the second passes that bundle to the scene resolver.
 * Neither keeps state, and a resolver failure comes back as its error text.
 */
#include "ov-session/resources.hpp"

#include "embedded_textures.hpp"

namespace ov::session {

DocumentResources resolve_document_resources(const DocumentEntry& entry) {
  DocumentResources resources;
  if (entry.texture_root) resources.texture_root = *entry.texture_root;
  if (entry.material_directory) resources.material_folders.push_back(*entry.material_directory);
  resources.texture_overrides = entry.texture_overrides;
  resources.embedded_textures = embedded_textures_in_use(entry);
  return resources;
}

std::expected<scene::RenderMaterials, std::string> render_materials(
    const DocumentResources& resources, const scene::SceneRootLists& scene,
    const scene::MaterialLibrary* material_library) {
  // Given to both the default and the resolving call, so the two paths ask for the same shading
  // mode.
  constexpr std::uint32_t kShadeFromMaterials = 1;
  if (material_library == nullptr)
    return scene::default_render_materials(scene, kShadeFromMaterials);
  scene::TextureSources sources;
  sources.texture_root = resources.texture_root;
  sources.texture_folders = resources.material_folders;
  sources.texture_path_overrides = resources.texture_overrides;
  auto resolved = scene::resolve_render_materials(scene, *material_library, kShadeFromMaterials,
                                                  sources, resources.embedded_textures);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return scene::RenderMaterials{std::move(resolved->materials), std::move(resolved->textures),
                                resolved->shading_mode};
}

}  // namespace ov::session
