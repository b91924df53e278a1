// The editable document: its object table, undo history and 20 layers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ov-doc/document_object.hpp"
#include "ov-doc/history.hpp"
#include "ov-doc/selection.hpp"

namespace ov::doc {

// One of the document's 20 layers. The layer of an object is the high 16 bits of its JCD state
// word.
struct Layer {
  std::u16string name;  // UTF-16 code units, no terminator
  // Low byte red, second byte green, third byte blue, high byte 0.
  std::uint32_t colour = 0;

  bool operator==(const Layer&) const = default;
};

inline constexpr std::size_t kLayerCount = 20;
using Layers = std::array<Layer, kLayerCount>;

// The default layers "Layer 1" to "Layer 20" with the fixed palette (layer 20 black, 14 pure red,
// 11 pure blue).
Layers default_layers();

// The 40 one-byte switches of a new document: all 1.
inline constexpr std::array<std::uint8_t, 40> kStagedSwitches = [] {
  std::array<std::uint8_t, 40> all{};
  all.fill(1);
  return all;
}();

// Among the fields the document API owns: the object table, the history and the layers.
struct Document {
  std::vector<DocumentObject> objects;
  History history;
  Layers layers = default_layers();

  // The selection and the form of the source file, kept by the document API.
  SelectedObjects selected_objects;
  SelectedPoints selected_points;
  std::uint64_t selection_revision = 0;  // grows whenever either selection set shrinks
  bool bare = false;                     // the source was the bare form (signature and '#')
  std::uint8_t terminator = '#';         // the source's terminator byte, written back as found

  // Kept with their staged values; nothing in the document API reads them.
  std::uint64_t reserved_word = 0;
  std::array<std::uint8_t, 40> switches = kStagedSwitches;
  std::uint32_t reserved_flags = 0;

  // A deep copy of the entry's before-state, taken just before an edit changes it. An index not
  // below objects.size() is a programming error: the program stops with a message.
  ObjectSnapshot snapshot_object(std::size_t index) const;
};

}  // namespace ov::doc
