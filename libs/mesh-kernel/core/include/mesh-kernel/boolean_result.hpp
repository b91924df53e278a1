#pragma once
// Second half of the fast floating-point Boolean: the result solid from the operands P and Q
// and their intersection record (boolean3.hpp).
//
// Every operand vertex gets an inclusion number from its winding number, every crossing one
// from its signed count (Union: c = 1, 1, -1; Difference: 1, 0, -1; Intersection: 0, 0, 1;
// inc_p = c1 + c3 winding_p, inc_q = c2 + c3 winding_q, inc_pq / inc_qp = c3 counts). Its
// absolute value is the number of copies of that vertex in the result, its sign the direction
// in which its edges are used. Result vertices come in four blocks: kept vertices of P, of Q,
// new vertices on P's edges, on Q's edges; the copies of one vertex are consecutive.
//
// Result faces are first built as polygons lying in one operand face each: pieces of operand
// edges between crossing points (partial edges), segments where a face of P crosses a face of
// Q (new edges) and untouched operand edges (whole edges). Points on one edge or face pair are
// collected in point lists, ordered along it and paired start to end. While faces are built
// every result face carries a temporary TriRef (side 0 for P / 1 for Q, -1, operand
// triangle, -1): a result face lies in one operand face.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/boolean3.hpp"
#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::boolean_result {

// One point of a point list.
struct EdgePos {
  double position = 0.0;          // along the list's direction; 0 until the list is processed
  std::int32_t vertex = -1;       // result vertex
  std::int32_t collision_id = 0;  // record entry (+ pairs_pq count for Q->P entries), or
                                  // 2147483647 for a kept operand vertex
  bool is_start = false;          // begins a result edge along the list's direction
};

using PointList = std::vector<EdgePos>;

// Points filed under keys, in filing order: one flat list instead of a map of lists, since a
// Boolean files a few points under each of many keys. Read back grouped by key
// (for_each_list).
template <class Key>
struct FiledPoints {
  struct Entry {
    Key key;
    EdgePos point;
  };
  std::vector<Entry> entries;

  void file(const Key& key, const EdgePos& point) { entries.push_back({key, point}); }
  bool empty() const { return entries.empty(); }
  void clear() { entries = {}; }

  // Orders the entries by key, equal keys in filing order: the order for_each_list reads.
  // Many entries are sorted on the pool, in the same order (defined for the two key types
  // below).
  void sort_by_key();

  // Calls body(key, points) for each key in increasing order with its points in filing
  // order, the list a map of point lists would hold (the points may be changed in place).
  template <class Body>
  void for_each_list(Body&& body) {
    sort_by_key();
    PointList points;
    for (std::size_t i = 0; i < entries.size();) {
      std::size_t j = i;
      points.clear();
      while (j < entries.size() && entries[j].key == entries[i].key)
        points.push_back(entries[j++].point);
      body(entries[i].key, points);
      i = j;
    }
  }
};
// Keyed by the operand's halfedge index.
using EdgeMap = FiledPoints<std::int32_t>;
// Keyed by (face of P, face of Q).
using FacePairMap = FiledPoints<std::pair<std::int32_t, std::int32_t>>;

// entry 0 = start, entry k + 1 = |entry k| + |values[k]|. Callers check scan_end first: an
// entry beyond the 32-bit range is not representable.
std::vector<std::int32_t> abs_sum_scan(const std::vector<std::int32_t>& values, std::int32_t start);
// The count after the scan of values from start >= 0 (|last entry| + |last value|, or start
// for an empty list), in 64 bits so that a count beyond the 32-bit range can be refused.
std::int64_t scan_end(const std::vector<std::int32_t>& values, std::int32_t start);

// abs_sum_scan and scan_end of one list from one pass of running sums, from a start counted in
// 64 bits: the entries (none when the end, or the start, is beyond the 32-bit range, where
// they are not representable) and the end (the start itself when it is beyond the range or
// negative).
struct ScanWithEnd {
  std::vector<std::int32_t> entries;
  std::int64_t end = 0;
};
ScanWithEnd abs_sum_scan_with_end(const std::vector<std::int32_t>& values, std::int64_t start);

// Barycentric coordinates of v in triangle (a0, a1, a2) with tolerance t: exactly a unit vector
// within t of a corner; (1, 0, 0) for a triangle shorter than t; 0 for an edge within t of v;
// along the long side for a collinear triangle.
Vec3 barycentric(Vec3 v, Vec3 a0, Vec3 a1, Vec3 a2, double tolerance);

