/*
 * Turns the paired near and far outlines of a block into cap triangles. Outlines are checked,
 * sampled to closed polylines and wound; each side is then triangulated, and
 * nest_block_cap_contours compares the result with the even-odd nesting of the rings before
 * accepting it. When the comparison fails, the regions are rebuilt by an exact planar repair, and
 * if that is refused the first triangulation is kept with a note. Placement comes either after
 * triangulation, in place_block_caps, or on the controls before sampling, in
 * build_placed_render_caps.
 */
#include "ov-modeling/block_caps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <tuple>

#include "ov-geometry/curve.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-solid/planar_region.hpp"

namespace ov::modeling {
namespace {

constexpr std::uint32_t kMaxCapSubdivision = 4096;

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

BlockError failure(const char* text) { return BlockError::message(text); }

// The outline checks every cap sampler runs first.
std::expected<void, BlockError> check_outlines(std::span<const BlockBoundary> outlines) {
  // Even positions are near outlines and odd ones far, so an odd count would leave one without its
  // partner. An empty list passes and leads to empty caps.
  if (outlines.size() % 2 != 0)
    return std::unexpected(failure("Block boundaries must be paired near/far curves"));
  std::uint64_t total = 0;
  for (const BlockBoundary& outline : outlines) {
    if (outline.controls.size() < 3 || outline.closed == 0 ||
        outline.subdivision > kMaxCapSubdivision) {
      return std::unexpected(failure("invalid closed Block cap curve or subdivision"));
    }
    for (const Point3f& p : outline.controls) {
      if (!finite(p)) return std::unexpected(failure("Block cap controls must be finite"));
    }
    // Subdivision 0 yields the controls themselves, hence one sample per control. The division
    // test on n keeps the product from wrapping, and the first half of the budget test catches a
    // wrapped sum.
    const std::uint64_t per = std::max<std::uint64_t>(outline.subdivision, 1);
    const std::uint64_t n = outline.controls.size();
    if (n > std::numeric_limits<std::uint64_t>::max() / per) {
      return std::unexpected(failure("Block cap sample count overflow"));
    }
    const std::uint64_t samples = n * per;
    if (total + samples < total || total + samples > kCapSampleBudget) {
      return std::unexpected(failure("Block caps exceed 1,000,000 sampled points"));
    }
    total += samples;
  }
  return {};
}

std::vector<Point3f> padded_closed(std::span<const Point3f> controls) {
  return geometry::curve::pad_controls(controls, 0, 0, 1);
}

std::expected<SampledCapContours, BlockError> sample_outlines(
    std::span<const BlockBoundary> outlines, std::int32_t orientation, bool reverse_samples) {
  if (auto checked = check_outlines(outlines); !checked) return std::unexpected(checked.error());
  SampledCapContours out;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const bool near = i % 2 == 0;
    // One side of each pair is reversed so that the two caps wind opposite ways: near for a
    // negative orientation, far for a positive one, neither for 0.
    const bool reversed = (orientation < 0 && near) || (orientation > 0 && !near);
    std::vector<Point3f> padded = padded_closed(outlines[i].controls);
    // Reversing the padded controls keeps the starting point: c0 c1 c2 c3 come out as c0 c3 c2 c1.
    // Reversing the samples below, after the closing point is gone, gives c3 c2 c1 c0 instead.
    if (reversed && !reverse_samples) std::reverse(padded.begin(), padded.end());
    Polyline line = sample_closed_cap_curve(padded, outlines[i].subdivision);
    line.pop_back();  // the closing repetition of the start
    if (reversed && reverse_samples) std::reverse(line.begin(), line.end());
    (near ? out.near : out.far).push_back(std::move(line));
  }
  return out;
}

// Projected 2-D coordinates after dropping the dominant axis.
struct P2 {
  double u;
  double v;
};

// The coordinates are taken in cyclic order (y z, z x, x y), so a signed area in the plane has the
// same sign as the normal's component along the dropped axis.
P2 project(const Point3f& p, std::uint32_t dominant) {
  switch (dominant) {
    case 0:
      return {p.y, p.z};
    case 1:
      return {p.z, p.x};
    default:
      return {p.x, p.y};
  }
}

// Even-odd containment in one ring: an edge counts when exactly one end lies strictly beyond the
// point in v and it crosses that v strictly beyond the point in u. The edges are bucketed by
// their span in v, so a query walks only edges that can cross the point's ray; a point outside
// the ring's box is outside at once.
class RingIndex {
 public:
  // Keeps a reference to the ring, which must outlive the index and stay unchanged. For an empty
  // ring the box stays inverted, so contains answers false.
  explicit RingIndex(const std::vector<P2>& ring) : ring_(ring) {
    v0_ = INFINITY;
    v1_ = -INFINITY;
    u0_ = INFINITY;
    u1_ = -INFINITY;
    for (const P2& p : ring) {
      v0_ = std::min(v0_, p.v);
      v1_ = std::max(v1_, p.v);
      u0_ = std::min(u0_, p.u);
      u1_ = std::max(u1_, p.u);
    }
    const std::size_t n = ring.size();
    // About one bucket per four points: 100 points give 25, and 3 points still give 1. A ring with
    // no extent in v gets scale 0, which sends each lookup to bucket 0.
    buckets_ = std::max<std::size_t>(1, std::min<std::size_t>(n / 4, 4096));
    scale_ = v1_ > v0_ ? static_cast<double>(buckets_) / (v1_ - v0_) : 0;
    edges_.resize(buckets_);
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const auto [lo, hi] = std::minmax(ring[i].v, ring[j].v);
      // An edge goes into each bucket its v span touches. Queries use the same non-decreasing
      // bucket function, so an edge that crosses a point's v is bound to be in that point's
      // bucket.
      for (std::size_t b = bucket(lo); b <= bucket(hi); ++b) {
        edges_[b].push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      }
    }
  }

