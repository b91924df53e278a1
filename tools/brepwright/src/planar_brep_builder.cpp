/*
 * Turns a parsed planar description into the linked arrays of a B-rep. Loop points are evaluated
 * in one query and then joined purely by equal coordinates: equal points become one vertex, and
 * segments between the same two vertices become one edge. The query and the building loop must
 * visit faces, loops and points in the same order, because the answer is read by a running
 * position. Only after all faces are in can the edges be checked for exactly two trims each, and
 * the iso flags and boxes are filled in last.
 */
#include "brepwright/planar_brep_builder.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <stdexcept>
#include <tuple>

namespace ov::brepwright {

namespace {

using threedm::Brep;
using threedm::LineCurve;
using threedm::NurbsSurface;
using threedm::Point3;

// The vertex key: the coordinates' bit patterns, a zero stored as +0.0 so that -0.0 and +0.0
// are one vertex.
using VertexKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// Matching is exact, with no tolerance: two points that differ in the last bit of one coordinate
// become two vertices, and the edges between them then fail the pairing check.
VertexKey key_of(const Point3& p) {
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d == 0.0 ? 0.0 : d); };
  return {bits(p[0]), bits(p[1]), bits(p[2])};
}

// Iso flags as the library numbers them.
enum Iso : int { not_iso = 0, x_iso = 1, y_iso = 2, w_iso = 3, s_iso = 4, e_iso = 5, n_iso = 6 };

}  // namespace

// The corners come in the order (umin,vmin), (umax,vmin), (umin,vmax), (umax,vmax), so u changes
// fastest. The domain ends serve directly as the two knots of each direction.
NurbsSurface face_surface(const PlanarBrepFace& face) {
  NurbsSurface s;
  s.knots[0] = {face.umin, face.umax};
  s.knots[1] = {face.vmin, face.vmax};
  // Four control points of three coordinates each.
  s.cvs.assign(12, 0.0);
  s.set_cv(0, 0, face.corners[0]);
  s.set_cv(1, 0, face.corners[1]);
  s.set_cv(0, 1, face.corners[2]);
  s.set_cv(1, 1, face.corners[3]);
  return s;
}

// Appends 12 control numbers, 4 knots and a point count of 0. The caller then adds its uv pairs
// and raises the last count by as many, before the next patch is added.
void add_patch(PatchQuery& query, const NurbsSurface& surface) {
  for (const auto& [i, j] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    const auto p = surface.cv(i, j);
    query.controls.insert(query.controls.end(), {p[0], p[1], p[2]});
  }
  const auto u = surface.domain(0);
  const auto v = surface.domain(1);
  query.knots.insert(query.knots.end(), {u.t0, u.t1, v.t0, v.t1});
  query.counts.push_back(0);
}

// Compares exactly, so a trim counts as lying on a border only if its uv values equal the domain
// end bit for bit or as zeros. With a domain of 0..10 both ways, (10,0)-(10,10) is e_iso,
// (5,2)-(5,8) is x_iso and (0,0)-(10,10) is not_iso.
int trim_iso_flag(const LineCurve& curve, const NurbsSurface& surface) {
  const auto u = surface.domain(0);
  const auto v = surface.domain(1);
  if (curve.from[0] == curve.to[0]) {
    if (curve.from[0] == u.t0) return w_iso;
    if (curve.from[0] == u.t1) return e_iso;
    return x_iso;
  }
  if (curve.from[1] == curve.to[1]) {
    if (curve.from[1] == v.t0) return s_iso;
    if (curve.from[1] == v.t1) return n_iso;
    return y_iso;
  }
  return not_iso;
}

