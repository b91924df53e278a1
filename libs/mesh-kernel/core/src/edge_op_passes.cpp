// Whole-solid edge passes and their combinations, and Solid::simplify.

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "edge_op_detail.hpp"
#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/edge_op.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/sort.hpp"

namespace ov::kernel::edge_op {

using detail::half;
using detail::pair_of;
using detail::position;
using detail::same_face;

namespace {

// The indices i < n for which flag(i) holds, in increasing order. flag only reads the solid, so
// the halfedges are tested in parallel and the list is the same as a sequential scan's.
template <class Flag>
std::vector<std::int32_t> flagged_halfedges(std::size_t n, Flag&& flag) {
  std::vector<std::int32_t> flagged;
  if (n < impl_mesh::kParallelItems || impl_mesh::pool_threads() < 2) {
    for (std::size_t i = 0; i < n; ++i)
      if (flag(i)) flagged.push_back(static_cast<std::int32_t>(i));
    return flagged;
  }
  impl_mesh::PoolArray<std::uint8_t> marks(n, impl_mesh::for_overwrite);
  impl_mesh::for_each_index(n, [&](std::size_t i) { marks[i] = flag(i) ? 1 : 0; });
  // The marked ones numbered in order by blocks: the sequential list, without a serial scan
  // of every mark.
  impl_mesh::number_in_order(
      n, [&](std::size_t i) { return marks[i] != 0; },
      [&](std::size_t total) { flagged.resize(total); },
      [&](std::size_t i, std::size_t k) { flagged[k] = static_cast<std::int32_t>(i); });
  return flagged;
}

// The shortcuts below walk every halfedge's whole fan, several times the work of the
// sequential passes, so they only pay off on a pool of several threads over a large solid.
bool worth_a_parallel_check(std::size_t halfedges) {
  return halfedges >= impl_mesh::kParallelItems && impl_mesh::pool_threads() >= 4;
}

// The fan's next halfedge after h, next(pair(h)), among the n halfedges he: -1 unless h's
// pair is in range and pairs back to h and the next halfedge is in range and starts at h's
// vertex. Where every step passes, the steps are one-to-one and close each fan.
std::int64_t checked_fan_step(const Halfedge* he, std::size_t n, std::size_t h) {
  const std::int32_t pair = he[h].paired_halfedge;
  if (pair < 0 || static_cast<std::size_t>(pair) >= n ||
      he[static_cast<std::size_t>(pair)].paired_halfedge != static_cast<std::int32_t>(h))
    return -1;
  const auto s = static_cast<std::size_t>(next_halfedge(pair));
  if (s >= n || he[s].start_vert != he[h].start_vert) return -1;
  return static_cast<std::int64_t>(s);
}

// True when the pinched-vertex pass would change nothing: from every halfedge the fan walk
// closes on itself, its members all start at the same vertex, and they are every halfedge that
// starts there. Then the first halfedge met at each vertex marks the whole fan done.
//
// Each halfedge h checks its own step: its pair is in range and pairs back to h, and the fan's
// next halfedge s(h) = next(pair(h)) is in range and starts at h's vertex. Pairing that is its
// own inverse makes s one-to-one, so the halfedges of each vertex fall into closed fans; a
// vertex is not pinched when one fan holds all of them. Only the fan's smallest halfedge walks
// it whole and compares its length with the vertex's count (any other stops at the first
// smaller member), so the walks cost about one step per halfedge, not a whole fan each.
bool no_pinched_verts(const Solid& solid) {
  const std::size_t n = solid.halfedge.size();
  const std::size_t verts = solid.vert_pos.size();
  auto count_storage = std::make_unique<std::atomic<std::uint32_t>[]>(verts);
  std::atomic<bool> failed{false};
  // Plain pointers captured by value: the loops read nothing through this frame.
  const Halfedge* const he = solid.halfedge.data();
  std::atomic<std::uint32_t>* const count = count_storage.get();
  std::atomic<bool>* const fail = &failed;
  const auto fan_step = [he, n](std::size_t h) { return checked_fan_step(he, n, h); };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024),
                    [he, verts, count, fail, fan_step](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                        const std::int32_t v = he[i].start_vert;
                        if (v < 0) continue;
                        if (static_cast<std::size_t>(v) >= verts || fan_step(i) < 0) {
                          fail->store(true, std::memory_order_relaxed);
                          return;
                        }
                        count[static_cast<std::size_t>(v)].fetch_add(1, std::memory_order_relaxed);
                      }
                    });
  if (failed.load()) return false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024),
                    [he, count, fail, fan_step](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                        const std::int32_t v = he[i].start_vert;
                        if (v < 0) continue;
                        const std::uint32_t expected =
                            count[static_cast<std::size_t>(v)].load(std::memory_order_relaxed);
                        // Every step was checked above, so the walk stays on v's halfedges and
                        // comes back.
                        std::size_t h = i;
                        std::uint32_t members = 0;
                        bool smallest = true;
                        do {
                          h = static_cast<std::size_t>(fan_step(h));
                          ++members;
                          if (h < i) {
                            smallest = false;
                            break;
                          }
                        } while (h != i && members <= expected);
                        if (smallest && members != expected) {
                          fail->store(true, std::memory_order_relaxed);
                          return;
                        }
                      }
                    });
  return !failed.load();
}

