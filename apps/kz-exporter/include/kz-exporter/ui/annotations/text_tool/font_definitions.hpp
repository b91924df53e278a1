// The toolkit's font definitions as the annotation text sees them: the fonts (bytes and face
// index) and the families that list them, fallbacks after the chosen font. The window keeps the
// definitions its atlas was built from in the per-id memory; a new set stored for the next frame
// is built into the atlas before that frame starts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::text_tool {

struct FontDefinitions {
  struct Font {
    std::string name;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // the whole font file
    std::uint32_t face_index = 0;
  };
  std::vector<Font> fonts;
  // The default proportional family: font names in fallback order.
  std::vector<std::string> proportional;
  // Named families: font names in fallback order.
  std::map<std::string, std::vector<std::string>> families;
};

// The definitions the atlas of the current frame was built from (kept by the window).
inline UiId current_font_definitions_id() { return ui_id("font-definitions"); }
// Definitions set during a frame, taking effect from the next one.
inline UiId next_font_definitions_id() { return ui_id("font-definitions-next"); }

// The toolkit's current definitions (empty before the window stores any).
FontDefinitions current_font_definitions(const UiContext& ui);
// Sets the definitions for the next frame and asks for that frame.
void set_font_definitions(UiContext& ui, FontDefinitions definitions);

}  // namespace ov::exporter::text_tool
