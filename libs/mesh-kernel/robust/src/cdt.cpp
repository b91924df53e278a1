// Triangle store, point location, point insertion and the flip loop of the constrained
// Delaunay triangulation.

#include "mesh-kernel/robust/cdt.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/cdt_constraints.hpp"

namespace ov::kernel::robust::cdt {
namespace {

// Triangle and neighbour ids are signed 32-bit: records stay below 2^31.
constexpr std::size_t k_max_records = 0x7fffffffu;

inline int vertex_index(const CdtTriangle& t, std::uint64_t v) {
  for (int i = 0; i < 3; ++i)
    if (t.verts[i] == v) return i;
  return -1;
}

// The newest record overwrites the entry, so after a split or flip the hints of the corners
// involved name a live triangle, and triangle_with_vertex seldom has to scan.
inline void set_vertex_triangle(Cdt& cdt, std::uint32_t id) {
  for (const std::uint64_t v : cdt.triangles[id].verts) cdt.vertex_triangle[v] = id;
}

// Points the entry of `nbr` that names `old_id` at `new_id` (no-op on the face boundary).
void redirect(Cdt& cdt, std::int32_t nbr, std::uint32_t old_id, std::uint32_t new_id) {
  if (nbr < 0) return;
  const auto u = static_cast<std::uint32_t>(nbr);
  // back_entry stops with an internal error when `nbr` no longer names old_id, so each link can be
  // moved from old_id only once.
  cdt.triangles[u].nbrs[back_entry(cdt, u, old_id)] = static_cast<std::int32_t>(new_id);
}

// After splitting both sides of an edge: pairs up the open edges of the four new halves.
void relink_split_halves(Cdt& cdt) {
  struct Open {
    std::uint32_t t;
    int k;
  };
  // Four records with three edges each give at most 12 open slots.
  std::array<Open, 12> open{};
  int count = 0;
  // Relies on the two split_edge calls having appended exactly two records each, with nothing
  // pushed since.
  const auto first = static_cast<std::uint32_t>(cdt.triangles.size() - 4);
  for (std::uint32_t t = first; t < first + 4; ++t) {
    const CdtTriangle& tri = cdt.triangles[t];
    if (!tri.live) continue;
    for (int k = 0; k < 3; ++k) {
      const std::int32_t u = tri.nbrs[k];
      // Both split_edge calls copy the neighbour across the split edge, and by now those
      // neighbours are dead, so the stale slots show up here. Outer edges on the boundary (-1) are
      // collected too, but find no partner below and keep their -1.
      if (u < 0 || !cdt.triangles[static_cast<std::size_t>(u)].live) open[count++] = {t, k};
    }
  }
  for (int i = 0; i < count; ++i) {
    const CdtTriangle& t1 = cdt.triangles[open[i].t];
    const std::uint64_t s1 = t1.verts[open[i].k], e1 = t1.verts[(open[i].k + 1) % 3];
    for (int j = i + 1; j < count; ++j) {
      const CdtTriangle& t2 = cdt.triangles[open[j].t];
      const std::uint64_t s2 = t2.verts[open[j].k], e2 = t2.verts[(open[j].k + 1) % 3];
      // Triangles of equal winding run along a shared edge in opposite directions. Splitting a-b
      // at p gives (a,p,c), (p,b,c) on one side and (b,p,d), (p,a,d) on the other: a→p pairs with
      // p→a, and p→b with b→p.
      if (e1 == s2 && e2 == s1) {
        cdt.triangles[open[i].t].nbrs[open[i].k] = static_cast<std::int32_t>(open[j].t);
        cdt.triangles[open[j].t].nbrs[open[j].k] = static_cast<std::int32_t>(open[i].t);
      }
    }
  }
}

}  // namespace

// Points 0, 1 and 2 become the base triangle, which has to enclose all other points, since
// locate_point fails for a point outside it. `approx` and `exact` are indexed like `points`;
// surplus entries are tolerated, missing ones are an error.
Cdt make(std::span<const ExactPoint2> points, std::vector<CdtApprox> approx,
         std::vector<bool> exact, std::vector<HomogeneousPoint2> homogeneous) {
  const std::size_t n = points.size();
  if (n < 3) internal_error("need the three corner points");
  if (approx.size() < n)
    index_out_of_range(static_cast<std::int64_t>(approx.size()), approx.size());
  if (exact.size() < n) index_out_of_range(static_cast<std::int64_t>(exact.size()), exact.size());
  Cdt cdt;
  // A homogeneous array of any other length is ignored and recomputed from the points.
  cdt.homogeneous =
      homogeneous.size() == n ? std::move(homogeneous) : rational::points2_to_homogeneous(points);
  cdt.approx = std::move(approx);
  cdt.exact = std::move(exact);
  const Sign base = orient2d_filtered(cdt, 0, 1, 2);
  if (base == Sign::Zero) internal_error("degenerate base triangle in CDT input");

  // The approximations are x − x0 and y − y0 rounded, and rounding keeps order: two that
  // differ order the exact coordinates alike, and only equal ones need the exact comparison.
  const auto three_way = [](double a, double b, const Rational& ea, const Rational& eb) {
    if (a < b) return -1;
    if (b < a) return 1;
    return cmp(ea.value(), eb.value());
  };
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Sorts lexicographically by x, then y. Coincident points compare equal and keep their input
  // order, so the ranks are the same on every run.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
    const int cx = three_way(cdt.approx[i][0], cdt.approx[j][0], points[i].x, points[j].x);
    if (cx != 0) return cx < 0;
    return three_way(cdt.approx[i][1], cdt.approx[j][1], points[i].y, points[j].y) < 0;
  });
  // Inverts the permutation: order {2, 0, 1} gives rank[2] = 0, rank[0] = 1, rank[1] = 2. legalize
  // uses the ranks to break cocircular ties.
  cdt.rank.resize(n);
  for (std::size_t pos = 0; pos < n; ++pos) cdt.rank[order[pos]] = static_cast<std::uint32_t>(pos);

  CdtTriangle first;
  // Swapping two corners makes the base triangle positively oriented. Splits and flips preserve
  // that winding, and both the containment test and the flip test depend on it.
  first.verts = base == Sign::Positive ? CdtTriple{0, 1, 2} : CdtTriple{0, 2, 1};
  cdt.triangles.push_back(first);
  // Points not yet inserted also get hint 0, which is why triangle_with_vertex checks a hint
  // before using it.
  cdt.vertex_triangle.assign(n, 0);
  return cdt;
}

