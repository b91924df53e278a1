// Halfedge pairing across edges shared by several sheets; see pairing.hpp.

#include "mesh-kernel/robust/pairing.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::pairing {
namespace {

// Gives each triangle corner a fan number, so that a point where several sheets meet can be split
// into one vertex per fan. pair_halfedges sorts the halfedges by edge, pairs edges with two
// opposite halfedges directly, and collects edges with four or more into groups. It then calls
// Pairing::attempt repeatedly: each attempt starts from the same direct pairs, pairs the groups by
// their radial order, joins corners into fans and checks the resulting split edges. Between
// attempts only the groups' flipped flags and the remaining budget change.
constexpr std::uint64_t k_unpaired = std::numeric_limits<std::uint64_t>::max();
// Shared by the search for a working set of flips and the refinement after it: a search that takes
// three attempts leaves one to undo flips.
constexpr int k_attempt_budget = 4;
// Edge records from which the sort runs on the kernel's pool.
constexpr std::size_t k_parallel_sort = 4096;

// One directed triangle side: lo and hi are its point ids in ascending order, forward tells
// whether it runs from lo to hi, and apex is the triangle's third point.
struct EdgeRecord {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint64_t halfedge = 0;
  bool forward = false;
  std::uint32_t apex = 0;
  auto key() const { return std::tie(lo, hi, halfedge, forward, apex); }
};

// An edge with an even number of halfedges, at least four. The flag picks which direction is
// paired with its successor in the radial order.
struct EdgeGroup {
  std::vector<EdgeIncidence> records;  // ascending halfedge index
  bool flipped = false;
};

// Fans are numbered per corner, resolved looks only at the grouped edges, and manifold covers
// every split edge.
struct Attempt {
  std::vector<std::uint32_t> fans;
  std::vector<std::uint8_t> resolved;  // per group
  bool manifold = false;
};

// Stays within the triangle: 3 goes to 4, 4 to 5, and 5 back to 3.
std::uint64_t next_corner(std::uint64_t k) { return k - k % 3 + (k % 3 + 1) % 3; }

// base_pairs_ holds the partners on two-sided edges and k_unpaired for grouped halfedges. It is
// copied for each attempt, so pairs from an earlier choice of flips cannot linger.
class Pairing {
 public:
  Pairing(std::span<const PointTriple> triangles, std::span<const ExactPoint3> exact,
          std::span<const Point3d> doubles, std::vector<std::uint64_t> base_pairs,
          std::vector<EdgeGroup> groups)
      : triangles_(triangles),
        exact_(exact),
        doubles_(doubles),
        base_pairs_(std::move(base_pairs)),
        groups_(std::move(groups)) {}

  std::vector<EdgeGroup>& groups() { return groups_; }

  // Empty when the budget is spent or some group cannot be paired; a failed attempt still costs
  // one.
  std::optional<Attempt> attempt() {
    if (budget_ == 0) return std::nullopt;
    --budget_;
    std::vector<std::uint64_t> pairs = base_pairs_;
    for (const EdgeGroup& group : groups_) {
      if (!pair_group(group, pairs)) return std::nullopt;
    }
    return finish(pairs);
  }

  int budget() const { return budget_; }

 private:
  std::uint32_t vertex(std::uint64_t corner) const { return triangles_[corner / 3][corner % 3]; }

