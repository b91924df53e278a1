// SelectedPoint: one selected control point of a document, addressed from its top-level object.
#pragma once

#include <compare>
#include <cstdint>
#include <set>

#include "ov-doc/document_object.hpp"

namespace ov::doc {

// A selected control point: the top-level object, the member path through nested groups down to
// the Curve, Surface or Facet that holds the point (empty when the object holds it itself), and
// the point's index in that object's point list. Ordered by object, then path (element by
// element, a prefix first), then point index.
struct SelectedPoint {
  std::uint64_t object_index = 0;
  MemberPath group_path;
  std::uint64_t point_index = 0;

  auto operator<=>(const SelectedPoint&) const = default;
  bool operator==(const SelectedPoint&) const = default;
};

using SelectedObjects = std::set<std::uint64_t>;
using SelectedPoints = std::set<SelectedPoint>;

}  // namespace ov::doc