// False only when a round of the duplicate-edge pass is sure to find nothing: no fan walk,
// from any halfedge, meets a second halfedge with the first one's end vertex. Two duplicates
// of one walk are both on the walk from the earlier of them, so each is seen from there.
bool may_have_duplicate_edges(const Solid& solid) {
  const std::size_t count = solid.halfedge.size();
  std::atomic<bool> found{false};
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1024),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end() && !found.load(std::memory_order_relaxed);
             ++i) {
          const std::int32_t end = solid.halfedge[i].end_vert;
          if (end < 0) continue;
          const auto first = static_cast<std::int32_t>(i);
          std::int32_t h = first;
          for (std::size_t guard = count; guard > 0; --guard) {
            const std::int32_t pair = solid.halfedge[static_cast<std::size_t>(h)].paired_halfedge;
            if (pair < 0) break;
            if (static_cast<std::size_t>(pair) >= count) {
              found.store(true, std::memory_order_relaxed);  // the pass itself reports this
              break;
            }
            h = next_halfedge(pair);
            if (h == first) break;
            if (solid.halfedge[static_cast<std::size_t>(h)].end_vert == end) {
              found.store(true, std::memory_order_relaxed);
              break;
            }
          }
        }
      });
  return found.load();
}

// True when neither split_pinched_verts nor dedupe_edges would change anything: no vertex is
// pinched (its halfedges form one closed fan, as no_pinched_verts checks) and no fan holds two
// halfedges with the same end vertex, so the first round of dedupe_edges finds no duplicate.
// One pass over the halfedges checks each fan step and counts and finds each vertex's first
// halfedge; one pass over the vertices walks each fan once from there. That is less work than
// the two passes on one thread, and two short loops on the pool. False when unsure.
bool fans_are_simple(const Solid& solid) {
  const std::size_t n = solid.halfedge.size();
  const std::size_t verts = solid.vert_pos.size();
  if (n > static_cast<std::size_t>(INT32_MAX)) return false;
  const Halfedge* const he = solid.halfedge.data();
  const auto fan_step = [he, n](std::size_t h) { return checked_fan_step(he, n, h); };
  const bool parallel = n >= impl_mesh::kParallelItems && impl_mesh::pool_threads() >= 2;
  // Per vertex: how many halfedges start there, and the smallest of them.
  struct Outgoing {
    std::uint32_t count;
    std::int32_t first;
  };
  impl_mesh::PoolArray<Outgoing> out(verts, Outgoing{0u, INT32_MAX});
  std::atomic<bool> failed{false};
  impl_mesh::for_each_block(
      n, std::size_t{1} << 14, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
          const std::int32_t v = he[i].start_vert;
          if (v < 0) continue;
          if (static_cast<std::size_t>(v) >= verts || fan_step(i) < 0) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
          const auto vi = static_cast<std::size_t>(v);
          const auto mine = static_cast<std::int32_t>(i);
          if (!parallel) {
            ++out[vi].count;
            out[vi].first = std::min(out[vi].first, mine);
            continue;
          }
          std::atomic_ref(out[vi].count).fetch_add(1, std::memory_order_relaxed);
          std::atomic_ref<std::int32_t> slot(out[vi].first);
          std::int32_t seen = slot.load(std::memory_order_relaxed);
          while (mine < seen &&
                 !slot.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
          }
        }
      });
  if (failed.load()) return false;
  // Every step was checked above, so a walk stays on v's halfedges and comes back.
  const auto simple_fan = [&](std::size_t v, std::vector<std::int32_t>& ends) {
    const std::uint32_t count = out[v].count;
    if (count == 0) return true;
    const auto start = static_cast<std::size_t>(out[v].first);
    ends.clear();
    std::size_t h = start;
    do {
      const std::int32_t end = he[h].end_vert;
      // Fans are short: a linear search of the ends seen so far.
      if (std::find(ends.begin(), ends.end(), end) != ends.end()) return false;
      ends.push_back(end);
      h = static_cast<std::size_t>(fan_step(h));
    } while (h != start && ends.size() < count);
    return h == start && ends.size() == count;
  };
  impl_mesh::for_each_block(
      verts, std::size_t{1} << 14, [&](std::size_t, std::size_t lo, std::size_t hi) {
        std::vector<std::int32_t> ends;
        for (std::size_t v = lo; v < hi && !failed.load(std::memory_order_relaxed); ++v)
          if (!simple_fan(v, ends)) failed.store(true, std::memory_order_relaxed);
      });
  return !failed.load();
}

}  // namespace

