#pragma once
// The candidate points of the cut faces and the split registries built from them. Every point
// where a face's cuts meet, and every cut segment end, gets one id; the registries then record
// which of those points lie on each triangle edge and on each cut segment, so that every face a
// point lies on makes it a vertex and the cut surfaces fit together.
//
// Both phases run on the build's thread; their per-face tasks run on the kernel's pool (from 16
// faces on) and are merged in work-list order, so ids and list orders are the same for any
// number of threads.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/progress.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {

// The candidate points phase's records (operand 0 is P, 1 is Q).
struct CandidatePoints {
  CandidateRegistry registry;
  std::array<CandidateLists, 2> candidates;   // one list for every cut face
  std::array<SegmentInstances, 2> instances;  // every cut segment as (start id, end id)
  std::vector<ExactPoint3> points;            // the registry's points by id
  std::vector<Point3d> points_f64;            // their nearest doubles (dropped by the split phase)
  std::uint64_t total = 0;                    // crossing points reported, repeats included
};

// The split registries: candidate ids on each triangle edge of P and of Q, and on each cut
// segment of either operand.
struct SplitRegistries {
  std::array<EdgeRegistry, 2> edges;
  SegmentRegistry segments;
  std::uint64_t edge_hits = 0;     // edge hit records, repeats included
  std::uint64_t segment_hits = 0;  // segment hit records, repeats included
};

namespace intersection_graph {

// The faces (P's ascending, then Q's) whose cut record holds at least one point or segment.
WorkList cut_faces(const std::vector<FaceCuts>& cuts_p, const std::vector<FaceCuts>& cuts_q);
// The faces (P's ascending, then Q's) whose candidate list is present.
WorkList candidate_faces(const CandidatePoints& candidates);

// Fills `out` (which must be default-constructed): the crossings of every cut face (progress
// stage kCandidatePoints, chunks of at most 65,536 faces) interned in face order into the registry
// and stored as the face's candidate list; then every cut segment of P, then of Q, as an id pair;
// then the points by id with their nearest doubles. With timing on it writes its timing and its
// summary line. Cancelled when the flag is seen set before a task, before every 1024th merged
// entry, or before every 1024th face with segments in the segment pass. The cut lists must hold one
// record per triangle (InternalError otherwise).
PhaseOutcome candidate_points(const GraphOperand& p, const GraphOperand& q,
                              const std::vector<FaceCuts>& cuts_p,
                              const std::vector<FaceCuts>& cuts_q, const CancelFlag* cancel,
                              ProgressReporter* progress, CandidatePoints& out);

// Fills `out` (default-constructed) from the candidate points: the edge hits, then the segment
// hits, of every face with a candidate list (progress stage kSplitRegistries, total twice the
// number of faces), merged in work-list order, each id once per registry entry in order of first
// arrival. Then trims every entry and drops the candidate lists and the doubles of
// `candidates`. With timing on it writes its timing and its summary line. Cancelled when the
// flag is seen set before a task, before every 1024th merged entry, or before every 4096th
// finished registry entry.
PhaseOutcome split_registries(const GraphOperand& p, const GraphOperand& q,
                              CandidatePoints& candidates, const CancelFlag* cancel,
                              ProgressReporter* progress, SplitRegistries& out);

}  // namespace intersection_graph
}  // namespace ov::kernel::robust
