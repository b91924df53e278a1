// Single-edge primitives of the edge passes: collapse, fold removal, loop forming, duplicate
// edge separation and diagonal swap.

#include "mesh-kernel/edge_op.hpp"

#include <algorithm>
#include <cmath>

#include "edge_op_detail.hpp"

namespace ov::kernel::edge_op {

using detail::half;
using detail::pair_of;
using detail::pair_up;
using detail::position;
using detail::same_face;

// Renames a vertex along part of its fan. start must end at that vertex; each step sets this end
// and the start of the next halfedge to v, then crosses to the pair. end is a stop mark and keeps
// its end vertex, and the guard bounds the walk if the pairing is broken.
void update_vert(Solid& solid, std::int32_t v, std::int32_t start, std::int32_t end) {
  std::int32_t h = start;
  for (std::size_t guard = solid.halfedge.size(); h != end && h >= 0 && guard > 0; --guard) {
    half(solid, h).end_vert = v;
    const std::int32_t g = next_halfedge(h);
    half(solid, g).start_vert = v;
    h = pair_of(solid, g);
  }
}

// Cuts out a triangle whose edge t0 has shrunk to a point by pairing the neighbours across t1 and
// t2 with each other. t0's pair is not updated, so the caller must collapse that side too.
// prop_vert survives the clearing.
void collapse_tri(std::vector<Halfedge>& he, std::int32_t t0, std::int32_t t1, std::int32_t t2) {
  if (at(he, t1).paired_halfedge < 0) return;
  pair_up(he, at(he, t1).paired_halfedge, at(he, t2).paired_halfedge);
  for (const std::int32_t t : {t0, t1, t2}) {
    Halfedge& h = at(he, t);
    h.start_vert = -1;
    h.end_vert = -1;
    h.paired_halfedge = -1;
  }
}

// Removes two triangles that share e and the same third vertex if they are joined along a further
// edge as well; otherwise nothing changes. A vertex enclosed by just these two goes with them, and
// the neighbours outside are paired with each other.
void remove_if_folded(Solid& solid, std::int32_t e) {
  std::vector<Halfedge>& he = solid.halfedge;
  if (e < 0) return;
  const std::int32_t p = pair_of(solid, e);
  if (p < 0) return;
  const std::int32_t a1 = next_halfedge(e), a2 = prev_halfedge(e);
  const std::int32_t b1 = next_halfedge(p), b2 = prev_halfedge(p);
  if (pair_of(solid, a1) < 0 || half(solid, a1).end_vert != half(solid, b1).end_vert) return;
  const bool a = pair_of(solid, a1) == b2;
  const bool b = pair_of(solid, a2) == b1;
  if (a && b) {
    for (const std::int32_t h : {e, a1, a2}) detail::delete_vert(solid, half(solid, h).start_vert);
  } else if (a) {
    detail::delete_vert(solid, half(solid, a1).start_vert);
  } else if (b) {
    detail::delete_vert(solid, half(solid, b1).start_vert);
  } else {
    return;
  }
  pair_up(he, pair_of(solid, a1), pair_of(solid, b2));
  pair_up(he, pair_of(solid, a2), pair_of(solid, b1));
  for (const std::int32_t h : {e, a1, a2, p, b1, b2}) half(solid, h) = {-1, -1, -1, -1};
}

// Cuts the surface along two edges that join, or are about to join, the same end points and pairs
// the halves crosswise. At each end point the part of the fan between the edges moves to a new
// vertex at the same position, so one loop keeps the old vertices and the other gets copies.
void form_loop(Solid& solid, std::int32_t current, std::int32_t end) {
  const std::int32_t a =
      detail::append_vert(solid, position(solid, half(solid, current).start_vert));
  const std::int32_t b = detail::append_vert(solid, position(solid, half(solid, current).end_vert));
  const std::int32_t old_pair = pair_of(solid, current);
  const std::int32_t new_pair = pair_of(solid, end);
  update_vert(solid, a, old_pair, new_pair);
  update_vert(solid, b, end, current);
  pair_up(solid.halfedge, current, new_pair);
  pair_up(solid.halfedge, end, old_pair);
  remove_if_folded(solid, end);
}

// Moves the start vertex of e onto its end vertex and removes the two triangles beside e. An edge
// below the threshold skips the shape checks; a longer one must pass them, and a false return
// leaves the solid unchanged. buffer must come in empty: its entries are read as outgoing
// halfedges of the end vertex, and it is not cleared here.
bool collapse_edge(Solid& solid, std::int32_t e, std::vector<std::int32_t>& buffer,
                   double tolerance_override, std::int32_t first_new_vert) {
  if (e < 0) return false;
  const std::int32_t p = pair_of(solid, e);
  if (p < 0) return false;
  const std::int32_t e1 = next_halfedge(e), e2 = prev_halfedge(e);
  const std::int32_t p1 = next_halfedge(p), p2 = prev_halfedge(p);
  const std::int32_t s_vert = half(solid, e).start_vert;
  const std::int32_t e_vert = half(solid, e).end_vert;
  if (s_vert < 0 || e_vert < 0) return false;
  const double tol = tolerance_override >= 0.0 ? tolerance_override : solid.epsilon;
  const double threshold = e_vert >= first_new_vert ? solid.epsilon : tol;
  const Vec3 p_new = position(solid, e_vert);
  const Vec3 p_old = position(solid, s_vert);
  const bool is_short = threshold * threshold > length2(p_new - p_old);

  std::int32_t start = pair_of(solid, p1);
  if (start < 0) return false;
  const std::size_t guard_limit = solid.halfedge.size();

  if (!is_short && start != p) {
    const TriRef ref_e = at(solid.tri_ref, e / 3);
    TriRef ref_check = at(solid.tri_ref, p / 3);
    const Vec3 normal_p = at(solid.face_normal, p / 3);
    Vec3 p_last = position(solid, half(solid, p1).end_vert);
    std::int32_t c = start;
    for (std::size_t guard = guard_limit; guard > 0; --guard) {
      c = next_halfedge(c);
      const Vec3 p_next = position(solid, half(solid, c).end_vert);
      const std::int32_t t = c / 3;
      const Vec3 n = at(solid.face_normal, t);
      const TriRef ref = at(solid.tri_ref, t);
      const face_op::Projection proj = face_op::axis_aligned_projection(n);
      if (!same_face(ref, ref_check)) {
        // The walk starts from p's face and may change only to e's, so a third face, or a return
        // to p's after e's, refuses the collapse.
        if (!same_face(ref, ref_e)) return false;
        if (ref.mesh_id != ref_check.mesh_id || ref.face_id != ref_check.face_id ||
            dot(n, normal_p) < -0.5) {
          // The border between the two faces runs through the old vertex and keeps its shape only
          // if p_last, the old and the new position lie in line.
          if (polygon::ccw(proj.apply(p_last), proj.apply(p_old), proj.apply(p_new), tol) != 0)
            return false;
        }
        ref_check = ref;
      }
      // Refuses a triangle that would turn over with p_new as its corner. A flat result passes, as
      // in e's own triangle, where p_next is p_new.
      if (polygon::ccw(proj.apply(p_next), proj.apply(p_last), proj.apply(p_new), solid.epsilon) ==
          -1)
        return false;
      p_last = p_next;
      const bool was_e = c == e;
      c = pair_of(solid, c);
      if (c < 0 || was_e) break;
    }
  }

  // The outgoing halfedges of E, to find edges that the collapse would create twice.
  for (std::int32_t c = pair_of(solid, e1), guard = 0;
       c >= 0 && c != p2 && static_cast<std::size_t>(guard) < guard_limit; ++guard) {
    c = next_halfedge(c);
    buffer.push_back(c);
    c = pair_of(solid, c);
  }

  detail::delete_vert(solid, s_vert);
  // Removing p's triangle first pairs start with the halfedge across p2, so the end vertex's fan
  // leads straight into the old vertex's; the walk inside form_loop below relies on this.
  collapse_tri(solid.halfedge, p, p1, p2);

  const bool with_props = solid.num_prop != 0;
  std::int32_t c = start;
  for (std::size_t guard = guard_limit; c != e2 && guard > 0; --guard) {
    c = next_halfedge(c);
    // A corner in e's face takes the end vertex's property row from e1, one in p's face from p,
    // whose prop_vert collapse_tri left readable. Corners in other faces keep their row.
    if (with_props && static_cast<std::size_t>(c / 3) < solid.tri_ref.size()) {
      const TriRef& ref = solid.tri_ref[static_cast<std::size_t>(c / 3)];
      if (same_face(ref, at(solid.tri_ref, e / 3)))
        half(solid, c).prop_vert = half(solid, e1).prop_vert;
      else if (same_face(ref, at(solid.tri_ref, p / 3)))
        half(solid, c).prop_vert = half(solid, p).prop_vert;
    }
    const std::int32_t next = pair_of(solid, c);
    if (next < 0) break;
    const std::int32_t c_end = half(solid, c).end_vert;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      if (half(solid, buffer[i]).end_vert != c_end) continue;
      // Both vertices have an edge to c_end, which the collapse would double. form_loop moves the
      // fan between buffer[i] and next to a copy, so the final renaming starts at next, and the
      // later entries, now on the copy, are dropped.
      form_loop(solid, buffer[i], c);
      start = next;
      buffer.resize(i);
      break;
    }
    c = next;
  }

