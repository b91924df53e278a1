// The graph build: setup, the pair narrow phase, the phases in order, and the assembly of the
// arrangements' triangles over one point list (graph_gather.hpp).

#include "mesh-kernel/robust/intersection_graph_build.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <bit>

#include "detail.hpp"
#include "listed_faces.hpp"  // for_each_face_block
#include "loop.hpp"
#include "mesh-kernel/box.hpp"
#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/arrangement_tasks.hpp"
#include "mesh-kernel/robust/graph_gather.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph_registries.hpp"
#include "mesh-kernel/timing.hpp"
#include "pool_sized.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

constexpr std::size_t k_parallel_setup = 1024;
// P triangles whose pair tests run on the pool before their hits are merged.
constexpr std::size_t k_narrow_block = 16384;

// one(i) for every i in [0, count), on the pool from k_parallel_setup on.
template <class One>
void for_each_index(std::size_t count, const One& one) {
  detail::for_each_index(count, k_parallel_setup, one);
}

Box box_of(const TriangleBox& b) {
  Box box;
  box.min = {b.min[0], b.min[1], b.min[2]};
  box.max = {b.max[0], b.max[1], b.max[2]};
  return box;
}

void check_operand(const GraphOperand& op, const std::vector<FaceCuts>& cuts) {
  const std::size_t n = op.triangles.size();
  if (op.usable.size() != n || op.boxes.size() != n || cuts.size() != n)
    internal_error(message::k_index_out_of_range);
}

// A set of points holding every end of a registry's edges (and by chance a few others), as
// bits of a table indexed by a hash of the point's key bits: an edge with an end outside it is
// not in the registry, which a look-up of the whole key would only confirm at many times the
// cost. Every face of both operands is asked, and few edges are registered.
class EdgeEndFilter {
 public:
  explicit EdgeEndFilter(const EdgeRegistry* edges) {
    const std::size_t ends = edges == nullptr ? 0 : 2 * edges->size();
    std::size_t slots = 64;
    while (slots < 16 * ends) slots *= 2;
    bits_.assign(slots / 64, 0);
    mask_ = slots - 1;
    if (edges == nullptr) return;
    for (const auto& entry : *edges) {
      const std::array<std::uint64_t, 6>& key = entry.first.bits;
      for (int end = 0; end < 2; ++end) {
        const std::uint64_t slot = slot_of(key[3 * end], key[3 * end + 1], key[3 * end + 2]);
        bits_[slot / 64] |= std::uint64_t{1} << (slot % 64);
      }
    }
  }

  // False only for a point that is no end of a registered edge.
  bool may_hold(const double* xyz) const {
    const std::uint64_t slot = slot_of(folded(xyz[0]), folded(xyz[1]), folded(xyz[2]));
    return (bits_[slot / 64] >> (slot % 64) & 1) != 0;
  }

 private:
  // The bits EdgeKey keeps of a coordinate: -0.0 as 0.0.
  static std::uint64_t folded(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }
  std::uint64_t slot_of(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (const std::uint64_t v : {x, y, z}) {
      h ^= v;
      h *= 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 31;
    }
    return h & mask_;
  }

  std::vector<std::uint64_t> bits_;
  std::uint64_t mask_ = 0;
};

// Whether face_arrangement_task can find anything on the face: cuts of its own, a point list
// registered on one of its edges, or instances of cut segments. Without any of them the task
// answers FaceNotCut. `ends` holds the ends of the operand's registered edges.
bool may_be_cut(const FaceTaskEnvironment& env, std::uint64_t operand, std::size_t f,
                const EdgeEndFilter& ends) {
  if (operand > 1) internal_error("face task operand must be 0 or 1");
  const FaceTaskOperand& op = env.operands[operand];
  const auto face = static_cast<std::int64_t>(f);
  if (!at(op.cuts, face).empty()) return true;
  if (op.edges != nullptr) {
    const Triangle9& t = at(op.triangles, face);
    const std::array<bool, 3> held = {ends.may_hold(t.data()), ends.may_hold(t.data() + 3),
                                      ends.may_hold(t.data() + 6)};
    for (int c = 0; c < 3; ++c) {
      const int d = (c + 1) % 3;
      if (!held[c] || !held[d]) continue;
      const EdgeKey key = EdgeKey::of({t[3 * c], t[3 * c + 1], t[3 * c + 2]},
                                      {t[3 * d], t[3 * d + 1], t[3 * d + 2]});
      if (op.edges->contains(key)) return true;
    }
  }
  if (op.segments != nullptr && env.segment_registry != nullptr)
    return at(op.segments->offsets, face) != at(op.segments->offsets, face + 1);
  return false;
}

