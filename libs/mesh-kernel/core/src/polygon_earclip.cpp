/*
 * Turns indexed rings into triangles by ear clipping. The constructor links each non-empty ring
 * into a circular list inside verts_; run() then strips degenerate vertices, sorts rings into
 * holes and the rest by signed area, cuts holes into outer rings through doubled edges, and clips
 * what remains cheapest corner first. Unlinked vertices stay in verts_ with their old links, so
 * indices remain valid and a stale ring start can still lead back to its ring. The stages depend
 * on this order, because joining needs the classification and clipping reaches joined holes
 * through the outer rings' starts.
 */
#include "polygon_earclip.hpp"

#include <algorithm>
#include <cmath>

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::polygon_earclip {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A zero, infinite or NaN length gives (0, 0), so that later dot and cross products with the
// direction yield 0 instead of spreading NaN. For example (3, 4) becomes (0.6, 0.8).
Vec2 unit(Vec2 v) {
  const double len = std::sqrt(length2(v));
  if (len == 0.0 || !std::isfinite(len)) return {0.0, 0.0};
  return {v.x / len, v.y / len};
}

// Minimum / maximum where a NaN operand is replaced by the other one.
double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double max_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

EarClipper::EarClipper(const IndexedPolygons& polygons, double epsilon) {
  std::size_t points = 0;
  // The two extra slots per ring are for the two vertices that join_hole appends when it cuts a
  // hole in.
  for (const auto& ring : polygons) points += ring.size() + 2;
  verts_.reserve(points);
  triangles_.reserve(points);
  double lo_x = kInf, lo_y = kInf, hi_x = -kInf, hi_y = -kInf;
  for (const auto& ring : polygons) {
    if (ring.empty()) continue;
    const std::size_t first = verts_.size();
    ring_starts_.push_back(first);
    for (const IndexedPoint2& p : ring) {
      EarVertex v;
      v.pos = p.pos();
      v.index = p.index;
      const std::size_t self = verts_.size();
      if (self > first) {
        EarVertex& prev = verts_[self - 1];
        prev.right = self;
        v.left = self - 1;
        prev.right_dir = unit(v.pos - prev.pos);
      }
      verts_.push_back(v);
      if (!std::isnan(p.x)) lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      if (!std::isnan(p.y)) lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
    // The loop above links neighbours within the ring; the closing link and its direction have to
    // wait until the last vertex exists. A one-point ring ends up linked to itself.
    EarVertex& last = verts_.back();
    last.right = first;
    verts_[first].left = verts_.size() - 1;
    last.right_dir = unit(verts_[first].pos - last.pos);
  }
  eps_ = epsilon;
  // A negative epsilon asks for a default relative to the largest absolute coordinate: coordinates
  // up to 1000 give 1e-9.
  if (eps_ < 0.0) {
    const double scale = std::max({std::abs(lo_x), std::abs(hi_x), std::abs(lo_y), std::abs(hi_y)});
    eps_ = 1e-12 * scale;
  }
}

// Works because relink_around leaves the removed vertex's own links alone: its right neighbour
// then points back to another vertex, which marks it as removed.
bool EarClipper::live(std::size_t v) const {
  const std::size_t r = verts_[v].right;
  return r != kUnset && verts_[r].left == v;
}

// A keyhole copy carries the same input index as its original, so an ear such as (4, 9, 4) has no
// area and is dropped here, although the vertex is still unlinked.
void EarClipper::emit(std::size_t l, std::size_t v, std::size_t r) {
  const std::int32_t a = verts_[l].index, b = verts_[v].index, c = verts_[r].index;
  if (a != b && b != c && a != c) triangles_.push_back({a, b, c});
}

// Directions are stored at the start of an edge, so just the left neighbour's one changes. The
// links of v itself must stay as they are, for live() and list_ring() read them later.
void EarClipper::relink_around(std::size_t v) {
  const std::size_t l = verts_[v].left;
  const std::size_t r = verts_[v].right;
  verts_[l].right = r;
  verts_[r].left = l;
  verts_[l].right_dir = unit(verts_[r].pos - verts_[l].pos);
}

void EarClipper::clip_degenerate(std::size_t start) {
  // Depth first: a clipped vertex's left neighbour is settled before its right one. The stack
  // is the clipper's own, reused by every vertex's call.
  std::vector<std::size_t>& pending = pending_;
  pending.clear();
  pending.push_back(start);
  const double eps2 = eps_ * eps_;
  while (!pending.empty()) {
    const std::size_t v = pending.back();
    pending.pop_back();
    // A vertex can be clipped between being pushed and being popped, so it is tested again here.
    if (!live(v)) continue;
    const std::size_t l = verts_[v].left;
    const std::size_t r = verts_[v].right;
    if (l == r) continue;
    const Vec2 L = verts_[l].pos, V = verts_[v].pos, R = verts_[r].pos;
    // Degenerate means an edge to the right shorter than half of eps_, or a spike that doubles
    // back on itself. With L = (0, 0) and V = (5, 0), R = (2, 0) gives a dot product of 15 and V
    // goes; R = (8, 0) gives -15 and V stays as a plain point on a straight line.
    const bool degenerate = 4.0 * length2(R - V) < eps2 ||
                            (polygon::ccw(L, V, R, eps_) == 0 && dot(R - V, L - V) > 0.0);
    if (!degenerate) continue;
    relink_around(v);
    emit(l, v, r);
    pending.push_back(r);
    pending.push_back(l);
  }
}

// Lists the live vertices in ring order, even when start itself has been clipped. Returns false
// for a ring with fewer than three vertices, which has no triangle to give; out is then not meant
// for use.
bool EarClipper::list_ring(std::size_t start, std::vector<std::size_t>& out) const {
  out.clear();
  std::size_t stop = start;
  std::size_t v = start;
  const std::size_t limit = 2 * verts_.size() + 2;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > 0 && v == stop) break;
    if (steps > limit) internal_error("ear clipping ring listing does not close");
    if (live(v)) {
      out.push_back(v);
      v = verts_[v].right;
    } else {
      // From a removed vertex, stepping right and then left lands on a vertex that took its place.
      // The end mark moves there too, because the walk would not come back to a removed start.
      const std::size_t w = verts_[verts_[v].right].left;
      stop = w;
      if (live(w)) {
        out.push_back(w);
        v = verts_[w].right;
      } else {
        v = verts_[v].right;
      }
    }
  }
  for (std::size_t x : out)
    if (verts_[x].left == verts_[x].right) return false;
  return !out.empty();
}

