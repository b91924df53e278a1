// Constraint segment insertion: corridor walk, cavity retriangulation and relinking.

#include "mesh-kernel/robust/cdt_constraints.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::robust::cdt_constraints {
namespace {

using VertexPair = std::pair<std::uint64_t, std::uint64_t>;

// Sensitive to the order of the two ids, so keys have to come from edge_key; otherwise the two
// directions of one edge would not meet in a map.
struct VertexPairHash {
  std::size_t operator()(const VertexPair& k) const noexcept {
    std::uint64_t h = k.first * 0x9E3779B97F4A7C15ull;
    h ^= k.second + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Two triangles sharing an edge run it in opposite directions. Sorting the ends gives both the
// same key: (7, 3) and (3, 7) each become {3, 7}.
inline VertexPair edge_key(std::uint64_t u, std::uint64_t v) {
  return u < v ? VertexPair{u, v} : VertexPair{v, u};
}

inline int vertex_index(const CdtTriangle& t, std::uint64_t v) {
  for (int i = 0; i < 3; ++i)
    if (t.verts[i] == v) return i;
  return -1;
}

// s–e properly crosses x–y: each segment's ends lie strictly on opposite sides of the other.
bool properly_crosses(const Cdt& cdt, std::uint64_t s, std::uint64_t e, std::uint64_t x,
                      std::uint64_t y) {
  // A Zero in any of the four tests means a touch or collinear ends, which is not a crossing. The
  // early returns skip the remaining predicates, which may fall back to exact arithmetic.
  const Sign o1 = cdt::orient2d_filtered(cdt, s, e, x);
  if (o1 == Sign::Zero) return false;
  const Sign o2 = cdt::orient2d_filtered(cdt, s, e, y);
  if (o2 == Sign::Zero || o2 == o1) return false;
  const Sign o3 = cdt::orient2d_filtered(cdt, x, y, s);
  if (o3 == Sign::Zero) return false;
  const Sign o4 = cdt::orient2d_filtered(cdt, x, y, e);
  return o4 != Sign::Zero && o4 != o3;
}

std::string pair_text(std::uint64_t a, std::uint64_t b) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + std::string at -O3.
  std::string text = "(";
  text.append(std::to_string(a)).append(",").append(std::to_string(b)).append(")");
  return text;
}

// The triangle of the fan of s whose far edge the segment properly crosses, and that edge.
std::pair<std::uint32_t, int> first_crossed_edge(const Cdt& cdt, std::uint64_t s, std::uint64_t e) {
  // Edge i of a triangle runs from verts[i] to verts[(i + 1) % 3], and nbrs[i] lies across it.
  // With s at index 2, the far edge is therefore edge 0. The edge s–e must not exist yet, or no
  // far edge qualifies.
  const std::uint32_t start = cdt::triangle_with_vertex(cdt, s);
  auto s_index = [&](std::uint32_t t) {
    const int i = vertex_index(cdt.triangles[t], s);
    if (i < 0) internal_error("rotation left the vertex fan");
    return i;
  };
  auto qualifies = [&](std::uint32_t t) {
    const CdtTriangle& tri = cdt.triangles[t];
    const int i = s_index(t);
    const std::uint64_t x = tri.verts[(i + 1) % 3], y = tri.verts[(i + 2) % 3];
    return x != e && y != e && properly_crosses(cdt, s, e, x, y);
  };
  auto step = [&](std::uint32_t t, int offset) {
    return cdt.triangles[t].nbrs[(s_index(t) + offset) % 3];
  };
  if (qualifies(start)) return {start, (s_index(start) + 1) % 3};
  // Turns about s one way until the hull or a full turn ends it. The fan of a hull vertex is open,
  // so the triangles on the other side of start are reached only by the second loop.
  for (std::uint32_t cur = start;;) {
    const std::int32_t nb = step(cur, 0);  // across the edge leaving s
    if (nb < 0 || static_cast<std::uint32_t>(nb) == start) break;
    cur = static_cast<std::uint32_t>(checked_index(nb, cdt.triangles.size()));
    if (qualifies(cur)) return {cur, (s_index(cur) + 1) % 3};
  }
  for (std::uint32_t cur = start;;) {
    const std::int32_t nb = step(cur, 2);  // across the edge entering s
    if (nb < 0 || static_cast<std::uint32_t>(nb) == start)
      internal_error("segment leaves its start vertex through a crossed edge");
    cur = static_cast<std::uint32_t>(checked_index(nb, cdt.triangles.size()));
    if (qualifies(cur)) return {cur, (s_index(cur) + 1) % 3};
  }
}

}  // namespace

// Recursive Delaunay fill on an explicit stack, so a long chain costs no call depth. The chain
// runs from a to b, strictly left of a → b, with both ends left out. Each chain entry becomes the
// apex of one triangle, so n entries append n triangles, and an empty chain appends none.
void retriangulate_pseudo_polygon(const Cdt& cdt, std::uint64_t a, std::uint64_t b,
                                  std::span<const std::uint64_t> chain,
                                  std::vector<CdtTriple>& out) {
  // A pending sub-polygon (base a → b over chain[lo, hi)) or, with emit set, the triangle
  // (a, b, apex) to append once both of its sub-polygons are done.
  struct Item {
    std::uint64_t a, b, apex;
    std::size_t lo, hi;
    bool emit;
  };
  std::vector<Item> stack;
  stack.push_back({a, b, 0, 0, chain.size(), false});
  while (!stack.empty()) {
    // Copied, not referenced: the pop and the pushes below would invalidate a reference into the
    // stack.
    const Item it = stack.back();
    stack.pop_back();
    if (it.emit) {
      out.push_back({it.a, it.b, it.apex});
      continue;
    }
    if (it.lo == it.hi) continue;
    std::size_t idx = it.lo;
    Sign side = cdt::orient2d_filtered(cdt, it.a, it.b, chain[idx]);
    for (std::size_t i = it.lo + 1; i < it.hi; ++i) {
      // A candidate collinear with the base, or equal to one of its ends, has no circle to test,
      // so the next entry replaces it.
      bool take = side == Sign::Zero;
      if (!take) {
        // The in-circle sign assumes a counterclockwise triple, so the last two corners are
        // swapped for a candidate right of the base.
        const CdtTriple tri = side == Sign::Positive ? CdtTriple{it.a, it.b, chain[idx]}
                                                     : CdtTriple{it.a, chain[idx], it.b};
        take = cdt::incircle_filtered(cdt, tri, chain[i]) == Sign::Positive;
      }
      if (take) {
        idx = i;
        side = cdt::orient2d_filtered(cdt, it.a, it.b, chain[idx]);
      }
    }
    const std::uint64_t c = chain[idx];
    if (side != Sign::Positive)
      internal_error("pseudo-polygon apex must lie strictly left of its base");
    // Popped in reverse: left part, right part, then the triangle itself. For chain [p, q, r] with
    // apex q, the output is (a, q, p), (q, b, r), (a, b, q).
    stack.push_back({it.a, it.b, c, 0, 0, true});
    stack.push_back({c, it.b, 0, idx + 1, it.hi, false});
    stack.push_back({it.a, c, 0, it.lo, idx, false});
  }
}

// Makes s–e a constrained edge. If it is not an edge already, the triangles it crosses are
// replaced by new ones on either side of it. No other vertex may lie on the segment, and it may
// not properly cross an earlier constraint; both cases end in an internal error.
void insert_segment(Cdt& cdt, std::uint64_t s, std::uint64_t e) {
  const std::size_t count_at_start = cdt.triangles.size();
  if (!cdt::mark_constrained_edge(cdt, s, e)) {
    // Corridor walk from the edge the segment leaves s through.
    auto [first, k] = first_crossed_edge(cdt, s, e);
    std::vector<std::uint32_t> corridor{first};
    // In the counterclockwise triangle (s, x, y) the segment leaves between x on its right and y
    // on its left, so each chain starts with one entry.
    std::vector<std::uint64_t> left{cdt.triangles[first].verts[(k + 1) % 3]};
    std::vector<std::uint64_t> right{cdt.triangles[first].verts[k]};
    for (std::uint32_t u = first;;) {
      // A straight segment enters a triangle at most once, so a corridor longer than the triangle
      // list means the walk is looping.
      if (corridor.size() > cdt.triangles.size())
        internal_error("corridor walk revisited a triangle — triangulation corrupt");
      const std::int32_t nb = cdt.triangles[u].nbrs[k];
      if (nb < 0) internal_error("segment crossed the hull — point outside base triangle");
      const auto v = static_cast<std::uint32_t>(checked_index(nb, cdt.triangles.size()));
      // Edge j of v is the one just crossed. Its two ends are already in the chains, so only the
      // opposite corner z is new.
      const int j = cdt::back_entry(cdt, v, u);
      corridor.push_back(v);
      const CdtTriple& vv = cdt.triangles[v].verts;
      const std::uint64_t z = vv[(j + 2) % 3];
      // The last triangle is already in the corridor, while e stays out of both chains because it
      // is an end of the base.
      if (z == e) break;
      const Sign side = cdt::orient2d_filtered(cdt, s, e, z);
      if (side == Sign::Positive) {
        left.push_back(z);
      } else if (side == Sign::Negative) {
        right.push_back(z);
      } else {
        internal_error("vertex " + std::to_string(z) + " lies on constraint segment " +
                       pair_text(s, e) + " — precondition violated");
      }
      if (properly_crosses(cdt, s, e, vv[(j + 1) % 3], vv[(j + 2) % 3])) {
        k = (j + 1) % 3;
      } else if (properly_crosses(cdt, s, e, vv[(j + 2) % 3], vv[j])) {
        k = (j + 2) % 3;
      } else {
        internal_error("segment must exit the corridor triangle it entered");
      }
      u = v;
    }

    // Cavity boundary and the constrained edges inside the corridor.
    std::unordered_set<std::uint32_t> corridor_set;
    // A linear scan serves short corridors; the hash set is built only from 16 triangles up.
    const bool use_set = corridor.size() >= 16;
    if (use_set) corridor_set.insert(corridor.begin(), corridor.end());
    auto in_corridor = [&](std::uint32_t t) {
      if (use_set) return corridor_set.contains(t);
      for (const std::uint32_t c : corridor)
        if (c == t) return true;
      return false;
    };
    // Outline edges of the cavity, each with its outer neighbor (negative on the hull) and
    // constrained flag, both to be handed to the new triangle that takes over the edge.
    std::unordered_map<VertexPair, std::pair<std::int32_t, bool>, VertexPairHash> boundary;
    std::vector<VertexPair> pinch;
    for (const std::uint32_t t : corridor) {
      const CdtTriangle& tri = cdt.triangles[t];
      for (int g = 0; g < 3; ++g) {
        const VertexPair key = edge_key(tri.verts[g], tri.verts[(g + 1) % 3]);
        const std::int32_t nb = tri.nbrs[g];
        if (nb >= 0 && in_corridor(static_cast<std::uint32_t>(nb))) {
          // Both triangles of this edge are about to go, so its flag would be lost. The chain can
          // pass such an edge p–q as p, q, p, visiting p twice. Each side records the key, so it
          // appears twice.
          if (tri.constrained[g]) pinch.push_back(key);
        } else {
          boundary[key] = {nb, tri.constrained[g]};
        }
      }
    }

    std::vector<CdtTriple> fresh;
    retriangulate_pseudo_polygon(cdt, s, e, left, fresh);
    // The right chain was gathered from s to e. Seen from base e → s it lies on the left, and
    // reversing it makes it run from e to s as the fill expects.
    const std::vector<std::uint64_t> right_reversed(right.rbegin(), right.rend());
    retriangulate_pseudo_polygon(cdt, e, s, right_reversed, fresh);

    // New triangles are appended and the corridor ones only marked dead later, so existing indices
    // stay valid and [t0, end) is exactly the new patch.
    const auto t0 = static_cast<std::uint32_t>(cdt.triangles.size());
    for (const CdtTriple& verts : fresh) cdt::push_triangle(cdt, {verts, {-1, -1, -1}, {}, true});
    const auto end = static_cast<std::uint32_t>(cdt.triangles.size());

    // Inner edges waiting for their second triangle: the first visit stores the edge, the second
    // links both sides and erases it. The base s–e is paired this way between the left and right
    // fills.
    std::unordered_map<VertexPair, std::pair<std::uint32_t, int>, VertexPairHash> patch;
    for (std::uint32_t t = t0; t < end; ++t) {
      for (int g = 0; g < 3; ++g) {
        const CdtTriple& tv = cdt.triangles[t].verts;
        const VertexPair key = edge_key(tv[g], tv[(g + 1) % 3]);
        if (const auto b = boundary.find(key); b != boundary.end()) {
          const auto [u, flag] = b->second;
          cdt.triangles[t].nbrs[g] = u;
          cdt.triangles[t].constrained[g] = flag;
          if (u >= 0) {
            // The outer triangle still points at a corridor triangle, so its slot is found by the
            // edge's ends and redirected to the new one.
            CdtTriangle& outer = cdt.triangles[static_cast<std::size_t>(u)];
            int found = -1;
            for (int h = 0; h < 3 && found < 0; ++h)
              if (edge_key(outer.verts[h], outer.verts[(h + 1) % 3]) == key) found = h;
            if (found < 0) internal_error("cavity boundary neighbor lost its edge");
            outer.nbrs[found] = static_cast<std::int32_t>(t);
          }
        } else if (const auto p = patch.find(key); p != patch.end()) {
          const auto [t2, g2] = p->second;
          patch.erase(p);
          cdt.triangles[t].nbrs[g] = static_cast<std::int32_t>(t2);
          cdt.triangles[t2].nbrs[g2] = static_cast<std::int32_t>(t);
        } else {
          patch.emplace(key, std::pair<std::uint32_t, int>{t, g});
        }
      }
    }
    if (!patch.empty()) internal_error("cavity retriangulation left unmatched patch edges");

    // Corridor corners may still name a triangle about to be marked dead. Each is also a corner of
    // the patch, so this pass redirects them all before the edges are marked.
    for (std::uint32_t t = t0; t < end; ++t)
      for (const std::uint64_t v : cdt.triangles[t].verts) cdt.vertex_triangle[v] = t;
    for (const std::uint32_t t : corridor) cdt.triangles[t].live = false;

    // An edge that properly crosses s–e cannot reappear in the rebuild, so a crossing constraint
    // is caught here.
    for (const auto& [a, b] : pinch)
      if (!cdt::mark_constrained_edge(cdt, a, b))
        internal_error("constrained pinch edge " + pair_text(a, b) +
                       " was not reproduced by the rebuild");
    if (!cdt::mark_constrained_edge(cdt, s, e))
      internal_error("cavity retriangulation did not produce constraint edge " + pair_text(s, e));
  }
  // Runs on both paths; if s–e was already an edge, no patch was appended after count_at_start.
  cdt::push_new_triangles(cdt, count_at_start);
  cdt::legalize(cdt);
}

}  // namespace ov::kernel::robust::cdt_constraints
