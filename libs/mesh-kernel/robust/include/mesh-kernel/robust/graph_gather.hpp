#pragma once
// The last step of the graph build: the arrangements' triangles and the uncut faces over one
// list of points, gathered on the kernel's pool.
//
// Points are numbered as interning them one by one would number them (PointPool: intern_f64
// for an uncut face's corners, intern_exact for an arrangement's vertices, in work-list order):
// an id per distinct exact value, in order of first occurrence, a point whose coordinates are
// all doubles keyed by their bits with -0.0 folded into +0.0, its double point the triple as
// first met. Deduplication is a sort of the occurrences rather than one shared hash table, so
// the numbering is the same on any number of threads.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/robust/arrangement_tasks.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust::intersection_graph {

// An arrangement vertex's nearest doubles (coordinate by coordinate) and whether they are its
// exact value.
struct RoundedVertex {
  Point3d value{};
  bool exact = true;
};

// The nearest doubles of each of the arrangement's vertices, in order.
std::vector<RoundedVertex> rounded_vertices(const FaceArrangement& arrangement);

// The arrangements of some entries of a work list: entries[k] (ascending positions in the
// list) has arrangements[k]; every other entry is an uncut face. `rounded` may hold
// rounded_vertices of each arrangement, made where the arrangement was built (its points are
// in cache there); empty, gather_faces makes them.
struct ArrangedFaces {
  std::vector<std::size_t> entries;
  std::vector<FaceArrangement> arrangements;
  std::vector<std::vector<RoundedVertex>> rounded;
};

// The graph of the work list's faces: for each entry in order, an uncut face once over its soup
// triangle's corners, an arrangement as its triangles (corners 1 and 2 swapped when flipped).
// `meshes` (P's, Q's) may give the meshes the soups were made from: the graph is the same, its
// uncut corners found by vertex. None when the flag is seen set. Errors (InternalError): an
// operand other than 0 or 1, a face, vertex or mesh vertex index outside its list, a mesh of
// another face count than its soup, entries not ascending or not as many as the arrangements,
// a non-finite corner of an uncut face ("robust engine: coordinate must be finite"), 2^32 - 1
// or more points, corner occurrences or named places (vertices or soup corners, and
// arrangement vertices).
std::optional<IntersectionGraph> gather_faces(std::span<const WorkEntry> work,
                                              const ArrangedFaces& arranged,
                                              std::span<const Triangle9> p_soup,
                                              std::span<const Triangle9> q_soup,
                                              const CancelFlag* cancel,
                                              const std::array<SoupMesh, 2>& meshes = {});

// The same from one result per work entry (FaceNotCut for an uncut face). The results are
// taken over and left empty. None also when an entry is FaceCancelled.
std::optional<IntersectionGraph> gather_faces(std::span<const WorkEntry> work,
                                              std::vector<FaceTaskResult>& results,
                                              std::span<const Triangle9> p_soup,
                                              std::span<const Triangle9> q_soup,
                                              const CancelFlag* cancel,
                                              const std::array<SoupMesh, 2>& meshes = {});

}  // namespace ov::kernel::robust::intersection_graph
