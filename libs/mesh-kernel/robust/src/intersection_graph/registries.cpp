// Candidate points of the cut faces and the edge and segment split registries.

#include "mesh-kernel/robust/intersection_graph_registries.hpp"

#include <fmt/format.h>

#include <limits>

#include "detail.hpp"
#include "listed_faces.hpp"
#include "loop.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/arrangement_tasks.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph_hits.hpp"
#include "mesh-kernel/timing.hpp"
#include "pool_sized.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Gives the exact points on the cut faces integer ids from one registry shared by both operands,
// then collects the points hit on each triangle edge and cut segment. candidate_points runs first:
// it interns the face crossings, then the segment ends, and only then builds the point arrays
// indexed by id. split_registries reads those arrays and uses up the candidate lists, so it comes
// second and works once per CandidatePoints. Costly work is spread over items that write to their
// own slots, while steps that hand out ids or append to a registry go one by one in list order, so
// the result does not depend on scheduling.
constexpr std::size_t k_merge_poll = 1024;
constexpr std::size_t k_finish_poll = 4096;
// A segment end not yet in the registry (ids stay below 2^32 - 1).
constexpr std::uint32_t k_not_interned = std::numeric_limits<std::uint32_t>::max();

// Runs one hit pass over the work list and merges its records in order with `merge`; false
// when cancelled.
template <class Task, class Merge>
bool hit_pass(std::size_t count, const CancelFlag* cancel, ProgressReporter* progress,
              const Task& task, const Merge& merge) {
  using Hits = decltype(task(std::size_t{0}));
  // One slot per work item, sized up front, so that concurrent tasks write to different elements
  // and need no lock.
  std::vector<Hits> results(count);
  if (!detail::run_items(count, cancel, progress, [&](std::size_t i) { results[i] = task(i); }))
    return false;
  // Merging waits until all tasks are done and then follows the index, so the order of the records
  // never depends on which task finished first.
  for (std::size_t i = 0; i < count; ++i) {
    if (detail::cancelled_at(i, k_merge_poll, cancel)) return false;
    merge(i, results[i]);
    // Swapping with a temporary releases the item's memory at once; clear() would keep the
    // capacity until the whole pass ends.
    Hits().swap(results[i]);
  }
  return true;
}

// Calls finish() on each list, so it belongs after the last add to the registry. When cancelled,
// some lists are finished and others are not, and the registry must not be used.
template <class Registry>
bool finish_registry(Registry& registry, const CancelFlag* cancel) {
  std::size_t k = 0;
  for (auto& [key, list] : registry) {
    if (detail::cancelled_at(k++, k_finish_poll, cancel)) return false;
    list.finish();
  }
  return true;
}

// The id pairs of every cut segment of one operand, as interning both ends of each segment, face
// by face, would give them. Most ends are candidate points already: those are looked up on the
// pool (the registry is only read there); the rest are interned afterwards in that same order,
// so every new point gets the id the one-by-one interning gives it.
bool segment_instances(const std::vector<FaceCuts>& cuts, const CancelFlag* cancel,
                       CandidateRegistry& registry, SegmentInstances& inst) {
  // The faces with segments, and the offsets: blocks of faces count their segments side by
  // side, then write their offsets from the block's start.
  const WorkList with_segments = detail::listed_faces(
      {cuts.size(), 0}, [&](std::uint64_t, std::size_t f) { return !cuts[f].segments.empty(); });
  if (is_cancelled(cancel)) return false;
  std::vector<std::size_t> faces(with_segments.size());
  for (std::size_t i = 0; i < faces.size(); ++i) faces[i] = with_segments[i].face;
  constexpr std::size_t k_block = 65536;
  // Rounds up, so 65537 faces make two blocks and no faces make none.
  const std::size_t blocks = (cuts.size() + k_block - 1) / k_block;
  // Each block stores its count one slot late, so the running sum below turns counts into starts
  // in place: counts 5, 0, 7 are stored as {0, 5, 0, 7} and become {0, 5, 5, 12}.
  std::vector<std::uint64_t> block_start(blocks + 1, 0);
  const auto block_end = [&](std::size_t b) { return std::min(cuts.size(), (b + 1) * k_block); };
  detail::for_each_face_block(blocks, [&](std::size_t b) {
    std::uint64_t count = 0;
    for (std::size_t f = b * k_block; f < block_end(b); ++f) count += cuts[f].segments.size();
    block_start[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) block_start[b + 1] += block_start[b];
  detail::resize_on_pool(inst.offsets, cuts.size() + 1);
  // The blocks write only entries f + 1, so the first one is set here. Face f then owns pairs
  // offsets[f] up to, but not including, offsets[f + 1].
  inst.offsets[0] = 0;
  detail::for_each_face_block(blocks, [&](std::size_t b) {
    std::uint64_t at_face = block_start[b];
    for (std::size_t f = b * k_block; f < block_end(b); ++f) {
      at_face += cuts[f].segments.size();
      inst.offsets[f + 1] = at_face;
    }
  });
  inst.pairs.assign(inst.offsets.back(), {k_not_interned, k_not_interned});
  const auto& known = registry.entries();
  const auto find = [&](const ExactPoint3& point) {
    const auto it = known.find(point);
    return it == known.end() ? k_not_interned : it->second;
  };
  // Each face writes only its own range of pairs, and nothing is interned until this pass has
  // ended, so the lookups can share the registry without a lock.
  if (!detail::run_items(faces.size(), cancel, nullptr, [&](std::size_t i) {
        const std::size_t f = faces[i];
        std::uint64_t k = inst.offsets[f];
        for (const CutSegment& s : cuts[f].segments) inst.pairs[k++] = {find(s.start), find(s.end)};
      }))
    return false;
  // This pass stays sequential because interning changes the registry and the order of calls
  // decides the ids. A new point shared by two segments is still marked in both; the first visit
  // adds it and the second gets the same id back.
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (detail::cancelled_at(i, k_merge_poll, cancel)) return false;
    const std::size_t f = faces[i];
    std::uint64_t k = inst.offsets[f];
    for (const CutSegment& s : cuts[f].segments) {
      auto& [start, end] = inst.pairs[k++];
      if (start == k_not_interned) start = registry.intern(s.start);
      if (end == k_not_interned) end = registry.intern(s.end);
    }
  }
  return true;
}

}  // namespace

