/*
 * Turns Block and Surface objects into Facet objects made up of triangles. Each entry point
 * samples its surfaces into grid meshes, gathers walls and caps in a NativeMeshAccumulator and
 * passes that to finish_native_facet, which takes the header from the source object. The
 * production variants overwrite edge rows or columns of the sampled grid with separately sampled
 * edge curves before the mesh is appended. For Blocks, face_outward has to come after the walls
 * and both caps, because it judges the winding by the volume of the complete mesh. Errors are
 * returned as ApiError, and a partly filled accumulator is simply dropped.
 */
#include "ov-api/editing/native_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ov-api/editing/block_object.hpp"
#include "ov-geometry/curve.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/surface.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-geometry/surface_export_reduction.hpp"
#include "ov-modeling/block_caps.hpp"

namespace ov::api {
namespace {

using geometry::Point3f;
using geometry::SurfaceGrid;
using geometry::SurfaceMesh;
using geometry::Triangle3f;

// The mask covers one bit more than the flags set. That bit, 0x40000, is therefore cleared in the
// result even when the source header had it: a flags value of 0x50001 becomes 0x30001.
constexpr std::uint32_t kNativeFacetFlags = 0x30000;
constexpr std::uint32_t kNativeFacetMask = 0x70000;

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

ApiError text_error(const std::string& text) { return invalid_data_owned(text); }

SurfaceGrid grid_of(const modeling::BlockSurface& s) {
  SurfaceGrid g;
  g.rows = s.rows;
  g.columns = s.cols;
  g.row_start_flag = s.row_start_endpoint_flag;
  g.column_start_flag = s.col_start_endpoint_flag;
  g.row_end_flag = s.row_end_endpoint_flag;
  g.column_end_flag = s.col_end_endpoint_flag;
  g.row_closed = s.rows_closed;
  g.column_closed = s.cols_closed;
  g.row_subdivision = static_cast<std::int32_t>(s.row_subdivision);
  g.column_subdivision = static_cast<std::int32_t>(s.col_subdivision);
  g.orientation = s.orientation;
  return g;
}

// Maps the geometry library's error to an ApiError, so that callers can pass it on without knowing
// the library's error type.
ApiResult<SurfaceMesh> prepare(const SurfaceGrid& grid, std::span<const Point3f> controls,
                               bool caps) {
  auto mesh = geometry::surface_export::prepare_surface_mesh(
      grid, controls,
      caps ? geometry::surface_export::Caps::With : geometry::surface_export::Caps::Without);
  if (!mesh) return std::unexpected(text_error(mesh.error().message));
  return std::move(*mesh);
}

// Grid triangles share the grid's vertices, while cap triangles come as loose corners and get
// vertices of their own, even where a cap touches the grid's edge.
ApiResult<void> append_mesh(NativeMeshAccumulator& acc, const SurfaceMesh& mesh) {
  if (auto grid = acc.append_grid_mesh(mesh.points, mesh.triangles); !grid) return grid;
  return acc.append_triangles(mesh.cap_triangles);
}

// Drops the fourth component of each point; append_grid_mesh writes a zero there when points go
// back into a mesh.
std::vector<Point3f> xyz(std::span<const jcd::JcdPoint> points) {
  std::vector<Point3f> out;
  out.reserve(points.size());
  for (const jcd::JcdPoint& p : points) out.push_back({p.x, p.y, p.z});
  return out;
}

// Points are stored row by row, so a row is one contiguous block. The samples must number exactly
// mesh.columns: a longer span would spill into the next row or past the end of the vector, which
// is why callers compare sizes first.
void set_row(SurfaceMesh& mesh, std::uint64_t row, std::span<const Point3f> samples) {
  std::copy(samples.begin(), samples.end(),
            mesh.points.begin() + static_cast<std::ptrdiff_t>(row * mesh.columns));
}

// Reads one sample for each mesh row, so the span must hold at least mesh.rows points; callers
// check this or build the list with that size.
void set_column(SurfaceMesh& mesh, std::uint64_t column, std::span<const Point3f> samples) {
  for (std::uint64_t r = 0; r < mesh.rows; ++r) mesh.points[r * mesh.columns + column] = samples[r];
}

std::vector<Point3f> row_of(const SurfaceMesh& mesh, std::uint64_t row) {
  const auto begin = mesh.points.begin() + static_cast<std::ptrdiff_t>(row * mesh.columns);
  return {begin, begin + static_cast<std::ptrdiff_t>(mesh.columns)};
}

// Gathers every mesh.columns-th point, as the points of a column are not adjacent in memory.
std::vector<Point3f> column_of(const SurfaceMesh& mesh, std::uint64_t column) {
  std::vector<Point3f> out;
  for (std::uint64_t r = 0; r < mesh.rows; ++r)
    out.push_back(mesh.points[r * mesh.columns + column]);
  return out;
}

// The sphere primitive in one of eight index orders: the orientation of the match tells which
// sampled ends are the poles.
struct SphereMatch {
  // True when the surface's rows run along the primitive's columns.
  bool swapped;
  bool first_end_is_south;  // the end matching the first points of the primitive's rows
};

// Tries both axis orders and, for each, both directions along either axis. Coordinates are
// compared for exact equality, so a sphere that has been moved or scaled gives no match and the
// caller keeps its sampled ends.
std::optional<SphereMatch> match_sphere(const jcd::Surface& s) {
  if (!s.parameter_groups.empty() || s.rows != 6 || s.columns != 6 || s.points.size() != 36) {
    return std::nullopt;
  }
  const auto sphere = geometry::surface::primitive_surface_controls(2);
  const auto& g = sphere.grid;
  for (bool swapped : {false, true}) {
    // In the swapped order the surface's row settings are held against the primitive's column
    // settings and the reverse. A mismatch rules out all four directions of that order before a
    // single point is compared.
    const bool flags_match =
        swapped ? (s.row_start_flag == g.column_start_flag && s.row_end_flag == g.column_end_flag &&
                   s.row_closed == g.column_closed && s.column_start_flag == g.row_start_flag &&
                   s.column_end_flag == g.row_end_flag && s.column_closed == g.row_closed)
                : (s.row_start_flag == g.row_start_flag && s.row_end_flag == g.row_end_flag &&
                   s.row_closed == g.row_closed && s.column_start_flag == g.column_start_flag &&
                   s.column_end_flag == g.column_end_flag && s.column_closed == g.column_closed);
    if (!flags_match) continue;
    for (bool rows_reversed : {false, true}) {
      for (bool points_reversed : {false, true}) {
        bool equal = true;
        for (std::size_t r = 0; r < 6 && equal; ++r) {
          for (std::size_t c = 0; c < 6 && equal; ++c) {
            // Maps a surface index to the primitive's index. With swapped set, r = 1 and c = 4
            // give pr = 4 and pc = 1; reversing the rows then turns pr into 1, so point 10 of the
            // surface is compared with control 7.
            std::size_t pr = swapped ? c : r;
            std::size_t pc = swapped ? r : c;
            if (rows_reversed) pr = 5 - pr;
            if (points_reversed) pc = 5 - pc;
            const jcd::JcdPoint& p = s.points[r * 6 + c];
            const Point3f& q = sphere.controls[pr * 6 + pc];
            equal = p.x == q.x && p.y == q.y && p.z == q.z;
          }
        }
        // When the points run backwards, the surface's first end lies on the primitive's last
        // points, so the pole at that end changes too.
        if (equal) return SphereMatch{swapped, !points_reversed};
      }
    }
  }
  return std::nullopt;
}

// A cap from one sampled edge loop: nothing for a degenerate loop.
ApiResult<std::vector<Triangle3f>> edge_cap(std::vector<Point3f> loop, bool outward) {
  // The triangulator gets the contour without its repeated closing point: A, B, C, D, A goes in as
  // A, B, C, D. The size test comes after this step, so A, B, A counts as two points and yields no
  // cap.
  if (loop.size() >= 2 && loop.back() == loop.front()) loop.pop_back();
  if (loop.size() < 3 ||
      std::all_of(loop.begin(), loop.end(), [&](const Point3f& p) { return p == loop.front(); })) {
    return std::vector<Triangle3f>{};
  }
  // The order of the loop sets the side the cap faces, so reversing it before triangulation turns
  // the whole cap round.
  if (!outward) std::reverse(loop.begin(), loop.end());
  const std::vector<std::vector<Point3f>> contours = {std::move(loop)};
  auto triangulated = geometry::contour_triangulation::triangulate_contours(contours);
  if (!triangulated) return std::unexpected(text_error(triangulated.error().message));
  return std::move(triangulated->triangles);
}

// Signed volume of the accumulated triangles, in double precision and relative to the first
// vertex, so that a Block far from the origin keeps its digits.
double signed_volume(const NativeMeshAccumulator& acc) {
  // An empty mesh has no first vertex to serve as origin. Zero also makes face_outward leave the
  // mesh alone.
  if (acc.vertices.empty()) return 0;
  const jcd::JcdPoint& o = acc.vertices.front();
  double sum = 0;
  for (std::size_t i = 0; i + 3 <= acc.indices.size(); i += 3) {
    double p[3][3];
    for (std::size_t k = 0; k < 3; ++k) {
      const jcd::JcdPoint& v = acc.vertices[acc.indices[i + k]];
      // Both operands are widened before the subtraction, so the difference is not rounded to
      // float.
      p[k][0] = double{v.x} - double{o.x};
      p[k][1] = double{v.y} - double{o.y};
      p[k][2] = double{v.z} - double{o.z};
    }
    // The triple product is six times the signed volume of the tetrahedron between the origin and
    // the triangle. Corners (1,0,0), (0,1,0) and (0,0,1) add 1, which the final division turns
    // into 1/6. Exchanging two corners changes the sign, and that is what face_outward relies on.
    sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
           p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return sum / 6;
}

// A Block's walls and caps are wound by the handedness of its placement alone, so a contour
// drawn clockwise (or an axis frame of the other hand) turns the whole closed mesh inside out.
// Walls and caps stay consistent with each other, so the sign of the enclosed volume tells, and
// reversing every triangle makes it face outward.
void face_outward(NativeMeshAccumulator& acc) {
  // A volume of zero, as in a flat mesh, says nothing about the direction, so the winding is kept.
  // Otherwise exchanging the last two corners turns (0, 1, 2) into (0, 2, 1), which reverses the
  // triangle without touching its vertices.
  if (signed_volume(acc) >= 0) return;
  for (std::size_t i = 0; i + 3 <= acc.indices.size(); i += 3)
    std::swap(acc.indices[i + 1], acc.indices[i + 2]);
}

}  // namespace

// Counterpart of grid_of for a stored Surface. Only the layout is copied; callers convert the
// control points with xyz and pass them alongside.
SurfaceGrid surface_grid_of(const jcd::Surface& s) {
  SurfaceGrid g;
  g.rows = s.rows;
  g.columns = s.columns;
  g.row_start_flag = s.row_start_flag;
  g.column_start_flag = s.column_start_flag;
  g.row_end_flag = s.row_end_flag;
  g.column_end_flag = s.column_end_flag;
  g.row_closed = s.row_closed;
  g.column_closed = s.column_closed;
  g.row_subdivision = s.row_subdivision;
  g.column_subdivision = s.column_subdivision;
  g.orientation = s.orientation;
  return g;
}

// The triangles index into the given points, not into the accumulator. Capacity, coordinates and
// indices are all checked before the first element is added, so a refused call leaves the
// accumulator as it was.
ApiResult<void> NativeMeshAccumulator::append_grid_mesh(
    std::span<const Point3f> points, std::span<const std::array<std::uint64_t, 3>> triangles) {
  // Both totals include what is already held, so the limits apply to the whole mesh and not to a
  // single part.
  if (vertices.size() + points.size() > kNativeMeshVertexLimit ||
      indices.size() + 3 * triangles.size() > kNativeMeshIndexLimit) {
    return std::unexpected(invalid_data("原生网格采样超过容量，请降低来源细分"));
  }
  for (const Point3f& p : points) {
    if (!finite(p)) return std::unexpected(invalid_data("原生网格采样的坐标或索引无效"));
  }
  for (const auto& t : triangles) {
    for (std::uint64_t i : t) {
      if (i >= points.size()) return std::unexpected(invalid_data("原生网格采样的坐标或索引无效"));
    }
  }
  // Must be read before the new vertices go in. With 100 vertices already present, local index 2
  // is stored as 102.
  const auto base = static_cast<std::uint32_t>(vertices.size());
  for (const Point3f& p : points) vertices.push_back({p.x, p.y, p.z, 0});
  for (const auto& t : triangles) {
    for (std::uint64_t i : t) indices.push_back(base + static_cast<std::uint32_t>(i));
  }
  return {};
}

// Gives each triangle three vertices of its own, numbered 0, 1, 2 for the first and 3, 4, 5 for
// the second, then relies on append_grid_mesh for the limits and the check for finite coordinates.
ApiResult<void> NativeMeshAccumulator::append_triangles(std::span<const Triangle3f> triangles) {
  std::vector<Point3f> points;
  std::vector<std::array<std::uint64_t, 3>> triples;
  points.reserve(3 * triangles.size());
  triples.reserve(triangles.size());
  for (const Triangle3f& t : triangles) {
    // Taken before the insertion, so that it names the first of the three new corners.
    const std::uint64_t i = points.size();
    points.insert(points.end(), {t.a, t.b, t.c});
    triples.push_back({i, i + 1, i + 2});
  }
  return append_grid_mesh(points, triples);
}

// Takes the accumulator by value and moves its arrays into the Facet, so callers hand it over with
// std::move and must not use it afterwards.
ApiResult<jcd::JcdObject> finish_native_facet(NativeMeshAccumulator accumulator,
                                              const jcd::JcdObject& source) {
  if (accumulator.indices.empty()) return std::unexpected(invalid_data("原生采样没有产生几何"));
  jcd::Facet facet;
  // The whole header is copied, so identity, placement and state stay those of the source; just
  // the masked flag bits are replaced.
  facet.header = source.header();
  facet.header.flags = (facet.header.flags & ~kNativeFacetMask) | kNativeFacetFlags;
  facet.points = std::move(accumulator.vertices);
  // One polygon of size 3 per triangle: 12 indices give four entries. The count has to be taken
  // before the indices are moved out on the next step.
  facet.polygon_sizes.assign(accumulator.indices.size() / 3, 3);
  facet.polygon_indices = std::move(accumulator.indices);
  return jcd::JcdObject(std::move(facet));
}

// Samples the controls as a closed curve and returns a list whose last point repeats the first.
ApiResult<std::vector<Point3f>> production_boundary_samples(std::span<const Point3f> controls,
                                                            std::uint32_t subdivision) {
  // A subdivision of 0 is counted as 1 here, which also keeps the limit below from dividing by
  // zero.
  const std::uint64_t per = std::max<std::uint32_t>(subdivision, 1);
  // Bounds the work before anything is allocated. A subdivision of 16 admits at most 62,500
  // controls, and dividing the limit avoids a product that could overflow.
  if (subdivision > 4096 || controls.size() > 1'000'000 / per) {
    return std::unexpected(invalid_data("生产块边界细分超过容量"));
  }
  const auto padded = geometry::curve::pad_controls(controls, 0, 0, 1);
  std::vector<Point3f> samples = modeling::sample_closed_cap_curve(padded, subdivision);
  if (samples.empty()) return std::unexpected(invalid_data("空的生产块边界"));
  // Copies the first point over the last, so the loop closes exactly and not just to within
  // rounding. The emptiness check has to come first, since back() needs an element.
  samples.back() = samples.front();
  return samples;
}

// Samples one edge of a surface in one of three ways: copies of a single point for a collapsed
// edge, curve samples for a subdivision of 1 or more, or the padded controls themselves for 0.
// Callers compare the number of samples with the mesh before using them.
ApiResult<std::vector<Point3f>> surface_edge_samples(std::span<const Point3f> controls,
                                                     std::uint32_t start_flag,
                                                     std::uint32_t end_flag, std::uint32_t closed,
                                                     std::uint32_t subdivision) {
  const auto padded = geometry::curve::pad_controls(controls, start_flag, end_flag, closed);
  // An edge whose controls all coincide is a single point. It is filled with that exact control,
  // not with evaluated values. An empty edge does not count as collapsed, which keeps
  // controls.front() valid below.
  const bool collapsed =
      !controls.empty() && std::all_of(controls.begin(), controls.end(),
                                       [&](const Point3f& p) { return p == controls.front(); });
  std::vector<Point3f> samples;
  if (collapsed) {
    // Counted in signed 64 bits: a short edge with both end flags set pads to fewer than three
    // controls, and its count must not wrap into a huge allocation.
    const std::int64_t count =
        (static_cast<std::int64_t>(padded.size()) - 3) * std::max<std::int64_t>(subdivision, 1) + 1;
    // Eight padded controls at subdivision 4 give 5 * 4 + 1 = 21 copies. Two padded controls give
    // zero or less at any subdivision and are refused here.
    if (count <= 0) return std::unexpected(invalid_data("曲面生产边界与采样数量不一致"));
    samples.assign(static_cast<std::size_t>(count), controls.front());
  } else if (subdivision >= 1) {
    samples = geometry::curve_sampling::knot_points(
        geometry::curve_sampling::sample_padded(padded, subdivision));
  } else if (padded.size() >= 2) {
    // Leaves out the first and last padded entries: eight padded controls give six samples. The
    // size test above keeps the two iterators from crossing.
    samples.assign(padded.begin() + 1, padded.end() - 1);
  }
  if (closed != 0 && !samples.empty()) samples.back() = samples.front();
  return samples;
}

// The block is built twice, once for its side surfaces and once for the triangles of its near and
// far caps. Walls are sampled without caps, so the ends are not covered twice.
ApiResult<jcd::JcdObject> native_block_mesh(const jcd::JcdObject& object) {
  auto geometry = build_object_block(object);
  if (!geometry) return std::unexpected(geometry.error());
  auto caps = build_object_block_with_caps(object);
  if (!caps) return std::unexpected(caps.error());
  NativeMeshAccumulator acc;
  for (const modeling::BlockSurface& part : geometry->surfaces) {
    auto mesh = prepare(grid_of(part), part.controls, false);
    if (!mesh) return std::unexpected(mesh.error());
    if (auto appended = append_mesh(acc, *mesh); !appended)
      return std::unexpected(appended.error());
  }
  if (auto near = acc.append_triangles(caps->near); !near) return std::unexpected(near.error());
  if (auto far = acc.append_triangles(caps->far); !far) return std::unexpected(far.error());
  // Needs the walls and both caps in place: the sign of the volume tells the direction only when
  // the mesh is closed.
  face_outward(acc);
  return finish_native_facet(std::move(acc), object);
}

// Differs from native_block_mesh in its edges: the two end rows of each wall are resampled with
// production_boundary_samples, and the caps are built from boundary contours sampled by the same
// function. Samples that do not fit the wall's grid are an error.
ApiResult<jcd::JcdObject> native_block_production_mesh(const jcd::JcdObject& object) {
  auto geometry = build_object_block(object);
  if (!geometry) return std::unexpected(geometry.error());
  // Has to precede the call to front() below, and a block without side surfaces has nothing to
  // close.
  if (geometry->surfaces.empty()) return std::unexpected(invalid_data("块没有生产侧面"));
  const std::int32_t orientation = geometry->surfaces.front().orientation;
  NativeMeshAccumulator acc;
  for (const modeling::BlockSurface& part : geometry->surfaces) {
    auto mesh = prepare(grid_of(part), part.controls, false);
    if (!mesh) return std::unexpected(mesh.error());
    const std::span<const Point3f> controls = part.controls;
    const std::uint64_t rows[2] = {0, mesh->rows - 1};
    // Controls are stored row by row, so the first and the last part.cols entries are the two end
    // rows.
    const std::span<const Point3f> control_rows[2] = {controls.first(part.cols),
                                                      controls.last(part.cols)};
    for (int k = 0; k < 2; ++k) {
      auto samples = production_boundary_samples(control_rows[k], part.col_subdivision);
      if (!samples) return std::unexpected(samples.error());
      // set_row copies every sample it is given, so a different count would overwrite neighbouring
      // points or leave old ones in the row.
      if (samples->size() != mesh->columns) {
        return std::unexpected(invalid_data("块生产边界与曲面采样数量不一致"));
      }
      set_row(*mesh, rows[k], *samples);
    }
    if (auto appended = append_mesh(acc, *mesh); !appended)
      return std::unexpected(appended.error());
  }
  std::vector<modeling::Polyline> near, far;
  for (std::size_t i = 0; i < geometry->boundaries.size(); ++i) {
    const modeling::BlockBoundary& boundary = geometry->boundaries[i];
    auto samples = production_boundary_samples(boundary.controls, boundary.subdivision);
    if (!samples) return std::unexpected(samples.error());
    // Boundaries alternate between the two ends: 0, 2, 4 belong to the near cap and 1, 3, 5 to the
    // far one.
    const bool even = i % 2 == 0;
    if ((orientation < 0 && even) || (orientation > 0 && !even)) {
      std::reverse(samples->begin(), samples->end() - 1);
    }
    (even ? near : far).push_back(std::move(*samples));
  }
  for (const auto* end : {&near, &far}) {
    auto region = modeling::nest_block_cap_contours(*end);
    if (!region) return std::unexpected(text_error(region.error()));
    // A NativeKept result ends the call with an error instead of entering the mesh; its note, if
    // there is one, becomes part of the message.
    if (region->source == modeling::CapSource::NativeKept) {
      return std::unexpected(invalid_data_owned("生产块端盖拒绝显示兼容回退：" +
                                                region->note.value_or("轮廓覆盖未验证")));
    }
    if (auto appended = acc.append_triangles(region->triangles); !appended) {
      return std::unexpected(appended.error());
    }
  }
  face_outward(acc);
  return finish_native_facet(std::move(acc), object);
}

// With caps set, prepare supplies the cap triangles along with the grid. The winding is left as
// prepared: a surface may be open, and the sign of a volume means little for an open mesh, so
// face_outward is not used.
ApiResult<jcd::JcdObject> native_surface_mesh(const jcd::JcdObject& object, bool caps) {
  const auto* surface = std::get_if<jcd::Surface>(&object.kind);
  if (surface == nullptr) return std::unexpected(invalid_data("需要原生 Type3 曲面"));
  auto mesh = prepare(surface_grid_of(*surface), xyz(surface->points), caps);
  if (!mesh) return std::unexpected(mesh.error());
  NativeMeshAccumulator acc;
  if (auto appended = append_mesh(acc, *mesh); !appended) return std::unexpected(appended.error());
  return finish_native_facet(std::move(acc), object);
}

// The order of steps matters: sample the grid, overwrite its open edges, put exact poles in place,
// copy out the edge loops for the caps and only then reduce the mesh. Each step reads the points
// that the one before it left.
ApiResult<jcd::JcdObject> native_surface_production_mesh(const jcd::JcdObject& object,
                                                         const SurfacePoles& poles,
                                                         std::uint32_t mode, double tolerance) {
  const auto* surface = std::get_if<jcd::Surface>(&object.kind);
  if (surface == nullptr) return std::unexpected(invalid_data("需要原生 Type3 曲面"));
  const jcd::Surface& s = *surface;
  const std::vector<Point3f> controls = xyz(s.points);
  auto prepared = prepare(surface_grid_of(s), controls, false);
  if (!prepared) return std::unexpected(prepared.error());
  SurfaceMesh& mesh = *prepared;
  const std::string mismatch = "曲面生产边界与采样数量不一致";

  // Edge rows follow the column direction's settings; edge columns the row direction's.
  const std::uint32_t cols = s.columns, rows = s.rows;
  // A direction that is closed has no end rows to replace.
  if (s.row_closed == 0) {
    for (int k = 0; k < 2; ++k) {
      // An end with a nonzero flag keeps the samples from prepare. Otherwise its control row is
      // resampled: with 4 rows of 5 controls, the last row starts at control 15.
      if ((k == 0 ? s.row_start_flag : s.row_end_flag) != 0) continue;
      const std::span<const Point3f> control_row =
          std::span<const Point3f>(controls).subspan(k == 0 ? 0 : (rows - 1) * cols, cols);
      auto samples =
          surface_edge_samples(control_row, s.column_start_flag, s.column_end_flag, s.column_closed,
                               static_cast<std::uint32_t>(s.column_subdivision));
      if (!samples) return std::unexpected(samples.error());
      if (samples->size() != mesh.columns) return std::unexpected(invalid_data_owned(mismatch));
      set_row(mesh, k == 0 ? 0 : mesh.rows - 1, *samples);
    }
  }
  // Runs after the rows, so where an edge row and an edge column are both replaced, their shared
  // corner takes the column's sample.
  if (s.column_closed == 0) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0 ? s.column_start_flag : s.column_end_flag) != 0) continue;
      // Controls of a column lie cols entries apart, so they are gathered into a list of their own
      // before sampling.
      std::vector<Point3f> control_column;
      for (std::uint32_t r = 0; r < rows; ++r) {
        control_column.push_back(controls[r * cols + (k == 0 ? 0 : cols - 1)]);
      }
      auto samples =
          surface_edge_samples(control_column, s.row_start_flag, s.row_end_flag, s.row_closed,
                               static_cast<std::uint32_t>(s.row_subdivision));
      if (!samples) return std::unexpected(samples.error());
      if (samples->size() != mesh.rows) return std::unexpected(invalid_data_owned(mismatch));
      set_column(mesh, k == 0 ? 0 : mesh.columns - 1, *samples);
    }
  }

  if (poles.present == 1) {
    // Poles fill the first and last row, and a surface closed in the row direction has no such
    // ends.
    if (!finite(poles.first) || !finite(poles.second) || s.row_closed != 0) {
      return std::unexpected(invalid_data("无效的解析极点"));
    }
    // Setting a whole row to one point also makes its edge loop degenerate, so edge_cap adds no
    // triangles at a pole.
    set_row(mesh, 0, std::vector<Point3f>(mesh.columns, poles.first));
    set_row(mesh, mesh.rows - 1, std::vector<Point3f>(mesh.columns, poles.second));
  } else if (const auto sphere = match_sphere(s)) {
    // Fixed coordinates suffice here because match_sphere accepts only the primitive's exact
    // control points.
    const Point3f south{0, 0, -1}, north{0, 0, 1};
    const Point3f first_end = sphere->first_end_is_south ? south : north;
    const Point3f last_end = sphere->first_end_is_south ? north : south;
    // The poles lie at the two ends of the primitive's rows. In the swapped order these ends are
    // the surface's first and last row, otherwise its first and last column.
    if (sphere->swapped) {
      set_row(mesh, 0, std::vector<Point3f>(mesh.columns, first_end));
      set_row(mesh, mesh.rows - 1, std::vector<Point3f>(mesh.columns, last_end));
    } else {
      set_column(mesh, 0, std::vector<Point3f>(mesh.rows, first_end));
      set_column(mesh, mesh.columns - 1, std::vector<Point3f>(mesh.rows, last_end));
    }
  }

  std::vector<std::pair<std::vector<Point3f>, bool>> loops;
  // Opposite edges are walked in opposite directions so that their caps face apart. For an
  // orientation of 0 or more, the last column and the first row keep their order while the first
  // column and the last row are reversed; a negative orientation exchanges the roles.
  if (s.column_closed == 0) {
    loops.push_back({column_of(mesh, mesh.columns - 1), s.orientation >= 0});
    loops.push_back({column_of(mesh, 0), s.orientation < 0});
  }
  if (s.row_closed == 0) {
    loops.push_back({row_of(mesh, 0), s.orientation >= 0});
    loops.push_back({row_of(mesh, mesh.rows - 1), s.orientation < 0});
  }
  std::vector<Triangle3f> edge_caps;
  for (auto& [loop, outward] : loops) {
    auto cap = edge_cap(std::move(loop), outward);
    if (!cap) return std::unexpected(cap.error());
    edge_caps.insert(edge_caps.end(), cap->begin(), cap->end());
  }
  // The loops were copied out earlier, so the caps keep the full edge sampling even when the grid
  // is reduced. Any mode other than 1 ignores the tolerance.
  if (mode == 1) {
    geometry::surface_export_reduction::reduce_surface_mesh(mesh, tolerance, s.orientation);
  }
  NativeMeshAccumulator acc;
  if (auto appended = append_mesh(acc, mesh); !appended) return std::unexpected(appended.error());
  if (auto appended = acc.append_triangles(edge_caps); !appended) {
    return std::unexpected(appended.error());
  }
  return finish_native_facet(std::move(acc), object);
}

}  // namespace ov::api