// Tells whether a lies to the left of the edge from b to its right neighbour. If that is undecided
// within eps_, it walks on from a (leftwards or rightwards, by to_left) and from b (rightwards)
// until some turn decides. With b the right neighbour of a, this asks whether the corner at b
// turns left, which is how the callers detect reflex corners. Walks that meet or run out undecided
// count as inside.
bool EarClipper::inside_at(std::size_t a, std::size_t b, bool to_left) const {
  auto advance = [&](std::size_t x) { return to_left ? verts_[x].left : verts_[x].right; };
  std::size_t next_l = verts_[verts_[a].left].right;
  std::size_t next_r = verts_[b].right;
  const std::size_t last = to_left ? verts_[a].right : verts_[a].left;
  std::size_t p = b, q = b;
  if (verts_[b].right == b || next_l == next_r || next_l == last) return true;
  const double eps2 = eps_ * eps_;
  const std::size_t limit = 4 * verts_.size() + 4;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > limit) internal_error("ear clipping inside test does not close");
    const Vec2 L = verts_[next_l].pos, P = verts_[p].pos, R = verts_[next_r].pos;
    // Edges no longer than eps_ have no dependable direction, so the walk steps over them before
    // any turn is measured.
    if (length2(L - P) <= eps2) {
      next_l = advance(next_l);
    } else if (length2(R - P) <= eps2) {
      next_r = verts_[next_r].right;
    } else if (length2(R - L) <= eps2) {
      // Both walks have reached the same place, so the tip p moves there and q keeps the previous
      // tip as the tail the two paths share.
      const std::size_t n = advance(next_l);
      if (n == next_r) return true;
      next_r = verts_[next_r].right;
      q = p;
      p = next_l;
      next_l = n;
    } else {
      int s = polygon::ccw(L, P, R, eps_);
      // With a tail, one turn is not enough: the three signs together tell the order of L, Q and R
      // around P. For example 1 + 1 - 1 = 1 means inside.
      if (p != q) {
        const Vec2 Q = verts_[q].pos;
        s += polygon::ccw(R, P, Q, eps_) + polygon::ccw(Q, P, L, eps_);
      }
      if (s != 0) return s > 0;
      // All is collinear within eps_: move to the nearer of the two points and forget the tail, so
      // that the next test starts from there.
      if (length2(R - P) > length2(L - P)) {
        p = q = next_l;
        next_l = advance(next_l);
      } else {
        p = q = next_r;
        next_r = verts_[next_r].right;
      }
    }
    if (next_l == last || next_r == b || next_l == next_r) return true;
  }
}

