/*
 * Prepares a polygon mesh for one band of rows: the payload is read and checked, the points are
 * projected, and a mesh found to miss the band is dropped before its normals are computed. Face
 * normals come next, then, unless the object is flat, vertex normals summed from them. Material
 * shading triangulates the polygons, sharing one frame per mesh point where that is smaller; the
 * other modes build clipped edge lists. Triangulation is split into ranges of polygons joined in
 * polygon order, and first_corner, the running corner count, tells a range where its polygons
 * start.
 */
#include "ov-raster/prepare/facet_prepare.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "ov-raster/prepare/native_plans.hpp"
#include "ov-raster/prepare/polygon_triangulation.hpp"
#include "ov-raster/prepare/prep_helpers.hpp"
#include "prepare/range_work.hpp"
#include "snapshot/le_bytes.hpp"

namespace ov::raster {
namespace {

constexpr std::uint32_t kMinCorners = 3;
constexpr std::uint32_t kMaxCorners = 1024;

// The mesh of a facet payload, read in place. Every element is written by the reading, so the
// big arrays are sized without clearing.
struct FacetPayload {
  BulkVector<Point3f> points;
  std::vector<std::uint32_t> sizes;
  BulkVector<std::uint64_t> first_corner;  // per polygon, and the corner count last
  BulkVector<std::uint32_t> corners;
};

// The payload holds 12 bytes per point, 4 per polygon for its corner count, then 4 per corner
// index. One quad on 4 points takes 48 + 4 + 16 = 68 bytes; a longer payload is accepted and the
// rest ignored. Nothing is returned if a size or an index is out of range.
std::optional<FacetPayload> read_facet(std::span<const std::uint8_t> payload,
                                       const ObjectRecord& record, std::uint64_t workers) {
  if (payload.empty()) return std::nullopt;
  const std::uint64_t points = record.point_count;
  const std::uint64_t polygons = record.polygon_count;
  const std::uint64_t head = 12 * points + 4 * polygons;
  if (head > payload.size()) return std::nullopt;
  FacetPayload mesh;
  mesh.sizes.resize(polygons);
  mesh.first_corner.resize(polygons + 1);
  std::uint64_t corners = 0;
  mesh.first_corner[0] = 0;
  for (std::uint64_t i = 0; i < polygons; ++i) {
    const std::uint32_t size = le::u32(payload.data() + 12 * points + 4 * i);
    if (size < kMinCorners || size > kMaxCorners) return std::nullopt;
    mesh.sizes[i] = size;
    corners += size;  // at most 2^32 x 1024: cannot wrap
    // Sizes 3, 4, 3 give 0, 3, 7, 10, so polygon i owns corners first_corner[i] to first_corner[i
    // + 1] - 1.
    mesh.first_corner[i + 1] = corners;
  }
  // head is known to fit the payload by now, so the subtraction cannot wrap.
  if (4 * corners > payload.size() - head) return std::nullopt;
  mesh.corners.resize(corners);
  std::atomic<bool> bad_index{false};
  for_each_range(corners, workers, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::int32_t index = le::i32(payload.data() + head + 4 * i);
      if (index < 0 || static_cast<std::uint64_t>(index) >= points) {
        // A bad index ends this range alone and the flag is read once the ranges are done. The
        // corners left unwritten do not matter, because the mesh is then discarded.
        bad_index.store(true, std::memory_order_relaxed);
        return;
      }
      mesh.corners[i] = static_cast<std::uint32_t>(index);
    }
  });
  if (bad_index.load()) return std::nullopt;
  mesh.points.resize(points);
  for_each_range(points, workers, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) mesh.points[i] = le::point(payload.data() + 12 * i);
  });
  return mesh;
}

// Vectors of length 1e-5 or less come back as they are, so the zero normal of a degenerate face
// does not cause a division by zero. The negated test sends NaN the same way.
Point3f normalised(Point3f n) {
  const float q = n.x * n.x + n.y * n.y + n.z * n.z;
  if (!(q > 1e-10f)) return n;
  const float len = std::sqrt(q);
  return {n.x / len, n.y / len, n.z / len};
}