  bool contains(const P2& p) const {
    if (!(p.u >= u0_ && p.u <= u1_ && p.v >= v0_ && p.v <= v1_)) return false;
    bool inside = false;
    for (const auto& [i, j] : edges_[bucket(p.v)]) {
      const P2& a = ring_[i];
      const P2& b = ring_[j];
      // Horizontal edges fail this test, so the divisor below is not 0. For a (2, 0), b (4, 2) and
      // p (1, 1) the crossing lies at u 3, beyond the point, and flips the state.
      if ((a.v > p.v) != (b.v > p.v)) {
        const double cross_u = a.u + (p.v - a.v) * (b.u - a.u) / (b.v - a.v);
        if (cross_u > p.u) inside = !inside;
      }
    }
    return inside;
  }

 private:
  std::size_t bucket(double v) const {
    const double at = (v - v0_) * scale_;
    // The negated test also sends NaN to bucket 0. At the top of the box the quotient reaches the
    // bucket count, so it is clamped to the last bucket.
    if (!(at > 0)) return 0;
    return std::min(static_cast<std::size_t>(at), buckets_ - 1);
  }

  const std::vector<P2>& ring_;
  double v0_, v1_, u0_, u1_;
  std::size_t buckets_ = 1;
  double scale_ = 0;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> edges_;
};

// Signed area, positive when the ring runs anticlockwise in u and v: (0, 0), (1, 0), (1, 1), (0,
// 1) gives 1.
double shoelace(const std::vector<P2>& ring) {
  double twice = 0;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    twice += ring[j].u * ring[i].v - ring[i].u * ring[j].v;
  }
  return twice / 2;
}

double triangle_area(const P2& a, const P2& b, const P2& c) {
  return ((b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v)) / 2;
}

// Exact point keys: bit patterns with -0 taken as +0.
using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
Key key_of(const Point3f& p) {
  return {std::bit_cast<std::uint32_t>(p.x + 0.0f), std::bit_cast<std::uint32_t>(p.y + 0.0f),
          std::bit_cast<std::uint32_t>(p.z + 0.0f)};
}

using EdgeKey = std::pair<Key, Key>;