// The arrangement stage's work: the usable faces of P, then of Q, each in face order, and the
// positions in that list of the faces that may be cut, ascending.
struct ArrangementWork {
  WorkList work;
  std::vector<std::size_t> maybe_cut;
};

// Both lists in one pass over the faces: blocks of faces list their usable faces and those that
// may be cut side by side, then write them at their offsets.
ArrangementWork arrangement_work(const GraphOperand& p, const GraphOperand& q,
                                 const FaceTaskEnvironment& env) {
  constexpr std::size_t k_block = 16384;
  struct Block {
    std::uint64_t operand;
    std::size_t begin, end;
    std::size_t usable = 0;
    std::vector<std::size_t> maybe_cut;  // faces, then positions in the work list
  };
  std::vector<Block> blocks;
  for (std::uint64_t op = 0; op < 2; ++op) {
    const std::size_t n = (op == 0 ? p.usable : q.usable).size();
    for (std::size_t begin = 0; begin < n; begin += k_block)
      blocks.push_back({op, begin, std::min(n, begin + k_block), 0, {}});
  }
  const auto usable = [&](const Block& block) { return block.operand == 0 ? p.usable : q.usable; };
  const std::array<EdgeEndFilter, 2> ends = {EdgeEndFilter(env.operands[0].edges),
                                             EdgeEndFilter(env.operands[1].edges)};
  detail::for_each_face_block(blocks.size(), [&](std::size_t b) {
    Block& block = blocks[b];
    const std::span<const std::uint8_t> flags = usable(block);
    for (std::size_t f = block.begin; f < block.end; ++f) {
      if (flags[f] == 0) continue;
      ++block.usable;
      if (may_be_cut(env, block.operand, f, ends[block.operand])) block.maybe_cut.push_back(f);
    }
  });
  std::vector<std::size_t> offsets(blocks.size() + 1, 0), maybe_offsets(blocks.size() + 1, 0);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    offsets[b + 1] = offsets[b] + blocks[b].usable;
    maybe_offsets[b + 1] = maybe_offsets[b] + blocks[b].maybe_cut.size();
  }
  ArrangementWork out;
  out.work.resize(offsets.back());
  out.maybe_cut.resize(maybe_offsets.back());
  detail::for_each_face_block(blocks.size(), [&](std::size_t b) {
    const Block& block = blocks[b];
    const std::span<const std::uint8_t> flags = usable(block);
    std::size_t at = offsets[b];
    std::size_t next = 0;  // the next of the block's faces that may be cut
    for (std::size_t f = block.begin; f < block.end; ++f) {
      if (flags[f] == 0) continue;
      if (next < block.maybe_cut.size() && block.maybe_cut[next] == f)
        out.maybe_cut[maybe_offsets[b] + next++] = at;
      out.work[at++] = {block.operand, f};
    }
  });
  return out;
}

