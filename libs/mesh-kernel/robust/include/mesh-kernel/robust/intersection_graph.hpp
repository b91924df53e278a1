#pragma once
// The exact intersection structure of two triangle soups: exact triangle pair processing with
// its process-wide exit statistics, the narrow phase with its shortcuts for shared corners,
// the self-cut task of one triangle, the memoised coplanar cross-copy of one overlap, and the
// build's phases that add self-intersection cuts and copy cuts across coplanar overlaps.
//
// Triangles are nine finite doubles (corners 0, 1, 2; each x, y, z). Everything is exact; no
// tolerance is involved. The pure functions may run concurrently; the phases run on the
// build's thread and use the kernel's pool for their parallel loop.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/progress.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/tri_tri.hpp"

namespace ov::kernel::robust {

// Where pairs leave process_pair, counted for the whole process (atomic additions; every
// build running in the process adds to the same counters). Durations in nanoseconds.
struct PairTestStats {
  std::atomic<std::uint64_t> plane_reject{
      0};  // one triangle strictly on one side of the other's plane
  std::atomic<std::uint64_t> signs_ns{
      0};  // entry until the plane signs of a non-coplanar pair were known
  std::atomic<std::uint64_t> coplanar{0};      // coplanar pairs
  std::atomic<std::uint64_t> coplanar_sat{0};  // coplanar pairs rejected by a separating edge
  std::atomic<std::uint64_t> coplanar_ns{0};   // entry until the end of coplanar pairs
  std::atomic<std::uint64_t> clip_ns{0};       // inside the exact coplanar clip
  std::atomic<std::uint64_t> sat_reject{0};    // rejected by an edge-pair separating axis
  std::atomic<std::uint64_t> interval{0};      // reached the exact interval stage
  std::atomic<std::uint64_t> interval_ns{0};   // inside the interval stage
};

// The values of PairTestStats taken at one moment, in field order.
// Also the plain form a parallel loop counts in per item and adds up afterwards: one shared
// atomic counter bumped per pair by every thread costs more than the pair test itself.
struct PairTestCounts {
  std::uint64_t plane_reject = 0, signs_ns = 0, coplanar = 0, coplanar_sat = 0, coplanar_ns = 0,
                clip_ns = 0, sat_reject = 0, interval = 0, interval_ns = 0;
  PairTestCounts& operator+=(const PairTestCounts& o) {
    plane_reject += o.plane_reject;
    signs_ns += o.signs_ns;
    coplanar += o.coplanar;
    coplanar_sat += o.coplanar_sat;
    coplanar_ns += o.coplanar_ns;
    clip_ns += o.clip_ns;
    sat_reject += o.sat_reject;
    interval += o.interval;
    interval_ns += o.interval_ns;
    return *this;
  }
};

// Counters of the narrow phase, owned by its caller (plain; each parallel item has its own).
struct NarrowPhaseCounters {
  std::uint64_t identical = 0;    // all three corners of A are corners of B
  std::uint64_t edge_benign = 0;  // two shared corners, no cut
  std::uint64_t vert_benign = 0;  // one shared corner, no cut
  std::uint64_t full = 0;         // handed to process_pair
  std::uint64_t none = 0;         // full pairs without intersection
  std::uint64_t point = 0;        // full pairs meeting in one point
  std::uint64_t seg_benign = 0;   // full pairs with two shared corners meeting along that edge
  double full_seconds = 0.0;      // wall-clock seconds inside process_pair
  PairTestCounts exits;           // where the full pairs left process_pair
  NarrowPhaseCounters& operator+=(const NarrowPhaseCounters& o) {
    exits += o.exits;
    identical += o.identical;
    edge_benign += o.edge_benign;
    vert_benign += o.vert_benign;
    full += o.full;
    none += o.none;
    point += o.point;
    seg_benign += o.seg_benign;
    full_seconds += o.full_seconds;
    return *this;
  }
};

// Straight pieces of a cut, each (start, end).
using CutSegmentList = std::vector<std::pair<ExactPoint3, ExactPoint3>>;

// The read-only input of the self-cut task of one soup, shared by all items.
struct SelfCutInput {
  std::span<const std::uint8_t> usable_p;        // non-degenerate flags of P's triangles
  std::span<const std::uint8_t> usable_q;        // and of Q's
  std::size_t soup = 0;                          // 0 for P, 1 for Q; other values: InternalError
  const Collider* collider = nullptr;            // over the soup's usable triangles' boxes
  std::span<const std::uint32_t> leaf_triangle;  // leaf k stands for triangle leaf_triangle[k]
  std::span<const TriangleBox> boxes;            // every triangle's box, not enlarged
  std::span<const Triangle9> triangles;          // the soup
};

// The result of the self-cut task of one triangle i.
struct SelfCutItem {
  std::vector<std::pair<std::uint64_t, CutSegmentList>>
      cuts;  // (partner j > i, its cut), ascending j
  NarrowPhaseCounters counters;
  std::uint64_t box_pairs = 0;  // narrow-phase calls made
};

// Counters of one memoised cross-copy: source segments and points examined (both passes) and
// how many of them had to be computed rather than found in the memo.
struct GeometryMemoCounters {
  std::uint64_t segment_calls = 0;
  std::uint64_t segment_misses = 0;
  std::uint64_t point_calls = 0;
  std::uint64_t point_misses = 0;
  GeometryMemoCounters& operator+=(const GeometryMemoCounters& o) {
    segment_calls += o.segment_calls;
    segment_misses += o.segment_misses;
    point_calls += o.point_calls;
    point_misses += o.point_misses;
    return *this;
  }
};

// One operand as the build's phases read it: its triangles, their usable flags and boxes, and
// whether the soup is known not to intersect itself (the solid's cached exact answer, which
// rules out every cut the self-intersection phase could find in it).
struct GraphOperand {
  std::span<const Triangle9> triangles;
  std::span<const std::uint8_t> usable;
  std::span<const TriangleBox> boxes;
  bool known_clean = false;
};

// How a phase of the build ended.
enum class PhaseOutcome : std::uint8_t { Done = 0, Cancelled = 1 };

// The integers of one axis of the six corners a0, a1, a2, b0, b1, b2 of a pair at one shared
// power-of-two scale; corner k's three axes are corners[k][0..2].
using PairCornerInts = std::array<IntTriple, 6>;

namespace intersection_graph {

// ---- Triangle pair processing ---------------------------------------------------------------

// The process-wide exit statistics of process_pair.
PairTestStats& pair_test_stats();
// Reads every statistic and sets it to zero, each in one atomic exchange.
PairTestCounts take_pair_test_stats();
// Adds counts made elsewhere to the process-wide statistics.
void add_pair_test_stats(const PairTestCounts& counts);

// The exact intersection of A and B: Empty, Point, Segment (along the direction of the planes'
// meeting line; for coplanar pairs as the coplanar clip gives it) or Coplanar (the overlap
// polygon). Adds to PairTestStats. Internal errors only from the exact conversions and the
// coplanar clip (never for finite, non-degenerate input).
PairIntersection process_pair(const Triangle9& a, const Triangle9& b);
// process_pair that adds its exit to the caller's `counts` instead of the process-wide
// statistics.
PairIntersection process_pair(const Triangle9& a, const Triangle9& b, PairTestCounts& counts);

// True only when one of the nine axes (edge of A) × (edge of B) separates the triangles by more
// than the floating error bound; an axis whose bound is not finite is skipped.
bool edge_axes_separate(const Triangle9& a, const Triangle9& b);

// u × v, exact.
IntTriple integer_cross(const IntTriple& u, const IntTriple& v);
// v · p, exact.
mpz_class integer_dot(const IntTriple& v, const IntTriple& p);

// The line parameters of triangle `side` (0 = A, 1 = B) of a pair: first every corner whose
// sign against the other plane is Zero, then every edge whose two corner signs are non-zero and
// differ (the crossing's parameter as an unreduced fraction with a positive denominator), each
// in increasing index. `n_other` and `q_other` are the other triangle's integer normal and first
// corner, `line` the direction of the planes' meeting line, all at the scales of `corners`.
std::vector<LineParameter> line_parameters(std::uint8_t side, const std::array<Sign, 3>& signs,
                                           const IntTriple& n_other, const IntTriple& q_other,
                                           const IntTriple& line, const PairCornerInts& corners);

// ---- Narrow phase ---------------------------------------------------------------------------

// Whether A and B cut each other: absent when they do not (no contact, a single point, a shared
// edge or corner only, or identical triangles); otherwise one segment for crossing triangles or
// the closed boundary loop of a coplanar overlap. Shared corners are found by f64 equality
// (0.0 equals −0.0). Adds to `counters` (process_pair's exits to counters.exits, not to the
// process-wide statistics). Pass the lower-indexed triangle as A.
std::optional<CutSegmentList> triangle_pair_intersects(const Triangle9& a, const Triangle9& b,
                                                       NarrowPhaseCounters& counters);

// With every point projected by `axis`: true exactly when the line through apex and q has r
// strictly on one side and both w points strictly on the other.
bool apex_line_separates(int axis, const Point3d& apex, const Point3d& q, const Point3d& r,
                         const std::array<Point3d, 2>& w);

// The partners j > i of triangle i whose boxes overlap i's (inclusive), each tested with the
// narrow phase. An unusable i gives an empty item. A soup index other than 0 or 1, or an index
// outside the lists: InternalError.
SelfCutItem self_cut_task(const SelfCutInput& input, std::size_t i);

// ---- Coplanar cross-copy --------------------------------------------------------------------

// Copies P's cuts clipped to the overlap polygon into the Q target (pass 0), then Q's into the
// P target (pass 1), reading only the snapshots; in each pass segments before points, a piece
// skipped when the target holds it already with the same tag (either direction). Clip and
// containment results are memoised by exact value for the call. Writes (not adds) the counters.
// A polygon of fewer than three vertices: InternalError.
void cross_copy_pair(GeometryMemoCounters& counters, const FaceCuts& p_snapshot,
                     const FaceCuts& q_snapshot, FaceCuts& p_target, FaceCuts& q_target,
                     std::span<const ExactPoint3> polygon);

// ---- Build phases ---------------------------------------------------------------------------

// Adds the cuts each operand makes in itself: for P, then Q, every usable pair with overlapping
// boxes goes through the narrow phase (in parallel from 64 triangles on, merged in index order);
// each cut segment gets the next value of `cut_counter` as its tag and is appended to both
// faces. Progress stage kSelfIntersectionCuts with total nP + nQ. An operand flagged known_clean
// is not searched: no pair of it can cut (its progress is counted at once, its lines show zero
// box pairs). Writes its diagnostic lines when timing is on and reads and resets PairTestStats
// either way. Cancelled when the flag is seen set before a task.
PhaseOutcome self_intersection_cuts(const GraphOperand& p, const GraphOperand& q,
                                    std::vector<FaceCuts>& cuts_p, std::vector<FaceCuts>& cuts_q,
                                    std::uint64_t& cut_counter, const CancelFlag* cancel,
                                    ProgressReporter* progress);

// Copies each coplanar pair's cuts across its overlap, pair by pair in list order, from
// snapshots taken just before the pair: through cross_copy_pair when `face_sources` is set,
// otherwise through graph_geom::copy_clipped_cuts in both directions. Detail lines (prefix "KZ")
// only when timing is on and `face_sources` is set. Cancelled when the flag is seen set before
// a pair. A face index beyond the cut lists: InternalError.
PhaseOutcome coplanar_cross_copy(const std::vector<CoplanarPair>& pairs,
                                 std::vector<FaceCuts>& cuts_p, std::vector<FaceCuts>& cuts_q,
                                 bool face_sources, std::size_t n_p, std::size_t n_q,
                                 const CancelFlag* cancel);

}  // namespace intersection_graph
}  // namespace ov::kernel::robust
