#pragma once
// Exact winding numbers by ray shooting: the winding number, with respect to one operand's
// closed triangle soup, of the point just off a face on the side a given normal points to.
// A ray from the face's point along a fixed integer direction into the normal's half-space
// counts signed crossings with the soup's triangles. Floating filters only prune triangles and
// certify clear signs; everything else is decided exactly. A direction whose line touches an
// edge or corner of a triangle, or lies in a triangle's plane, is abandoned for the next one.
//
// Single-threaded per call; the inputs are read-only and may be shared between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust {

// A triangle's exact corners a, b, c; its normal (b − a) × (c − a) points to its front.
using ExactTriangle = std::array<ExactPoint3, 3>;

// The exact corners of one soup's triangles, each made on its first request and kept: a ray
// query converts only the triangles its floating filters cannot settle. Reads `soup` (which
// must outlive the cache); not thread-safe, one cache per thread. A non-finite coordinate of a
// requested triangle is InternalError "robust engine: coordinate must be finite"; an index
// outside the soup is InternalError.
class ExactTriangleCache {
 public:
  explicit ExactTriangleCache(std::span<const Triangle9> soup);
  std::size_t size() const { return soup_.size(); }
  const ExactTriangle& at(std::size_t i);
  // Triangles converted so far.
  std::size_t made() const { return made_.size(); }

 private:
  std::span<const Triangle9> soup_;
  std::vector<std::uint32_t> slot_;  // index into made_, or UINT32_MAX
  std::deque<ExactTriangle> made_;
};

// An optional index over one operand's triangles: leaf j of the collider has the box of
// triangle order[j] (triangles sorted by Morton key).
struct WindingIndex {
  std::vector<std::uint64_t> order;
  Collider collider;
};

// Counters of the ray queries, kept by the caller.
struct WindingStats {
  std::uint64_t queries = 0;              // winding_number calls
  std::uint64_t directions = 0;           // directions tried (pointing into the half-space)
  std::uint64_t indexed_directions = 0;   // of those, visited through the index's list
  std::uint64_t candidate_triangles = 0;  // triangles visited
  std::uint64_t linear_triangles = 0;     // triangles a linear scan would have visited
};

// An integer ray direction.
using RayDirection = std::array<std::int64_t, 3>;

namespace ray_shoot {

// How many candidate directions are offered: the fixed table of 12 triples, each as +d then
// −d, followed by further deterministic triples (also ±) for inputs on which every table
// direction grazes an edge.
inline constexpr std::size_t k_table_directions = 24;
std::size_t direction_count();
// Candidate k (k < direction_count()); the first 24 are +(1,0,0), −(1,0,0), +(0,1,0), ...
RayDirection candidate_direction(std::size_t k);

// The winding number of the point infinitesimally off `origin` along `side_normal`, with
// respect to the soup given as parallel lists (exact corners, the same corners as doubles,
// triangle boxes): back-to-front minus front-to-back crossings of the first candidate ray
// that points strictly into the normal's half-space and touches no edge, corner or plane
// degenerately; +1 inside a closed outward-oriented surface, 0 outside. With an index only the
// triangles whose boxes meet a box around the ray are visited (all when more than half of
// them would be). `scratch` is cleared and reused. Errors: every candidate unusable (a zero
// normal included) is InternalError "internal error: entered unreachable code: all candidate
// ray directions degenerate — malformed input"; an index id outside the lists is
// InternalError.
std::int32_t winding_number(const ExactPoint3& origin, const ExactPoint3& side_normal,
                            std::span<const ExactTriangle> exact, std::span<const Triangle9> soup,
                            std::span<const TriangleBox> boxes, const WindingIndex* index,
                            std::vector<std::uint64_t>& scratch, WindingStats* stats);
// The same, with the exact corners taken from `exact` on demand (the same answer and errors).
std::int32_t winding_number(const ExactPoint3& origin, const ExactPoint3& side_normal,
                            ExactTriangleCache& exact, std::span<const Triangle9> soup,
                            std::span<const TriangleBox> boxes, const WindingIndex* index,
                            std::vector<std::uint64_t>& scratch, WindingStats* stats);

// True when the line through p and q meets the closed triangle a, b, c or lies in its plane
// (the three edge orientations hold no Positive/Negative pair).
bool line_meets_triangle(const ExactPoint3& p, const ExactPoint3& q, const ExactPoint3& a,
                         const ExactPoint3& b, const ExactPoint3& c);

// (a + b + c) / 3, exact.
ExactPoint3 triangle_centroid(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c);

// q − p scaled by p.W · q.W, per coordinate: a positive multiple of the difference.
IntTriple scaled_difference(const HomogeneousPoint3& q, const HomogeneousPoint3& p);

// Sign of (q − p) · ((r − p) × (s − p)): Positive when s lies on the side of the plane through
// p, q, r toward which (q − p) × (r − p) points. Exact integers, no floating step.
Sign orient3d_exact(const ExactPoint3& p, const ExactPoint3& q, const ExactPoint3& r,
                    const ExactPoint3& s);

}  // namespace ray_shoot
}  // namespace ov::kernel::robust