// The arrangements of the work list's faces at the positions `maybe_cut` as
// face_arrangement_task makes them (every other face is uncut), or none when cancelled;
// progress stage kArrangements counts every face. Only the faces that may be cut run the task:
// a result slot for every face would outweigh the rest of the build's memory.
std::optional<ArrangedFaces> arrange_cut_faces(const FaceTaskEnvironment& env,
                                               std::vector<std::size_t> maybe_cut,
                                               ProgressReporter* progress) {
  const std::size_t n = env.work.size();
  ProgressReporter::begin_stage(progress, progress_stage::kArrangements, n);
  ArrangedFaces arranged;
  arranged.entries = std::move(maybe_cut);
  ProgressReporter::items_done(progress, n - arranged.entries.size());

  std::vector<FaceTaskResult> results(arranged.entries.size());
  // Each arrangement's vertices are rounded by its own task, while they are in cache.
  std::vector<std::vector<RoundedVertex>> rounded(results.size());
  if (!detail::run_items(results.size(), env.cancel, progress, [&](std::size_t i) {
        results[i] = face_arrangement_task(env, arranged.entries[i]);
        if (const auto* arr = std::get_if<FaceArrangement>(&results[i]))
          rounded[i] = rounded_vertices(*arr);
      }))
    return std::nullopt;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (std::holds_alternative<FaceCancelled>(results[i])) return std::nullopt;
    if (auto* arr = std::get_if<FaceArrangement>(&results[i])) {
      arranged.entries[kept++] = arranged.entries[i];
      arranged.arrangements.push_back(std::move(*arr));
      arranged.rounded.push_back(std::move(rounded[i]));
    }
  }
  arranged.entries.resize(kept);
  // As a loop over every face would have seen the flag.
  if (is_cancelled(env.cancel)) return std::nullopt;
  return arranged;
}

// The usable flags of `op` kept only where the triangle's box meets `bounds` (touching counts):
// a triangle of Q outside the box around every usable P triangle overlaps no P triangle's box.
std::vector<std::uint8_t> usable_within(const GraphOperand& op, const TriangleBox& bounds) {
  std::vector<std::uint8_t> near(op.usable.begin(), op.usable.end());
  for_each_index(near.size(), [&](std::size_t i) {
    const TriangleBox& b = op.boxes[i];
    for (int k = 0; k < 3; ++k)
      if (b.max[k] < bounds.min[k] || b.min[k] > bounds.max[k]) near[i] = 0;
  });
  return near;
}

// Empties and frees the cut lists, their faces' lists on the pool for many faces.
void release(std::vector<FaceCuts>& cuts) {
  for_each_index(cuts.size(), [&](std::size_t i) { cuts[i] = FaceCuts(); });
  std::vector<FaceCuts>().swap(cuts);
}

}  // namespace

OperandRecords operand_records(std::span<const Triangle9> soup) {
  OperandRecords r;
  detail::resize_on_pool(r.usable, soup.size());
  detail::resize_on_pool(r.boxes, soup.size());
  for_each_index(soup.size(), [&](std::size_t i) {
    r.usable[i] = graph_geom::triangle_is_degenerate(soup[i]) ? 0 : 1;
    r.boxes[i] = TriangleBox::of(soup[i]);
  });
  return r;
}