void split_pinched_verts(Solid& solid) {
  const std::size_t n = solid.halfedge.size();
  if (worth_a_parallel_check(n) && no_pinched_verts(solid)) return;
  const std::size_t verts = solid.vert_pos.size();
  std::vector<std::uint8_t> seen(verts, 0);
  std::vector<std::uint8_t> done(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = solid.halfedge[i].start_vert;
    if (done[i] || v < 0) continue;
    const bool in_range = static_cast<std::size_t>(v) < verts;
    std::int32_t fresh = -1;
    if (in_range && seen[static_cast<std::size_t>(v)])
      fresh = detail::append_vert(solid, position(solid, v));
    else if (in_range)
      seen[static_cast<std::size_t>(v)] = 1;
    // The fan from i: Next(paired(i)) first, i itself last.
    const auto first = static_cast<std::int32_t>(i);
    std::int32_t h = first;
    for (std::size_t guard = n; guard > 0; --guard) {
      const std::int32_t pair = pair_of(solid, h);
      if (pair < 0) break;
      h = next_halfedge(pair);
      if (static_cast<std::size_t>(h) >= n) break;
      if (fresh >= 0) {
        solid.halfedge[static_cast<std::size_t>(h)].start_vert = fresh;
        const std::int32_t back = solid.halfedge[static_cast<std::size_t>(h)].paired_halfedge;
        if (back >= 0) half(solid, back).end_vert = fresh;
      }
      done[static_cast<std::size_t>(h)] = 1;
      if (h == first) break;
    }
  }
}

