/*
 * Turns the scene's objects and a material library into render records, one for each object at the
 * same index, and packs a record into 152 bytes. Resolving first binds every object to a library
 * material or a fallback, then in shading mode 1 loads the textures and writes their references
 * into the records, and last validates records and textures together. A missing material or a
 * texture that fails to load is reported beside the result, while a failed validation makes the
 * whole call fail.
 */
#include "ov-scene/material_resources/render_materials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

namespace ov::scene {
namespace {

// 64 MiB for one picture and 256 MiB for the whole table, so four pictures of the largest size
// still fit.
constexpr std::uint64_t kMaxPictureBytes = 67108864;
constexpr std::uint64_t kMaxTableBytes = 268435456;

// Divides in double and rounds to float once. Nothing is clamped: 255 gives 1.0, and 510 would
// give 2.0.
float channel(std::int32_t value) { return static_cast<float>(static_cast<double>(value) / 255.0); }

std::array<float, 3> channels(const std::array<std::int32_t, 3>& values) {
  return {channel(values[0]), channel(values[1]), channel(values[2])};
}

RenderMaterial with_mapping(RenderMaterial record, const SceneObject& object) {
  record.mapping_mode = object.mapping_mode;
  record.mapping_matrix = object.mapping_matrix;
  return record;
}

RenderMaterial default_record() {
  RenderMaterial r;
  r.ambient = {0.2f, 0.16f, 0.06f};
  r.diffuse = {0.85f, 0.68f, 0.25f};
  r.specular = {0, 0, 0};
  r.shininess_squared = 0.5f;
  return r;
}

RenderMaterial fallback_record() {
  RenderMaterial r;
  r.library_material = 1;
  r.ambient = {0, 0, 0};
  r.diffuse = {0.5f, 0.5f, 0.5f};
  r.specular = {1, 1, 1};
  r.shininess_squared = 1.0f;
  return r;
}

// A reference of 0 means the slot has no texture. Only the texture and bump maps count as present:
// a material with just a reflection or gloss map keeps its reference, but maps_present and its
// copy stay 0.
void set_references(RenderMaterial& r, const std::array<std::uint32_t, kTextureSlots>& refs) {
  r.texture_ref = refs[kTextureMapSlot];
  r.bump_ref = refs[kBumpMapSlot];
  r.reflection_ref = refs[kReflectionMapSlot];
  r.gloss_ref = refs[kGlossMapSlot];
  r.maps_present = r.texture_ref != 0 || r.bump_ref != 0 ? 1 : 0;
  r.library_material = 1;
  r.maps_present_copy = r.maps_present;
  r.bump_present = r.bump_ref != 0 ? 1 : 0;
}

// Writes the lowest byte first whatever the byte order of the host, and moves `at` on by four.
// 0x01020304 becomes 04 03 02 01.
void put(std::array<std::uint8_t, 152>& out, std::size_t& at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out[at++] = static_cast<std::uint8_t>(value >> (8 * k));
}

void put(std::array<std::uint8_t, 152>& out, std::size_t& at, float value) {
  put(out, at, std::bit_cast<std::uint32_t>(value));
}

}  // namespace

// The order of the writes is the layout: 8 reserved bytes, eight words up to byte 40, nine colour
// floats up to 76, three single values up to 88, then sixteen matrix floats up to 152. Adding or
// moving a field shifts everything after it.
std::array<std::uint8_t, 152> render_material_bytes(const RenderMaterial& m) {
  std::array<std::uint8_t, 152> out{};
  std::copy(m.reserved.begin(), m.reserved.end(), out.begin());
  std::size_t at = 8;
  for (const std::uint32_t word :
       {m.maps_present, m.library_material, m.maps_present_copy, m.bump_present, m.texture_ref,
        m.bump_ref, m.reflection_ref, m.gloss_ref}) {
    put(out, at, word);
  }
  for (const auto* colour : {&m.ambient, &m.diffuse, &m.specular}) {
    for (const float c : *colour) put(out, at, c);
  }
  put(out, at, m.shininess_squared);
  put(out, at, m.transparency);
  put(out, at, m.mapping_mode);
  for (const float e : m.mapping_matrix.m) put(out, at, e);
  return out;
}

std::expected<void, std::string> validate_render_materials(
    std::span<const RenderMaterial> materials, std::span<const TextureImage> textures,
    std::uint32_t shading_mode) {
  if (shading_mode > kMaxShadingMode) {
    return std::unexpected(std::string("shading mode must be 0 or 1"));
  }
  std::uint64_t total = 0;
  for (const TextureImage& t : textures) {
    // Seen as signed, a value of 2^31 or more turns negative and is refused together with 0. After
    // this the 64-bit product below cannot overflow.
    const auto width = static_cast<std::int32_t>(t.width);
    const auto height = static_cast<std::int32_t>(t.height);
    const auto stride = static_cast<std::int32_t>(t.stride);
    if (width < 1 || height < 1 || stride < 1) {
      return std::unexpected(std::string("invalid texture dimensions"));
    }
    const std::uint64_t bytes = std::uint64_t{t.stride} * t.height;
    // The stride must hold three bytes for each pixel and may be padded: a width of 5 needs at
    // least 15, and 16 is accepted. The pixel store must be exactly stride times height.
    if (std::uint64_t{t.stride} < 3 * std::uint64_t{t.width} || bytes > kMaxPictureBytes ||
        bytes != t.pixels.size()) {
      return std::unexpected(std::string("invalid texture storage or image size limit"));
    }
    total += bytes;
    if (total > kMaxTableBytes)
      return std::unexpected(std::string("texture table exceeds size limit"));
  }
  for (const RenderMaterial& m : materials) {
    for (const std::uint32_t ref : m.references()) {
      // References count from 1, with 0 for none, so with three textures 3 is valid and 4 is
      // refused.
      if (ref > textures.size()) {
        return std::unexpected(fmt::format("material texture reference {} is out of range", ref));
      }
    }
  }
  return {};
}

RenderMaterials default_render_materials(const SceneRootLists& scene, std::uint32_t shading_mode) {
  RenderMaterials out;
  out.shading_mode = shading_mode;
  out.materials.reserve(scene.objects.size());
  for (const SceneObject& object : scene.objects) {
    out.materials.push_back(with_mapping(default_record(), object));
  }
  return out;
}

// Textures are left out here; resolve_render_materials fills in the references later. Percentages
// outside 0 to 100 are clamped, colours are not.
RenderMaterial material_from_mtl(const MtlMaterial& material, std::uint32_t shading_mode) {
  RenderMaterial r;
  r.library_material = 1;
  r.ambient = channels(material.ambient);
  const std::array<float, 3> d = channels(material.diffuse);
  for (std::size_t k = 0; k < 3; ++k) {
    if (shading_mode != 0) {
      r.diffuse[k] = d[k];
      continue;
    }
    // A screen blend of three quarters of the ambient colour over the diffuse colour.
    const double a = r.ambient[k];
    // Worked in double and rounded once: ambient 0.2 over diffuse 0.5 gives 0.15 + 0.5 - 0.075 =
    // 0.575. With both inputs in 0 to 1 the result stays there too.
    r.diffuse[k] = static_cast<float>(a * 0.75 + d[k] - a * 0.75 * d[k]);
  }
  r.specular = channels(material.specular);
  // The small offset keeps full shininess just below 1: 100 percent gives 0.999 squared, about
  // 0.998, and 50 percent gives about 0.249. At 0 percent s is -0.001, which squares to 0.000001.
  const double s = std::clamp(material.shininess_percent, 0, 100) / 100.0 - 0.001;
  r.shininess_squared = static_cast<float>(s * s);
  r.transparency = static_cast<float>(std::clamp(material.transparency_percent, 0, 100)) / 100.0f;
  return r;
}

// An object whose material is not found still gets a record, the grey fallback, so indexes of
// records and objects stay equal. The object's index and the name looked for are noted, once per
// object.
MaterialBinding bind_render_materials(const SceneRootLists& scene, const MaterialLibrary& library,
                                      std::uint32_t shading_mode) {
  MaterialBinding out;
  out.materials.reserve(scene.objects.size());
  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& object = scene.objects[i];
    const MtlMaterial* found = library.find(object.material_name);
    if (found == nullptr) out.missing_materials.push_back({i, object.material_name});
    const RenderMaterial record =
        found != nullptr ? material_from_mtl(*found, shading_mode) : fallback_record();
    out.materials.push_back(with_mapping(record, object));
  }
  return out;
}