// The polygon's normal from its first three corners, in view space.
Point3f face_normal(const FacetPayload& mesh, std::uint64_t first_corner, const Mat4& n_matrix) {
  const Point3f p0 = mesh.points[mesh.corners[first_corner]];
  const Point3f p1 = mesh.points[mesh.corners[first_corner + 1]];
  const Point3f p2 = mesh.points[mesh.corners[first_corner + 2]];
  // Cross product of the two edges leaving p1. Points (0,0,0), (1,0,0), (1,1,0) give u = (0,1,0),
  // w = (-1,0,0) and c = (0,0,1). If these three corners lie on one line the result is zero,
  // whatever the rest of the polygon looks like.
  const Point3f u{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const Point3f w{p0.x - p1.x, p0.y - p1.y, p0.z - p1.z};
  const Point3f c{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
  const Mat4& m = n_matrix;
  Point3f n{static_cast<float>(double(c.x) * m[0] + double(c.y) * m[4] + double(c.z) * m[8]),
            static_cast<float>(double(c.x) * m[1] + double(c.y) * m[5] + double(c.z) * m[9]),
            static_cast<float>(double(c.x) * m[2] + double(c.y) * m[6] + double(c.z) * m[10])};
  // m[3] is zero for an affine matrix, which skips this step. One factor scales all three
  // components, so it can change the normal's length or sense but not the line it lies on.
  const float p = m[3];
  if (p != 0) {
    const float f = 1.0f / ((p - n.z) * p + 1.0f);
    n = {n.x * f, n.y * f, n.z * f};
  }
  return normalised(n);
}

// Each vertex's normal: the sum of its faces' normals in face order (f32 sums depend on the
// order), normalised. On one worker one pass over the faces; on several each vertex's faces are
// listed first (in any order, then sorted), so each vertex sums on its own in the same order.
BulkVector<Point3f> summed_vertex_normals(const FacetPayload& mesh,
                                           std::span<const std::uint64_t> first_corner,
                                           std::span<const Point3f> face_normals,
                                           std::uint64_t workers) {
  const std::uint64_t points = mesh.points.size();
  const std::uint64_t faces = mesh.sizes.size();
  const std::uint64_t corners = mesh.corners.size();
  BulkVector<Point3f> sums;
  const auto add = [](Point3f& sum, const Point3f& n) {
    sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
  };
  // The listing below counts in 32 bits, so a mesh with more corners than that takes the single
  // pass whatever the worker count. This path adds into sums in place, which requires the elements
  // to start at zero.
  if (range_count(corners, workers) <= 1 || corners > UINT32_MAX) {
    size_on_workers(sums, points, workers);
    for (std::uint64_t f = 0; f < faces; ++f)
      for (std::uint64_t c = first_corner[f]; c < first_corner[f + 1]; ++c)
        add(sums[mesh.corners[c]], face_normals[f]);
    for_each_range(points, workers, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) sums[i] = normalised(sums[i]);
    });
  } else {
    // start[v] .. start[v + 1]: the faces of vertex v (once per corner).
    std::vector<std::atomic<std::uint32_t>> count(points + 1);
    // Vertex v is counted at v + 1, leaving count[0] at zero. A polygon that uses a vertex twice
    // counts twice, as in the single pass. Relaxed order is enough because the totals are read
    // after the ranges finish.
    for_each_range(corners, workers, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t c = begin; c < end; ++c)
        count[mesh.corners[c] + 1].fetch_add(1, std::memory_order_relaxed);
    });
    // Three vertices with 2, 1 and 3 corners get start = 0, 2, 3, 6.
    std::vector<std::uint32_t> start(points + 1, 0);
    for (std::uint64_t v = 0; v < points; ++v)
      start[v + 1] = start[v] + count[v + 1].load(std::memory_order_relaxed);
    // From here count holds the next free slot of each vertex: fetch_add gives each corner a
    // different place in listed, so the ranges can write without a lock.
    for (std::uint64_t v = 0; v < points; ++v) count[v].store(start[v], std::memory_order_relaxed);
    BulkVector<std::uint32_t> listed(corners);  // every corner lists its face below
    for_each_range(faces, workers, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t f = begin; f < end; ++f)
        for (std::uint64_t c = first_corner[f]; c < first_corner[f + 1]; ++c)
          listed[count[mesh.corners[c]].fetch_add(1, std::memory_order_relaxed)] =
              static_cast<std::uint32_t>(f);
    });
    // Each vertex summed from zero and normalised in one go, first touching its sum's memory.
    sums.resize(points);
    for_each_range(points, workers, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t v = begin; v < end; ++v) {
        std::uint32_t* first = listed.data() + start[v];
        std::uint32_t* last = listed.data() + start[v + 1];
        // The order of arrival depends on how the ranges were scheduled; sorting by face makes the
        // sum repeatable.
        std::sort(first, last);
        Point3f sum{0, 0, 0};
        for (const std::uint32_t* f = first; f != last; ++f) add(sum, face_normals[*f]);
        sums[v] = normalised(sum);
      }
    });
  }
  return sums;
}