void EarClipper::classify_rings() {
  std::vector<std::size_t> ring;
  for (const std::size_t start : ring_starts_) {
    if (!list_ring(start, ring)) continue;
    const Vec2 s = verts_[start].pos;
    double sum = 0.0, compensation = 0.0;
    double lo_x = kInf, lo_y = kInf, hi_x = -kInf, hi_y = -kInf;
    double best_x = -kInf;
    std::size_t chosen = start;
    for (const std::size_t v : ring) {
      const Vec2 p = verts_[v].pos;
      // Each term is a cross product relative to the start vertex, so the sum is twice the signed
      // area: a counterclockwise unit square gives 2. Subtracting s keeps the terms small for
      // rings far from the origin.
      const double term = cross(p - s, verts_[verts_[v].right].pos - s);
      const double next = sum + term;
      compensation += (sum - next) + term;
      sum = next;
      lo_x = min_of(lo_x, p.x), hi_x = max_of(hi_x, p.x);
      lo_y = min_of(lo_y, p.y), hi_y = max_of(hi_y, p.y);
      // Looks for the rightmost vertex whose corner does not turn left. On a clockwise ring that
      // is the natural place to start a bridge to the right; best_x stays infinite if there is
      // none.
      if (p.x > best_x) {
        const std::size_t l = verts_[v].left;
        if (!inside_at(l, verts_[l].right, true)) {
          chosen = v;
          best_x = p.x;
        }
      }
    }
    const double area = sum + compensation;
    // A ring whose doubled area is within eps_ times its box size is a sliver: neither hole nor
    // outer ring, but still triangulated on its own.
    const double size = std::max(hi_x - lo_x, hi_y - lo_y) * eps_;
    if (std::isfinite(best_x) && area < -size) {
      holes_.push_back(chosen);
      Box box;
      box.min = {lo_x, lo_y, 0.0};
      box.max = {hi_x, hi_y, 0.0};
      hole_boxes_[chosen] = box;
    } else {
      simples_.push_back(chosen);
      // An outer ring is entered in both lists under the same start, so clipping it later from
      // simples_ also covers the holes joined to it meanwhile.
      if (area > size) outers_.push_back(chosen);
    }
  }
}

void EarClipper::join_holes() {
  // Bridges go to the right, so the rightmost hole is joined first and its edges are already part
  // of an outer ring when holes further left search for theirs. Equal x keeps the input order.
  std::stable_sort(holes_.begin(), holes_.end(),
                   [&](std::size_t a, std::size_t b) { return verts_[a].pos.x > verts_[b].pos.x; });
  for (const std::size_t s : holes_) join_hole(s);
}