std::expected<ResolvedRenderMaterials, std::string> resolve_render_materials(
    const SceneRootLists& scene, const MaterialLibrary& library, std::uint32_t shading_mode,
    const TextureSources& sources, const EmbeddedTextures& embedded_textures) {
  if (shading_mode > kMaxShadingMode) {
    return std::unexpected(std::string("shading mode must be 0 or 1"));
  }
  MaterialBinding binding = bind_render_materials(scene, library, shading_mode);
  ResolvedRenderMaterials out;
  out.shading_mode = shading_mode;
  out.missing_materials = std::move(binding.missing_materials);
  out.materials = std::move(binding.materials);
  TextureLoader loader(sources, /*render_limits=*/true);
  if (shading_mode == 1) {
    // References already worked out, by material key. Objects that share a material load its
    // textures once, and a failed texture is reported once, under the name used by the first such
    // object.
    std::map<std::string, std::array<std::uint32_t, kTextureSlots>> by_key;
    const std::size_t count = std::min(out.materials.size(), scene.objects.size());
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = scene.objects[i].material_name;
      const std::string key = material_key(name);
      const MtlMaterial* material = library.find(key);
      // The record keeps the fallback values it was bound with, and the missing name is already
      // noted by the binding.
      if (material == nullptr) continue;
      auto known = by_key.find(key);
      if (known == by_key.end()) {
        std::array<std::uint32_t, kTextureSlots> refs{};
        for (std::size_t slot = 0; slot < kTextureSlots; ++slot) {
          const auto& path = material->texture_paths[slot];
          if (!path || path->empty()) continue;
          // An embedded texture for this key and slot takes the place of the file, so the path is
          // then not opened. The path must still be present and not empty for the slot to be
          // considered.
          const auto embedded = embedded_textures.find({key, slot});
          auto loaded = embedded != embedded_textures.end()
                            ? loader.load_embedded_texture(embedded->second)
                            : loader.load_texture_by_path(*path, library.source_directory(key));
          if (loaded) {
            refs[slot] = *loaded;
          } else {
            // The slot keeps reference 0, so the material is still used, without this map.
            out.texture_failures.push_back({name, *path, std::move(loaded.error()), slot});
          }
        }
        known = by_key.emplace(key, refs).first;
      }
      set_references(out.materials[i], known->second);
    }
  }
  out.textures = loader.take_textures();
  // The checks need the final table, since references are tested against its size; the textures
  // must therefore be taken from the loader first.
  if (auto valid = validate_render_materials(out.materials, out.textures, shading_mode); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return out;
}

}  // namespace ov::scene