PhaseOutcome pair_narrow_phase(const GraphOperand& p, const GraphOperand& q,
                               std::vector<FaceCuts>& cuts_p, std::vector<FaceCuts>& cuts_q,
                               std::vector<CoplanarPair>& coplanar, std::uint64_t& cut_counter,
                               const CancelFlag* cancel, ProgressReporter* progress) {
  check_operand(p, cuts_p);
  check_operand(q, cuts_q);
  // The hierarchy holds only the Q triangles that can overlap some P triangle's box: the pairs
  // found are the same, and for two large solids meeting along a seam it is built over the faces
  // near the seam alone. (Usable triangles have finite corners, so their boxes have no NaN.)
  const std::vector<std::uint8_t> q_near = usable_within(q, detail::usable_bounds(p));
  GraphOperand q_view = q;
  q_view.usable = q_near;
  const detail::UsableIndex index = detail::usable_index(q_view);
  ProgressReporter::begin_stage(progress, progress_stage::kPairNarrowPhase, p.triangles.size());

  // The exact pair tests of one block of P triangles run on the pool, each triangle's hits in
  // its own slot; the block is then merged in triangle order, so every cut list, tag and
  // coplanar record is the one a single thread would make.
  struct Hit {
    std::uint32_t j;
    PairIntersection pair;
  };
  const std::size_t n = p.triangles.size();
  const std::size_t block = std::min<std::size_t>(n, k_narrow_block);
  std::vector<std::vector<Hit>> hits(block);
  // Each item counts its pairs' exits in its own slot; the process-wide statistics get the sum.
  std::vector<PairTestCounts> exits(block);
  std::vector<std::uint64_t> first_tag(block);  // the tag of each triangle's first hit
  PairTestCounts total_exits;
  for (std::size_t first = 0; first < n; first += block) {
    const std::size_t count = std::min(block, n - first);
    const auto task = [&](std::size_t k) {
      const std::size_t i = first + k;
      std::vector<Hit>& out = hits[k];
      out.clear();
      exits[k] = {};
      const TriangleBox& b = p.boxes[i];
      if (!p.usable[i] || b.min[0] > b.max[0] || b.min[1] > b.max[1] || b.min[2] > b.max[2]) return;
      std::vector<std::uint32_t> partners;
      index.collider.query_box(box_of(b),
                               [&](std::uint32_t leaf) { partners.push_back(index.order[leaf]); });
      std::sort(partners.begin(), partners.end());
      for (const std::uint32_t j : partners) {
        PairIntersection hit = process_pair(p.triangles[i], q.triangles[j], exits[k]);
        if (hit.kind != PairIntersection::Kind::Empty) out.push_back({j, std::move(hit)});
      }
    };
    if (!detail::run_items(count, cancel, progress, task)) return PhaseOutcome::Cancelled;
    // Tags in triangle order, then each P triangle's own records on the pool (copies: its
    // list is written by it alone), then Q's records and the coplanar pairs in order (moves).
    for (std::size_t k = 0; k < count; ++k) {
      total_exits += exits[k];
      first_tag[k] = cut_counter;
      cut_counter += hits[k].size();
    }
    const auto p_records = [&](std::size_t k) {
      FaceCuts& cuts = cuts_p[first + k];
      std::uint64_t tag = first_tag[k];
      for (const Hit& h : hits[k]) {
        const std::vector<ExactPoint3>& points = h.pair.points;
        switch (h.pair.kind) {
          case PairIntersection::Kind::Empty:  // never kept
            break;
          case PairIntersection::Kind::Point:
            cuts.points.push_back({points[0], tag});
            break;
          case PairIntersection::Kind::Segment:
            cuts.segments.push_back({points[0], points[1], tag});
            break;
          case PairIntersection::Kind::Coplanar:
            for (std::size_t m = 0; m < points.size(); ++m)
              cuts.segments.push_back({points[m], points[(m + 1) % points.size()], tag});
            break;
        }
        ++tag;
      }
    };
    if (!detail::run_items(count, cancel, nullptr, p_records)) return PhaseOutcome::Cancelled;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      std::uint64_t tag = first_tag[k];
      for (Hit& h : hits[k]) {
        FaceCuts& cuts = cuts_q[h.j];
        std::vector<ExactPoint3>& points = h.pair.points;
        switch (h.pair.kind) {
          case PairIntersection::Kind::Empty:  // never kept
            break;
          case PairIntersection::Kind::Point:
            cuts.points.push_back({std::move(points[0]), tag});
            break;
          case PairIntersection::Kind::Segment:
            cuts.segments.push_back({std::move(points[0]), std::move(points[1]), tag});
            break;
          case PairIntersection::Kind::Coplanar:
            for (std::size_t m = 0; m < points.size(); ++m)
              cuts.segments.push_back({points[m], points[(m + 1) % points.size()], tag});
            coplanar.push_back({i, h.j, std::move(points)});
            break;
        }
        ++tag;
      }
      std::vector<Hit>().swap(hits[k]);
    }
  }
  add_pair_test_stats(total_exits);
  return PhaseOutcome::Done;
}