  update_vert(solid, e_vert, start, e2);
  collapse_tri(solid.halfedge, e, e1, e2);
  remove_if_folded(solid, start);
  return true;
}

namespace {

// Gives every halfedge of the fan from h (until it closes or a pair is missing) start vertex v
// and its pair end vertex v.
void move_fan(Solid& solid, std::int32_t h, std::int32_t v) {
  const std::int32_t first = h;
  for (std::size_t guard = solid.halfedge.size(); guard > 0; --guard) {
    half(solid, h).start_vert = v;
    const std::int32_t pair = pair_of(solid, h);
    if (pair < 0) return;
    half(solid, pair).end_vert = v;
    h = next_halfedge(pair);
    if (h == first) return;
  }
}

// Appends triangle (a -> b, b -> c, c -> a) with the given property vertices, copying the
// reference and normal of face `like`; returns its first halfedge.
std::int32_t append_triangle(Solid& solid, std::int32_t a, std::int32_t b, std::int32_t c,
                             std::array<std::int32_t, 3> props, std::int32_t like) {
  if (solid.halfedge.size() + 3 > static_cast<std::size_t>(INT32_MAX))
    internal_error("too many halfedges for 32-bit indices");
  const auto first = static_cast<std::int32_t>(solid.halfedge.size());
  const std::size_t faces = solid.halfedge.size() / 3;
  solid.halfedge.push_back({a, b, -1, props[0]});
  solid.halfedge.push_back({b, c, -1, props[1]});
  solid.halfedge.push_back({c, a, -1, props[2]});
  if (solid.tri_ref.size() == faces) solid.tri_ref.push_back(at(solid.tri_ref, like));
  if (solid.face_normal.size() == faces) solid.face_normal.push_back(at(solid.face_normal, like));
  return first;
}

}  // namespace

