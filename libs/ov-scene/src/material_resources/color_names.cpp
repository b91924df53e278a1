/*
 * Names a material's colour, either from its ambient and diffuse values or from the pixels of a
 * texture combined with its diffuse colour. material_color_name drives this: it checks the name
 * cache, computes the base colour, then lets the first texture that loads replace it. The namer's
 * cache and loader are shared between calls, and cancellation ends the work without caching a
 * result.
 */
#include "ov-scene/material_resources/color_names.hpp"

#include <algorithm>
#include <cmath>

namespace ov::scene {
namespace {

std::unexpected<std::string> cancelled() {
  return std::unexpected(std::string(kColorNamingCancelled));
}

bool is_cancelled(const CancelCheck& cancel) { return cancel && cancel(); }

float unit(std::int32_t value) { return static_cast<float>(static_cast<double>(value) / 255.0); }

std::uint8_t to_byte(double channel) {
  return static_cast<std::uint8_t>(std::clamp(std::round(channel * 255.0), 0.0, 255.0));
}

MaterialColor named(const std::array<std::uint8_t, 3>& rgb) {
  return {classify_rgb_color(rgb[0], rgb[1], rgb[2]).name, rgb};
}

// Keeps sums instead of a running mean, so class bins can be merged into family bins without a
// second pass over the pixels.
struct Bin {
  std::uint64_t count = 0;
  std::array<std::uint64_t, 3> sums{};

  void add(const std::array<std::uint8_t, 3>& rgb) {
    ++count;
    for (std::size_t k = 0; k < 3; ++k) sums[k] += rgb[k];
  }
  void add(const Bin& other) {
    count += other.count;
    for (std::size_t k = 0; k < 3; ++k) sums[k] += other.sums[k];
  }
  // The rounded mean of the binned pixels (count > 0).
  std::array<std::uint8_t, 3> mean() const {
    std::array<std::uint8_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
      // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
      out[k] = static_cast<std::uint8_t>((sums[k] + count / 2) / count);
    }
    return out;
  }
};

}  // namespace

MaterialColor material_base_color(const MtlMaterial& material) {
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double a = unit(material.ambient[k]);
    const double d = unit(material.diffuse[k]);
    // Screen blend of diffuse with three quarters of ambient. Ambient 255 over diffuse 0 gives
    // 0.75, stored as 191.
    const auto c = static_cast<float>(a * 0.75 + d - a * 0.75 * d);
    rgb[k] = static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
  }
  return named(rgb);
}

std::expected<MaterialColor, std::string> classify_material_color(const MtlMaterial& material,
                                                                  const TextureImage& image,
                                                                  std::size_t slot,
                                                                  const CancelCheck& cancel) {
  const std::array<double, 3> d = {unit(material.diffuse[0]), unit(material.diffuse[1]),
                                   unit(material.diffuse[2])};
  std::array<Bin, kColorClasses> bins{};
  Bin all;
  for (std::size_t y = 0; y < image.height; ++y) {
    if (is_cancelled(cancel)) return cancelled();
    const std::uint8_t* row = image.pixels.data() + y * image.stride;
    for (std::size_t x = 0; x < image.width; ++x) {
      // Asks again within the row, so a very wide image can also be stopped midway.
      if (x % 1024 == 0 && is_cancelled(cancel)) return cancelled();
      const std::uint8_t* texel = row + 3 * x;
      std::array<std::uint8_t, 3> rgb{};
      for (std::size_t k = 0; k < 3; ++k) {
        const double v = static_cast<float>(texel[2 - k]) / 255.0f;  // stored blue, green, red
        double c = 0;
        if (slot == kReflectionMapSlot) {
          const double t = static_cast<float>(1.2 * v);
          // Below 1 the texel darkens the diffuse colour; above 1 it lifts it towards white. With
          // d = 0.5, a full texel has t = 1.2 and gives 0.2 * 0.5 * 4 + 0.5 = 0.9.
          c = t < 1 ? t * d[k] : (t - 1) * (1 - d[k]) * 4 + d[k];
        } else {
          c = v + d[k] - v * d[k];
        }
        rgb[k] = to_byte(c);
      }
      all.add(rgb);
      const ColorClass cls = classify_rgb_color(rgb[0], rgb[1], rgb[2]);
      // Black, grey and white pixels have no number; they count only in the overall bin.
      if (cls.number) bins[*cls.number].add(rgb);
    }
  }
  if (is_cancelled(cancel)) return cancelled();
  std::array<Bin, kColorFamilies> families{};
  for (std::size_t c = 0; c < kColorClasses; ++c) {
    families[color_family(static_cast<std::uint8_t>(c))].add(bins[c]);
  }
  std::size_t winner = 0;
  for (std::size_t f = 1; f < kColorFamilies; ++f) {
    // On a tie the later family wins.
    if (families[f].count >= families[winner].count) winner = f;
  }
  // A family must hold at least an eighth of the pixels to speak for the image. Of 100 pixels, 13
  // suffice (104 >= 100), while 12 fall back to the mean of all.
  const Bin& chosen = 8 * families[winner].count < all.count ? all : families[winner];
  return named(chosen.mean());
}

std::expected<std::optional<MaterialColor>, std::string> material_color_name(
    MaterialColorNamer& namer, std::string_view name) {
  if (is_cancelled(namer.cancel)) return cancelled();
  const std::string key = material_key(name);
  if (const auto hit = namer.name_cache.find(key); hit != namer.name_cache.end()) {
    return hit->second;
  }
  const MtlMaterial* material = namer.library ? namer.library->find(key) : nullptr;
  std::optional<MaterialColor> value;
  if (material != nullptr) {
    value = material_base_color(*material);
    // The reflection map takes precedence; the texture map is read only when the first slot is
    // empty or fails to load.
    for (const std::size_t slot : {kReflectionMapSlot, kTextureMapSlot}) {
      const auto& path = material->texture_paths[slot];
      if (!path || path->empty()) continue;
      const auto embedded = namer.embedded_textures.find({key, slot});
      const auto loaded =
          embedded != namer.embedded_textures.end()
              ? namer.loader.load_embedded_texture(embedded->second)
              : namer.loader.load_texture_by_path(*path, namer.library->source_directory(key));
      if (is_cancelled(namer.cancel)) return cancelled();
      if (!loaded) continue;
      // The loader hands out numbers starting at 1, hence the subtraction.
      auto colour = classify_material_color(*material, namer.loader.textures()[*loaded - 1], slot,
                                            namer.cancel);
      if (!colour) return std::unexpected(std::move(colour.error()));
      value = *colour;
      break;
    }
  }
  // Names without a material are cached too, as an empty value, so they are not looked up in the
  // library again.
  namer.name_cache.emplace(key, value);
  return value;
}

}  // namespace ov::scene
