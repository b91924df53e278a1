#pragma once
// Outcome of a kernel operation, stored in every Solid it returns. A failure is an empty
// solid whose status is not NoError; callers read the status instead of an error value.

#include <cstdint>
#include <string_view>

namespace ov::kernel {

enum class SolidStatus : std::uint8_t {
  NoError = 0,
  NonFiniteVertex = 1,
  NotManifold = 2,
  VertexOutOfBounds = 3,
  PropertiesWrongLength = 4,  // never reported by the kernel
  MissingPositionProperties = 5,
  MergeVectorsDifferentLengths = 6,
  MergeIndexOutOfBounds = 7,
  TransformWrongLength = 8,
  RunIndexWrongLength = 9,
  FaceIdWrongLength = 10,
  InvalidConstruction = 11,
  ResultTooLarge = 12,   // never reported by the kernel
  InvalidTangents = 13,  // import: fewer tangents than halfedges
  Cancelled = 14,
  NotClosed = 15,
  // The exact Boolean's result crossed itself once rounded to doubles and merging its
  // near-duplicate vertices did not clear the crossings; or the fast Boolean's result would
  // fold, cross itself or keep a face of zero area.
  SelfIntersectingResult = 16,
};

// The display text, e.g. "Face ID Wrong Length" for FaceIdWrongLength; nothing is added. The
// solid backend embeds it in its messages. A value outside 0..16 gives "".
std::string_view to_text(SolidStatus status);

// The debug name, e.g. "FaceIdWrongLength". A value outside 0..16 gives "".
std::string_view to_name(SolidStatus status);

}  // namespace ov::kernel
