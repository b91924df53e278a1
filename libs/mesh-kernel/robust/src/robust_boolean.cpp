// The exact Boolean driver; see robust_boolean.hpp.

#include "mesh-kernel/robust/robust_boolean.hpp"

#include <limits>

#include "mesh-kernel/boolean3.hpp"
#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/assemble.hpp"
#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/cells_extract.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"
#include "mesh-kernel/robust/point_pool.hpp"
#include "mesh-kernel/robust/repair.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/robust/winding.hpp"
#include "mesh-kernel/same_solid.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust {
namespace {

bool is_empty(const Solid& s) { return s.halfedge.size() < 3; }

bool known_not_self_intersecting(const Solid& s) {
  const std::optional<bool> cached = s.self_intersection.get();
  return cached.has_value() && !*cached;
}

bool clean(const Solid& s, std::span<const Triangle9> soup, const CancelFlag* cancel) {
  return !s.self_intersects(cancel) && repair::shells_consistently_oriented(soup);
}

// True for a solid of one connected shell enclosing a positive volume: for a solid that does
// not intersect itself, the cheap form of "consistently oriented".
bool single_outward_shell(const Solid& s) {
  if (s.soup || s.vert_pos.size() > UINT32_MAX) return false;
  const std::size_t verts = s.vert_pos.size();
  DisjointSets sets(static_cast<std::uint32_t>(verts));
  std::vector<char> used(verts, 0);
  for (const Halfedge& h : s.halfedge) {
    if (h.start_vert < 0) continue;
    const std::size_t a = checked_index(h.start_vert, verts);
    used[a] = 1;
    // Each edge once: its halfedge running up in vertex order.
    if (h.start_vert < h.end_vert)
      sets.unite(static_cast<std::uint32_t>(a),
                 static_cast<std::uint32_t>(checked_index(h.end_vert, verts)));
  }
  std::int64_t root = -1;
  for (std::size_t v = 0; v < verts; ++v) {
    if (!used[v]) continue;
    const auto r = static_cast<std::int64_t>(sets.find(static_cast<std::uint32_t>(v)));
    if (root < 0) root = r;
    if (r != root) return false;
  }
  return root >= 0 && s.volume_or_area(Measure::Volume) > 0.0;
}

Solid union_of_disjoint(std::span<const Triangle9> p, std::span<const Triangle9> q,
                        const OperandSources* sources, ResultUse use) {
  PointPool pool;
  std::vector<GraphFace> faces;
  faces.reserve(p.size() + q.size());
  const auto add = [&](std::span<const Triangle9> soup, std::uint8_t operand) {
    for (std::size_t i = 0; i < soup.size(); ++i) {
      const Triangle9& t = soup[i];
      faces.push_back({i,
                       {pool.intern_f64(t[0], t[1], t[2]), pool.intern_f64(t[3], t[4], t[5]),
                        pool.intern_f64(t[6], t[7], t[8])},
                       operand});
    }
  };
  add(p, 0);
  add(q, 1);
  return assemble::assemble_and_import(faces, pool.exact_points(), pool.f64_points(), sources, {},
                                       std::numeric_limits<std::uint64_t>::max(), use);
}

}  // namespace

Solid boolean(const Solid& a, const Solid& b, BooleanOp op, WindingRule rule,
              const CancelFlag* cancel, ProgressReporter* progress, ResultUse use) {
  if (is_cancelled(cancel)) return Solid::cancelled();
  // A failed operand is not an empty one: its failure is the result's.
  if (a.status != SolidStatus::NoError) return Solid::invalid(a.status);
  if (b.status != SolidStatus::NoError) return Solid::invalid(b.status);
  if (is_empty(a)) return op == BooleanOp::Union ? b.clone() : Solid::empty();
  if (is_empty(b)) return op == BooleanOp::Intersection ? Solid::empty() : a.clone();
  // One solid twice: nothing is inside it and outside it; a clean solid is its own union and
  // intersection. A self-intersecting one still goes through the engine, which resolves it.
  const bool same = same_solid(a, b);
  if (same && op == BooleanOp::Difference) return Solid::empty();

  if (same && !a.self_intersects(cancel) && single_outward_shell(a)) return a.clone();
  TriangleSoup soup_p = soup::triangles_of(a);
  if (same && clean(a, soup_p, cancel)) return a.clone();
  TriangleSoup soup_q = soup::triangles_of(b);
  const std::vector<double> props_p = soup::corner_properties_of(a);
  const std::vector<double> props_q = soup::corner_properties_of(b);
  OperandSources sources{soup_p,     soup_q,     props_p,      props_q,
                         a.num_prop, b.num_prop, std::nullopt, std::nullopt};
  const bool face_sources = a.face_source || b.face_source;
  if (face_sources) {
    sources.refs_p = std::span<const TriRef>(a.tri_ref);
    sources.refs_q = std::span<const TriRef>(b.tri_ref);
  }
  const OperandSources* handed =
      (a.num_prop == 0 && b.num_prop == 0 && !face_sources) ? nullptr : &sources;

  if (!boolean3::boxes_meet(a.bbox, b.bbox)) {
    switch (op) {
      case BooleanOp::Union:
        if (clean(a, soup_p, cancel) && clean(b, soup_q, cancel))
          return union_of_disjoint(soup_p, soup_q, handed, use);
        break;
      case BooleanOp::Difference:
        if (clean(a, soup_p, cancel)) return a.clone();
        break;
      case BooleanOp::Intersection:
        return Solid::empty();
    }
  }

  // An operand whose exact self-intersection answer is already cached as no cannot cut
  // itself; the answer is only read here, never computed, as computing it costs the search.
  const std::array<bool, 2> known_clean = {known_not_self_intersecting(a),
                                           known_not_self_intersecting(b)};
  std::optional<IntersectionGraph> graph = intersection_graph::build(
      soup_p, soup_q, cancel, progress, face_sources, known_clean,
      {SoupMesh{a.halfedge, a.vert_pos}, SoupMesh{b.halfedge, b.vert_pos}});
  if (!graph) return Solid::cancelled();
  TimingStart start = timing_start();
  std::optional<CellComplex> complex = cells::build_cell_complex(*graph, cancel, progress);
  if (!complex) return Solid::cancelled();
  timing_report("robust: cell complex", start);

  ProgressReporter::begin_stage(progress, progress_stage::kWindingPropagation, 0);
  start = timing_start();
  const CellWinding winding = cells::compute_winding(*graph, *complex, soup_p, soup_q);
  timing_report("robust: winding propagation", start);
  if (is_cancelled(cancel)) return Solid::cancelled();

  ProgressReporter::begin_stage(progress, progress_stage::kFaceSelectionAndAssembly, 0);
  const std::vector<GraphFace> kept =
      cells_extract::select_faces(graph->faces, *complex, winding, op, rule);
  // Assembly reads the kept faces, the points and (for properties) the soups: the rest goes
  // before it, as the result's import is where the working memory peaks.
  const std::uint64_t widest_edge = complex->widest_edge;
  complex.reset();
  std::vector<GraphFace>().swap(graph->faces);
  if (handed == nullptr) {
    TriangleSoup().swap(soup_p);
    TriangleSoup().swap(soup_q);
  }
  start = timing_start();
  Solid result = assemble::assemble_and_import(kept, graph->exact_points(), graph->points_f64,
                                               handed, graph->points_rounded, widest_edge, use);
  timing_report("robust: assemble+import", start);
  return result;
}

}  // namespace ov::kernel::robust