// Every outline edge must be an edge of exactly one (non-flat) triangle, and every other
// triangle edge must be used exactly twice in opposite directions. Edges are sorted once and
// counted in runs.
bool edges_match(std::span<const Polyline> contours, const std::vector<Triangle3f>& triangles,
                 std::uint32_t dominant) {
  struct Use {
    EdgeKey edge;
    int direction;
    bool operator<(const Use& other) const { return edge < other.edge; }
  };
  std::vector<Use> uses;
  uses.reserve(3 * triangles.size());
  // The smaller end is stored first so that both directions of an edge sort together; the sign
  // remembers which way the triangle ran it.
  auto add = [&](const Point3f& a, const Point3f& b) {
    const Key ka = key_of(a), kb = key_of(b);
    const bool forward = ka < kb;
    uses.push_back({forward ? EdgeKey{ka, kb} : EdgeKey{kb, ka}, forward ? 1 : -1});
  };
  for (const Triangle3f& t : triangles) {
    if (triangle_area(project(t.a, dominant), project(t.b, dominant), project(t.c, dominant)) ==
        0) {
      continue;
    }
    add(t.a, t.b);
    add(t.b, t.c);
    add(t.c, t.a);
  }
  std::vector<EdgeKey> outline;
  for (const Polyline& line : contours) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Key ka = key_of(line[i]), kb = key_of(line[(i + 1) % line.size()]);
      if (ka == kb) continue;
      outline.push_back(ka < kb ? EdgeKey{ka, kb} : EdgeKey{kb, ka});
    }
  }
  std::sort(outline.begin(), outline.end());
  // An edge that occurs twice in the outlines breaks the one-triangle rule, so the match fails and
  // the caller goes on to the repair.
  if (std::adjacent_find(outline.begin(), outline.end()) != outline.end()) return false;
  std::sort(uses.begin(), uses.end());
  std::size_t matched = 0;
  // One pass handles one run of equal edges. A square cut into two triangles has 6 uses: four
  // outline edges once, and the diagonal twice with directions 1 and -1 that sum to 0.
  for (std::size_t at = 0; at < uses.size();) {
    std::size_t end = at;
    int direction = 0;
    while (end < uses.size() && uses[end].edge == uses[at].edge) direction += uses[end++].direction;
    const std::size_t count = end - at;
    if (std::binary_search(outline.begin(), outline.end(), uses[at].edge)) {
      if (count != 1) return false;
      ++matched;
    } else if (count != 2 || direction != 0) {
      return false;
    }
    at = end;
  }
  // Runs are distinct and so are the outline edges, so equal counts mean that no outline edge was
  // left without a triangle.
  return matched == outline.size();
}

}  // namespace

// Expects padded controls. With subdivision 0 it drops one padding point at each end: the seven
// padded points of a four-control outline leave five, the start repeated last, and callers remove
// that repetition with pop_back.
Polyline sample_closed_cap_curve(std::span<const Point3f> padded, std::uint32_t subdivision) {
  if (subdivision == 0) {
    if (padded.size() < 2) return {};
    return Polyline(padded.begin() + 1, padded.end() - 1);
  }
  return geometry::curve_sampling::knot_points(
      geometry::curve_sampling::sample_padded(padded, subdivision));
}

std::expected<SampledCapContours, BlockError> sample_block_cap_curves(
    std::span<const BlockBoundary> outlines, std::int32_t orientation) {
  return sample_outlines(outlines, orientation, false);
}

std::expected<SampledCapContours, BlockError> sample_block_cap_outlines(
    std::span<const BlockBoundary> outlines, std::int32_t orientation) {
  return sample_outlines(outlines, orientation, true);
}