std::optional<IntersectionGraph> build(std::span<const Triangle9> p_soup,
                                       std::span<const Triangle9> q_soup, const CancelFlag* cancel,
                                       ProgressReporter* progress, bool face_sources,
                                       std::array<bool, 2> known_clean,
                                       const std::array<SoupMesh, 2>& meshes) {
  const TimingStart timing = timing_start();
  if (timing && face_sources)
    detail::write_line(fmt::format("KZ robust graph input: {} P triangles, {} Q triangles",
                                   p_soup.size(), q_soup.size()));
  OperandRecords p_records, q_records;
  std::vector<FaceCuts> cuts_p, cuts_q;
  p_records = operand_records(p_soup);
  q_records = operand_records(q_soup);
  detail::resize_on_pool(cuts_p, p_soup.size());
  detail::resize_on_pool(cuts_q, q_soup.size());
  const GraphOperand p = p_records.view(p_soup, known_clean[0]);
  const GraphOperand q = q_records.view(q_soup, known_clean[1]);

  std::vector<CoplanarPair> coplanar;
  std::uint64_t cut_counter = 0;
  if (pair_narrow_phase(p, q, cuts_p, cuts_q, coplanar, cut_counter, cancel, progress) ==
      PhaseOutcome::Cancelled)
    return std::nullopt;
  timing_report("robust: pair narrow phase", timing);

  if (self_intersection_cuts(p, q, cuts_p, cuts_q, cut_counter, cancel, progress) ==
      PhaseOutcome::Cancelled)
    return std::nullopt;
  if (coplanar_cross_copy(coplanar, cuts_p, cuts_q, face_sources, p_soup.size(), q_soup.size(),
                          cancel) == PhaseOutcome::Cancelled)
    return std::nullopt;
  std::vector<CoplanarPair>().swap(coplanar);

  CandidatePoints candidates;
  if (candidate_points(p, q, cuts_p, cuts_q, cancel, progress, candidates) ==
      PhaseOutcome::Cancelled)
    return std::nullopt;
  SplitRegistries registries;
  if (split_registries(p, q, candidates, cancel, progress, registries) == PhaseOutcome::Cancelled)
    return std::nullopt;

  // Arrangements.
  const TimingStart arrangement_timing = timing_start();
  FaceTaskEnvironment env;
  env.operands[0] = {p_soup, cuts_p, &registries.edges[0], &candidates.instances[0]};
  env.operands[1] = {q_soup, cuts_q, &registries.edges[1], &candidates.instances[1]};
  env.segment_registry = &registries.segments;
  env.points = candidates.points;
  ArrangementWork listed = arrangement_work(p, q, env);
  const WorkList& work = listed.work;
  // The boxes and usable flags have done their work (the list holds the usable faces): they go
  // before the arrangements, whose results peak the build's memory. p and q are not read again.
  p_records = OperandRecords();
  q_records = OperandRecords();
  env.work = work;
  env.cancel = cancel;
  ArrangementCounters counters;
  if (arrangement_timing) env.counters = &counters;
  std::optional<ArrangedFaces> arranged =
      arrange_cut_faces(env, std::move(listed.maybe_cut), progress);
  if (!arranged) return std::nullopt;
  // The cuts and registries are read; they go before the gathering. Freeing them (every exact
  // point is its own allocations) runs side by side: it lies on the path of the whole Boolean.
  env = FaceTaskEnvironment();
  tbb::parallel_invoke([&] { release(cuts_p); }, [&] { release(cuts_q); },
                       [&] { registries = SplitRegistries(); },
                       [&] { candidates = CandidatePoints(); });

  std::optional<IntersectionGraph> graph =
      gather_faces(work, *arranged, p_soup, q_soup, cancel, meshes);
  if (!graph) return std::nullopt;
  timing_report("robust: arrangements", arrangement_timing);
  if (arrangement_timing)
    detail::write_line(
        fmt::format("robust: arrangement phases: {}",
                    arrangement::counters_text(arrangement::take_counters(counters))));

  return graph;
}

}  // namespace ov::kernel::robust::intersection_graph