// Both rows are inclusive; code that needs an exclusive end adds 1 with saturation.
struct Band {
  std::int32_t first;
  std::int32_t last;
};

// material_shaded with the frames of a smooth mesh shared: a corner whose frame takes its
// vertex normal has exactly its point's frame, so the triangle plans index one frame (and one
// screen point) per mesh point, followed by the frames of the corners that keep their face's
// normal, in corner order. The triangles see the same values as with a frame per corner. Nothing
// when the mesh is flat or most corners keep their own frames (the frame per corner is then
// smaller).
std::optional<std::expected<std::optional<PreparedObject>, std::string>> shared_point_frames(
    const FacetPayload& mesh, std::span<const Point3f> screen,
    std::span<const std::uint64_t> first_corner, const FacetShadingContext& ctx,
    std::uint32_t material_index, Band band, std::uint64_t workers) {
  const std::uint64_t points = mesh.points.size();
  const std::uint64_t corners = mesh.corners.size();
  if (ctx.flat || ctx.vertex_normals.size() != points) return std::nullopt;
  const std::uint64_t faces = mesh.sizes.size();
  const std::uint64_t ranges = range_count(faces, workers);
  // The corners of each range of faces that keep their own frame, then where they start.
  std::vector<std::uint64_t> own_start(ranges + 1, 0);
  run_parts(ranges, [&](std::uint64_t part) {
    const auto [begin, end] = range_of(faces, ranges, part);
    std::uint64_t own = 0;
    for (std::uint64_t face = begin; face < end; ++face)
      for (std::uint64_t c = first_corner[face]; c < first_corner[face + 1]; ++c)
        own += facet_corner_takes_vertex_normal(ctx, face, mesh.corners[c]) ? 0 : 1;
    own_start[part + 1] = own;
  });
  // own_start[part] becomes the offset, after the point frames, of the part's own frames. Counts
  // 3, 0, 2 turn into 0, 3, 3, 5, so with 100 points the third part writes from 103.
  for (std::uint64_t part = 0; part < ranges; ++part) own_start[part + 1] += own_start[part];
  const std::uint64_t own_total = own_start[ranges];
  // For a cube of 8 points and 24 corners, sharing needs 8 frames if all corners take their vertex
  // normal, but 8 + 24 = 32 if none do, and then 24 is smaller. The second test keeps frame
  // indices within 32 bits.
  if (points + own_total >= corners || points + own_total > UINT32_MAX) return std::nullopt;

  std::vector<Point3f> frame_screen;
  std::vector<VertexAttributes> frames;
  size_on_workers(frame_screen, frames, points + own_total, workers);
  for_each_range(points, workers, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t v = begin; v < end; ++v) {
      frame_screen[v] = screen[v];
      frames[v] = facet_point_frame(ctx, v, ctx.vertex_normals[v]);
    }
  });
  std::vector<std::vector<std::array<std::uint32_t, 3>>> range_triples(ranges);
  std::atomic<bool> uncut{false};
  run_parts(ranges, [&](std::uint64_t part) {
    std::vector<Point3f> polygon;
    std::vector<std::uint32_t> slot;
    PolygonCutScratch scratch;
    std::vector<std::array<std::uint32_t, 3>>& triples = range_triples[part];
    const auto [begin, end] = range_of(faces, ranges, part);
    triples.reserve(first_corner[end] - first_corner[begin] - 2 * (end - begin));
    // Corners must be visited with the same split, order and test as in the counting pass, or the
    // ranges would write into each other's frames.
    std::uint64_t own = points + own_start[part];
    for (std::uint64_t face = begin; face < end; ++face) {
      if (uncut.load(std::memory_order_relaxed)) return;
      const std::uint32_t size = mesh.sizes[face];
      const std::uint64_t at = first_corner[face];
      polygon.clear();
      slot.clear();
      for (std::uint32_t k = 0; k < size; ++k) {
        const std::uint32_t v = mesh.corners[at + k];
        if (facet_corner_takes_vertex_normal(ctx, face, v)) {
          slot.push_back(v);
        } else {
          frame_screen[own] = screen[v];
          frames[own] = facet_vertex_frame(ctx, face, v);
          slot.push_back(static_cast<std::uint32_t>(own++));
        }
        polygon.push_back(mesh.points[v]);
      }
      const std::size_t from = triples.size();
      if (!append_polygon_triangles(polygon, scratch, triples)) {
        uncut.store(true, std::memory_order_relaxed);
        return;
      }
      // The new triangles number corners within the polygon, and slot turns those into frame
      // indices. With slot = {5, 9, 102, 7}, triangle (0, 2, 3) becomes (5, 102, 7).
      for (std::size_t i = from; i < triples.size(); ++i)
        for (std::uint32_t& corner : triples[i]) corner = slot[corner];
    }
  });
  // The outer optional is engaged and holds an empty object, so material_shaded returns it at once
  // instead of cutting the polygons again with a frame per corner.
  if (uncut.load()) return std::expected<std::optional<PreparedObject>, std::string>{};
  return build_native_plans_from_parts(std::move(frame_screen), std::move(frames),
                                       std::move(range_triples), material_index, Colour{0, 0, 0},
                                       band.first, band.last, workers, true, false);
}