// Appending may move the storage, so references into cdt.triangles do not survive this call; the
// callers work on copies of the old records.
std::uint32_t push_triangle(Cdt& cdt, const CdtTriangle& t) {
  if (cdt.triangles.size() >= k_max_records) internal_error("CDT triangle ids exceed 32 bits");
  cdt.triangles.push_back(t);
  return static_cast<std::uint32_t>(cdt.triangles.size() - 1);
}

// Finds the slot of `u` that links back to `t`. Slot e lies across the edge verts[e]→verts[e+1],
// so the result also tells which edge of `u` the two share.
int back_entry(const Cdt& cdt, std::uint32_t u, std::uint32_t t) {
  const CdtTriangle& tri = at(cdt.triangles, u);
  for (int e = 0; e < 3; ++e)
    if (tri.nbrs[e] == static_cast<std::int32_t>(t)) return e;
  internal_error("adjacency tables out of sync");
}

// Tries the stored hint first, then scans from the newest record down. `v` must be a corner of a
// live triangle; a point that insert_point left out as coincident ends in the internal error.
std::uint32_t triangle_with_vertex(const Cdt& cdt, std::uint64_t v) {
  const std::uint32_t hint = at(cdt.vertex_triangle, static_cast<std::int64_t>(v));
  if (hint < cdt.triangles.size() && cdt.triangles[hint].live &&
      vertex_index(cdt.triangles[hint], v) >= 0)
    return hint;
  for (std::size_t t = cdt.triangles.size(); t-- > 0;)
    if (cdt.triangles[t].live && vertex_index(cdt.triangles[t], v) >= 0)
      return static_cast<std::uint32_t>(t);
  internal_error("vertex not in any live triangle");
}

