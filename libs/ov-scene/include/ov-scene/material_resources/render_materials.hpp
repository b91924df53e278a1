// Render materials: one fixed 152-byte record per scene object with the lighting colours of its
// VidirUVO material, up to four texture references and the object's texture mapping, gathered
// with the decoded pictures they refer to and a shading mode. The same bytes are used in memory,
// in the raster snapshot and in the GPU material table, so the layout below is a format.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-geometry/transform.hpp"
#include "ov-scene/material_resources/material_library.hpp"
#include "ov-scene/material_resources/material_textures.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::scene {

// Little-endian, no padding. Texture references are 1-based positions in the texture list of the
// same RenderMaterials (0: no map), one per slot: texture, bump, reflection, gloss. Consumers use
// the references themselves; the flag words restate them.
struct RenderMaterial {
  std::array<std::uint8_t, 8> reserved{};  // always zero
  std::uint32_t maps_present = 0;          // 1 when texture_ref or bump_ref is non-zero
  std::uint32_t library_material = 0;      // 1 for every record bound from a library
  std::uint32_t maps_present_copy = 0;     // equals maps_present
  std::uint32_t bump_present = 0;          // 1 when bump_ref is non-zero
  std::uint32_t texture_ref = 0;
  std::uint32_t bump_ref = 0;
  std::uint32_t reflection_ref = 0;
  std::uint32_t gloss_ref = 0;
  std::array<float, 3> ambient{};
  std::array<float, 3> diffuse{};
  std::array<float, 3> specular{};
  float shininess_squared = 0;  // specular ramp threshold
  float transparency = 0;       // 0 opaque, 1 fully transparent
  std::uint32_t mapping_mode = 0;
  geometry::Mat4 mapping_matrix = geometry::Mat4::identity();  // row-major, row vectors

  std::array<std::uint32_t, kTextureSlots> references() const {
    return {texture_ref, bump_ref, reflection_ref, gloss_ref};
  }
  bool operator==(const RenderMaterial&) const = default;
};
static_assert(sizeof(RenderMaterial) == 152);

// The record's 152 bytes in the format above.
std::array<std::uint8_t, 152> render_material_bytes(const RenderMaterial& material);

inline constexpr std::uint32_t kMaxShadingMode = 1;

// Checks materials, pictures and mode together, stopping at the first failure:
// mode above 1 "shading mode must be 0 or 1"; per picture (sizes read as signed 32-bit) a size
// below 1 "invalid texture dimensions", a stride below 3 x width, more than 64 MiB or a byte
// count other than stride x height "invalid texture storage or image size limit", a running
// total above 256 MiB "texture table exceeds size limit"; a reference above the picture count
// "material texture reference {n} is out of range".
std::expected<void, std::string> validate_render_materials(
    std::span<const RenderMaterial> materials, std::span<const TextureImage> textures,
    std::uint32_t shading_mode);

// The render materials of one scene: one record per SceneObject in scene order, the pictures
// and the shading mode (1 keeps the stored diffuse colour and loads maps, 0 lifts the diffuse
// colour by the ambient one and loads none). Built for one render request, then shared
// read-only.
struct RenderMaterials {
  std::vector<RenderMaterial> materials;
  std::vector<TextureImage> textures;
  std::uint32_t shading_mode = 1;

  std::expected<void, std::string> validate() const {
    return validate_render_materials(materials, textures, shading_mode);
  }
};

// An object whose material name the library does not hold (an empty name included).
struct MissingMaterial {
  std::uint64_t object_index = 0;
  std::string material_name;
  bool operator==(const MissingMaterial&) const = default;
};

// A texture map that could not be loaded; its reference stays 0 and the render goes on.
struct TextureFailure {
  std::string material_name;  // the object's name text
  std::string path;           // the slot's path text as the material stores it
  std::string error;
  std::uint64_t slot = 0;
  bool operator==(const TextureFailure&) const = default;
};

struct MaterialBinding {
  std::vector<RenderMaterial> materials;
  std::vector<MissingMaterial> missing_materials;
};

struct ResolvedRenderMaterials {
  std::vector<RenderMaterial> materials;
  std::vector<TextureImage> textures;
  std::uint32_t shading_mode = 1;
  std::vector<MissingMaterial> missing_materials;
  std::vector<TextureFailure> texture_failures;  // in the order they happened
};

// One default record per object (ambient 0.2 0.16 0.06, diffuse 0.85 0.68 0.25, no specular,
// shininess_squared 0.5, library_material 0) with the object's mapping; no pictures; the mode
// as given, unchecked.
RenderMaterials default_render_materials(const SceneRootLists& scene, std::uint32_t shading_mode);

// The record of a material (colours / 255 without clamping, shininess and transparency clamped
// to 0..100 %), library_material 1, no references, mapping mode 0 and the identity matrix.
RenderMaterial material_from_mtl(const MtlMaterial& material, std::uint32_t shading_mode);

// One record per object from the library by its material name; a name not found gets the
// fallback record (diffuse 0.5 grey, specular 1, shininess_squared 1, library_material 1) and a
// MissingMaterial entry. Never fails.
MaterialBinding bind_render_materials(const SceneRootLists& scene, const MaterialLibrary& library,
                                      std::uint32_t shading_mode);

// Binding, then in mode 1 the texture maps of every found material, loaded once per material
// key (embedded textures first, then the path relative to the material's folder and the
// sources); a map that fails, or that the raster snapshot could not hold, is reported once per
// key and left at 0. Ends with validate_render_materials, whose failure is the whole result.
// A mode above 1 fails at once with "shading mode must be 0 or 1".
std::expected<ResolvedRenderMaterials, std::string> resolve_render_materials(
    const SceneRootLists& scene, const MaterialLibrary& library, std::uint32_t shading_mode,
    const TextureSources& sources, const EmbeddedTextures& embedded_textures);

}  // namespace ov::scene