// Every polygon triangulated, its corners becoming the points of the triangle plans. Polygons
// are taken in ranges; each range's triangles follow the previous range's, so the triples come
// out in polygon order whatever the worker count.
std::expected<std::optional<PreparedObject>, std::string> material_shaded(
    const FacetPayload& mesh, std::span<const Point3f> screen,
    std::span<const std::uint64_t> first_corner, const FacetShadingContext& ctx,
    std::uint32_t material_index, Band band, std::uint64_t workers) {
  const std::uint64_t faces = mesh.sizes.size();
  if (auto shared = shared_point_frames(mesh, screen, first_corner, ctx, material_index, band,
                                        workers))
    return std::move(*shared);
  std::vector<Point3f> corner_screen;
  std::vector<VertexAttributes> corner_attributes;
  // Each corner's frame sits at the corner's own place in mesh.corners, so the ranges write to
  // separate parts of the arrays.
  size_on_workers(corner_screen, corner_attributes, mesh.corners.size(), workers);
  const std::uint64_t ranges = range_count(faces, workers);
  std::vector<std::vector<std::array<std::uint32_t, 3>>> range_triples(ranges);
  std::atomic<bool> uncut{false};
  run_parts(ranges, [&](std::uint64_t part) {
    std::vector<Point3f> polygon;
    PolygonCutScratch scratch;
    std::vector<std::array<std::uint32_t, 3>>& triples = range_triples[part];
    const auto [begin, end] = range_of(faces, ranges, part);
    // A simple polygon of n corners gives n - 2 triangles.
    triples.reserve(first_corner[end] - first_corner[begin] - 2 * (end - begin));
    for (std::uint64_t face = begin; face < end; ++face) {
      if (uncut.load(std::memory_order_relaxed)) return;
      const std::uint32_t size = mesh.sizes[face];
      const std::uint64_t at = first_corner[face];
      const auto base = static_cast<std::uint32_t>(at);
      polygon.clear();
      for (std::uint32_t k = 0; k < size; ++k) {
        const std::uint32_t v = mesh.corners[at + k];
        corner_screen[at + k] = screen[v];
        corner_attributes[at + k] = facet_vertex_frame(ctx, face, v);
        polygon.push_back(mesh.points[v]);
      }
      const std::size_t from = triples.size();
      // One polygon that cannot be cut drops the whole object; the flag stops the other ranges at
      // their next polygon.
      if (!append_polygon_triangles(polygon, scratch, triples)) {
        uncut.store(true, std::memory_order_relaxed);
        return;
      }
      // Moves polygon-local numbers to places in mesh.corners: for a polygon starting at corner 7,
      // (0, 1, 2) becomes (7, 8, 9).
      for (std::size_t i = from; i < triples.size(); ++i)
        for (std::uint32_t& corner : triples[i]) corner += base;
    }
  });
  if (uncut.load()) return std::optional<PreparedObject>{};
  return build_native_plans_from_parts(std::move(corner_screen), std::move(corner_attributes),
                                       std::move(range_triples), material_index, Colour{0, 0, 0},
                                       band.first, band.last, workers, true);
}