// Walks from the newest live triangle towards p, crossing an edge that has p strictly on its outer
// side, and falls back to a full scan if the walk gets stuck. The three signs are returned too,
// because insert_point reads from them whether p is inside, on an edge or on a vertex.
Location locate_point(const Cdt& cdt, std::uint64_t p) {
  const std::size_t count = cdt.triangles.size();
  auto orientations = [&](const CdtTriangle& t) {
    return std::array<Sign, 3>{orient2d_filtered(cdt, t.verts[0], t.verts[1], p),
                               orient2d_filtered(cdt, t.verts[1], t.verts[2], p),
                               orient2d_filtered(cdt, t.verts[2], t.verts[0], p)};
  };
  auto contains = [](const std::array<Sign, 3>& o) {
    const bool none_negative =
        o[0] != Sign::Negative && o[1] != Sign::Negative && o[2] != Sign::Negative;
    // Three zeros can only come from a flat triangle, which would otherwise claim every point on
    // its line.
    const bool all_zero = o[0] == Sign::Zero && o[1] == Sign::Zero && o[2] == Sign::Zero;
    return none_negative && !all_zero;
  };

  std::size_t start = count;
  for (std::size_t t = count; t-- > 0;)
    if (cdt.triangles[t].live) {
      start = t;
      break;
    }
  if (start < count) {
    // Bounds the walk in case it circles: with one record it may make 19 moves before the scan
    // takes over.
    const std::uint64_t limit = 4 * static_cast<std::uint64_t>(count) + 15;
    std::size_t cur = start;
    for (std::uint64_t steps = 0;; ++steps) {
      const CdtTriangle& t = cdt.triangles[cur];
      const std::array<Sign, 3> o = orientations(t);
      if (contains(o)) return {static_cast<std::uint32_t>(cur), o};
      if (steps == limit) break;
      std::int32_t next = -1;
      for (int k = 0; k < 3 && next < 0; ++k)
        if (o[k] == Sign::Negative && t.nbrs[k] >= 0) next = t.nbrs[k];
      // Every edge facing p lies on the boundary, so the walk cannot go on.
      if (next < 0) break;
      cur = checked_index(next, count);
    }
  }
  for (std::size_t id = 0; id < count; ++id) {
    const CdtTriangle& t = cdt.triangles[id];
    if (!t.live) continue;
    const std::array<Sign, 3> o = orientations(t);
    if (contains(o)) return {static_cast<std::uint32_t>(id), o};
  }
  internal_error("internal error: entered unreachable code: point " + std::to_string(p) +
                 " not located in any live triangle");
}

// Replaces `t` by three triangles around p. Record L+i keeps old edge i, with its neighbour and
// constraint flag, in slot 0; slots 1 and 2 are the new unconstrained edges to p.
void split_triangle(Cdt& cdt, std::uint32_t t, std::uint64_t p) {
  const CdtTriangle old = cdt.triangles[t];
  const auto L = static_cast<std::uint32_t>(cdt.triangles.size());
  const auto l0 = static_cast<std::int32_t>(L), l1 = l0 + 1, l2 = l0 + 2;
  const auto [a, b, c] = old.verts;
  push_triangle(cdt, {{a, b, p}, {old.nbrs[0], l1, l2}, {old.constrained[0], false, false}, true});
  push_triangle(cdt, {{b, c, p}, {old.nbrs[1], l2, l0}, {old.constrained[1], false, false}, true});
  push_triangle(cdt, {{c, a, p}, {old.nbrs[2], l0, l1}, {old.constrained[2], false, false}, true});
  redirect(cdt, old.nbrs[0], t, L);
  redirect(cdt, old.nbrs[1], t, L + 1);
  redirect(cdt, old.nbrs[2], t, L + 2);
  for (std::uint32_t id = L; id < L + 3; ++id) set_vertex_triangle(cdt, id);
  // Dead records stay in the array, so ids never shift and a stale id can be recognised by its
  // flag.
  cdt.triangles[t].live = false;
}

// Cuts `t` in two from p on edge k to the opposite corner. Both halves inherit the constraint flag
// of edge k and its old neighbour. On the boundary that -1 is final; otherwise the links are
// provisional until the other side is split and relink_split_halves runs.
void split_edge(Cdt& cdt, std::uint32_t t, int k, std::uint64_t p) {
  const CdtTriangle old = cdt.triangles[t];
  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  const std::uint64_t a = old.verts[k], b = old.verts[k1], c = old.verts[k2];
  const auto L = static_cast<std::uint32_t>(cdt.triangles.size());
  const auto l0 = static_cast<std::int32_t>(L), l1 = l0 + 1;
  push_triangle(cdt, {{a, p, c},
                      {old.nbrs[k], l1, old.nbrs[k2]},
                      {old.constrained[k], false, old.constrained[k2]},
                      true});
  push_triangle(cdt, {{p, b, c},
                      {old.nbrs[k], old.nbrs[k1], l0},
                      {old.constrained[k], old.constrained[k1], false},
                      true});
  // Only the two uncut edges are redirected. The triangle across edge k goes on naming `t`, which
  // insert_point needs to find the matching edge there.
  redirect(cdt, old.nbrs[k1], t, L + 1);
  redirect(cdt, old.nbrs[k2], t, L);
  set_vertex_triangle(cdt, L);
  set_vertex_triangle(cdt, L + 1);
  cdt.triangles[t].live = false;
}

