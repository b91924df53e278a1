// The resource table of a document and the render materials chosen from it.
#pragma once

#include <expected>
#include <string>

#include "ov-session/document_resources.hpp"
#include "ov-session/session.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::session {

// Gathers the entry's texture root, material folder, texture overrides and, for a native
// project, the embedded textures that still apply to the materials in use. Cannot fail.
DocumentResources resolve_document_resources(const DocumentEntry& entry);

// The render materials of one scene: default materials without a material library, else the
// library's materials with their textures found through the resource table. Shading mode 1.
std::expected<scene::RenderMaterials, std::string> render_materials(
    const DocumentResources& resources, const scene::SceneRootLists& scene,
    const scene::MaterialLibrary* material_library);

}  // namespace ov::session
