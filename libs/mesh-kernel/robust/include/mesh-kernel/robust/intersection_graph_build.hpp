#pragma once
// The intersection graph build: two triangle soups P and Q cut against each other and against
// themselves, every cut face re-triangulated, all output faces over one shared list of exact
// points. Phases in fixed order: pair narrow phase, self-intersection cuts, coplanar
// cross-copy, candidate points, split registries, arrangements.
//
// The build runs on the caller's thread; its per-face loops use the kernel's pool and are
// merged in order, so point ids, face order and the whole graph are the same for any number of
// threads. Progress stages 0 to 4 (pair narrow phase, self-intersection cuts, candidate points,
// split registries, arrangements). With OV_KERNEL_TIMING set each phase writes its timing and
// summary lines to standard error; lines starting with "KZ" only when `face_sources` is set.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/progress.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {

// The per-triangle records of one soup the phases share: non-degenerate flags and boxes.
struct OperandRecords {
  std::vector<std::uint8_t> usable;  // 1 when the triangle is not degenerate
  std::vector<TriangleBox> boxes;    // NaN ignored by minimum and maximum
  GraphOperand view(std::span<const Triangle9> triangles, bool known_clean = false) const {
    return {triangles, usable, boxes, known_clean};
  }
};

namespace intersection_graph {

// The usable flags and boxes of a soup's triangles (in parallel for large soups). A non-finite
// coordinate that reaches the exact degeneracy test: InternalError.
OperandRecords operand_records(std::span<const Triangle9> soup);

// Every usable P triangle i, ascending, against the usable Q triangles whose boxes overlap its
// own (a box hierarchy over Q in Morton order), each pair ascending in j through process_pair:
// a point goes to cuts_p[i] then cuts_q[j], a segment likewise, a coplanar overlap's polygon
// edges V_m → V_(m+1) to both and one CoplanarPair to `coplanar`. All records of one pair
// carry the cut counter's value, which then grows by one. The pair tests of blocks of P
// triangles run on the kernel's pool and are merged in that order, so the records and tags are
// the same on any number of threads. Progress stage kPairNarrowPhase with
// total nP, one step per P triangle. Cancelled when the flag is seen set before a P triangle. The
// cut lists must hold one record per triangle (InternalError otherwise).
PhaseOutcome pair_narrow_phase(const GraphOperand& p, const GraphOperand& q,
                               std::vector<FaceCuts>& cuts_p, std::vector<FaceCuts>& cuts_q,
                               std::vector<CoplanarPair>& coplanar, std::uint64_t& cut_counter,
                               const CancelFlag* cancel, ProgressReporter* progress);

// The graph of P and Q (finite coordinates; either may be empty), or none when cancelled (all
// working records dropped). Faces: every usable face in work-list order (P's ascending, then
// Q's): an uncut face once with its corners' ids; a cut face as its arrangement's triangles,
// turned to keep the source's orientation. `face_sources` picks the memoised coplanar
// cross-copy and switches on the "KZ" detail lines. `known_clean` marks P (0) and Q (1) as
// soups that do not intersect themselves (a solid's cached exact answer): their self-cut search
// is skipped, which leaves the graph as it would be. `meshes` may give the meshes the soups
// were made from (see SoupMesh): the graph is the same, gathered by vertex. Reads and resets the
// process-wide pair and arrangement counters whether or not timing is on. Internal errors of the
// phases propagate.
std::optional<IntersectionGraph> build(std::span<const Triangle9> p, std::span<const Triangle9> q,
                                       const CancelFlag* cancel, ProgressReporter* progress,
                                       bool face_sources, std::array<bool, 2> known_clean = {},
                                       const std::array<SoupMesh, 2>& meshes = {});

}  // namespace intersection_graph
}  // namespace ov::kernel::robust
