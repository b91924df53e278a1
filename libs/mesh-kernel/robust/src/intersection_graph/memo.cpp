// The memoised coplanar cross-copy of one P–Q overlap: exact clips and containment tests,
// kept by exact point value for the duration of the call, with trivial accept and reject from
// the edge-line outside masks.

#include <algorithm>
#include <unordered_map>

#include "mesh-kernel/robust/clip_region.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

using Piece = std::optional<std::pair<ExactPoint3, ExactPoint3>>;
using PointPair = std::pair<ExactPoint3, ExactPoint3>;

// The hash depends on the order of the two points, and so does pair equality, so a segment and its
// reverse are separate keys; copy_segment therefore looks up both. Without the multiplier the two
// orders would collide.
struct PointPairHash {
  std::size_t operator()(const PointPair& k) const noexcept {
    const ExactPointHash h;
    return h(k.first) * 0x9E3779B97F4A7C15ull ^ h(k.second);
  }
};

// Geometric results of one call; each map is emptied whole when it reaches its bound.
struct GeometryMemo {
  static constexpr std::size_t k_max_segments = 2048;
  static constexpr std::size_t k_max_codes = 4095;  // emptied when holding more than this
  static constexpr std::size_t k_max_points = 2048;
  std::unordered_map<PointPair, Piece, PointPairHash> segment_clips;
  std::unordered_map<ExactPoint3, EndpointCode, ExactPointHash> endpoint_codes;
  std::unordered_map<ExactPoint3, bool, ExactPointHash> point_inside;
};

// Exact Cyrus–Beck clip of a→b against the region's edge lines on homogeneous integers.
Piece parametric_clip(const ClipRegion& region, const ExactPoint3& a, const ExactPoint3& b) {
  const HomogeneousPoint2 ha =
      rational::point2_to_homogeneous(rational::project_point(a, region.axis));
  const HomogeneousPoint2 hb =
      rational::point2_to_homogeneous(rational::project_point(b, region.axis));
  // The kept range starts as the whole segment, t from 0 at a to 1 at b, and each edge line can
  // only narrow it.
  Rational t_lo;
  Rational t_hi(1L);
  for (const IntTriple& line : region.edge_lines) {
    const mpz_class fa = graph_geom::edge_line_value(line, ha);
    const mpz_class fb = graph_geom::edge_line_value(line, hb);
    const mpz_class fa_wb = fa * hb.W;
    const mpz_class fb_wa = fb * ha.W;
    const int d = cmp(fb_wa, fa_wb);  // sign of D = fb·Wa − fa·Wb
    // Equal values at both ends mean the segment runs parallel to this line: a negative value puts
    // all of it outside, while zero or more leaves the range as it is.
    if (d == 0) {
      if (sgn(fa) < 0) return std::nullopt;
      continue;
    }
    // The weights are multiplied across so that t stays an exact fraction. With both weights 1, fa
    // = -1 and fb = 3 give t = -1 / (-1 - 3) = 1/4; the value is rising there, so t_lo becomes
    // 1/4.
    const Rational t = Rational::from_fraction(fa_wb, mpz_class(fa_wb - fb_wa));
    if (d > 0) {
      if (t > t_lo) t_lo = t;
    } else if (t < t_hi) {
      t_hi = t;
    }
    // A range shrunk to a single t is dropped too, so a segment that merely touches the region at
    // one point yields no piece.
    if (t_lo >= t_hi) return std::nullopt;
  }
  if (!(t_lo < t_hi)) return std::nullopt;
  // Projection along an axis is affine, so the t found in the plane is also the right parameter on
  // the 3D segment.
  return std::pair{graph_geom::lerp_point(a, b, t_lo), graph_geom::lerp_point(a, b, t_hi)};
}

const EndpointCode& code_of(GeometryMemo& memo, const ClipRegion& region, const ExactPoint3& p) {
  auto it = memo.endpoint_codes.find(p);
  if (it == memo.endpoint_codes.end())
    it = memo.endpoint_codes.emplace(p, graph_geom::classify_in_clip_region(region, p)).first;
  return it->second;
}

