/*
 * Builds the starting layer table and copies one object's data into a snapshot. The two functions
 * are independent of each other.
 */
#include "ov-doc/document.hpp"

#include <string>

#include "ov-core/stop.hpp"

namespace ov::doc {

Layers default_layers() {
  static constexpr std::uint32_t kPalette[kLayerCount] = {
      0x00DF9F9Fu, 0x009FDF9Fu, 0x009FDFDFu, 0x009F9FDFu, 0x00AFAFAFu, 0x00AF0000u, 0x0000AF00u,
      0x0000AFAFu, 0x000000AFu, 0x007F7F7Fu, 0x00FF0000u, 0x0000FF00u, 0x0000FFFFu, 0x000000FFu,
      0x003F3F3Fu, 0x00FFFF00u, 0x009FFF9Fu, 0x005FFFFFu, 0x00FF00FFu, 0x00000000u};
  Layers layers;
  for (std::size_t i = 0; i < kLayerCount; ++i) {
    // Names count from 1 while the index counts from 0, so layers[0] is "Layer 1".
    const std::string name = "Layer " + std::to_string(i + 1);
    layers[i].name.assign(name.begin(), name.end());  // ASCII: one code unit per byte
    layers[i].colour = kPalette[i];
  }
  return layers;
}

ObjectSnapshot Document::snapshot_object(std::size_t index) const {
  core::require(index < objects.size(), "snapshot of an object index outside the object table");
  const DocumentObject& o = objects[index];
  // The values are given by position, so their order here must follow ObjectSnapshot's.
  return ObjectSnapshot{o.payload,      o.extension, o.removed_curve, o.removed_curve_state,
                        o.member_paths, o.state,     o.flag};
}

}  // namespace ov::doc
