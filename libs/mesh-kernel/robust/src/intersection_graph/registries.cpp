// Candidate points of the cut faces and the edge and segment split registries.

#include "mesh-kernel/robust/intersection_graph_registries.hpp"

#include <fmt/format.h>

#include <limits>

#include "detail.hpp"
#include "loop.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/arrangement_tasks.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph_hits.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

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
  std::vector<Hits> results(count);
  if (!detail::run_items(count, cancel, progress, [&](std::size_t i) { results[i] = task(i); }))
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (detail::cancelled_at(i, k_merge_poll, cancel)) return false;
    merge(i, results[i]);
    Hits().swap(results[i]);
  }
  return true;
}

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
  inst.offsets.assign(1, 0);
  inst.offsets.reserve(cuts.size() + 1);
  std::vector<std::size_t> faces;  // those with segments
  for (std::size_t f = 0; f < cuts.size(); ++f) {
    if (detail::cancelled_at(f, k_merge_poll, cancel)) return false;
    if (!cuts[f].segments.empty()) faces.push_back(f);
    inst.offsets.push_back(inst.offsets.back() + cuts[f].segments.size());
  }
  inst.pairs.assign(inst.offsets.back(), {k_not_interned, k_not_interned});
  const auto& known = registry.entries();
  const auto find = [&](const ExactPoint3& point) {
    const auto it = known.find(point);
    return it == known.end() ? k_not_interned : it->second;
  };
  if (!detail::run_items(faces.size(), cancel, nullptr, [&](std::size_t i) {
        const std::size_t f = faces[i];
        std::uint64_t k = inst.offsets[f];
        for (const CutSegment& s : cuts[f].segments) inst.pairs[k++] = {find(s.start), find(s.end)};
      }))
    return false;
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

WorkList cut_faces(const std::vector<FaceCuts>& cuts_p, const std::vector<FaceCuts>& cuts_q) {
  WorkList work;
  for (std::uint64_t op = 0; op < 2; ++op) {
    const std::vector<FaceCuts>& cuts = op == 0 ? cuts_p : cuts_q;
    for (std::uint64_t f = 0; f < cuts.size(); ++f)
      if (!cuts[f].empty()) work.push_back({op, f});
  }
  return work;
}

WorkList candidate_faces(const CandidatePoints& candidates) {
  WorkList work;
  for (std::uint64_t op = 0; op < 2; ++op) {
    const CandidateLists& lists = candidates.candidates[op];
    for (std::uint64_t f = 0; f < lists.size(); ++f)
      if (lists[f]) work.push_back({op, f});
  }
  return work;
}

PhaseOutcome candidate_points(const GraphOperand& p, const GraphOperand& q,
                              const std::vector<FaceCuts>& cuts_p,
                              const std::vector<FaceCuts>& cuts_q, const CancelFlag* cancel,
                              ProgressReporter* progress, CandidatePoints& out) {
  const TimingStart timing = timing_start();
  if (cuts_p.size() != p.triangles.size() || cuts_q.size() != q.triangles.size())
    internal_error(message::k_index_out_of_range);
  out.candidates[0].assign(p.triangles.size(), std::nullopt);
  out.candidates[1].assign(q.triangles.size(), std::nullopt);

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
      const WorkEntry& entry = at(work, static_cast<std::int64_t>(base + k));
      out.total += results[k].size();
      std::vector<std::uint32_t> ids;
      ids.reserve(results[k].size());
      for (const ExactPoint3& point : results[k]) ids.push_back(out.registry.intern(point));
      at(out.candidates[entry.operand], static_cast<std::int64_t>(entry.face)) = std::move(ids);
      std::vector<ExactPoint3>().swap(results[k]);
    }
    return PhaseOutcome::Done;
  };
  if (run_face_crossings(env, progress, sink) == PhaseOutcome::Cancelled)
    return PhaseOutcome::Cancelled;

  for (std::size_t op = 0; op < 2; ++op)
    if (!segment_instances(op == 0 ? cuts_p : cuts_q, cancel, out.registry, out.instances[op]))
      return PhaseOutcome::Cancelled;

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

PhaseOutcome split_registries(const GraphOperand& p, const GraphOperand& q,
                              CandidatePoints& candidates, const CancelFlag* cancel,
                              ProgressReporter* progress, SplitRegistries& out) {
  const TimingStart timing = timing_start();
  const WorkList work = candidate_faces(candidates);
  ProgressReporter::begin_stage(progress, progress_stage::kSplitRegistries,
                                2 * static_cast<std::uint64_t>(work.size()));

  HitTaskInput input;
  input.work = work;
  input.candidates = {&candidates.candidates[0], &candidates.candidates[1]};
  input.triangles = {p.triangles, q.triangles};
  input.segments = {&candidates.instances[0], &candidates.instances[1]};
  input.points = candidates.points;
  input.points_f64 = candidates.points_f64;

  const bool edges_done = hit_pass(
      work.size(), cancel, progress, [&](std::size_t i) { return edge_hits_task(input, i); },
      [&](std::size_t i, const std::vector<EdgeHit>& hits) {
        EdgeRegistry& registry = out.edges[work[i].operand];
        out.edge_hits += hits.size();
        for (const EdgeHit& h : hits) registry[h.key].add(h.point);
      });
  if (!edges_done) return PhaseOutcome::Cancelled;
  const bool segments_done = hit_pass(
      work.size(), cancel, progress, [&](std::size_t i) { return segment_hits_task(input, i); },
      [&](std::size_t, const std::vector<SegmentHit>& hits) {
        out.segment_hits += hits.size();
        for (const SegmentHit& h : hits) out.segments[SegmentKey{h.lower, h.higher}].add(h.point);
      });
  if (!segments_done) return PhaseOutcome::Cancelled;

  if (!finish_registry(out.edges[0], cancel) || !finish_registry(out.edges[1], cancel) ||
      !finish_registry(out.segments, cancel))
    return PhaseOutcome::Cancelled;

  for (CandidateLists& lists : candidates.candidates) CandidateLists().swap(lists);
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
