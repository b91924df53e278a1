#include "storage/embedded_textures.hpp"

namespace ov::app {

scene::EmbeddedTextures embedded_textures_in_use(const DocumentEntry& entry) {
  // Native projects with resources are read once the project reader is available.
  (void)entry;
  return {};
}

}  // namespace ov::app