// Faces without cuts are left out. candidate_points depends on each operand's faces coming out in
// ascending order and raises an internal error otherwise.
WorkList cut_faces(const std::vector<FaceCuts>& cuts_p, const std::vector<FaceCuts>& cuts_q) {
  return detail::listed_faces({cuts_p.size(), cuts_q.size()},
                              [&](std::uint64_t operand, std::size_t f) {
                                return !(operand == 0 ? cuts_p : cuts_q)[f].empty();
                              });
}

// Rebuilds the work list from the recorded faces, operand 0 first. A face whose crossings came out
// empty is still listed, since candidate_points records it with an empty id list.
WorkList candidate_faces(const CandidatePoints& candidates) {
  WorkList work;
  for (std::uint64_t op = 0; op < 2; ++op) {
    for (const std::uint64_t f : candidates.candidates[op].faces) work.push_back({op, f});
  }
  return work;
}

PhaseOutcome candidate_points(const GraphOperand& p, const GraphOperand& q,
                              const std::vector<FaceCuts>& cuts_p,
                              const std::vector<FaceCuts>& cuts_q, const CancelFlag* cancel,
                              ProgressReporter* progress, CandidatePoints& out) {
  const TimingStart timing = timing_start();
  // Cuts are indexed by triangle, so each operand needs exactly one FaceCuts per triangle, even
  // where it is empty.
  if (cuts_p.size() != p.triangles.size() || cuts_q.size() != q.triangles.size())
    internal_error(message::k_index_out_of_range);

  const WorkList work = cut_faces(cuts_p, cuts_q);
  FaceTaskEnvironment env;
  env.operands[0] = {p.triangles, cuts_p, nullptr, nullptr};
  env.operands[1] = {q.triangles, cuts_q, nullptr, nullptr};
  env.work = work;
  env.cancel = cancel;
  const CrossingsChunkSink sink = [&](std::size_t base,
                                      std::vector<std::vector<ExactPoint3>>& results) {
    for (std::size_t k = 0; k < results.size(); ++k) {
      if (detail::cancelled_at(k, k_merge_poll, cancel)) return PhaseOutcome::Cancelled;
      // Results arrive in chunks, and base is the chunk's position in the work list: with base
      // 200, result 3 belongs to entry 203.
      const WorkEntry& entry = at(work, static_cast<std::int64_t>(base + k));
      // Counts points before duplicates are merged, so a point found on two faces adds two here
      // but has one id.
      out.total += results[k].size();
      std::vector<std::uint32_t> ids;
      ids.reserve(results[k].size());
      for (const ExactPoint3& point : results[k]) ids.push_back(out.registry.intern(point));
      if (entry.operand > 1) internal_error("face task operand must be 0 or 1");
      CandidateLists& lists = out.candidates[entry.operand];
      // The work list holds each operand's faces ascending, as the lists keep them.
      if (!lists.faces.empty() && lists.faces.back() >= entry.face)
        internal_error(message::k_index_out_of_range);
      lists.faces.push_back(entry.face);
      lists.lists.push_back(std::move(ids));
      std::vector<ExactPoint3>().swap(results[k]);
    }
    return PhaseOutcome::Done;
  };
  if (run_face_crossings(env, progress, sink) == PhaseOutcome::Cancelled)
    return PhaseOutcome::Cancelled;

  // Runs after all crossings are interned, so most ends are found by lookup. New ends of P get
  // their ids before those of Q; swapping the operands would renumber the points.
  for (std::size_t op = 0; op < 2; ++op)
    if (!segment_instances(op == 0 ? cuts_p : cuts_q, cancel, out.registry, out.instances[op]))
      return PhaseOutcome::Cancelled;

  // Taken once interning is over; a point interned later would have an id with no entry in these
  // arrays.
  out.points = graph_types::points_by_id(out.registry);
  out.points_f64.resize(out.points.size());
  if (!detail::run_items(out.points.size(), cancel, nullptr, [&](std::size_t i) {
        const ExactPoint3& point = out.points[i];
        out.points_f64[i] = {rational::to_f64(point.x), rational::to_f64(point.y),
                             rational::to_f64(point.z)};
      }))
    return PhaseOutcome::Cancelled;

  timing_report("robust: candidate points", timing);
  if (timing)
    detail::write_line(
        fmt::format("robust: candidate points: {} total, {} interned (incl. segment endpoints), {} "
                    "segment instances",
                    out.total, out.registry.size(),
                    out.instances[0].pairs.size() + out.instances[1].pairs.size()));
  return PhaseOutcome::Done;
}

