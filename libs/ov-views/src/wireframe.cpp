/*
 * Collects the wireframe of a document's visible objects, and also computes their bounding box and
 * clips projected segments to an image. Both document passes drive a VisibleWalk, which hands
 * plain objects to a leaf callback and references to a second callback that re-enters the walk on
 * the reference's target. When collecting, each target is gathered in its own coordinates, placed,
 * and then merged into its caller's lines; for bounds, a stack of placements carries every point
 * outwards instead. Failures inside the walk are kept in walk.error, so a result counts only after
 * that has been checked.
 */
#include "ov-views/wireframe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "ov-api/editing/block_object.hpp"
#include "ov-api/group_state.hpp"
#include "ov-geometry/curve.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/reference_chain.hpp"
#include "wire_walk.hpp"

namespace ov::views {
namespace {

using wire_walk::LineCollector;
using wire_walk::VisibleWalk;

// Largest subdivision the curve sampler accepts.
constexpr std::uint32_t kMaxCurveSubdivision = 4096;

using geometry::Mat4;
using geometry::Point3f;
using geometry::transform::transform_point_with_perspective;

// These overloads let the templated code below take document points and geometry points alike; a
// JcdPoint's fourth value is dropped.
Point3f point_of(const jcd::JcdPoint& p) { return {p.x, p.y, p.z}; }
Point3f point_of(const jcd::Point3f& p) { return {p.x, p.y, p.z}; }
Point3f point_of(const Point3f& p) { return p; }

// Segments between consecutive points, closed back to the first point when asked.
template <class Points>
void append_polyline(const Points& points, bool closed, std::vector<WireSegment>& out) {
  // Without this check a single closed point would give a segment from the point to itself.
  if (points.size() < 2) return;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    out.push_back({point_of(points[k]), point_of(points[k + 1])});
  }
  // Two closed points give the same edge twice, once in each direction.
  if (closed) out.push_back({point_of(points.back()), point_of(points.front())});
}

// Used where build_object_block gives no geometry: the stored block points, moved by the block's
// own matrix.
std::vector<Point3f> block_points_placed(const jcd::Block& block) {
  const Mat4 placement = scene::matrix_of(block.aux_matrix);
  std::vector<Point3f> points;
  points.reserve(block.block_points.size());
  for (const jcd::Point3f& p : block.block_points) {
    points.push_back(transform_point_with_perspective(placement, point_of(p)));
  }
  return points;
}

// The step matrices for subdivision s, built once per walk: documents use a handful of values.
const geometry::BasisTable& table_for(std::map<std::uint32_t, geometry::BasisTable>& tables,
                                      std::uint32_t s) {
  // Callers may keep the returned reference while further tables are added, because std::map never
  // moves its nodes on insertion.
  auto it = tables.find(s);
  if (it == tables.end()) {
    geometry::BasisTable table{std::nullopt, s};
    // Subdivision 0 is cached with no matrices, so basis_table is never asked for a zero step
    // count.
    if (s > 0) table.matrices = geometry::curve_sampling::basis_table(s);
    it = tables.emplace(s, std::move(table)).first;
  }
  return it->second;
}

// Draws the sampled curve, or the raw control polygon when sampling is refused or gives fewer than
// two points, so a curve that cannot be sampled still shows. The fallback uses the stored points,
// not the padded ones.
void curve_lines(const jcd::Curve& curve, std::vector<WireSegment>& out,
                 std::map<std::uint32_t, geometry::BasisTable>& tables) {
  std::vector<Point3f> points;
  points.reserve(curve.points.size());
  for (const jcd::JcdPoint& p : curve.points) points.push_back(point_of(p));
  const auto padded =
      geometry::curve::pad_controls(points, curve.start_flag, curve.end_flag, curve.closed);
  // Out-of-range subdivisions are refused by sample_curve before any table is built.
  const auto samples =
      curve.subdivision > kMaxCurveSubdivision
          ? geometry::curve::sample_curve(padded, curve.subdivision)
          : geometry::curve::sample_with_table(table_for(tables, curve.subdivision), padded);
  if (samples && samples->size() >= 2) {
    append_polyline(*samples, curve.closed != 0, out);
  } else {
    append_polyline(points, curve.closed != 0, out);
  }
}

// Polygons lie back to back in polygon_indices, and polygon_sizes tells where each ends: sizes 3
// and 4 take indices 0 to 2 and then 3 to 6. A size that does not fit ends the loop, since the
// start of every later polygon depends on it; edges already added stay. An edge shared by two
// polygons is added once for each.
void facet_lines(const jcd::Facet& facet, std::vector<WireSegment>& out) {
  const auto& indices = facet.polygon_indices;
  const std::size_t vertex_count = facet.points.size();
  std::size_t offset = 0;
  for (const std::int32_t size : facet.polygon_sizes) {
    if (size < 2) break;  // also a negative size: its range would run past any index list
    const auto n = static_cast<std::size_t>(size);
    // offset never exceeds indices.size(), because it grows only by sizes that passed this test,
    // so the subtraction cannot wrap around.
    if (n > indices.size() - offset) break;
    const std::uint32_t* face = indices.data() + offset;
    auto edge = [&](std::uint32_t a, std::uint32_t b) {
      // An index past the vertices drops just the edges that use it; the rest of the polygon is
      // still drawn.
      if (a < vertex_count && b < vertex_count) {
        out.push_back({point_of(facet.points[a]), point_of(facet.points[b])});
      }
    };
    for (std::size_t k = 1; k < n; ++k) edge(face[k - 1], face[k]);
    edge(face[n - 1], face[0]);
    offset += n;
  }
}

// Rewrites a generated block surface as a document surface under the block's header, so that
// blocks and stored surfaces leave the collector in one list of one type. The fourth value of each
// point is set to 0.
jcd::Surface surface_of(const jcd::Block& block, const modeling::BlockSurface& generated) {
  jcd::Surface s;
  s.header = block.header;
  s.points.reserve(generated.controls.size());
  for (const Point3f& p : generated.controls) s.points.push_back({p.x, p.y, p.z, 0});
  s.rows = generated.rows;
  s.columns = generated.cols;
  s.row_start_flag = generated.row_start_endpoint_flag;
  s.row_end_flag = generated.row_end_endpoint_flag;
  s.row_closed = generated.rows_closed;
  s.row_subdivision = static_cast<std::int32_t>(generated.row_subdivision);
  s.row_spare = generated.extra_a;
  s.column_start_flag = generated.col_start_endpoint_flag;
  s.column_end_flag = generated.col_end_endpoint_flag;
  s.column_closed = generated.cols_closed;
  s.column_subdivision = static_cast<std::int32_t>(generated.col_subdivision);
  s.column_spare = generated.extra_b;
  s.orientation = generated.orientation;
  return s;
}

void transform_lines(const Mat4& m, std::vector<WireSegment>& segments) {
  for (WireSegment& s : segments) {
    s.start = transform_point_with_perspective(m, s.start);
    s.end = transform_point_with_perspective(m, s.end);
  }
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Boxes the control points of visible objects, not sampled curves or surfaces. Points that are not
// finite are ignored, and with none left the result is a unit cube around the origin.
std::expected<Bounds, std::string> visible_object_bounds(const jcd::JcdDocument& document,
                                                         std::span<const std::uint8_t> layers,
                                                         const scene::GemLibrary* library,
                                                         std::uint64_t reference_budget) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // The inverted start lets the first point replace both limits on every axis, and leaves lo above
  // hi when no point arrives.
  std::array<float, 3> lo = {kMax, kMax, kMax};
  std::array<float, 3> hi = {-kMax, -kMax, -kMax};
  std::vector<Mat4> stack;  // innermost placement last

  auto extend = [&](Point3f p) {
    // Innermost placement first, because the order matters: with an inner shift of 2 and an outer
    // scale of 3, x = 1 must become (1 + 2) * 3 = 9, not 1 * 3 + 2 = 5.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      p = transform_point_with_perspective(*it, p);
    }
    // One bad coordinate discards the whole point, so the three axes are always updated together.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    for (std::size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  };
  // Blocks are handled before the generic visit, as their extent comes from the generated
  // boundaries and surfaces, with the placed block points as fallback.
  auto leaf = [&](const jcd::JcdObject& object) {
    if (const auto* block = std::get_if<jcd::Block>(&object.kind)) {
      if (const auto geometry = api::build_object_block(object)) {
        for (const auto& boundary : geometry->boundaries) {
          for (const Point3f& p : boundary.controls) extend(p);
        }
        for (const auto& surface : geometry->surfaces) {
          for (const Point3f& p : surface.controls) extend(p);
        }
      } else {
        for (const Point3f& p : block_points_placed(*block)) extend(p);
      }
      return;
    }
    std::visit(
        [&](const auto& kind) {
          // Kinds without a points member add nothing to the box.
          if constexpr (requires { kind.points; }) {
            for (const auto& p : kind.points) extend(point_of(p));
          }
        },
        object.kind);
  };
  VisibleWalk walk(layers, library, reference_budget);
  // A std::function rather than auto, since the lambda has to pass itself on for references nested
  // inside a target.
  std::function<void(const jcd::Ref&)> on_ref = [&](const jcd::Ref& reference) {
    walk.follow(reference, [&](const Mat4& placement, const jcd::JcdObject& root) {
      // The placement is on the stack only while its target is walked; leaving it there would
      // shift every object visited afterwards.
      stack.push_back(placement);
      walk.walk(root, leaf, on_ref);
      stack.pop_back();
    });
  };
  if (document.objects) {
    for (const jcd::JcdEntry& entry : *document.objects) {
      if (walk.shown_at_top(entry.object)) walk.walk(entry.object, leaf, on_ref);
    }
  }
  if (walk.error) return std::unexpected(*walk.error);
  // Testing one axis is enough, because extend changes all three or none.
  if (lo[0] > hi[0]) return Bounds{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  return Bounds{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

// Clips by parameter: the segment is p0 + t * (p1 - p0), and each image edge narrows the range t0
// to t1. In a 10 by 10 image, (-5, 2) to (15, 2) has dx = 20; the left edge raises t0 to 5/20 =
// 0.25 and the right lowers t1 to 14/20 = 0.7, giving pixels (0, 2) and (9, 2). Returns nothing
// for a non-finite end, an empty image or a segment wholly outside.
std::optional<std::array<std::int32_t, 4>> clip_segment_to_image(std::array<float, 2> p0,
                                                                 std::array<float, 2> p1,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height) {
  for (float v : {p0[0], p0[1], p1[0], p1[1]}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  if (width == 0 || height == 0) return std::nullopt;
  const double x0 = p0[0], y0 = p0[1];
  // Widened before subtracting, because the difference of two large finite floats can overflow a
  // float.
  const double dx = double{p1[0]} - x0, dy = double{p1[1]} - y0;
  // The limits are the last pixel indices, so a width of 10 clips at 9.
  const double w = static_cast<double>(width) - 1, h = static_cast<double>(height) - 1;
  double t0 = 0, t1 = 1;
  const std::array<std::array<double, 2>, 4> edges = {
      {{-dx, x0}, {dx, w - x0}, {-dy, y0}, {dy, h - y0}}};
  for (const auto& [p, q] : edges) {
    // The segment runs parallel to this edge, so no t can bring it inside: it is either wholly
    // beyond the edge or not limited by it. This also keeps the divisions below from dividing by
    // zero.
    if (p == 0) {
      if (q < 0) return std::nullopt;
    } else if (p < 0) {
      t0 = std::max(t0, q / p);
    } else {
      t1 = std::min(t1, q / p);
    }
    // Equal values pass, so a segment that only touches a corner still yields one pixel.
    if (t0 > t1) return std::nullopt;
  }
  constexpr double kI32Max = std::numeric_limits<std::int32_t>::max();
  // The result holds 32-bit signed pixels, so larger images are refused before the casts.
  if (w > kI32Max || h > kI32Max) return std::nullopt;
  auto pixel = [](double v, double limit) {
    return static_cast<std::int32_t>(std::clamp(std::round(v), 0.0, limit));
  };
  return std::array<std::int32_t, 4>{pixel(x0 + dx * t0, w), pixel(y0 + dy * t0, h),
                                     pixel(x0 + dx * t1, w), pixel(y0 + dy * t1, h)};
}

namespace wire_walk {

LineCollector::LineCollector(std::span<const std::uint8_t> layers, const scene::GemLibrary* library,
                             std::uint64_t budget)
    : walk(layers, library, budget) {}

// Re-entered through on_ref for nested references. leaf and on_ref write to whatever out_ points
// at, so the caller's target is saved here and put back once the walk returns.
void LineCollector::collect(const jcd::JcdObject& object, WireLines& out) {
  WireLines* caller = std::exchange(out_, &out);
  auto leaf_fn = [this](const jcd::JcdObject& o) { leaf(o); };
  auto ref_fn = [this](const jcd::Ref& r) { on_ref(r); };
  walk.walk(object, leaf_fn, ref_fn);
  out_ = caller;
}

// Curves and facets become segments at once, while surfaces are passed on whole with their control
// points. A block adds its generated surfaces, or an open polyline through its points when it
// cannot be built; other kinds add nothing.
void LineCollector::leaf(const jcd::JcdObject& object) {
  if (const auto* curve = std::get_if<jcd::Curve>(&object.kind)) {
    curve_lines(*curve, out_->curve_lines, tables_);
  } else if (const auto* surface = std::get_if<jcd::Surface>(&object.kind)) {
    out_->surfaces.push_back(*surface);
  } else if (const auto* facet = std::get_if<jcd::Facet>(&object.kind)) {
    facet_lines(*facet, out_->net_lines);
  } else if (const auto* block = std::get_if<jcd::Block>(&object.kind)) {
    if (const auto geometry = api::build_object_block(object)) {
      for (const auto& generated : geometry->surfaces) {
        out_->surfaces.push_back(surface_of(*block, generated));
      }
    } else {
      append_polyline(block_points_placed(*block), false, out_->net_lines);
    }
  }
}

// Inner references are placed before they join the outer target's lines, so placements apply from
// the innermost outwards.
void LineCollector::on_ref(const jcd::Ref& reference) {
  walk.follow(reference, [this](const Mat4& placement, const jcd::JcdObject& root) {
    WireLines placed;
    collect(root, placed);
    // Has to come before the merge: placing out_ instead would also move lines collected earlier.
    place_lines(placement, placed);
    // collect has restored out_ by now, so this appends to the caller's lines and not to placed
    // itself.
    append(out_->curve_lines, std::move(placed.curve_lines));
    append(out_->surfaces, std::move(placed.surfaces));
    append(out_->net_lines, std::move(placed.net_lines));
  });
}

// Surfaces are placed through their control points alone; the fourth value of each point and the
// other surface fields stay as they are.
void place_lines(const Mat4& placement, WireLines& lines) {
  transform_lines(placement, lines.curve_lines);
  transform_lines(placement, lines.net_lines);
  for (jcd::Surface& s : lines.surfaces) {
    for (jcd::JcdPoint& p : s.points) {
      const Point3f q = transform_point_with_perspective(placement, point_of(p));
      p.x = q.x, p.y = q.y, p.z = q.z;
    }
  }
}

}  // namespace wire_walk

namespace wireframe {

std::expected<WireLines, std::string> collect_lines(const jcd::JcdDocument& document,
                                                    std::span<const std::uint8_t> layers,
                                                    const scene::GemLibrary* library,
                                                    std::uint64_t reference_budget) {
  WireLines result;
  LineCollector collector(layers, library, reference_budget);
  if (document.objects) {
    for (const jcd::JcdEntry& entry : *document.objects) {
      // The walk's error outlives a single collect call, so the remaining objects are skipped. The
      // lines gathered so far are then dropped in favour of the error.
      if (collector.walk.error) break;
      if (collector.walk.shown_at_top(entry.object)) collector.collect(entry.object, result);
    }
  }
  if (collector.walk.error) return std::unexpected(*collector.walk.error);
  return result;
}

}  // namespace wireframe
}  // namespace ov::views
