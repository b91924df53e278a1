#pragma once
// The mesh a GoZ file is written from: the triangles of one or more source parts read from their
// STL ranges, with equal corners of each part welded into shared vertices, the part's colour on
// each of its new vertices and its polygroup on each of its triangles.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gozwright/goz_part.hpp"
#include "gozwright/stl_container.hpp"

namespace ov::gozwright {

struct CombinedMesh {
  explicit CombinedMesh(std::shared_ptr<StlFileCache> cache) : stl_cache(std::move(cache)) {}

  std::vector<float> vertices;              // x, y, z per vertex, in order of first appearance
  std::vector<std::int32_t> faces;          // three vertex indices in corner order, then -1
  std::vector<std::uint32_t> colors;        // 0x00RRGGBB per vertex of a coloured part
  std::vector<std::uint16_t> groups;        // polygroup per triangle of a grouped part
  std::shared_ptr<StlFileCache> stl_cache;  // the open containers

  std::size_t vertex_count() const { return vertices.size() / 3; }
  std::size_t triangle_count() const { return faces.size() / 4; }
};

// Appends the triangles of `part` (its whole container, or its range when both range fields are
// set) to `mesh`. Corners are welded per part by their exact bits after -0.0 becomes +0.0;
// vertex indices count over the whole mesh. Raises, among the container's own refusals:
// "STL range is unaligned or outside the container", "STL range seek failed",
// "Combined mesh exceeds 20 million triangles", "STL body truncated", "Non-finite vertex"
// (NaN or infinity, checked corner by corner, x, y, z) and "Degenerate triangle" (two corners
// of a facet weld to one vertex). The mesh may then hold part of the failing facet.
void ReadStlRanges(CombinedMesh& mesh, const GozPart& part);

}  // namespace ov::gozwright