Piece compute_clip(GeometryMemo& memo, const ClipRegion& region, const ExactPoint3& a,
                   const ExactPoint3& b) {
  const auto is_vertex = [&](const ExactPoint3& p) {
    return std::find(region.vertices.begin(), region.vertices.end(), p) != region.vertices.end();
  };
  // The region is convex, so a segment between two of its vertices lies inside and needs no
  // arithmetic.
  if (is_vertex(a) && is_vertex(b)) return std::pair{a, b};
  if (region.vertex_count() > ClipRegion::k_max_edge_lines) return region.clip_segment(a, b);
  // Tested once before the two lookups, so the map can reach 4097 entries: at 4095 it is kept, and
  // both ends may then be added.
  if (memo.endpoint_codes.size() > GeometryMemo::k_max_codes) memo.endpoint_codes.clear();
  const std::uint64_t ma = code_of(memo, region, a).mask;
  const std::uint64_t mb = code_of(memo, region, b).mask;
  // A shared bit puts both ends outside the same edge line, and so the whole segment. No bit in
  // either mask puts both ends inside, and by convexity all between them.
  if ((ma & mb) != 0) return std::nullopt;
  if ((ma | mb) == 0) return std::pair{a, b};
  return parametric_clip(region, a, b);
}

void copy_segment(GeometryMemo& memo, GeometryMemoCounters& counters, const ClipRegion& region,
                  const CutSegment& s, FaceCuts& target) {
  ++counters.segment_calls;
  Piece piece;
  // Kept apart from piece because a stored empty piece is a valid answer: a segment known to miss
  // the region is not clipped again.
  bool found = false;
  if (!memo.segment_clips.empty()) {
    if (auto it = memo.segment_clips.find(PointPair{s.start, s.end});
        it != memo.segment_clips.end()) {
      piece = it->second;
      found = true;
    } else if (auto rt = memo.segment_clips.find(PointPair{s.end, s.start});
               rt != memo.segment_clips.end()) {
      // The stored piece runs the other way, so its ends are swapped to follow s.
      if (rt->second) piece = std::pair{rt->second->second, rt->second->first};
      found = true;
    }
  }
  if (!found) {
    ++counters.segment_misses;
    piece = compute_clip(memo, region, s.start, s.end);
    if (memo.segment_clips.size() >= GeometryMemo::k_max_segments) memo.segment_clips.clear();
    memo.segment_clips.emplace(PointPair{s.start, s.end}, piece);
  }
  if (!piece) return;
  const auto& [p, q] = *piece;
  // Direction is ignored but the tag is not: the same piece under two tags is kept twice.
  const bool duplicate =
      std::any_of(target.segments.begin(), target.segments.end(), [&](const CutSegment& t) {
        return t.tag == s.tag && ((t.start == p && t.end == q) || (t.start == q && t.end == p));
      });
  if (!duplicate) target.segments.push_back({p, q, s.tag});
}

void copy_point(GeometryMemo& memo, GeometryMemoCounters& counters, const ClipRegion& region,
                const CutPoint& c, FaceCuts& target) {
  // Emptied before the lookup, since clearing afterwards would invalidate the iterator used below.
  if (memo.point_inside.size() >= GeometryMemo::k_max_points) memo.point_inside.clear();
  ++counters.point_calls;
  auto it = memo.point_inside.find(c.point);
  if (it == memo.point_inside.end()) {
    ++counters.point_misses;
    it = memo.point_inside.emplace(c.point, region.contains(c.point)).first;
  }
  if (!it->second) return;
  const bool duplicate =
      std::any_of(target.points.begin(), target.points.end(),
                  [&](const CutPoint& t) { return t.tag == c.tag && t.point == c.point; });
  if (!duplicate) target.points.push_back({c.point, c.tag});
}

}  // namespace

// Copies each face's cuts, clipped to the overlap polygon, into the other face. Reading from
// snapshots keeps pieces appended in the first pass from being copied back in the second. Both
// passes share one region and one memo, so a cut present on both faces can reuse its result.
void cross_copy_pair(GeometryMemoCounters& counters, const FaceCuts& p_snapshot,
                     const FaceCuts& q_snapshot, FaceCuts& p_target, FaceCuts& q_target,
                     std::span<const ExactPoint3> polygon) {
  const ClipRegion region = ClipRegion::prepare(polygon);
  GeometryMemo memo;
  GeometryMemoCounters local;
  const std::array<std::pair<const FaceCuts*, FaceCuts*>, 2> passes = {
      std::pair{&p_snapshot, &q_target}, std::pair{&q_snapshot, &p_target}};
  for (const auto& [source, target] : passes) {
    for (const CutSegment& s : source->segments) copy_segment(memo, local, region, s, *target);
    for (const CutPoint& c : source->points) copy_point(memo, local, region, c, *target);
  }
  // Overwrites the caller's counters with this call's counts; a caller that wants totals must add
  // them up itself.
  counters = local;
}

}  // namespace ov::kernel::robust::intersection_graph