void push_new_triangles(Cdt& cdt, std::size_t first) {
  for (std::size_t id = first; id < cdt.triangles.size(); ++id) cdt.flip_stack.push_back(id);
}

void insert_point(Cdt& cdt, std::uint64_t p) {
  const Location loc = locate_point(cdt, p);
  int zeros = 0, zero_edge = -1;
  // One zero sign puts p on that edge, two put it on the corner the edges share. Three cannot
  // occur, as locate_point rejects them.
  for (int k = 0; k < 3; ++k)
    if (loc.orient[k] == Sign::Zero) {
      ++zeros;
      zero_edge = k;
    }
  const std::size_t first = cdt.triangles.size();
  if (zeros == 0) {
    split_triangle(cdt, loc.triangle, p);
  } else if (zeros == 1) {
    const std::int32_t u = cdt.triangles[loc.triangle].nbrs[zero_edge];
    split_edge(cdt, loc.triangle, zero_edge, p);
    if (u >= 0) {
      const auto other = static_cast<std::uint32_t>(u);
      split_edge(cdt, other, back_entry(cdt, other, loc.triangle), p);
      relink_split_halves(cdt);
    }
  } else if (zeros == 2) {
    return;  // p coincides with a vertex: left out
  } else {
    internal_error("internal error: entered unreachable code: point outside base triangle");
  }
  push_new_triangles(cdt, first);
  legalize(cdt);
}

// Restores the Delaunay property by flipping edges until the stack is empty. Constrained and
// boundary edges are never flipped. Ids on the stack may have died in an earlier flip and are
// skipped.
void legalize(Cdt& cdt) {
  while (!cdt.flip_stack.empty()) {
    const std::uint64_t id = cdt.flip_stack.back();
    cdt.flip_stack.pop_back();
    if (id >= cdt.triangles.size() || !cdt.triangles[id].live) continue;
    const auto t = static_cast<std::uint32_t>(id);
    for (int k = 0; k < 3; ++k) {
      const CdtTriangle T = cdt.triangles[t];
      if (T.constrained[k] || T.nbrs[k] < 0) continue;
      const auto q = static_cast<std::uint32_t>(T.nbrs[k]);
      const int j = back_entry(cdt, q, t);
      const CdtTriangle Q = cdt.triangles[q];
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      // Q runs along the shared edge as b→a, so its slot j holds b, j1 holds a, and j2 holds the
      // opposite corner w.
      const std::uint64_t w = Q.verts[j2];
      const std::uint64_t a = T.verts[k], b = T.verts[k1], c = T.verts[k2];
      const Sign r = incircle_filtered(cdt, T.verts, w);
      if (r == Sign::Negative) continue;
      // On a cocircular quad either diagonal is valid, so the one with the smaller sorted rank
      // pair wins. With a, b ranked 1, 4 and c, w ranked 0, 6, (1,4) > (0,6) and the edge flips to
      // c-w; checked again, c-w stays. Without a strict order the two diagonals could flip back
      // and forth forever.
      if (r == Sign::Zero) {
        const std::uint32_t ra = cdt.rank[a], rb = cdt.rank[b], rc = cdt.rank[c], rw = cdt.rank[w];
        const std::pair<std::uint32_t, std::uint32_t> kept{std::min(ra, rb), std::max(ra, rb)};
        const std::pair<std::uint32_t, std::uint32_t> other{std::min(rc, rw), std::max(rc, rw)};
        if (kept <= other) continue;
      }
      // Both new triangles must be strictly positive, so a quad that is not strictly convex keeps
      // its edge and no flat or inverted triangle is created.
      if (orient2d_filtered(cdt, a, w, c) != Sign::Positive ||
          orient2d_filtered(cdt, w, b, c) != Sign::Positive)
        continue;

      const auto L = static_cast<std::uint32_t>(cdt.triangles.size());
      const auto l0 = static_cast<std::int32_t>(L), l1 = l0 + 1;
      push_triangle(cdt, {{a, w, c},
                          {Q.nbrs[j1], l1, T.nbrs[k2]},
                          {Q.constrained[j1], false, T.constrained[k2]},
                          true});
      push_triangle(cdt, {{w, b, c},
                          {Q.nbrs[j2], T.nbrs[k1], l0},
                          {Q.constrained[j2], T.constrained[k1], false},
                          true});
      // L takes over the outer edges at a, L+1 those at b, so one edge of T and one of Q go to
      // each new triangle.
      redirect(cdt, T.nbrs[k1], t, L + 1);
      redirect(cdt, T.nbrs[k2], t, L);
      redirect(cdt, Q.nbrs[j1], q, L);
      redirect(cdt, Q.nbrs[j2], q, L + 1);
      set_vertex_triangle(cdt, L);
      set_vertex_triangle(cdt, L + 1);
      cdt.triangles[t].live = false;
      cdt.triangles[q].live = false;
      cdt.flip_stack.push_back(L);
      cdt.flip_stack.push_back(L + 1);
      // `t` is dead now; its remaining edges are examined through the two new records on the
      // stack.
      break;
    }
  }
}

