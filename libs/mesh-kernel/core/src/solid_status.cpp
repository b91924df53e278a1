/*
 * Turns a status code into either of two fixed strings by using its numeric value as the row
 * number in one constant table, which both lookups share.
 */
#include "mesh-kernel/solid_status.hpp"

#include <array>

namespace ov::kernel {

namespace {

struct StatusNames {
  std::string_view name;
  std::string_view text;
};

// Rows are found by position alone, so their order must follow the enumerators' values: inserting
// or swapping a row shifts the strings of other statuses without a compile error.
constexpr std::array<StatusNames, 17> kStatusNames = {{
    {"NoError", "No Error"},
    {"NonFiniteVertex", "Non-Finite Vertex"},
    {"NotManifold", "Not Manifold"},
    {"VertexOutOfBounds", "Vertex Out of Bounds"},
    {"PropertiesWrongLength", "Properties Wrong Length"},
    {"MissingPositionProperties", "Missing Position Properties"},
    {"MergeVectorsDifferentLengths", "Merge Vectors Different Lengths"},
    {"MergeIndexOutOfBounds", "Merge Index Out of Bounds"},
    {"TransformWrongLength", "Transform Wrong Length"},
    {"RunIndexWrongLength", "Run Index Wrong Length"},
    {"FaceIdWrongLength", "Face ID Wrong Length"},
    {"InvalidConstruction", "Invalid Construction"},
    {"ResultTooLarge", "Result Too Large"},
    {"InvalidTangents", "Invalid Tangents"},
    {"Cancelled", "Cancelled"},
    {"NotClosed", "Not Closed"},
    {"SelfIntersectingResult", "Self-Intersecting Result"},
}};

}  // namespace

std::string_view to_text(SolidStatus status) {
  // Value 2 gives "Not Manifold"; 17 is past the last row and gives an empty view, as does a
  // negative value, which wraps to a huge index.
  const auto i = static_cast<std::size_t>(status);
  return i < kStatusNames.size() ? kStatusNames[i].text : std::string_view{};
}

std::string_view to_name(SolidStatus status) {
  const auto i = static_cast<std::size_t>(status);
  return i < kStatusNames.size() ? kStatusNames[i].name : std::string_view{};
}

}  // namespace ov::kernel