// Separates e from another edge between the same vertices. If the walk round the end vertex meets
// a second halfedge from the start vertex, the fan is cut there and two triangles fill the gap; if
// it returns to e first, the whole fan moves to a copy. The start vertex gets a copy only if its
// fan holds no other edge from the old end vertex.
void dedupe_edge(Solid& solid, std::int32_t e) {
  if (pair_of(solid, e) < 0 || pair_of(solid, next_halfedge(e)) < 0) return;
  const std::int32_t end_prop = half(solid, next_halfedge(e)).prop_vert;
  const std::int32_t s_vert = half(solid, e).start_vert;
  const std::int32_t e_vert = half(solid, e).end_vert;
  const std::size_t guard_limit = solid.halfedge.size();

  // Around the end vertex.
  std::int32_t c = pair_of(solid, next_halfedge(e));
  for (std::size_t guard = guard_limit; guard > 0; --guard) {
    if (c == e) {
      move_fan(solid, next_halfedge(e), detail::append_vert(solid, position(solid, e_vert)));
      break;
    }
    if (half(solid, c).start_vert == s_vert) {
      const std::int32_t n = detail::append_vert(solid, position(solid, e_vert));
      const std::int32_t cp = pair_of(solid, next_halfedge(c));
      const std::int32_t o = pair_of(solid, next_halfedge(e));
      if (cp < 0 || o < 0) break;
      update_vert(solid, n, cp, o);
      const std::int32_t x = half(solid, cp).start_vert;
      const std::int32_t t1 = append_triangle(
          solid, e_vert, n, x, {end_prop, end_prop, half(solid, cp).prop_vert}, cp / 3);
      // This comes first because cp's old pair is lost once cp is paired with t1 + 1; the same
      // goes for o below.
      pair_up(solid.halfedge, t1 + 2, pair_of(solid, cp));
      pair_up(solid.halfedge, t1 + 1, cp);
      const std::int32_t y = half(solid, o).start_vert;
      const std::int32_t t2 = append_triangle(
          solid, n, e_vert, y, {end_prop, end_prop, half(solid, o).prop_vert}, o / 3);
      pair_up(solid.halfedge, t2 + 2, pair_of(solid, o));
      pair_up(solid.halfedge, t2 + 1, o);
      pair_up(solid.halfedge, t2, t1);
      if (cp == e)
        move_fan(solid, next_halfedge(e), detail::append_vert(solid, position(solid, e_vert)));
      break;
    }
    c = pair_of(solid, next_halfedge(c));
    if (c < 0) break;
  }

  // Around the start vertex: a fan that never reaches E again is pinched there.
  const std::int32_t p = pair_of(solid, e);
  if (p < 0) return;
  c = pair_of(solid, next_halfedge(p));
  for (std::size_t guard = guard_limit; guard > 0; --guard) {
    if (c < 0) return;
    if (c == p) {
      // The split-off fan keeps the start vertex's own position: a copy of E's position
      // would flatten its triangles.
      const std::int32_t s_now = half(solid, next_halfedge(p)).start_vert;
      move_fan(solid, next_halfedge(p), detail::append_vert(solid, position(solid, s_now)));
      return;
    }
    // e_vert still names the old end vertex, so this is another edge arriving in the same fan, and
    // the start vertex stays whole.
    if (half(solid, c).start_vert == e_vert) return;
    c = pair_of(solid, next_halfedge(c));
  }
}