  // Walks the sides around the edge in cyclic order and pairs each one of the chosen direction
  // with the next. For backward, forward, backward, forward, the unflipped choice pairs 0-1 and
  // 2-3, the flipped one 1-2 and 3-0.
  bool pair_group(const EdgeGroup& group, std::vector<std::uint64_t>& pairs) const {
    const EdgeIncidence& first = group.records.front();
    const std::optional<RadialOrder> order =
        cells::radial_order(first.lo, first.hi, group.records, exact_, doubles_);
    const std::size_t m = group.records.size();
    if (!order || order->entries.size() < m || order->runs.size() < m) return false;
    const std::vector<RadialEntry>& entries = order->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].forward != group.flipped) continue;
      const RadialEntry& next = entries[(i + 1) % entries.size()];
      if (next.forward == group.flipped) return false;
      // The face field carries a halfedge index here, as pair_halfedges fills it, and so it can
      // index pairs.
      pairs[entries[i].face] = next.face;
      pairs[next.face] = entries[i].face;
    }
    // Catches sides that no neighbour claimed: in the order backward, forward, forward, forward,
    // only the first two are paired.
    return std::all_of(group.records.begin(), group.records.end(),
                       [&](const EdgeIncidence& r) { return pairs[r.face] != k_unpaired; });
  }

  Attempt finish(const std::vector<std::uint64_t>& pairs) const {
    const std::uint64_t corners = pairs.size();
    DisjointSets sets(static_cast<std::uint32_t>(corners));
    for (std::uint64_t h = 0; h < corners; ++h) {
      const std::uint64_t g = pairs[h];
      // Each pair is handled once, from its lower halfedge.
      if (g == k_unpaired || g < h) continue;
      // Paired halfedges run in opposite directions, so the start of one is the same point as the
      // end of the other. Both unions therefore join corners of one point only.
      sets.unite(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(next_corner(g)));
      sets.unite(static_cast<std::uint32_t>(next_corner(h)), static_cast<std::uint32_t>(g));
    }
    constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();
    Attempt out;
    out.fans.assign(corners, 0);
    std::vector<std::uint32_t> set_fan(corners, k_none);
    std::vector<std::uint32_t> fans_of_vertex(exact_.size(), 0);
    for (std::uint64_t k = 0; k < corners; ++k) {
      const std::uint32_t root = sets.find(static_cast<std::uint32_t>(k));
      // Fans count from 0 at each point, in order of their lowest corner, so a point with a single
      // fan has only fan 0.
      if (set_fan[root] == k_none) set_fan[root] = fans_of_vertex[vertex(k)]++;
      out.fans[k] = set_fan[root];
    }
    // Split edges: each halfedge joins (vertex, fan) of its two corners; an edge is sound
    // when run exactly once in each direction.
    struct SplitHalf {
      std::uint64_t a, b;  // ordered split-vertex keys
      bool up;
      std::uint64_t halfedge;
    };
    std::vector<SplitHalf> halves(corners);
    for (std::uint64_t h = 0; h < corners; ++h) {
      const std::uint64_t n = next_corner(h);
      // Point id in the high half and fan in the low half make one key per split vertex.
      const std::uint64_t s = (std::uint64_t{vertex(h)} << 32) | out.fans[h];
      const std::uint64_t t = (std::uint64_t{vertex(n)} << 32) | out.fans[n];
      halves[h] = {std::min(s, t), std::max(s, t), s < t, h};
    }
    std::sort(halves.begin(), halves.end(), [](const SplitHalf& x, const SplitHalf& y) {
      return std::tie(x.a, x.b, x.halfedge) < std::tie(y.a, y.b, y.halfedge);
    });
    std::vector<std::uint8_t> sound(corners, 0);
    out.manifold = true;
    for (std::size_t i = 0; i < halves.size();) {
      std::size_t j = i;
      std::uint64_t up = 0, down = 0;
      while (j < halves.size() && halves[j].a == halves[i].a && halves[j].b == halves[i].b) {
        (halves[j].up ? up : down) += 1;
        ++j;
      }
      // If two pairs of a four-sided edge end up in the same fans at both ends, they share one
      // split edge with counts 2 and 2, and none of its halfedges is sound.
      const bool ok = up == 1 && down == 1;
      out.manifold = out.manifold && ok;
      for (std::size_t k = i; k < j; ++k) sound[halves[k].halfedge] = ok ? 1 : 0;
      i = j;
    }
    out.resolved.resize(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      out.resolved[g] = std::all_of(groups_[g].records.begin(), groups_[g].records.end(),
                                    [&](const EdgeIncidence& r) { return sound[r.face] != 0; })
                            ? 1
                            : 0;
    }
    return out;
  }

  std::span<const PointTriple> triangles_;
  std::span<const ExactPoint3> exact_;
  std::span<const Point3d> doubles_;
  std::vector<std::uint64_t> base_pairs_;
  std::vector<EdgeGroup> groups_;
  int budget_ = k_attempt_budget;
};

bool all_resolved(const Attempt& a) {
  return std::all_of(a.resolved.begin(), a.resolved.end(), [](std::uint8_t r) { return r != 0; });
}

}  // namespace