// The result names its path: Native if the first triangulation passes the checks, Repaired if
// rebuilt regions replace it, NativeKept with a note if the repair refuses a region. A first
// contour of zero area is an error.
std::expected<CapRegion, std::string> nest_block_cap_contours(std::span<const Polyline> contours) {
  auto native = geometry::contour_triangulation::triangulate_contours(contours);
  if (!native) return std::unexpected(native.error().message);
  const auto native_axis = static_cast<std::uint32_t>(native->dropped_axis);
  if (contours.empty())
    return CapRegion{std::move(native->triangles), std::nullopt, native_axis, CapSource::Native};
  std::uint64_t points = 0;
  for (const Polyline& line : contours) points += line.size();
  const std::uint64_t n = contours.size();
  // The nesting loop may test each point against each ring, so points times rings bounds the work.
  // Dividing the limit avoids overflow in that product.
  if (points != 0 && n > kCapNestingWork / points) {
    return std::unexpected("Block cap containment exceeded work capacity");
  }

  const Polyline& first = contours[0];
  // Sums the cross products of a triangle fan from the first point, which gives twice the
  // projected area per axis. A square from -1 to 1 in x and y gives (0, 0, 8).
  double normal[3] = {0, 0, 0};
  for (std::size_t i = 0; i + 1 < first.size(); ++i) {
    const double ax = static_cast<double>(first[i].x) - first[0].x;
    const double ay = static_cast<double>(first[i].y) - first[0].y;
    const double az = static_cast<double>(first[i].z) - first[0].z;
    const double bx = static_cast<double>(first[i + 1].x) - first[0].x;
    const double by = static_cast<double>(first[i + 1].y) - first[0].y;
    const double bz = static_cast<double>(first[i + 1].z) - first[0].z;
    normal[0] += ay * bz - az * by;
    normal[1] += az * bx - ax * bz;
    normal[2] += ax * by - ay * bx;
  }
  const double mx = std::fabs(normal[0]), my = std::fabs(normal[1]), mz = std::fabs(normal[2]);
  // Dropping the axis with the largest component keeps the projected area largest; ties go to z,
  // then y.
  const std::uint32_t dominant = (mz >= mx && mz >= my) ? 2 : (my >= mx ? 1 : 0);
  if (normal[dominant] == 0) return std::unexpected("Block cap contour has zero area");

  std::vector<std::vector<P2>> flat;
  flat.reserve(contours.size());
  for (const Polyline& line : contours) {
    std::vector<P2> ring;
    ring.reserve(line.size());
    for (const Point3f& p : line) ring.push_back(project(p, dominant));
    flat.push_back(std::move(ring));
  }
  std::vector<RingIndex> index;
  index.reserve(flat.size());
  for (const auto& ring : flat) index.emplace_back(ring);
  std::vector<std::uint64_t> depth(flat.size(), 0);
  for (std::size_t i = 0; i < flat.size(); ++i) {
    for (std::size_t j = 0; j < flat.size(); ++j) {
      if (i == j || flat[j].size() < 2) continue;
      // One vertex inside ring j is enough to count j as an enclosing ring. Nested squares of half
      // size 3, 2 and 1 get depths 0, 1 and 2.
      for (const P2& p : flat[i]) {
        if (index[j].contains(p)) {
          ++depth[i];
          break;
        }
      }
    }
  }
  // Rings at even depth add area and those at odd depth cut it away: the three squares above give
  // 36 - 16 + 4 = 24.
  double net = 0;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    net += (depth[i] % 2 == 0 ? 1 : -1) * std::fabs(shoelace(flat[i]));
  }
  double covered = 0;
  // Unsigned areas are summed, so overlapping triangles show up as excess and cannot cancel.
  for (const Triangle3f& t : native->triangles) {
    covered += std::fabs(
        triangle_area(project(t.a, dominant), project(t.b, dominant), project(t.c, dominant)));
  }
  if (native_axis == dominant && net > 0 && edges_match(contours, native->triangles, dominant) &&
      std::fabs(covered - net) <= 1e-7 * net) {
    return CapRegion{std::move(native->triangles), std::nullopt, native_axis, CapSource::Native};
  }

  // Exact repair, one region (an even-depth ring and the holes directly inside it) at a time.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Point3f> lift;
  // Repaired points are looked up by the exact bits of their projected pair, which restores the
  // dropped coordinate without recomputing it. Contour points with equal bits share one entry, and
  // the last one stored wins.
  auto key2 = [](const P2& p) {
    return std::pair{std::bit_cast<std::uint64_t>(p.u), std::bit_cast<std::uint64_t>(p.v)};
  };
  for (std::size_t i = 0; i < contours.size(); ++i) {
    for (std::size_t k = 0; k < contours[i].size(); ++k) {
      lift[key2(flat[i][k])] = contours[i][k];
    }
  }
  std::vector<Triangle3f> repaired;
  for (std::size_t outer = 0; outer < flat.size(); ++outer) {
    if (depth[outer] % 2 != 0) continue;
    std::vector<solid::Ring> rings;
    auto ring_of = [](const std::vector<P2>& projected) {
      solid::Ring ring;
      ring.reserve(projected.size());
      for (const P2& p : projected) ring.push_back({p.u, p.v});
      return ring;
    };
    rings.push_back(ring_of(flat[outer]));
    for (std::size_t hole = 0; hole < flat.size(); ++hole) {
      // The depth test takes direct holes and leaves deeper islands to their own region. The point
      // test below keeps out holes that belong to another outer ring of the same depth.
      if (depth[hole] != depth[outer] + 1) continue;
      const bool inside = std::any_of(flat[hole].begin(), flat[hole].end(),
                                      [&](const P2& p) { return index[outer].contains(p); });
      if (inside) rings.push_back(ring_of(flat[hole]));
    }
    auto mesh = solid::repair_planar_region(rings);
    // One refused region gives up the whole repair. Triangles already rebuilt for other regions
    // are dropped, so native and repaired ones are not mixed.
    if (!mesh) {
      return CapRegion{std::move(native->triangles),
                       "planar region repair rejected (" + mesh.error().debug() +
                           "); native ears kept for stored-document compatibility",
                       native_axis, CapSource::NativeKept};
    }
    // For a clockwise outer ring the last two corners of each triangle are swapped, which reverses
    // its winding.
    const bool flip = shoelace(flat[outer]) < 0;
    for (const auto& tri : mesh->triangles) {
      Point3f corners[3];
      for (int c = 0; c < 3; ++c) {
        const auto& p = mesh->points[tri[static_cast<std::size_t>(c)]];
        const auto found = lift.find(key2({p.u, p.v}));
        if (found == lift.end()) return std::unexpected("Block cap repair introduced a new vertex");
        corners[c] = found->second;
      }
      repaired.push_back(flip ? Triangle3f{corners[0], corners[2], corners[1]}
                              : Triangle3f{corners[0], corners[1], corners[2]});
    }
  }
  return CapRegion{std::move(repaired), std::nullopt, dominant, CapSource::Repaired};
}

