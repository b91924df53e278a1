#pragma once
// First half of the fast floating-point Boolean: every crossing of an edge of one solid with a
// face of the other, in both directions, and the winding number of each solid around every
// vertex of the other. The record is the whole input of the result assembly
// (boolean_result.hpp).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel {

// The three lists of one direction are aligned entry by entry. pairs_pq is sorted by (edge of
// P, face of Q), pairs_qp by (edge of Q, face of P) (its second member first); edges are named
// by their forward halfedge; every crossing point has a finite x.
struct Boolean3 {
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_pq;  // (halfedge of P, face of Q)
  std::vector<std::int32_t> counts_pq;                          // signed, non-zero
  std::vector<Vec3> points_pq;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_qp;  // (face of P, halfedge of Q)
  std::vector<std::int32_t> counts_qp;
  std::vector<Vec3> points_qp;
  std::vector<std::int32_t> winding_p;  // winding number of Q around each vertex of P
  std::vector<std::int32_t> winding_q;  // winding number of P around each vertex of Q
  bool is_union = false;
  bool valid = true;  // false: an intersection list would exceed 2^31 - 1 entries
};

namespace boolean3 {

// The record of P and Q under op; the solids must carry current vert_normal and face_normal.
// An empty operand or boxes that do not meet (closed test; NaN fails) give no crossings and
// all winding numbers 0 without timing or cancel checks. Otherwise timed as
// "  Intersect12 P->Q", "  Intersect12 Q->P", "  Winding03 P", "  Winding03 Q",
// "Intersections (total)". More than 2^31 - 1 crossings in one direction give a record with
// every list empty and valid false. Nothing (cancelled) when the flag is seen set.
std::optional<Boolean3> intersect_and_wind(const Solid& p, const Solid& q, BooleanOp op,
                                           const CancelFlag* cancel);

// The closed box test shared with the Boolean entry: on each axis max(b) >= min(a) and
// max(a) >= min(b); false for any NaN.
bool boxes_meet(const Box& a, const Box& b);

}  // namespace boolean3
}  // namespace ov::kernel