void dedupe_edges(Solid& solid) {
  const std::size_t rounds = solid.halfedge.size();
  std::vector<std::uint8_t> visited;
  std::vector<std::int32_t> duplicates;
  std::vector<std::int32_t> walk;
  std::vector<std::pair<std::int32_t, std::int32_t>> ends;  // (end vertex, halfedge)
  for (std::size_t round = 0; round < rounds; ++round) {
    const std::size_t count = solid.halfedge.size();
    if (worth_a_parallel_check(count) && !may_have_duplicate_edges(solid)) return;
    visited.assign(count, 0);
    duplicates.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const Halfedge& hi = solid.halfedge[i];
      if (visited[i] || hi.start_vert < 0 || hi.end_vert < 0) continue;
      visited[i] = 1;
      const auto first = static_cast<std::int32_t>(i);
      walk.assign(1, first);
      ends.assign(1, {hi.end_vert, first});
      std::int32_t h = first;
      for (std::size_t guard = count; guard > 0; --guard) {
        const std::int32_t pair = pair_of(solid, h);
        if (pair < 0) break;
        h = next_halfedge(pair);
        if (h == first) break;
        visited[checked_index(h, count)] = 1;
        walk.push_back(h);
        const Halfedge& hh = solid.halfedge[static_cast<std::size_t>(h)];
        if (hh.start_vert >= 0 && hh.end_vert >= 0) ends.push_back({hh.end_vert, h});
      }
      if (walk.size() < 2) continue;
      // The smallest halfedge index per end vertex.
      std::sort(ends.begin(), ends.end());
      for (const std::int32_t w : walk) {
        const std::int32_t end = solid.halfedge[static_cast<std::size_t>(w)].end_vert;
        if (end < 0) continue;
        const auto it = std::lower_bound(ends.begin(), ends.end(),
                                         std::pair<std::int32_t, std::int32_t>{end, INT32_MIN});
        if (it != ends.end() && it->first == end && it->second != w) duplicates.push_back(w);
      }
    }
    if (duplicates.empty()) return;
    for (const std::int32_t d : duplicates) dedupe_edge(solid, d);
  }
}

void collapse_short_edges(Solid& solid, std::int32_t first_new_vert) {
  const std::int32_t a = first_new_vert;
  const double d = a != 0 ? solid.tolerance : solid.epsilon;
  const std::vector<std::int32_t> flagged =
      flagged_halfedges(solid.halfedge.size(), [&](std::size_t i) {
        const Halfedge& h = solid.halfedge[i];
        if (h.paired_halfedge < 0 || h.start_vert < 0 || h.end_vert < 0) return false;
        if (h.start_vert < a && h.end_vert < a) return false;
        const double threshold = h.end_vert < a ? d : solid.epsilon;
        return threshold * threshold >
               length2(position(solid, h.end_vert) - position(solid, h.start_vert));
      });
  std::vector<std::int32_t> buffer;
  for (const std::int32_t h : flagged) {
    buffer.clear();
    collapse_edge(solid, h, buffer, d, a);
  }
}