void EarClipper::join_hole(std::size_t s) {
  const auto found = hole_boxes_.find(s);
  if (found == hole_boxes_.end()) internal_error("hole start without a box");
  const Box& box = found->second;
  const Vec2 S = verts_[s].pos;
  const double eps = eps_;
  const bool on_bottom = S.y <= box.min.y + eps && S.y < box.max.y - eps;

  // Listed afresh for each hole, since every earlier join has changed the outer rings.
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> ring;
  for (const std::size_t start : outers_) {
    if (!list_ring(start, ring)) continue;
    candidates.insert(candidates.end(), ring.begin(), ring.end());
  }

  std::size_t c = kUnset;
  for (const std::size_t v : candidates) {
    const Vec2 V = verts_[v].pos;
    const Vec2 R = verts_[verts_[v].right].pos;
    double x;
    // Upward edges that meet the horizontal line through S are wanted, as a counterclockwise ring
    // has its interior on their left. An edge may start at that height, cross it or end on it. For
    // a crossing from (4, 0) to (6, 4) at S.y = 1, x is 4 + 1 * 2 / 4 = 4.5.
    if (std::abs(V.y - S.y) <= eps) {
      if (!(S.y < box.max.y - eps && R.y > S.y + eps)) continue;
      x = V.x;
    } else if (V.y < S.y - eps && R.y > S.y + eps) {
      x = V.x + (S.y - V.y) * (R.x - V.x) / (R.y - V.y);
    } else if (V.y < S.y - eps && S.y - eps <= R.y && R.y <= S.y + eps) {
      if (on_bottom) continue;
      x = R.x;
    } else {
      continue;
    }
    if (!std::isfinite(x) || !inside_at(s, v, true)) continue;
    if (c == kUnset) {
      c = v;
      continue;
    }
    const Vec2 P{x, S.y};
    const EarVertex& cv = verts_[c];
    // Keeps the edge nearest to S: a crossing left of the best edge so far wins. Otherwise the
    // edge with the higher start is judged against the other one, which also spans that height.
    if (polygon::ccw(P, cv.pos, verts_[cv.right].pos, eps) == 1) {
      c = v;
    } else if (V.y > cv.pos.y) {
      if (inside_at(v, c, false)) c = v;
    } else if (!inside_at(c, v, false)) {
      c = v;
    }
  }
  // No edge lies to the right, so the hole ring is clipped by itself.
  if (c == kUnset) {
    simples_.push_back(s);
    return;
  }

  const std::size_t cr = verts_[c].right;
  const Vec2 C = verts_[c].pos, CR = verts_[cr].pos;
  std::size_t b;
  // Picks the end of the edge that is not behind S; if neither is, the one closer in height. With
  // S.y = 1, C.y = 0 and CR.y = 4, 3 > 1 selects c.
  if (S.x > C.x) {
    b = cr;
  } else if (S.x > CR.x) {
    b = c;
  } else {
    b = (CR.y - S.y) > (S.y - C.y) ? c : cr;
  }

  // The segment from S to B could cut through a part of the ring that reaches in between. Reflex
  // vertices right of S, on B's side and at a flatter angle than B, replace it one after another,
  // each measured against the current b. At equal height the segment runs along the search line,
  // so nothing needs checking.
  if (std::abs(verts_[b].pos.y - S.y) > eps) {
    const double above = verts_[b].pos.y > S.y ? 1.0 : -1.0;
    for (const std::size_t v : candidates) {
      const Vec2 V = verts_[v].pos;
      if (V.x <= S.x - eps || V.y * above <= S.y * above - eps) continue;
      const Vec2 B = verts_[b].pos;
      const double t = polygon::ccw(S, V, B, eps) * above;
      const bool candidate = t > 0 || (t == 0 && V.y * above < B.y * above && V.x < B.x);
      if (!candidate || !inside_at(v, c, true)) continue;
      const std::size_t l = verts_[v].left;
      if (!inside_at(l, verts_[l].right, true)) b = v;
    }
  }

  // Keyhole cut: S -> B, around the outer ring back to B's copy, S's copy, around the hole.
  const std::size_t n = verts_.size();
  verts_.push_back(verts_[s]);
  verts_.push_back(verts_[b]);
  // These two lines read the old links of s and b and so must come before the lines that overwrite
  // them. The copies n and n + 1 were taken earlier for the same reason: they keep the old right
  // link of s and the old left link of b.
  verts_[verts_[s].right].left = n;
  verts_[verts_[b].left].right = n + 1;
  verts_[s].right = b;
  verts_[b].left = s;
  verts_[n + 1].right = n;
  verts_[n].left = n + 1;
  verts_[s].right_dir = unit(verts_[b].pos - verts_[s].pos);
  verts_[n + 1].right_dir = unit(verts_[s].pos - verts_[b].pos);
  // The cut makes new corners at its four ends, which may be spikes or very short edges.
  clip_degenerate(s);
  clip_degenerate(n);
  clip_degenerate(b);
  clip_degenerate(n + 1);
}