// Fills the edge and segment registries from the candidates and then releases the candidate lists
// and rounded points. After a cancelled run, out may hold a partial result.
PhaseOutcome split_registries(const GraphOperand& p, const GraphOperand& q,
                              CandidatePoints& candidates, const CancelFlag* cancel,
                              ProgressReporter* progress, SplitRegistries& out) {
  const TimingStart timing = timing_start();
  const WorkList work = candidate_faces(candidates);
  // Both hit passes go over the whole work list, so 500 faces announce 1000 items.
  ProgressReporter::begin_stage(progress, progress_stage::kSplitRegistries,
                                2 * static_cast<std::uint64_t>(work.size()));

  HitTaskInput input;
  input.work = work;
  // These are pointers into candidates, so its lists have to stay in place until both passes are
  // done.
  input.candidates = {&candidates.candidates[0], &candidates.candidates[1]};
  input.triangles = {p.triangles, q.triangles};
  input.segments = {&candidates.instances[0], &candidates.instances[1]};
  input.points = candidates.points;
  input.points_f64 = candidates.points_f64;

  const bool edges_done = hit_pass(
      work.size(), cancel, progress, [&](std::size_t i) { return edge_hits_task(input, i); },
      [&](std::size_t i, const std::vector<EdgeHit>& hits) {
        // Edges are kept per operand, so equal keys from P and Q do not share a list.
        EdgeRegistry& registry = out.edges[work[i].operand];
        out.edge_hits += hits.size();
        // Indexing creates the list on the first hit, so edges without hits have no entry.
        for (const EdgeHit& h : hits) registry[h.key].add(h.point);
      });
  if (!edges_done) return PhaseOutcome::Cancelled;
  const bool segments_done = hit_pass(
      work.size(), cancel, progress, [&](std::size_t i) { return segment_hits_task(input, i); },
      [&](std::size_t, const std::vector<SegmentHit>& hits) {
        out.segment_hits += hits.size();
        // Unlike edges, segments of both operands share one registry: the point ids in the key are
        // common to both, so hits for the same id pair meet in one list.
        for (const SegmentHit& h : hits) out.segments[SegmentKey{h.lower, h.higher}].add(h.point);
      });
  if (!segments_done) return PhaseOutcome::Cancelled;

  if (!finish_registry(out.edges[0], cancel) || !finish_registry(out.edges[1], cancel) ||
      !finish_registry(out.segments, cancel))
    return PhaseOutcome::Cancelled;

  // Nothing below reads these any more. The exact points, the registry and the segment instances
  // stay for later use.
  for (CandidateLists& lists : candidates.candidates) lists = CandidateLists();
  std::vector<Point3d>().swap(candidates.points_f64);

  timing_report("robust: split registries", timing);
  if (timing)
    detail::write_line(
        fmt::format("robust: split registries: {} edge hits over {} edges, {} segment hits over {} "
                    "segments",
                    out.edge_hits, out.edges[0].size() + out.edges[1].size(), out.segment_hits,
                    out.segments.size()));
  return PhaseOutcome::Done;
}

}  // namespace ov::kernel::robust::intersection_graph