// Replaces the diagonal e of its two triangles by the one between their third corners, x0 and x1.
// Afterwards e, e1, p and p1 are the outer sides and e2 and p2 the diagonal. v0, v1 and v2 only
// weigh the properties. e must be paired, since p is used unchecked.
void swap_edge(Solid& solid, std::int32_t e, Vec2 v0, Vec2 v1, Vec2 v2) {
  std::vector<Halfedge>& he = solid.halfedge;
  const std::int32_t p = pair_of(solid, e);
  const std::int32_t e1 = next_halfedge(e), e2 = prev_halfedge(e);
  const std::int32_t p1 = next_halfedge(p), p2 = prev_halfedge(p);
  const std::int32_t x0 = half(solid, e2).start_vert;
  const std::int32_t x1 = half(solid, p2).start_vert;
  half(solid, e).start_vert = x1;
  half(solid, e2).end_vert = x1;
  half(solid, p).start_vert = x0;
  half(solid, p2).end_vert = x0;
  pair_up(he, e, pair_of(solid, p2));
  pair_up(he, p, pair_of(solid, e2));
  pair_up(he, e2, p2);

  const std::size_t fe = static_cast<std::size_t>(e / 3), fp = static_cast<std::size_t>(p / 3);
  if (fe < solid.face_normal.size() && fp < solid.face_normal.size())
    solid.face_normal[fe] = solid.face_normal[fp];
  if (fe < solid.tri_ref.size() && fp < solid.tri_ref.size()) solid.tri_ref[fe] = solid.tri_ref[fp];

  if (!solid.properties.empty() && solid.num_prop > 0) {
    const std::int32_t prop_p = half(solid, p).prop_vert;
    const std::int32_t prop_p1 = half(solid, p1).prop_vert;
    half(solid, e1).prop_vert = prop_p;
    half(solid, e).prop_vert = half(solid, p2).prop_vert;
    half(solid, e2).prop_vert = half(solid, p2).prop_vert;
    // x0 is treated as lying on the old edge, so its new row blends the rows at v0 and v1. With v0
    // = (0,0), v1 = (4,0) and v2 = (1,0), alpha is 0.25: a quarter of v1's row and three quarters
    // of v0's.
    const double alpha = std::min(1.0, std::sqrt(length2(v2 - v0)) / std::sqrt(length2(v1 - v0)));
    const std::uint64_t width = solid.num_prop;
    const std::uint64_t rows = solid.properties.size() / width;
    if (rows >= static_cast<std::uint64_t>(INT32_MAX))
      internal_error("too many property vertices for 32-bit indices");
    const std::size_t a = checked_index(prop_p, rows) * width;
    const std::size_t b = checked_index(prop_p1, rows) * width;
    solid.properties.resize((rows + 1) * width);
    for (std::uint64_t k = 0; k < width; ++k)
      solid.properties[rows * width + k] =
          alpha * solid.properties[a + k] + (1.0 - alpha) * solid.properties[b + k];
    half(solid, p).prop_vert = static_cast<std::int32_t>(rows);
    half(solid, e2).prop_vert = static_cast<std::int32_t>(rows);
  }

  // When the new diagonal already exists elsewhere, form a loop there.
  const std::int32_t d = half(solid, p1).end_vert;
  std::int32_t h = p;
  for (std::size_t guard = he.size(); guard > 0; --guard) {
    const std::int32_t o = pair_of(solid, h);
    // The halfedge after e1 is the new diagonal e2, which itself runs to d, so the walk stops here
    // rather than match e2 with itself.
    if (o < 0 || o == e1) return;
    h = next_halfedge(o);
    if (half(solid, h).end_vert == d) {
      form_loop(solid, e2, h);
      remove_if_folded(solid, e2);
      return;
    }
  }
}