// Arranges tree_ in place: the median sits at mid, with smaller keys before it and larger after,
// by x on even depths and by y on odd ones. Ranges of up to 8 points stay unsorted. No nodes are
// stored, so query_tree must repeat the same halving, limit and depth parity.
void EarClipper::build_tree(std::size_t lo, std::size_t hi, int depth) {
  if (hi - lo <= 8) return;
  const std::size_t mid = lo + (hi - lo) / 2;
  const bool by_x = depth % 2 == 0;
  std::nth_element(
      tree_.begin() + static_cast<std::ptrdiff_t>(lo),
      tree_.begin() + static_cast<std::ptrdiff_t>(mid),
      tree_.begin() + static_cast<std::ptrdiff_t>(hi),
      [by_x](const TreePoint& a, const TreePoint& b) { return by_x ? a.x < b.x : a.y < b.y; });
  build_tree(lo, mid, depth + 1);
  build_tree(mid + 1, hi, depth + 1);
}

template <class F>
void EarClipper::query_tree(Vec2 lo, Vec2 hi, F&& f) const {
  auto inside = [&](const TreePoint& p) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y;
  };
  struct Range {
    std::size_t lo, hi;
    int depth;
  };
  Range stack[128];
  int top = 0;
  stack[top++] = {0, tree_.size(), 0};
  while (top > 0) {
    const Range r = stack[--top];
    if (r.hi - r.lo <= 8) {
      for (std::size_t i = r.lo; i < r.hi; ++i)
        if (inside(tree_[i])) f(tree_[i].position);
      continue;
    }
    const std::size_t mid = r.lo + (r.hi - r.lo) / 2;
    const TreePoint& m = tree_[mid];
    if (inside(m)) f(m.position);
    const double key = r.depth % 2 == 0 ? m.x : m.y;
    const double qlo = r.depth % 2 == 0 ? lo.x : lo.y;
    const double qhi = r.depth % 2 == 0 ? hi.x : hi.y;
    if (top + 2 > 128) internal_error("ear clipping point search too deep");
    // Both comparisons include equality, because points with the same key as the median may lie on
    // either side of it.
    if (qhi >= key) stack[top++] = {mid + 1, r.hi, r.depth + 1};
    if (qlo <= key) stack[top++] = {r.lo, mid, r.depth + 1};
  }
}

// Distance of b from the line through base along the unit vector dir, positive on the left. A
// point within eps_ of the line is judged by its right neighbour, then its left: with eps_ 0.01, a
// distance of 0.001 and a right neighbour at -0.5 the result is -0.5.
double EarClipper::signed_distance(Vec2 base, Vec2 dir, std::size_t b) const {
  const double d = cross(dir, verts_[b].pos - base);
  if (std::abs(d) >= eps_) return d;
  const double via_right = cross(dir, verts_[verts_[b].right].pos - base);
  if (std::abs(via_right) > eps_) return via_right;
  const double via_left = cross(dir, verts_[verts_[b].left].pos - base);
  if (std::abs(via_left) > eps_) return via_left;
  return d;
}