// Collects, per polygon, the edges that cross the band, clipped to its rows, with x and depth
// worked out for their first row. Runs on the calling thread and returns nothing when no edge is
// left.
std::optional<PreparedObject> vertex_colour_shaded(const FacetPayload& mesh,
                                                   std::span<const Point3f> screen,
                                                   const FacetShadingContext& ctx,
                                                   std::uint32_t material_index, Band band) {
  PreparedObject object;
  object.first_row = INT32_MAX;
  object.last_row = INT32_MIN;
  object.material_index = material_index;
  std::uint64_t at = 0;
  for (std::uint64_t face = 0; face < mesh.sizes.size(); ++face) {
    const std::uint32_t size = mesh.sizes[face];
    PreparedPolygon polygon;
    polygon.normal = ctx.face_normals[face];
    double area = 0;
    for (std::uint32_t k = 0; k < size; ++k) {
      const Point3f prev = screen[mesh.corners[at + (k + size - 1) % size]];
      const Point3f cur = screen[mesh.corners[at + k]];
      // Sums to twice the signed area. Screen points (0,0), (1,0), (1,1) give 1 and so orientation
      // -1; a zero area gets orientation 1.
      area += double(prev.x) * cur.y - double(cur.x) * prev.y;
    }
    polygon.orientation = area <= 0 ? 1 : -1;
    for (std::uint32_t k = 0; k < size; ++k) {
      std::uint32_t top = mesh.corners[at + k];
      std::uint32_t bottom = mesh.corners[at + (k + 1) % size];
      if (!(screen[top].y <= screen[bottom].y)) std::swap(top, bottom);
      const Point3f t = screen[top];
      const Point3f b = screen[bottom];
      const std::int32_t r_top = ceil_row(t.y);
      const std::int32_t r_bot = ceil_row(b.y);
      // An edge covers rows r_top to r_bot - 1: values 3 and 5 mean rows 3 and 4, and equal values
      // cover none.
      if (r_top > band.last || r_top == r_bot || r_bot < band.first) continue;
      const std::int32_t first = std::max(r_top, band.first);
      const std::int32_t end = std::min(r_bot, saturating_add(band.last, 1));
      const double dy = double(b.y) - double(t.y);
      // Catches an edge with r_bot == band.first, which passes the test above but has no row in
      // the band. The lower limit on dy keeps the divisions below bounded, and the negated form
      // also refuses NaN.
      if (!(first < end) || !(dy >= 1e-5)) continue;
      PreparedEdge e;
      e.top_attributes = facet_vertex_frame(ctx, face, top);
      e.bottom_attributes = facet_vertex_frame(ctx, face, bottom);
      e.top = t;
      e.bottom = b;
      e.first_row = first;
      e.end_row = end;
      const double x_step = (double(b.x) - t.x) / dy;
      const double z_step = (double(b.z) - t.z) / dy;
      e.x_step = static_cast<float>(x_step);
      e.depth_step = static_cast<float>(z_step);
      // From top (10, 2.5) to bottom (14, 4.5), dy is 2 and x_step is 2, so at row 3 x is 10 + 2 *
      // 0.5 = 11.
      e.x_at_first = static_cast<float>(t.x + x_step * (first - double(t.y)));
      e.depth_at_first = static_cast<float>(t.z + z_step * (first - double(t.y)));
      polygon.edges.push_back(static_cast<std::uint32_t>(object.edges.size()));
      object.edges.push_back(e);
      object.first_row = std::min(object.first_row, first);
      // Takes the edge's unclipped end, so last_row may lie past the band, whereas first_row is
      // clipped to it.
      object.last_row = std::max(object.last_row, r_bot - 1);
    }
    // Pushed even without edges, which keeps polygon indices equal to face indices.
    object.polygons.push_back(std::move(polygon));
    at += size;
  }
  if (object.edges.empty()) return std::nullopt;
  return object;
}

}  // namespace

// Bit 0 of flags selects the object's own placement, applied before the view; without it the
// points go through the view matrix alone.
Mat4 object_view_matrix(const SnapshotView& view, const ObjectRecord& record) {
  const Mat4 n = (record.flags & 1) != 0
                     ? geometry::transform::mat4_mul(record.placement, view.view_matrix())
                     : view.view_matrix();
  return n;
}

// Treats the point as a row vector, with the translation in m[12] to m[14]. A w of zero is
// replaced by 1, yet the result can still be non-finite, which prepare_side and prepare_cap test
// for.
Point3f project_point(const Mat4& m, Point3f p) {
  const double x = double(p.x) * m[0] + double(p.y) * m[4] + double(p.z) * m[8] + m[12];
  const double y = double(p.x) * m[1] + double(p.y) * m[5] + double(p.z) * m[9] + m[13];
  const double z = double(p.x) * m[2] + double(p.y) * m[6] + double(p.z) * m[10] + m[14];
  double w = double(p.x) * m[3] + double(p.y) * m[7] + double(p.z) * m[11] + m[15];
  if (w == 0) w = 1;
  return {static_cast<float>(x / w), static_cast<float>(y / w), static_cast<float>(z / w)};
}