namespace {

// Whether the start vertex of i is surrounded by triangles of at most two faces.
bool on_at_most_two_faces(const Solid& solid, std::int32_t i) {
  const std::size_t nh = solid.halfedge.size();
  const std::size_t refs = solid.tri_ref.size();
  const std::int32_t pi = pair_of(solid, i);
  if (pi < 0) return false;
  std::int32_t c = next_halfedge(pi);
  if (static_cast<std::size_t>(c) >= nh || static_cast<std::size_t>(c / 3) >= refs) return false;
  if (c == i) return true;
  const TriRef ref0 = solid.tri_ref[static_cast<std::size_t>(i / 3)];
  TriRef ref1 = solid.tri_ref[static_cast<std::size_t>(c / 3)];
  bool taken = !same_face(ref0, ref1);
  for (std::size_t guard = nh; guard > 0; --guard) {
    const std::int32_t pc = pair_of(solid, c);
    if (pc < 0) return false;
    c = next_halfedge(pc);
    if (static_cast<std::size_t>(c) >= nh || static_cast<std::size_t>(c / 3) >= refs) return false;
    if (c == i) return true;
    const TriRef& ref = solid.tri_ref[static_cast<std::size_t>(c / 3)];
    if (same_face(ref, ref0) || same_face(ref, ref1)) continue;
    if (taken) return false;
    ref1 = ref;
    taken = true;
  }
  return false;
}

// on_at_most_two_faces walks the cycle h -> next(pair(h)) from i and asks whether its faces
// fall into at most two classes of same_face; every halfedge of a cycle that closes walks the
// same faces and gets the same answer. So each closed cycle is walked once and its answer is
// shared by its members (kFanTrue / kFanFalse); a halfedge whose walk leaves the halfedges or
// the references, or does not close, is left kFanUnknown, to be asked on its own.
constexpr std::uint8_t kFanFalse = 0;
constexpr std::uint8_t kFanTrue = 1;
constexpr std::uint8_t kFanUnknown = 2;

// Walks the cycle from i, each step checked before it is taken; calls member(c) for each
// halfedge on it, i first. Returns kFanUnknown when a step leaves the halfedges or the
// references or the walk does not come back to i, else whether the faces fall into at most
// two classes. With `leader` the walk stops (kFanUnknown) at a member below i.
template <class Member>
std::uint8_t walk_fan_classes(const Solid& solid, std::size_t i, bool leader, Member&& member) {
  const std::size_t nh = solid.halfedge.size();
  const std::size_t refs = solid.tri_ref.size();
  const Halfedge* const he = solid.halfedge.data();
  if (i / 3 >= refs) return kFanUnknown;
  const TriRef* classes[2] = {&solid.tri_ref[i / 3], nullptr};
  bool within_two = true;
  std::size_t c = i;
  for (std::size_t steps = 0; steps < nh; ++steps) {
    member(c);
    const std::int32_t pair = he[c].paired_halfedge;
    if (pair < 0 || static_cast<std::size_t>(pair) >= nh) return kFanUnknown;
    c = static_cast<std::size_t>(next_halfedge(pair));
    if (c >= nh || c / 3 >= refs) return kFanUnknown;
    if (c == i) return within_two ? kFanTrue : kFanFalse;
    if (leader && c < i) return kFanUnknown;
    const TriRef& ref = solid.tri_ref[c / 3];
    if (same_face(ref, *classes[0]) || (classes[1] != nullptr && same_face(ref, *classes[1])))
      continue;
    if (classes[1] == nullptr)
      classes[1] = &ref;
    else
      within_two = false;
  }
  return kFanUnknown;
}

// The answer of on_at_most_two_faces(solid, h) for every halfedge h on a closed cycle, each
// cycle walked once: on one thread in index order, marking the members of each walked cycle;
// on the pool, the smallest member of each cycle walks it (any other stops at the first smaller
// member) and writes its members' answers, which no other walk writes.
impl_mesh::PoolArray<std::uint8_t> at_most_two_faces_by_fan(const Solid& solid,
                                                            std::int32_t first_vert) {
  const std::size_t nh = solid.halfedge.size();
  impl_mesh::PoolArray<std::uint8_t> answer(nh, kFanUnknown);
  // A cycle's members all start at one vertex; fans of old vertices are never asked about.
  const auto asked = [&](std::size_t i) { return solid.halfedge[i].start_vert >= first_vert; };
  if (nh < impl_mesh::kParallelItems || impl_mesh::pool_threads() < 2) {
    std::vector<std::uint32_t> cycle;
    std::vector<std::uint8_t> walked(nh, 0);
    for (std::size_t i = 0; i < nh; ++i) {
      if (walked[i] || !asked(i)) continue;
      cycle.clear();
      const std::uint8_t a = walk_fan_classes(
          solid, i, false, [&](std::size_t c) { cycle.push_back(static_cast<std::uint32_t>(c)); });
      if (a == kFanUnknown) continue;
      for (const std::uint32_t c : cycle) {
        walked[c] = 1;
        answer[c] = a;
      }
    }
    return answer;
  }
  impl_mesh::for_each_index(nh, [&](std::size_t i) {
    if (!asked(i)) return;
    const std::uint8_t a = walk_fan_classes(solid, i, true, [](std::size_t) {});
    if (a == kFanUnknown) return;
    walk_fan_classes(solid, i, true, [&](std::size_t c) { answer[c] = a; });
  });
  return answer;
}

}  // namespace