void EarClipper::update_ear(std::size_t v) {
  EarVertex& V = verts_[v];
  // Makes all earlier queue entries of v stale, as the heap cannot update them in place.
  ++V.generation;
  const std::size_t l = V.left, r = V.right;
  const Vec2 L = verts_[l].pos, P = V.pos, R = verts_[r].pos;
  // An edge this short makes a nearly empty ear, so it goes ahead of everything else.
  if (4.0 * length2(R - P) < eps_ * eps_) {
    V.cost = -kInf;
    queue_.push({V.cost, v, sequence_++, V.generation});
    return;
  }
  // A clearly reflex corner gets no queue entry; it returns when a neighbour is clipped and its
  // corner is computed again.
  if (polygon::ccw(L, P, R, 2.0 * eps_) == -1) {
    V.cost = 1.0;
    return;
  }
  const Vec2 center = (L + R) * 0.5;
  const Vec2 chord = L - R;
  const double chord2 = length2(chord);
  const double scale = chord2 > 0.0 ? 4.0 / chord2 : 0.0;
  const double half = std::sqrt(chord2) / 2.0;
  const Vec2 dir = unit(chord);
  // Base cost from the turn at v: about 0 for a straight corner, -1 for a right angle, -2 for a
  // hairpin, so sharper corners are clipped earlier.
  double cost = (dot(verts_[l].right_dir, V.right_dir) - 1.0) - eps_;
  if (polygon::ccw(P, L, R, eps_) != 0) {
    // Covers the circle that has the chord from L to R as its diameter, widened to include P.
    Vec2 lo = center - Vec2{half, half};
    Vec2 hi = center + Vec2{half, half};
    lo = {min_of(lo.x, P.x) - eps_, min_of(lo.y, P.y) - eps_};
    hi = {max_of(hi.x, P.x) + eps_, max_of(hi.y, P.y) + eps_};
    const std::int32_t il = verts_[l].index, iv = V.index, ir = verts_[r].index;
    const Vec2 left_dir = verts_[l].right_dir, own_dir = V.right_dir;
    query_tree(lo, hi, [&](std::int32_t position) {
      const std::size_t b = listing_[static_cast<std::size_t>(position)];
      // The tree is built once per ring, so vertices clipped since then have to be filtered out
      // here.
      if (!live(b)) return;
      const std::int32_t ib = verts_[b].index;
      if (ib == il || ib == iv || ib == ir) return;
      const Vec2 B = verts_[b].pos;
      double c = min_of(min_of(signed_distance(P, own_dir, b), signed_distance(L, left_dir, b)),
                        cross(dir, B - R));
      // Points inside the ear keep a cost near or above zero by depth. Points outside it cost more
      // the closer they are to the chord's middle: for a chord of length 2, distance 0.5 gives
      // -0.25 and distance 1 gives -1, each less eps_. This favours well-shaped triangles.
      if (c < -eps_) c = -eps_ - scale * length2(B - center);
      cost = max_of(cost, c);
    });
  }
  V.cost = cost;
  queue_.push({cost, v, sequence_++, V.generation});
}

void EarClipper::clip_ring(std::size_t start) {
  if (!list_ring(start, listing_)) return;
  tree_.clear();
  tree_.reserve(listing_.size());
  for (std::size_t i = 0; i < listing_.size(); ++i) {
    const Vec2 p = verts_[listing_[i]].pos;
    tree_.push_back({p.x, p.y, static_cast<std::int32_t>(i)});
  }
  if (tree_.size() > 8) build_tree(0, tree_.size(), 0);
  queue_ = {};
  if (!list_ring(start, listing_)) return;
  for (const std::size_t v : listing_) update_ear(v);
  std::size_t fallback = listing_.back();
  const std::size_t n = listing_.size();
  // A ring of n vertices takes n - 2 clips, such as two for a square.
  for (std::size_t k = 0; k + 2 < n; ++k) {
    std::size_t v = kUnset;
    while (!queue_.empty()) {
      const EarQueueEntry top = queue_.top();
      queue_.pop();
      if (top.generation == verts_[top.vertex].generation) {
        v = top.vertex;
        break;
      }
    }
    // With no valid entry left, the remaining corners are all reflex. Clipping the fallback anyway
    // keeps the loop going to its full count.
    if (v == kUnset) v = fallback;
    const std::size_t l = verts_[v].left, r = verts_[v].right;
    relink_around(v);
    emit(l, v, r);
    update_ear(l);
    fallback = r;
    update_ear(r);
  }
}

std::vector<PolygonTriangle> EarClipper::run() {
  // Degenerate vertices go first, so that spikes and tiny edges do not disturb the turn tests of
  // the classification. Clipping them may already emit triangles.
  for (std::size_t v = 0; v < verts_.size(); ++v) clip_degenerate(v);
  classify_rings();
  join_holes();
  for (std::size_t i = 0; i < simples_.size(); ++i) clip_ring(simples_[i]);
  // Moves the result out of the object, which is why a second run() has nothing sensible to
  // return.
  return std::move(triangles_);
}

}  // namespace ov::kernel::polygon_earclip
