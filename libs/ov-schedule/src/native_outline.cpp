/*
 * Recognises a surface control grid shaped like a stone with a cut-cornered rectangular outline,
 * and measures its frame. Rows run around the stone in eight groups, one per corner, and columns
 * run along the profile. The corner rows are found first, then the widest column supplies the
 * girdle ring, from which the axes, centre and 2D outline follow; only then can the profile be
 * checked against that outline. The recognised outline is counter-clockwise and convex, which is
 * what the point test at the end expects.
 */
#include "ov-schedule/native_outline.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

namespace ov::schedule::native_outline {
namespace {

using Ring = std::array<Vec3d, 8>;

Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3d& a) { return std::sqrt(dot(a, a)); }
Vec3d scaled(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double cross2(const Point2& a, const Point2& b) { return a[0] * b[1] - a[1] * b[0]; }

Vec3d widen(const jcd::JcdPoint& p) { return {p.x, p.y, p.z}; }

// A view over row-major points: with 7 columns, row 2 and column 3 is index 17. It owns nothing,
// so the header and points must outlive it. Indices are not checked here.
struct Grid {
  const ControlGrid& header;
  std::span<const jcd::JcdPoint> points;
  Vec3d at(std::uint32_t row, std::uint32_t column) const {
    return widen(points[std::size_t{row} * header.columns + column]);
  }
};

// The control points of the given rows at one column.
Ring ring_points(const Grid& grid, const std::array<std::uint32_t, 8>& rows, std::uint32_t column) {
  Ring ring;
  for (std::size_t m = 0; m < 8; ++m) ring[m] = grid.at(rows[m], column);
  return ring;
}

Ring edge_vectors(const Ring& p) {
  Ring e;
  for (std::size_t i = 0; i < 8; ++i) e[i] = sub(p[(i + 1) % 8], p[i]);
  return e;
}

// The index of the longest edge; ties go to the later one.
std::size_t longest_edge(const Ring& edges) {
  // Squared lengths suffice for the comparison and save the roots.
  std::size_t best = 0;
  for (std::size_t i = 1; i < 8; ++i) {
    if (dot(edges[i], edges[i]) >= dot(edges[best], edges[best])) best = i;
  }
  return best;
}

Point2 project_to_plane(const Vec3d& p, const Vec3d& centre, const Vec3d& u, const Vec3d& v) {
  const Vec3d d = sub(p, centre);
  return {dot(d, u), dot(d, v)};
}

// The column whose corner ring spans the largest area; a later column wins ties.
std::uint32_t girdle_column(const Grid& grid, const std::array<std::uint32_t, 8>& rows) {
  std::uint32_t best = 0;
  double best_area = -std::numeric_limits<double>::infinity();
  for (std::uint32_t column = 0; column < grid.header.columns; ++column) {
    const Ring q = ring_points(grid, rows, column);
    double area = 0;
    // Six triangles fanned out from corner 0 cover the eight corners; k + 1 stops at 7. The sum is
    // the polygon's area when the ring is planar and convex.
    for (std::size_t k = 1; k <= 6; ++k)
      area += 0.5 * norm(cross(sub(q[k], q[0]), sub(q[k + 1], q[0])));
    // strong_order is a total order, so the choice of column is defined even for a NaN area.
    if (std::strong_order(area, best_area) != std::strong_ordering::less) {
      best = column;
      best_area = area;
    }
  }
  return best;
}

bool rows_differ(const Grid& grid, std::uint32_t a, std::uint32_t b, double tol) {
  for (std::uint32_t column = 0; column < grid.header.columns; ++column) {
    if (norm(sub(grid.at(a, column), grid.at(b, column))) > tol) return true;
  }
  return false;
}

// Compares only the offsets along u and v. Height along the normal is ignored, so rings stacked
// straight above or below the girdle match as well.
bool matches_girdle(const Ring& ring, const Ring& girdle, const Vec3d& u, const Vec3d& v,
                    double tol) {
  for (std::size_t m = 0; m < 8; ++m) {
    const Vec3d d = sub(ring[m], girdle[m]);
    if (!(std::abs(dot(d, u)) < tol && std::abs(dot(d, v)) < tol)) return false;
  }
  return true;
}

// The start rows of the eight row groups, each of at least three rows equal within tol.
std::optional<std::array<std::uint32_t, 8>> corner_rows(const Grid& grid, double tol) {
  std::array<std::uint32_t, 8> starts{};
  std::size_t groups = 0;
  for (std::uint32_t j = 0; j < grid.header.rows;) {
    // Each row is compared with the first of its group, not with its neighbour, so small steps
    // cannot add up to a drift beyond tol.
    std::uint32_t l = j + 1;
    while (l < grid.header.rows && !rows_differ(grid, j, l, tol)) ++l;
    // Eight groups of three need at least 24 rows, with starts 0, 3, ..., 21. A ninth group is
    // refused before it could write past the array.
    if (l - j < 3 || groups == 8) return std::nullopt;
    starts[groups++] = j;
    j = l;
  }
  if (groups != 8) return std::nullopt;
  return starts;
}

// Starts inverted, so the first point sets both bounds; the extent means nothing until a point has
// been added.
struct Box {
  Point2 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  Point2 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  void add(const Point2& p) {
    for (std::size_t k = 0; k < 2; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  Point2 extent() const { return {hi[0] - lo[0], hi[1] - lo[1]}; }
};

}  // namespace

// Returns the frame and outline, or nothing as soon as one test fails. Many tests are written as
// !(a >= b) so that a NaN fails them; turning the comparison round would let it through.
std::optional<NativeOutline> recognise(const ControlGrid& header,
                                       std::span<const jcd::JcdPoint> points) {
  if (header.rows < 16 || header.rows > 1024 || header.columns < 7 || header.columns > 1024 ||
      std::size_t{header.rows} * header.columns != points.size() || !header.closed_around ||
      header.closed_profile) {
    return std::nullopt;
  }
  for (const jcd::JcdPoint& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
  }
  const Grid grid{header, points};
  NativeOutline out;
  const Vec3d origin = grid.at(0, 0);
  for (const jcd::JcdPoint& p : points)
    out.radius = std::max(out.radius, norm(sub(widen(p), origin)));
  if (!(out.radius > 1e-8)) return std::nullopt;
  // Tolerances follow the grid's size, measured from its first point: a radius of 5 gives 1e-4.
  // The radius test above keeps tol from vanishing on a collapsed grid.
  const double tol = 2e-5 * out.radius;

  const auto rows = corner_rows(grid, tol);
  // corner_rows separates neighbouring groups only in row order. The surface closes around, so the
  // last group also borders the first and the two must differ.
  if (!rows || !rows_differ(grid, (*rows)[0], (*rows)[7], tol)) return std::nullopt;

  const Ring p = ring_points(grid, *rows, girdle_column(grid, *rows));
  // The sign follows the row order, so the outline runs counter-clockwise seen against n. The turn
  // test below holds every other corner to the same direction.
  const Vec3d normal = cross(sub(p[1], p[0]), sub(p[2], p[1]));
  const double normal_length = norm(normal);
  if (!(normal_length > 1e-12 && std::isfinite(normal_length))) return std::nullopt;
  out.n = scaled(normal, 1.0 / normal_length);

  const Ring e = edge_vectors(p);
  for (const Vec3d& edge : e) {
    if (!(norm(edge) >= tol)) return std::nullopt;
  }
  const Vec3d& longest = e[longest_edge(e)];
  const double longest_length = norm(longest);
  if (!(longest_length > 1e-12 && std::isfinite(longest_length))) return std::nullopt;
  out.u = scaled(longest, 1.0 / longest_length);
  // Completes a right-handed frame u, v, n. It is rescaled because u comes from a measured edge
  // and may be slightly off perpendicular to n.
  const Vec3d v = cross(out.n, out.u);
  const double v_length = norm(v);
  if (!(v_length > 1e-12 && std::isfinite(v_length))) return std::nullopt;
  out.v = scaled(v, 1.0 / v_length);

  out.centre = stone_schedule::corner_centroid(p);
  Box girdle_box;
  for (std::size_t i = 0; i < 8; ++i) {
    out.outline[i] = project_to_plane(p[i], out.centre, out.u, out.v);
    girdle_box.add(out.outline[i]);
  }
  const Point2 extent = girdle_box.extent();
  if (!(extent[0] >= 10 * tol && extent[1] >= 10 * tol)) return std::nullopt;

  std::array<int, 4> side_hits{};  // lo.x, lo.y, hi.x, hi.y
  std::vector<double> straight, cuts;
  for (std::size_t i = 0; i < 8; ++i) {
    // Flipping bit 2 steps halfway round the ring: 0 pairs with 4 and 3 with 7. The offsets of
    // such a pair from the centre must cancel.
    const std::size_t opposite = i ^ 4;
    const Vec3d d = sub(p[i], out.centre);
    if (!(std::abs(dot(d, out.n)) <= tol)) return std::nullopt;
    if (!(norm(add(d, sub(p[opposite], out.centre))) <= 2 * tol)) return std::nullopt;
    const Point2& q = out.outline[i];
    const std::array<bool, 4> on_side = {
        std::abs(q[0] - girdle_box.lo[0]) < tol, std::abs(q[1] - girdle_box.lo[1]) < tol,
        std::abs(q[0] - girdle_box.hi[0]) < tol, std::abs(q[1] - girdle_box.hi[1]) < tol};
    // Exactly one side: a corner sitting in a corner of the box touches two, so an uncut rectangle
    // fails. A 10 by 8 outline with corners cut by 1 has (4, 4), which touches only the top side.
    if (std::count(on_side.begin(), on_side.end(), true) != 1) return std::nullopt;
    ++side_hits[static_cast<std::size_t>(std::find(on_side.begin(), on_side.end(), true) -
                                         on_side.begin())];
    // The cross product over both lengths is the sine of the angle between opposite edges, so this
    // asks for parallel within 2e-5.
    if (!(norm(cross(e[i], e[opposite])) <= 2e-5 * norm(e[i]) * norm(e[opposite]))) {
      return std::nullopt;
    }
    if (!(dot(cross(e[i], e[(i + 1) % 8]), out.n) > tol * tol)) return std::nullopt;
    // An edge along one axis has almost no component on the other. The rest are corner cuts, and
    // four of each are required.
    const bool is_straight = std::abs(dot(e[i], out.u)) < tol || std::abs(dot(e[i], out.v)) < tol;
    (is_straight ? straight : cuts).push_back(norm(e[i]));
  }
  if (side_hits != std::array<int, 4>{2, 2, 2, 2} || straight.size() != 4 || cuts.size() != 4) {
    return std::nullopt;
  }
  const double longest_cut = std::max(0.0, *std::max_element(cuts.begin(), cuts.end()));
  // Cuts must be clearly shorter than the straight sides, which rules out a regular octagon, where
  // all are equal. In the 10 by 8 example the cut is 1.41 against 0.9 * 6 = 5.4.
  if (!(longest_cut < 0.9 * *std::min_element(straight.begin(), straight.end()))) {
    return std::nullopt;
  }

  // The profile: every column's ring parallel to the girdle and inside its outline.
  std::vector<double> band_heights;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  bool ends_inside = true;
  const std::uint32_t last_column = header.columns - 1;
  for (std::uint32_t column = 0; column < header.columns; ++column) {
    const Ring r = ring_points(grid, *rows, column);
    const double h = dot(sub(r[0], out.centre), out.n);
    Box ring_box;
    for (const Vec3d& corner : r) {
      if (!(std::abs(dot(sub(corner, out.centre), out.n) - h) <= tol)) return std::nullopt;
      const Point2 at = project_to_plane(corner, out.centre, out.u, out.v);
      for (std::size_t j = 0; j < 8; ++j) {
        const Point2& a = out.outline[j];
        const Point2& b = out.outline[(j + 1) % 8];
        // The cross product is edge length times distance from the edge, so the slack is an area.
        // For an edge half the radius long it allows a distance of 2 * tol.
        if (!(cross2({b[0] - a[0], b[1] - a[1]}, {at[0] - a[0], at[1] - a[1]}) >=
              -tol * out.radius)) {
          return std::nullopt;
        }
      }
      ring_box.add(at);
    }
    if (matches_girdle(r, p, out.u, out.v, tol)) band_heights.push_back(h);
    if (column == 0 || column == last_column) {
      const Point2 ring_extent = ring_box.extent();
      // The first and last columns must both be narrower than 0.9 of the girdle in each direction,
      // so the profile tapers towards both ends.
      ends_inside =
          ends_inside && ring_extent[0] < 0.9 * extent[0] && ring_extent[1] < 0.9 * extent[1];
    }
    lowest = std::min(lowest, h);
    highest = std::max(highest, h);
  }
  if (!ends_inside) return std::nullopt;
  if (!(highest - lowest >= 0.1 * std::min(extent[0], extent[1]))) return std::nullopt;
  // Must precede the dereference below, since minmax_element returns end iterators for an empty
  // range.
  if (band_heights.empty()) return std::nullopt;
  const auto [band_low, band_high] = std::minmax_element(band_heights.begin(), band_heights.end());
  // The girdle needs thickness: at least two columns with its outline, more than 4 * tol apart in
  // height.
  if (!(*band_high - *band_low > 4 * tol)) return std::nullopt;
  return out;
}

// Expects a convex, counter-clockwise outline, since the point has to lie left of every edge.
// `tolerance` is compared with a cross product, so it is an area and not a distance. Non-finite
// points are outside, and an empty outline accepts any finite point.
bool contains_point(double x, double y, std::span<const Point2> outline, double tolerance) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  for (std::size_t j = 0; j < outline.size(); ++j) {
    const Point2& a = outline[j];
    const Point2& b = outline[(j + 1) % outline.size()];
    if (!(cross2({b[0] - a[0], b[1] - a[1]}, {x - a[0], y - a[1]}) >= -tolerance)) return false;
  }
  return true;
}

}  // namespace ov::schedule::native_outline