void collapse_same_face_edges(Solid& solid, std::int32_t first_new_vert) {
  const std::int32_t b = std::max(first_new_vert, 0);
  std::vector<std::int32_t> flagged;
  std::vector<std::int32_t> buffer;
  for (;;) {
    const impl_mesh::PoolArray<std::uint8_t> fan_answer = at_most_two_faces_by_fan(solid, b);
    flagged = flagged_halfedges(solid.halfedge.size(), [&](std::size_t i) {
      const Halfedge& h = solid.halfedge[i];
      if (h.paired_halfedge < 0 || h.start_vert < b || i / 3 >= solid.tri_ref.size()) return false;
      if (fan_answer[i] != kFanUnknown) return fan_answer[i] == kFanTrue;
      return on_at_most_two_faces(solid, static_cast<std::int32_t>(i));
    });
    if (flagged.empty()) return;
    bool any = false;
    for (const std::int32_t h : flagged) {
      buffer.clear();
      any = collapse_edge(solid, h, buffer, -1.0, 0) || any;
    }
    if (!any) return;
  }
}

void swap_degenerates(Solid& solid, std::int32_t first_new_vert) {
  if (solid.face_normal.empty()) return;
  const std::int32_t a = first_new_vert;
  const double tol = solid.tolerance;
  const std::size_t n = solid.halfedge.size();
  const std::size_t normals = solid.face_normal.size();
  const auto corner = [&](const face_op::Projection& proj, std::int32_t h) -> Vec2 {
    const std::int32_t v = solid.halfedge[static_cast<std::size_t>(h)].start_vert;
    if (v < 0 || static_cast<std::size_t>(v) >= solid.vert_pos.size()) return {0.0, 0.0};
    return proj.apply(solid.vert_pos[static_cast<std::size_t>(v)]);
  };
  const std::vector<std::int32_t> flagged = flagged_halfedges(n, [&](std::size_t i) {
    const auto s = static_cast<std::int32_t>(i);
    const Halfedge& h = solid.halfedge[i];
    const std::int32_t p = h.paired_halfedge;
    if (p < 0) return false;
    checked_index(p, n);
    if (h.start_vert < a && h.end_vert < a && half(solid, next_halfedge(s)).end_vert < a &&
        half(solid, next_halfedge(p)).end_vert < a)
      return false;
    if (static_cast<std::size_t>(s / 3) >= normals || static_cast<std::size_t>(p / 3) >= normals)
      return false;
    const face_op::Projection ps = face_op::axis_aligned_projection(solid.face_normal[i / 3]);
    const Vec2 v0 = corner(ps, s), v1 = corner(ps, next_halfedge(s)),
               v2 = corner(ps, prev_halfedge(s));
    if (polygon::ccw(v0, v1, v2, tol) == 1 || !detail::longest_first(v0, v1, v2)) return false;
    const face_op::Projection pp =
        face_op::axis_aligned_projection(solid.face_normal[static_cast<std::size_t>(p / 3)]);
    const Vec2 w0 = corner(pp, p), w1 = corner(pp, next_halfedge(p)),
               w2 = corner(pp, prev_halfedge(p));
    return polygon::ccw(w0, w1, w2, tol) == 1 || detail::longest_first(w0, w1, w2);
  });
  if (flagged.empty()) return;
  // One tag per halfedge, its pages first written on the pool.
  std::vector<std::int32_t> visited;
  impl_mesh::sized_for_overwrite(visited, n, std::int32_t{-1});
  std::vector<std::int32_t> stack;
  std::vector<std::int32_t> buffer;
  std::int32_t tag = 0;
  for (const std::int32_t s : flagged) {
    ++tag;
    recursive_edge_swap(solid, s, tag, visited, stack, buffer);
    while (!stack.empty()) {
      const std::int32_t h = stack.back();
      stack.pop_back();
      recursive_edge_swap(solid, h, tag, visited, stack, buffer);
    }
  }
}

void cleanup_topology(Solid& solid) {
  if (solid.halfedge.empty() || fans_are_simple(solid)) return;
  split_pinched_verts(solid);
  dedupe_edges(solid);
}