// Files the crossing points of one direction: for entry i with edge e, other face f, inclusion
// n != 0 and first vertex v, |n| points (v, v + 1, ...; collision id i + offset) into the edge
// list of e and the face-pair lists of (right face of e, f) and (left face of e, f).
// forward: the operand is P (entries (e, f)); else Q (entries (f, e)).
void add_new_edge_verts(EdgeMap& edges, FacePairMap& face_pairs,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs,
                        const std::vector<std::int32_t>& inc, const std::vector<std::int32_t>& vmap,
                        const std::vector<Halfedge>& halfedges, bool forward,
                        std::int32_t collision_offset);

struct OutputSizes {
  std::vector<std::uint32_t> face_edge;  // kept faces + 1 offsets into the result halfedges
  std::vector<std::int32_t> face_map;    // per face of P then of Q: its index among kept faces
  std::vector<TriRef> face_ref;          // per kept face: (0 for P / 1 for Q, -1, face, -1)
  std::size_t halfedges = 0;             // the result halfedges of all kept faces
  bool too_large = false;                // more than 2^31 - 1 result halfedges: nothing else is set
};
// Counts each operand face's result halfedges, keeps the faces with any, names each kept
// face's operand face (the temporary reference of every halfedge and triangle the face gets)
// and counts their halfedges. More halfedges than a 32-bit index can name set too_large
// instead.
OutputSizes size_output(const Solid& p, const Solid& q, const std::vector<std::int32_t>& inc_p,
                        const std::vector<std::int32_t>& inc_q,
                        const std::vector<std::int32_t>& inc_pq,
                        const std::vector<std::int32_t>& inc_qp,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs_pq,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs_qp);

// Pairs a point list start to end: start points first (an in-place partition), each half
// sorted stably by (position, collision id), pair k = (point k, point c/2 + k). An odd count is
// the internal error "Non-manifold edge! Not an even number of points. Got <c> points:
// starts=<s>, ends=<e>".
std::vector<std::pair<std::int32_t, std::int32_t>> pair_up(PointList& points);

// The functions below write the result faces' halfedges into `halfedges` (size_output's
// count of them), each face's from its cursor in face_ptr on, and read the result's vertex
// positions.

// The pieces of each listed edge of one operand between its crossing points and its kept end
// vertices; clears the whole flags of both halfedges of every listed edge. face_map points at
// the operand's part of the face map.
void append_partial_edges(std::span<Halfedge> halfedges, const Solid& result, std::span<char> whole,
                          std::span<std::uint32_t> face_ptr, EdgeMap& edges, const Solid& operand,
                          const std::vector<std::int32_t>& inc,
                          const std::vector<std::int32_t>& vmap, const std::int32_t* face_map);

// The segments where a face of P crosses a face of Q, ordered along the longest axis of each
// list's box (x, then y, then z on ties).
void append_new_edges(std::span<Halfedge> halfedges, const Solid& result,
                      std::span<std::uint32_t> face_ptr, FacePairMap& face_pairs,
                      const std::vector<std::int32_t>& face_map, std::int32_t tri_count_p);

// Every untouched edge of one operand whose start vertex is kept, |n| times, reversed for a
// negative inclusion.
void append_whole_edges(std::span<Halfedge> halfedges, std::span<std::uint32_t> face_ptr,
                        const Solid& operand, std::span<const char> whole,
                        const std::vector<std::int32_t>& inc, const std::vector<std::int32_t>& vmap,
                        const std::int32_t* face_map);

// Property rows of the result from the operands' rows at the source triangles' barycentric
// coordinates; corners on a source corner or edge share rows. Reads the temporary references.
void create_properties(Solid& result, const Solid& p, const Solid& q, bool invert_q);

// Temporary references become the operands' own (Q's mesh ids shifted by a fresh block of
// next_mesh_id); the relation maps are merged, Q's back_side flipped when invert_q.
void update_reference(Solid& result, const Solid& p, const Solid& q, bool invert_q);

// The result solid. Shortcuts: P empty (< 3 halfedges) gives a copy of Q for a Union with Q
// not empty, else the empty solid; Q empty gives the empty solid for an Intersection, else a
// copy of P; an invalid record (too many crossings), or more result vertices or halfedges
// than 32-bit indices can name, gives the empty solid with status ResultTooLarge. A set cancel flag
// at any check point (or during triangulation) gives Solid::cancelled(). Timed as "Assembly",
// "Triangulation", "Simplification", "Sorting". An odd point count on one edge is an internal
// error.
Solid assemble_result(const Solid& p, const Solid& q, BooleanOp op, const Boolean3& record,
                      const CancelFlag* cancel);

}  // namespace ov::kernel::boolean_result