// Expects loops that are already oriented and not empty, as the parser delivers them. Links
// between the arrays are plain indexes, so an element's position must not change once it has been
// added.
Brep build_planar_brep(const PlanarBrepInput& input, const PatchEvaluator& evaluate) {
  // Every loop point is evaluated once, all faces in one query; a trim's two ends are two
  // neighbouring entries of the answer.
  PatchQuery query;
  for (const auto& face : input.faces) {
    add_patch(query, face_surface(face));
    for (const auto& loop : face.loops) {
      for (const auto& p : loop) query.uv.insert(query.uv.end(), {p.u, p.v});
      query.counts.back() += static_cast<std::uint32_t>(loop.size());
    }
  }
  const std::vector<double> points = evaluate(query);
  if (points.size() != query.uv.size() / 2 * 3)
    throw std::runtime_error("surface evaluation returned a wrong number of points");

  Brep brep;
  std::map<VertexKey, int> vertex_map;
  std::map<std::pair<int, int>, int> edge_map;
  std::size_t next_point = 0;
  // Offers the next free index and keeps it only if the point is new, so vertices are numbered by
  // first appearance. The 24 loop points of a cube end up as 8 vertices.
  auto vertex_of = [&](const Point3& p) {
    auto [it, added] = vertex_map.try_emplace(key_of(p), static_cast<int>(brep.vertices.size()));
    if (added) brep.vertices.push_back({p, {}, 0.0});
    return it->second;
  };

  for (const auto& face : input.faces) {
    const int fi = static_cast<int>(brep.faces.size());
    brep.surfaces.push_back(face_surface(face));
    brep.faces.push_back({{}, static_cast<int>(brep.surfaces.size()) - 1, face.reversed});
    for (std::size_t l = 0; l < face.loops.size(); ++l) {
      const auto& loop = face.loops[l];
      const int li = static_cast<int>(brep.loops.size());
      brep.loops.push_back({{}, l == 0 ? threedm::LoopType::outer : threedm::LoopType::inner, fi});
      brep.faces[static_cast<std::size_t>(fi)].loops.push_back(li);
      const std::size_t first = next_point;
      const std::size_t n = loop.size();
      // The remainder closes the loop: point(n) is the first point again, so n points give n
      // segments.
      auto point = [&](std::size_t k) {
        const std::size_t at = 3 * (first + k % n);
        return Point3{points[at], points[at + 1], points[at + 2]};
      };
      for (std::size_t k = 0; k < n; ++k) {
        const Point3 a = point(k);
        const Point3 b = point(k + 1);
        const int va = vertex_of(a);
        const int vb = vertex_of(b);
        // Points apart in uv can still land on the same coordinates after evaluation, and such a
        // segment would become an edge without length.
        if (va == vb) throw std::runtime_error("Collapsed spatial trim edge");
        // The smaller vertex index goes first, so a segment from 3 to 7 on one face and from 7 to
        // 3 on its neighbour find the same edge.
        auto [it, added] = edge_map.try_emplace({std::min(va, vb), std::max(va, vb)},
                                                static_cast<int>(brep.edges.size()));
        if (added) {
          brep.curves3.push_back({a, b, {0.0, 1.0}, 3});
          const int ei = static_cast<int>(brep.edges.size());
          brep.edges.push_back({static_cast<int>(brep.curves3.size()) - 1, {}, {va, vb}, 0.0});
          brep.vertices[static_cast<std::size_t>(va)].edges.push_back(ei);
          brep.vertices[static_cast<std::size_t>(vb)].edges.push_back(ei);
        }
        const int ei = it->second;
        // This reference into brep.edges holds for the rest of the step because no edge is added
        // after it is taken.
        auto& edge = brep.edges[static_cast<std::size_t>(ei)];
        // The trim that creates an edge sets its direction and is therefore not reversed; a later
        // trim is reversed when it starts at the edge's far end.
        const bool rev3d = edge.vi[0] != va;
        const UvPoint& p = loop[k];
        const UvPoint& q = loop[(k + 1) % n];
        brep.curves2.push_back({{p.u, p.v, 0.0}, {q.u, q.v, 0.0}, {0.0, 1.0}, 2});
        const int ti = static_cast<int>(brep.trims.size());
        threedm::BrepTrim trim;
        trim.curve = static_cast<int>(brep.curves2.size()) - 1;
        trim.edge = ei;
        // Kept in the trim's own direction: on an edge {3, 7}, a reversed trim stores {7, 3}.
        trim.vi = rev3d ? std::array{edge.vi[1], edge.vi[0]} : edge.vi;
        trim.rev3d = rev3d;
        trim.type = threedm::TrimType::mated;
        trim.loop = li;
        trim.tolerance = {0.0, 0.0};
        brep.trims.push_back(trim);
        edge.trims.push_back(ti);
        brep.loops[static_cast<std::size_t>(li)].trims.push_back(ti);
      }
      next_point += n;
    }
  }

  // One trim means an open border and three or more mean several sheets meeting in one edge;
  // neither bounds a solid. The count is final only now, after the last face.
  for (const auto& edge : brep.edges)
    if (edge.trims.size() != 2)
      throw std::runtime_error("Open or nonmanifold edge; exact pairing required");

  // The chain from trim to loop to face leads to the surface whose domain the flag is judged
  // against.
  for (auto& trim : brep.trims) {
    const auto& curve = brep.curves2[static_cast<std::size_t>(trim.curve)];
    const auto& loop = brep.loops[static_cast<std::size_t>(trim.loop)];
    const auto& face = brep.faces[static_cast<std::size_t>(loop.face)];
    trim.iso = trim_iso_flag(curve, brep.surfaces[static_cast<std::size_t>(face.surface)]);
    trim.bbox.min = {std::min(curve.from[0], curve.to[0]), std::min(curve.from[1], curve.to[1]),
                     0.0};
    trim.bbox.max = {std::max(curve.from[0], curve.to[0]), std::max(curve.from[1], curve.to[1]),
                     0.0};
  }
  return brep;
}

}  // namespace ov::brepwright