// Tries one swap at e, which must be the longest edge of a thin triangle. Follow-up edges go on
// the stack for the caller to pop, so the function does not call itself. An edge with both halves
// marked by the current tag is skipped, which keeps a round from swapping back and forth.
void recursive_edge_swap(Solid& solid, std::int32_t e, std::int32_t& tag,
                         std::vector<std::int32_t>& visited, std::vector<std::int32_t>& stack,
                         std::vector<std::int32_t>& buffer) {
  if (e < 0) return;
  const std::int32_t p = pair_of(solid, e);
  if (p < 0) return;
  const auto in_list = [&](std::int32_t h) { return static_cast<std::size_t>(h) < visited.size(); };
  if (in_list(e) && in_list(p) && visited[static_cast<std::size_t>(e)] == tag &&
      visited[static_cast<std::size_t>(p)] == tag)
    return;
  const std::int32_t e1 = next_halfedge(e), e2 = prev_halfedge(e);
  const std::int32_t p1 = next_halfedge(p), p2 = prev_halfedge(p);
  const std::size_t faces_with_normal = solid.face_normal.size();
  if (static_cast<std::size_t>(e / 3) >= faces_with_normal ||
      static_cast<std::size_t>(p / 3) >= faces_with_normal)
    return;
  const double tol = solid.tolerance;
  const auto corners = [&](const face_op::Projection& proj, Vec2& v0, Vec2& v1, Vec2& v2) {
    v0 = proj.apply(position(solid, half(solid, e).start_vert));
    v1 = proj.apply(position(solid, half(solid, e1).start_vert));
    v2 = proj.apply(position(solid, half(solid, e2).start_vert));
  };
  Vec2 v0, v1, v2;
  corners(detail::projection_of(solid, e / 3), v0, v1, v2);
  if (polygon::ccw(v0, v1, v2, tol) == 1 || !detail::longest_first(v0, v1, v2)) return;
  // The projection can flatten a sliver's long edge to a point (a stale or zero normal), so the
  // swap is checked in space: only a sliver within the tolerance (the merge precision unless a
  // simplification asked for more) of its longest edge is swapped, which moves no surface by
  // more than that.
  if (!detail::sliver_of_edge(
          position(solid, half(solid, e).start_vert), position(solid, half(solid, e1).start_vert),
          position(solid, half(solid, e2).start_vert), std::max({tol, solid.epsilon, 0.0})))
    return;
  const face_op::Projection proj_p = detail::projection_of(solid, p / 3);
  corners(proj_p, v0, v1, v2);
  const Vec2 v3 = proj_p.apply(position(solid, half(solid, p2).start_vert));

  const auto mark = [&](std::int32_t h) {
    if (in_list(h)) visited[static_cast<std::size_t>(h)] = tag;
  };
  if (polygon::ccw(v1, v0, v3, tol) <= 0) {
    if (!detail::longest_first(v1, v0, v3)) return;
    swap_edge(solid, e, v0, v1, v2);
    if (length2(v3 - v2) < tol * tol) {
      ++tag;
      // The new diagonal is shorter than tol. The arguments -1.0 and 0 make epsilon the threshold,
      // so a length between epsilon and tol must still pass the shape checks and may be refused.
      collapse_edge(solid, e2, buffer, -1.0, 0);
      buffer.clear();
    } else {
      mark(e);
      mark(p);
      for (const std::int32_t h : {p1, p, e1, e}) stack.push_back(h);
    }
    return;
  }
  // p's triangle is not thin, so both new triangles must turn the right way. With v0 = (0,0), v1 =
  // (4,0), v2 = (2,0) and v3 = (2,-3), both cross products are 6 and the swap goes ahead.
  if (polygon::ccw(v0, v3, v2, tol) <= 0 || polygon::ccw(v1, v2, v3, tol) <= 0) return;
  swap_edge(solid, e, v0, v1, v2);
  mark(e);
  mark(p);
  // These two edges were the thin triangle's shorter sides; they are tried next from the
  // neighbours' side.
  stack.push_back(pair_of(solid, p));
  stack.push_back(pair_of(solid, e1));
}

}  // namespace ov::kernel::edge_op