namespace {

void run_passes(Solid& solid, std::int32_t first_new_vert, bool same_face_pass) {
  if (solid.halfedge.empty()) return;
  cleanup_topology(solid);
  collapse_short_edges(solid, first_new_vert);
  if (same_face_pass) collapse_same_face_edges(solid, first_new_vert);
  swap_degenerates(solid, first_new_vert);
  face_op::calculate_vert_normals(solid);
}

}  // namespace

void simplify_topology_basic(Solid& solid, std::int32_t first_new_vert) {
  run_passes(solid, first_new_vert, false);
}

void simplify_topology(Solid& solid, std::int32_t first_new_vert) {
  run_passes(solid, first_new_vert, true);
}

std::size_t swap_collinear_faces(Solid& solid, double tolerance) {
  if (solid.face_normal.size() != solid.num_faces()) return 0;
  const auto point = [&](std::int32_t h) { return position(solid, half(solid, h).start_vert); };
  const auto sliver_edge = [&](std::int32_t f) { return detail::sliver_edge(solid, f, tolerance); };
  const auto faces = static_cast<std::int32_t>(solid.num_faces());
  // A face's sliver test reads only its own corners, and a swap changes only its two faces, so
  // the first test of every face runs on the pool; a face a swap touched is tested again.
  impl_mesh::PoolArray<char> sliver(static_cast<std::size_t>(faces), impl_mesh::for_overwrite);
  impl_mesh::PoolArray<char> touched(static_cast<std::size_t>(faces), char{0});
  impl_mesh::for_each_index(static_cast<std::size_t>(faces), [&](std::size_t f) {
    sliver[f] = sliver_edge(static_cast<std::int32_t>(f)) >= 0 ? 1 : 0;
  });
  // The faces in increasing order, each swap's two faces taken next. Only the slivers are
  // listed: any other face is visited only once a swap has touched it, and a swap pushes both
  // faces it touches, so such a face has been tested again since its last change by the time
  // the sweep would reach it, and a second test of an unchanged face swaps nothing.
  std::vector<std::int32_t> work;
  for (std::int32_t f = faces - 1; f >= 0; --f)
    if (sliver[static_cast<std::size_t>(f)]) work.push_back(f);
  std::size_t swaps = 0;
  // Each swap may expose the two faces it made; the budget keeps a cycle from running forever.
  const std::size_t budget = 2 * static_cast<std::size_t>(faces);
  while (!work.empty() && swaps < budget) {
    const std::int32_t f = work.back();
    work.pop_back();
    const auto fi = static_cast<std::size_t>(f);
    if (!sliver[fi] && !touched[fi]) continue;
    const std::int32_t e = sliver_edge(f);
    if (e < 0) continue;
    const std::int32_t p = pair_of(solid, e);
    if (p < 0 || half(solid, p).start_vert < 0) continue;
    const face_op::Projection proj = face_op::axis_aligned_projection(at(solid.face_normal, p / 3));
    swap_edge(solid, e, proj.apply(point(e)), proj.apply(point(next_halfedge(e))),
              proj.apply(point(prev_halfedge(e))));
    touched[fi] = 1;
    touched[static_cast<std::size_t>(p / 3)] = 1;
    ++swaps;
    work.push_back(p / 3);
    work.push_back(f);
  }
  return swaps;
}

}  // namespace ov::kernel::edge_op

namespace ov::kernel {

Solid Solid::simplify(double tolerance_arg) const {
  if (auto manifold = require_manifold(); !manifold) return std::move(manifold.error());
  if (halfedge.size() < 3) return clone();
  Solid copy = clone();
  const double old = copy.tolerance;
  double t = tolerance_arg;
  if (t == 0.0) t = old;
  if (t > old) {
    copy.tolerance = t;
    face_op::calculate_normals(copy);
  }
  if (!copy.halfedge.empty()) edge_op::simplify_topology(copy, 0);
  sort::finish(copy);
  copy.self_intersection.reset();
  copy.tolerance = old;
  return copy;
}

}  // namespace ov::kernel