// Reads and checks the whole mesh, indices included, on one worker, so it fails for the same
// payloads as prepare_facet_object.
std::optional<std::vector<Point3f>> facet_payload_points(const SnapshotView& view,
                                                         const ObjectRecord& record) {
  auto mesh = read_facet(object_payload(view, record), record, 1);
  if (!mesh) return std::nullopt;
  return std::vector<Point3f>(mesh->points.begin(), mesh->points.end());
}

// An empty result means that the mesh could not be read, misses the band or has nothing to draw
// there; errors come from building the triangle plans.
std::expected<std::optional<PreparedObject>, std::string> prepare_facet_object(
    const SnapshotView& view, const ObjectRecord& record, std::int32_t first, std::int32_t last,
    std::uint64_t workers) {
  const auto mesh = read_facet(object_payload(view, record), record, workers);
  if (!mesh) return std::optional<PreparedObject>{};
  const Mat4 n_matrix = object_view_matrix(view, record);
  const Mat4 to_screen = geometry::transform::mat4_mul(n_matrix, view.projection_matrix());
  const bool material = view.shading_mode() == 1;
  const double width = view.width();
  // Projected on the workers, each range also noting whether its points reach each side of the
  // band in material shading (an object that reaches none of one side is not drawn).
  BulkVector<Point3f> screen(mesh->points.size());
  std::atomic<bool> below{false};
  std::atomic<bool> above{false};
  std::atomic<bool> right{false};
  std::atomic<bool> left{false};
  for_each_range(screen.size(), workers, [&](std::uint64_t begin, std::uint64_t end) {
    // Gathered in locals and stored at most once per range, so workers do not contend for the
    // shared flags at each point.
    bool b = false, a = false, r = false, l = false;
    for (std::uint64_t i = begin; i < end; ++i) {
      const Point3f p = project_point(to_screen, mesh->points[i]);
      screen[i] = p;
      // For a band of rows 10 to 19, below needs a point with y >= 9 and above one with y <= 20.
      // They may be different points: a mesh with points at 0 and 100 and none between is kept.
      b = b || p.y >= double(first) - 1;
      a = a || p.y <= double(last) + 1;
      r = r || p.x >= -1.0;
      l = l || p.x <= width + 1;
    }
    if (b) below.store(true, std::memory_order_relaxed);
    if (a) above.store(true, std::memory_order_relaxed);
    if (r) right.store(true, std::memory_order_relaxed);
    if (l) left.store(true, std::memory_order_relaxed);
  });
  if (material) {
    if (!(below.load() && above.load() && right.load() && left.load()))
      return std::optional<PreparedObject>{};
  } else {
    // The other modes compare the rows of the highest and lowest points with the band, without a
    // margin and without a sideways test.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (const Point3f& p : screen) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    if (screen.empty() || ceil_row(hi) < first || ceil_row(lo) > last) {
      return std::optional<PreparedObject>{};
    }
  }

  const std::uint64_t faces = mesh->sizes.size();
  const std::span<const std::uint64_t> first_corner = mesh->first_corner;
  BulkVector<Point3f> face_normals(faces);  // every one written below
  for_each_range(faces, workers, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t f = begin; f < end; ++f)
      face_normals[f] = face_normal(*mesh, first_corner[f], n_matrix);
  });
  // Bit 0 of options asks for flat shading, and vertex_normals then stays empty.
  const bool flat = (record.options & 1) != 0;
  BulkVector<Point3f> vertex_normals;
  if (!flat) {
    vertex_normals = summed_vertex_normals(*mesh, first_corner, face_normals, workers);
  }
  FacetShadingContext ctx;
  ctx.face_normals = face_normals;
  ctx.vertex_normals = vertex_normals;
  ctx.positions = mesh->points;
  ctx.corner_counts = mesh->sizes;
  ctx.flat = flat;
  ctx.shading_mode = view.shading_mode();
  const Band band{first, last};
  if (material) {
    auto r = material_shaded(*mesh, screen, first_corner, ctx, record.material_index, band, workers); return r; }
  return vertex_colour_shaded(*mesh, screen, ctx, record.material_index, band);
}

}  // namespace ov::raster