// Returns one fan number per corner, indexed 3 * t + c. The result is empty if a triangle repeats
// a point along a side, an edge cannot be paired, no edge is shared by more than two halfedges, or
// the attempts find no sound pairing.
std::optional<std::vector<std::uint32_t>> pair_halfedges(std::span<const PointTriple> triangles,
                                                         std::span<const ExactPoint3> exact,
                                                         std::span<const Point3d> doubles) {
  const std::uint64_t n = triangles.size();
  // Corner indices are cast to 32 bits for the disjoint sets, so 3 * n has to fit.
  if (n > std::numeric_limits<std::uint32_t>::max() / 3)
    internal_error("pairing: more triangle corners than 32-bit indices can number");
  std::vector<EdgeRecord> records;
  records.reserve(3 * n);
  for (std::uint64_t t = 0; t < n; ++t) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::uint32_t a = triangles[t][c];
      const std::uint32_t b = triangles[t][(c + 1) % 3];
      // Checking a is enough, because each corner of the triangle takes its turn as a.
      if (a >= exact.size() || a >= doubles.size())
        internal_error("pairing: point id outside the point lists");
      if (a == b) return std::nullopt;
      // Corner 1 of triangle 2 running from point 9 to point 4 gives lo 4, hi 9, halfedge 7,
      // forward false.
      records.push_back(
          {std::min(a, b), std::max(a, b), 3 * t + c, a < b, triangles[t][(c + 2) % 3]});
    }
  }
  // Every record has its own halfedge, so the key orders them totally and any sort (the pool's
  // for many) gives one order.
  const auto by_key = [](const EdgeRecord& x, const EdgeRecord& y) { return x.key() < y.key(); };
  if (records.size() < k_parallel_sort)
    std::sort(records.begin(), records.end(), by_key);
  else
    tbb::parallel_sort(records.begin(), records.end(), by_key);
  std::vector<std::uint64_t> pairs(3 * n, k_unpaired);
  std::vector<EdgeGroup> groups;
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i;
    while (j < records.size() && records[j].lo == records[i].lo && records[j].hi == records[i].hi)
      ++j;
    const std::size_t count = j - i;
    if (count % 2 == 1) return std::nullopt;
    if (count == 2) {
      // Two halfedges in the same direction mean that the triangles disagree in orientation across
      // this edge.
      if (records[i].forward == records[i + 1].forward) return std::nullopt;
      pairs[records[i].halfedge] = records[i + 1].halfedge;
      pairs[records[i + 1].halfedge] = records[i].halfedge;
    } else {
      EdgeGroup group;
      group.records.reserve(count);
      for (std::size_t k = i; k < j; ++k)
        group.records.push_back({records[k].lo, records[k].hi, records[k].halfedge,
                                 records[k].forward, records[k].apex});
      groups.push_back(std::move(group));
    }
    i = j;
  }
  if (groups.empty()) return std::nullopt;
  records = {};

  Pairing pairing(triangles, exact, doubles, std::move(pairs), std::move(groups));
  std::optional<Attempt> kept;
  // Flips every unresolved group that is not yet flipped and tries again. This loop never takes a
  // flip back, so it ends even without the budget.
  for (;;) {
    kept = pairing.attempt();
    if (!kept) return std::nullopt;
    if (all_resolved(*kept)) break;
    bool flipped_any = false;
    for (std::size_t g = 0; g < pairing.groups().size(); ++g) {
      EdgeGroup& group = pairing.groups()[g];
      if (kept->resolved[g] == 0 && !group.flipped) {
        group.flipped = true;
        flipped_any = true;
      }
    }
    // With no flag changed, another attempt would give the same result.
    if (!flipped_any) return std::nullopt;
  }
  // Refinement: undo flips that are not needed, one group at a time, while attempts remain.
  for (EdgeGroup& group : pairing.groups()) {
    if (pairing.budget() == 0) break;
    if (!group.flipped) continue;
    group.flipped = false;
    std::optional<Attempt> next = pairing.attempt();
    if (!next || !all_resolved(*next)) {
      // A failed trial restores the flag, so kept matches the current flips throughout.
      group.flipped = true;
    } else {
      kept = std::move(next);
    }
  }
  if (!kept->manifold) return std::nullopt;
  return std::move(kept->fans);
}

}  // namespace ov::kernel::robust::pairing
