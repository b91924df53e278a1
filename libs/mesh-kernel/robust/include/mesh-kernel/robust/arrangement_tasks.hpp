#pragma once
// The per-face tasks of the intersection graph and the loops that run them: the crossings
// loop (the candidate points of every cut face) and the arrangement loop (the arrangement of
// every usable face, with the points other faces registered on its edges and segments). Tasks
// read one shared, immutable environment and write only their own result slot, so results
// are the same for any number of threads.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/progress.hpp"
#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {

// One operand's records as the face tasks read them. A null registry reads as empty.
struct FaceTaskOperand {
  std::span<const Triangle9> triangles;
  std::span<const FaceCuts> cuts;  // one per triangle
  const EdgeRegistry* edges = nullptr;
  const SegmentInstances* segments = nullptr;
};

// What every task of one loop reads; unchanged while the loop runs.
struct FaceTaskEnvironment {
  std::array<FaceTaskOperand, 2> operands;  // P, then Q
  const SegmentRegistry* segment_registry = nullptr;
  std::span<const ExactPoint3> points;  // candidate points by id
  std::span<const WorkEntry> work;      // the loop's work list
  const CancelFlag* cancel = nullptr;
  ArrangementCounters* counters = nullptr;  // what the arrangements add to, or none
};

struct FaceNotCut {};
struct FaceCancelled {};
// A face needs no arrangement, was cancelled, or has its arrangement.
using FaceTaskResult = std::variant<FaceNotCut, FaceCancelled, FaceArrangement>;

namespace intersection_graph {

// arrangement::face_crossings of the face named by work[base + i]; absent when cancelled.
// Errors: an operand other than 0 or 1 is InternalError "face task operand must be 0 or 1";
// a face index outside the soup or its cuts is an index error.
std::optional<std::vector<ExactPoint3>> face_crossings_task(const FaceTaskEnvironment& env,
                                                            std::size_t i, std::size_t base);

// The arrangement of the face named by work[i]: its cut points, then the points registered on
// its three edges and on its segments (each once, ascending by exact x, y, z), with its cut
// segments. Not cut when the face has no cuts and nothing is registered on it. Errors as
// face_crossings_task, and a segment stretch outside the instance pairs is an index error.
FaceTaskResult face_arrangement_task(const FaceTaskEnvironment& env, std::size_t i);

// Receives the crossings of one chunk (positions base .. base + results.size() of the work
// list, in order); may take the lists over. Returning Cancelled ends the loop cancelled.
using CrossingsChunkSink =
    std::function<PhaseOutcome(std::size_t base, std::vector<std::vector<ExactPoint3>>& results)>;

// The crossings loop: begins progress stage kCandidatePoints with the work list's length, then runs
// the list in chunks of at most 65,536 entries in order (a chunk of fewer than 16 entries
// sequentially, else in parallel), handing each finished chunk to `sink`. Cancelled when the flag
// is seen set before a task, a task is cancelled, or the sink says so.
PhaseOutcome run_face_crossings(const FaceTaskEnvironment& env, ProgressReporter* progress,
                                const CrossingsChunkSink& sink);

// The arrangement loop: begins progress stage kArrangements with the work list's length and runs
// one face_arrangement_task per entry (fewer than 16 sequentially, else in parallel). The results
// in work-list order (never FaceCancelled), or none when cancelled.
std::optional<std::vector<FaceTaskResult>> run_face_arrangements(const FaceTaskEnvironment& env,
                                                                 ProgressReporter* progress);

}  // namespace intersection_graph
}  // namespace ov::kernel::robust
