// Material colour names for the stone schedule: a material name to one of the 48 colour names
// and a representative RGB colour, taken from the material's reflection map, else its texture
// map (each blended with the diffuse colour as the renderers blend it, reduced by a colour
// histogram to its dominant family), else its own ambient and diffuse colours.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ov-scene/material_color/classification.hpp"
#include "ov-scene/material_resources/material_library.hpp"
#include "ov-scene/material_resources/material_textures.hpp"

namespace ov::scene {

struct MaterialColor {
  std::string_view name;  // one of the fixed class names
  std::array<std::uint8_t, 3> rgb{};
  bool operator==(const MaterialColor&) const = default;
};

// True when the user has cancelled; may read a flag another thread sets.
using CancelCheck = std::function<bool()>;

inline constexpr std::string_view kColorNamingCancelled = "操作已取消";

// The colour of a material's own values: per channel the screen blend of three quarters of the
// ambient colour over the diffuse colour, as a byte rounded half away from zero.
MaterialColor material_base_color(const MtlMaterial& material);

// The dominant colour of a map blended with the material's diffuse colour: slot 2 (reflection)
// with the renderers' reflection ramp, any other slot as a screen blend. The winner is the
// family with most pixels (ties to the higher family); when it holds less than an eighth of the
// pixels, the mean of all pixels is taken instead. Checks `cancel` per row, every 1024 pixels
// of a row and at the end: "操作已取消".
std::expected<MaterialColor, std::string> classify_material_color(const MtlMaterial& material,
                                                                  const TextureImage& image,
                                                                  std::size_t slot,
                                                                  const CancelCheck& cancel);

// The state kept across calls by its owner: a texture loader whose pictures stay loaded, the
// embedded textures, the cancel check, the library and the cache of names per material key
// (unknown materials cached as absent). One thread at a time.
struct MaterialColorNamer {
  MaterialColorNamer(TextureSources sources, EmbeddedTextures embedded, CancelCheck cancel_check,
                     std::shared_ptr<const MaterialLibrary> material_library)
      : loader(std::move(sources)),
        embedded_textures(std::move(embedded)),
        cancel(std::move(cancel_check)),
        library(std::move(material_library)) {}

  TextureLoader loader;
  EmbeddedTextures embedded_textures;
  CancelCheck cancel;
  std::shared_ptr<const MaterialLibrary> library;
  std::map<std::string, std::optional<MaterialColor>> name_cache;
};

// The colour of the named material: absent when there is no library or the library does not
// hold it; the reflection map, then the texture map, when one loads (failed loads are passed
// over); else the material's base colour. Cached per material key; a cancelled call returns
// "操作已取消" and caches nothing.
std::expected<std::optional<MaterialColor>, std::string> material_color_name(
    MaterialColorNamer& namer, std::string_view name);

}  // namespace ov::scene