std::expected<CapRegion, BlockError> nest_owned_cap_contours(std::vector<Polyline> contours) {
  auto region = nest_block_cap_contours(contours);
  if (!region) return std::unexpected(BlockError::message(std::move(region.error())));
  return std::move(*region);
}

std::expected<BlockCaps, BlockError> build_block_caps_from_samples(SampledCapContours samples) {
  for (const auto* side : {&samples.near, &samples.far}) {
    for (const Polyline& line : *side) {
      // Samples can be handed in without going through check_outlines, so length and finiteness
      // are tested here as well.
      if (line.size() < 3 || !std::all_of(line.begin(), line.end(), finite)) {
        return std::unexpected(failure("invalid sampled Block cap contour"));
      }
    }
  }
  auto near = nest_owned_cap_contours(std::move(samples.near));
  if (!near) return std::unexpected(near.error());
  auto far = nest_owned_cap_contours(std::move(samples.far));
  if (!far) return std::unexpected(far.error());
  BlockCaps caps;
  if (near->note) caps.notes.push_back("near end: " + *near->note);
  if (far->note) caps.notes.push_back("far end: " + *far->note);
  caps.near = std::move(near->triangles);
  caps.far = std::move(far->triangles);
  caps.near_source = near->source;
  caps.far_source = far->source;
  return caps;
}

std::expected<BlockCaps, BlockError> build_block_caps(std::span<const BlockBoundary> outlines,
                                                      std::int32_t orientation) {
  auto samples = sample_block_cap_curves(outlines, orientation);
  if (!samples) return std::unexpected(samples.error());
  return build_block_caps_from_samples(std::move(*samples));
}

// Returns the caps with notes and sources unchanged. The handedness call serves just to refuse an
// unusable matrix; corner order stays as the sampling fixed it.
std::expected<BlockCaps, BlockError> place_block_caps(BlockCaps caps, const Mat4& placement) {
  if (auto handed = block_placement_handedness(placement); !handed) {
    return std::unexpected(handed.error());
  }
  for (auto* side : {&caps.near, &caps.far}) {
    for (Triangle3f& t : *side) {
      for (Point3f* corner : {&t.a, &t.b, &t.c}) {
        *corner = geometry::transform::transform_point_with_perspective(placement, *corner);
        if (!finite(*corner)) return std::unexpected(failure("Block cap placement overflow"));
      }
    }
  }
  return caps;
}

// Moves the controls by a and then by b, so the curve is sampled in its final place. The far side
// is reversed whatever the handedness of the two matrices.
std::expected<BlockCaps, BlockError> build_placed_render_caps(
    std::span<const BlockBoundary> outlines, const Mat4& a, const Mat4& b) {
  if (auto checked = check_outlines(outlines); !checked) return std::unexpected(checked.error());
  if (auto handed = block_placement_handedness(a); !handed) return std::unexpected(handed.error());
  if (auto handed = block_placement_handedness(b); !handed) return std::unexpected(handed.error());
  SampledCapContours samples;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    std::vector<Point3f> padded = padded_closed(outlines[i].controls);
    for (Point3f& p : padded) {
      p = geometry::transform::transform_point_with_perspective(
          b, geometry::transform::transform_point_with_perspective(a, p));
      if (!finite(p)) return std::unexpected(failure("Block render cap placement overflow"));
    }
    Polyline line = sample_closed_cap_curve(padded, outlines[i].subdivision);
    const bool far = i % 2 == 1;
    // The reversal comes before pop_back: c0 c1 c2 c3 c0 has c0 at both ends, so the start point
    // survives. With the two steps swapped the line would begin at c3.
    if (far) std::reverse(line.begin(), line.end());
    line.pop_back();
    (far ? samples.far : samples.near).push_back(std::move(line));
  }
  return build_block_caps_from_samples(std::move(samples));
}

}  // namespace ov::modeling