// Searches the triangles around `a` for the edge a-b and marks it. Returns false, with nothing
// changed, if the triangulation has no such edge.
bool mark_constrained_edge(Cdt& cdt, std::uint64_t a, std::uint64_t b) {
  const std::uint32_t start = triangle_with_vertex(cdt, a);
  auto edge_of = [&](std::uint32_t t) {
    const CdtTriangle& tri = cdt.triangles[t];
    for (int g = 0; g < 3; ++g) {
      const std::uint64_t u = tri.verts[g], v = tri.verts[(g + 1) % 3];
      if ((u == a && v == b) || (u == b && v == a)) return g;
    }
    return -1;
  };
  auto index_of_a = [&](std::uint32_t t) {
    const int i = vertex_index(cdt.triangles[t], a);
    if (i < 0) internal_error("rotation left the vertex fan");
    return i;
  };
  std::uint32_t found = start;
  int g = edge_of(start);
  // Rotate across the edge leaving a, then the other way across the edge entering a.
  for (std::uint32_t cur = start; g < 0;) {
    const std::int32_t nb = cdt.triangles[cur].nbrs[index_of_a(cur)];
    // Stops at the boundary or after a full turn. A boundary can hide part of the fan, hence the
    // second rotation from `start` in the other direction.
    if (nb < 0 || static_cast<std::uint32_t>(nb) == start) break;
    cur = static_cast<std::uint32_t>(checked_index(nb, cdt.triangles.size()));
    g = edge_of(cur);
    found = cur;
  }
  for (std::uint32_t cur = start; g < 0;) {
    const std::int32_t nb = cdt.triangles[cur].nbrs[(index_of_a(cur) + 2) % 3];
    if (nb < 0 || static_cast<std::uint32_t>(nb) == start) return false;
    cur = static_cast<std::uint32_t>(checked_index(nb, cdt.triangles.size()));
    // Called only for its check that the neighbour still contains `a`.
    index_of_a(cur);
    g = edge_of(cur);
    found = cur;
  }
  CdtTriangle& s = cdt.triangles[found];
  s.constrained[g] = true;
  // Both sides need the flag, because legalize looks only at the copy in the triangle it took off
  // the stack.
  if (s.nbrs[g] >= 0) {
    const auto u = static_cast<std::uint32_t>(s.nbrs[g]);
    cdt.triangles[u].constrained[back_entry(cdt, u, found)] = true;
  }
  return true;
}

// Inserts all points before any segment. The result holds every live triangle as positively
// oriented indices into `points`, including those that touch the three corner points; cancellation
// yields nullopt instead of a partial result.
std::optional<std::vector<CdtTriple>> triangulate_constrained(
    std::span<const ExactPoint2> points, std::span<const CdtSegment> segments,
    std::vector<CdtApprox> approx, std::vector<bool> exact, const CancelFlag* cancel,
    std::vector<HomogeneousPoint2> homogeneous) {
  Cdt cdt = make(points, std::move(approx), std::move(exact), std::move(homogeneous));
  const std::size_t n = points.size();
  for (std::size_t i = 3; i < n; ++i) {
    // Polls at i = 64, 128 and so on, which keeps the cost of the check low; segments are polled
    // one by one.
    if (i % 64 == 0 && is_cancelled(cancel)) return std::nullopt;
    insert_point(cdt, i);
  }
  for (const CdtSegment& seg : segments) {
    if (is_cancelled(cancel)) return std::nullopt;
    const std::uint64_t s = checked_index(static_cast<std::int64_t>(seg[0]), n);
    const std::uint64_t e = checked_index(static_cast<std::int64_t>(seg[1]), n);
    cdt_constraints::insert_segment(cdt, s, e);
  }
  std::vector<CdtTriple> out;
  for (const CdtTriangle& t : cdt.triangles)
    if (t.live) out.push_back(t.verts);
  return out;
}

}  // namespace ov::kernel::robust::cdt
