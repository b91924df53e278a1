#pragma once
// The appearance manifest ("KZ_APPEARANCE_1") applied to a 3DM model held by the library, and
// the check that a written and read-back model still carries it. Shared by skinwright and the
// assemble mode of meshwright.
//
// What the library can store decides what is applied: mesh texture coordinates (from the
// library's own mapping evaluation, or the exact source facet coordinates), the "KZ.UVPolicy"
// user string, PBR specular 1 with the roughness from shine and a PBR specular texture. It
// cannot store texture-mapping records, an object's mapping-channel binding or a texture's
// mapping channel: "mappings" therefore counts 0 records, a mapping on an object that is not a
// mesh fails ("Cannot add texture mapping"), an environment projection fails, and the readback
// checks that read those records are skipped.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ov-3dm/library.hpp"

namespace ov::threedm {

// The render plug-in under which mappings are bound for the renderer.
inline constexpr std::string_view k_renderer_plugin_id = "16592D58-4A2F-401D-BF5E-3B87741C1B1B";

struct GlossRecord {
  std::string material_name;
  double roughness = 0.0;
};

struct AppearanceResult {
  std::uint32_t mappings = 0;
  std::uint32_t mesh_uv_objects = 0;
  std::uint32_t pbr_specular_textures = 0;
  std::uint32_t environment_textures = 0;
  std::uint64_t object_count = 0;
  std::vector<GlossRecord> gloss_records;
  // Empty until the first U line; then one list per object (the coordinates it wrote).
  std::vector<std::vector<std::array<float, 2>>> source_facet_uvs;
  std::vector<std::string> source_facet_object_ids;
  std::uint32_t source_facet_uv_objects = 0;
};

// Applies the manifest at `manifest` to `model` in place. Throws std::runtime_error with the
// manifest's fault messages; the model may then hold changes of earlier lines.
AppearanceResult apply_appearance_manifest(Library& library, Handle model,
                                           const std::filesystem::path& manifest);

// Checks a read-back model against the result; throws std::runtime_error at the first
// difference.
void verify_appearance_readback(Library& library, Handle model, const AppearanceResult& result);

// {"mappings":…,"mesh_uv_objects":…,"pbr_specular_textures":…,"environment_textures":…,
// "source_facet_uv_objects":…,"official_readback":true}
std::string appearance_counts(const AppearanceResult& result);

// A 4x4 matrix [row][column] inverted by Gauss-Jordan elimination with partial pivoting;
// false when it is not of full rank.
bool invert(std::array<std::array<double, 4>, 4>& m);

}  // namespace ov::threedm
