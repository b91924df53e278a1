/*
 * Turns a scene's objects and block caps into vertex, index and instance lists for the GPU, or
 * returns a text saying why it cannot. build_viewport_mesh_keyed checks the input and adjusts the
 * material mappings, then Builder walks the objects and the blocks. Chunk 0 collects geometry
 * already in scene coordinates under one identity instance; later chunks hold shared geometry in
 * local coordinates, drawn once per instance. One running budget is charged with estimates before
 * the large allocations, and the first error ends the build. Bounds and totals are computed last.
 */
#include "kz-exporter/gpu_preview/viewport_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "ov-core/hash.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-modeling/block_caps.hpp"
#include "ov-raster/snapshot/snapshot.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/render_tree.hpp"
#include "ov-scene/viewport_mesh/facet_triangulation.hpp"
#include "ov-scene/viewport_mesh/gpu_budget.hpp"
#include "surface_texture_coordinates.hpp"
#include "viewport_mesh_keyed.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using geometry::Mat4;
using geometry::Point3f;
using scene::DynamicGpuBudget;
using scene::GpuInstance;
using scene::GpuMaterial;
using scene::GpuVertex;
using scene::IndexTriangle;
using scene::SceneObject;
template <class T>
using Result = std::expected<T, std::string>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Number of loop steps between two looks at the cancel flag.
constexpr std::uint64_t kPollEvery = 1024;

// Sizes stick at the maximum instead of wrapping, so an overflowing estimate fails the limit
// checks rather than passing as a small number.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// The test for zero comes first because the overflow test divides by a.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMax / a ? kMax : a * b;
}

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A 64-bit content hash for sharing facets; a hit is always verified byte for byte.
class ShareKey {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      state_ = (state_ ^ b[i]) * 0x100000001b3ull;
    }
  }
  // Hashing a length before a list keeps its end distinct: without it the lists {1}, {2, 3} and
  // {1, 2}, {3} would feed in the same bytes.
  void count(std::uint64_t n) { bytes(&n, sizeof n); }
  // Mixes a copy of the state, so reading the value does not disturb further hashing.
  std::uint64_t value() const {
    std::uint64_t z = state_ + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ull;
};

// Compares 12 bytes per point, three packed floats. By this test 0.0 and -0.0 differ, while NaNs
// with the same bits match.
bool bitwise_equal(std::span<const Point3f> a, std::span<const Point3f> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 12 * a.size()) == 0;
}

// Cross product of p2 - p1 and p0 - p1, with a length of twice the triangle's area. For p0 =
// (1,0,0), p1 = (0,0,0), p2 = (0,1,0) it is (0,0,-1). Working in double keeps the differences of
// large float coordinates accurate.
std::array<double, 3> face_normal(const Point3f& p0, const Point3f& p1, const Point3f& p2) {
  const double ax = static_cast<double>(p2.x) - p1.x, ay = static_cast<double>(p2.y) - p1.y,
               az = static_cast<double>(p2.z) - p1.z;
  const double bx = static_cast<double>(p0.x) - p1.x, by = static_cast<double>(p0.y) - p1.y,
               bz = static_cast<double>(p0.z) - p1.z;
  return {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

// A vector shorter than 1e-5 comes back unscaled, which avoids dividing by zero for degenerate
// triangles. The result is therefore not guaranteed to have unit length.
std::array<double, 3> normalised(std::array<double, 3> n) {
  const double squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (squared > 1e-10) {
    const double length = std::sqrt(squared);
    for (double& c : n) c /= length;
  }
  return n;
}

std::array<float, 3> to_f32(const std::array<double, 3>& n) {
  return {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
}

// A surface moved into the local space of its frame: the copy has local control points, the
// instance holds the matrix that moves them back, and the digest is taken over rounded points to
// find candidates for sharing.
struct Canonical {
  SceneObject copy;
  GpuInstance instance;
  std::array<std::uint8_t, 32> digest;
};

// Used for a single build. After an error the chunks may be partly filled and must be discarded.
// Methods refer to chunks by index, since adding a chunk can move the others in memory.
class Builder {
 public:
  Builder(const scene::SceneRootLists& scene, const scene::RenderMaterials& materials,
          DynamicGpuBudget budget, FacetShareKey share_key)
      : scene_(scene), materials_(materials), budget_(budget), share_key_(share_key) {}

  Result<void> build(std::optional<scene::GpuCsgTree>& tree);
  std::vector<ViewportMeshChunk> chunks;
  std::uint64_t reference_instances = 0;

 private:
  // Step 0 checks too, so even a short loop looks at the cancel flag once.
  Result<void> poll(std::uint64_t step) const {
    if (step % kPollEvery == 0) return budget_.check_cancel();
    return {};
  }
  Result<void> facet_preflight(const SceneObject& object, const ViewportMeshChunk& chunk);
  Result<std::vector<IndexTriangle>> triangulate_facet_topology(const SceneObject& object);
  Result<void> surface_preflight(const SceneObject& object, const ViewportMeshChunk& chunk);
  std::optional<Canonical> canonical_surface(const SceneObject& object);
  Result<void> append_indexed_mesh(ViewportMeshChunk& chunk, std::span<const Point3f> positions,
                                   std::span<const IndexTriangle> triangles, bool flat,
                                   const GpuMaterial& material, std::uint32_t source,
                                   const std::vector<std::array<float, 2>>* uv);
  Result<void> append_flat_triangles(ViewportMeshChunk& chunk,
                                     std::span<const geometry::Triangle3f> triangles,
                                     const GpuMaterial& material, std::uint32_t source);
  Result<void> append_surface_mesh(ViewportMeshChunk& chunk, const geometry::SurfaceMesh& mesh,
                                   const GpuMaterial& material, std::uint32_t source);
  Result<void> plain_facet(const SceneObject& object, const GpuMaterial& material,
                           std::uint32_t source);
  Result<void> shared_facet(std::size_t index, const SceneObject& object,
                            const GpuMaterial& material, std::uint32_t source);
  Result<void> referenced_surface(const SceneObject& object, const GpuMaterial& material,
                                  std::uint32_t source);
  Result<void> plain_surface(const SceneObject& object, const GpuMaterial& material,
                             std::uint32_t source);
  Result<void> direct_surface(const SceneObject& object, const GpuMaterial& material,
                              std::uint32_t source);
  Result<void> block_caps(const scene::SceneBlock& block,
                          const std::optional<scene::GpuCsgTree>& tree);
  Result<void> instance_into(std::size_t chunk, const Mat4& placement, const GpuMaterial& material,
                             std::uint32_t source);

  // Held by reference: scene and materials must outlive the builder, and the materials must not be
  // moved from while it runs.
  const scene::SceneRootLists& scene_;
  const scene::RenderMaterials& materials_;
  DynamicGpuBudget budget_;
  FacetShareKey share_key_;
  // Maps hash and flat flag to pairs of object index and chunk index. It is a list because
  // different facets can share a hash; the object index leads back to the data for the exact
  // comparison.
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::vector<std::pair<std::size_t, std::size_t>>>
      facet_cache_;
  // Maps a digest straight to a chunk; equal digests are taken as equal surfaces.
  std::map<std::array<std::uint8_t, 32>, std::size_t> referenced_cache_;
  // Keeps the unrounded local points beside the chunk, because the digest covers rounded points
  // and nearby but different surfaces can share it.
  std::map<std::array<std::uint8_t, 32>, std::vector<std::pair<std::size_t, std::vector<Point3f>>>>
      placed_cache_;
};

// Charges the estimated cost before anything is triangulated. A polygon with n corners gives n - 2
// triangles, so sizes 4 and 5 give 2 + 3 = 5.
Result<void> Builder::facet_preflight(const SceneObject& object, const ViewportMeshChunk& chunk) {
  if (!object.facet) return std::unexpected("missing facet topology");
  std::uint64_t triangles = 0;
  for (std::int32_t size : object.facet->polygon_sizes) {
    if (size < 0) return std::unexpected("negative polygon size");
    if (size < 3) return std::unexpected("facet has fewer than three vertices");
    const auto more = static_cast<std::uint64_t>(size - 2);
    if (triangles > kMax - more) return std::unexpected("facet size overflow");
    triangles += more;
  }
  // Estimate of the working memory. A single quad with 4 points, 4 indices and 2 triangles costs
  // 28 * 4 + 128 * 4 + 60 * 2 = 744 bytes.
  const std::uint64_t bytes = sat_add(sat_add(sat_mul(28, object.points.size()),
                                              sat_mul(128, object.facet->polygon_indices.size())),
                                      sat_mul(60, triangles));
  if (auto ok = budget_.charge_append(chunk.vertices.size(), chunk.indices.size(),
                                      object.points.size(), triangles, bytes);
      !ok) {
    return ok;
  }
  // Recorded once the charge has passed, and set back to zero by build before the next object.
  budget_.prep_bytes = bytes;
  return {};
}

// Cuts the flat index list into polygons by their sizes: with sizes 3 and 4 the polygons take
// indices 0 to 2 and 3 to 6. The sizes must use up the list exactly; too few or too many indices
// are errors.
Result<std::vector<IndexTriangle>> Builder::triangulate_facet_topology(const SceneObject& object) {
  if (!object.facet) return std::unexpected("missing facet topology");
  const auto& sizes = object.facet->polygon_sizes;
  const auto& indices = object.facet->polygon_indices;
  std::vector<IndexTriangle> out;
  std::vector<std::int32_t> polygon;
  std::uint64_t offset = 0;
  for (std::int32_t size : sizes) {
    if (size < 0) return std::unexpected("negative polygon size");
    const auto n = static_cast<std::uint64_t>(size);
    // Without this test a wrapped sum could slip past the truncation check below.
    if (offset > kMax - n) return std::unexpected("polygon size overflow");
    if (offset + n > indices.size()) return std::unexpected("truncated polygon");
    polygon.assign(indices.begin() + static_cast<std::ptrdiff_t>(offset),
                   indices.begin() + static_cast<std::ptrdiff_t>(offset + n));
    if (auto done = scene::triangulate_facet_polygon(object.points, polygon, out); !done) {
      return std::unexpected(done.error());
    }
    offset += n;
  }
  if (offset < indices.size()) return std::unexpected("unused facet indices");
  return out;
}

// Estimates the cost of sampling a surface from its plan alone, before any point is computed.
Result<void> Builder::surface_preflight(const SceneObject& object, const ViewportMeshChunk& chunk) {
  if (object.grid.present != 1) return std::unexpected("missing surface shape");
  if (!object.surface_source) return std::unexpected("missing surface source");
  const auto& g = object.grid;
  const geometry::SurfaceGrid grid = scene::surface_grid_of(g);
  const auto plan =
      geometry::surface_export::plan_surface(grid, object.surface_source->control_points.size());
  if (!plan) return std::unexpected(plan.error().message);
  const std::uint64_t r = plan->sampled_rows, c = plan->sampled_columns;
  const std::uint64_t p = plan->padded_rows, q = plan->padded_columns;
  // A grid of 5 by 4 points has 4 * 3 = 12 quads and so 24 triangles; an empty grid must not wrap
  // to a huge count.
  const std::uint64_t quads = sat_mul(r > 0 ? r - 1 : 0, c > 0 ? c - 1 : 0);
  std::uint64_t caps = 0;
  // Document surfaces get caps at both ends of an open direction, so an open v adds two rows'
  // worth of samples and an open u two columns' worth.
  if (object.surface_source->from_document) {
    if (g.v_closed == 0) caps = sat_add(caps, sat_mul(2, r));
    if (g.u_closed == 0) caps = sat_add(caps, sat_mul(2, c));
  }
  // This is 192 * (p - 3) * (q - 3), held at zero for small grids: p = 5 and q = 6 give (960 -
  // 576) * 3 = 1152. A coarse plan adds nothing here.
  const std::uint64_t work =
      plan->coarse ? 0
                   : sat_mul(sat_mul(192, p) > 576 ? sat_mul(192, p) - 576 : 0, q > 3 ? q - 3 : 0);
  std::uint64_t bytes = sat_mul(96, quads);
  bytes = sat_add(bytes, sat_mul(80, sat_mul(r, c)));
  bytes = sat_add(bytes, sat_mul(12, sat_add(sat_mul(r + 2, c + 2), sat_mul(p, q))));
  bytes = sat_add(bytes, sat_mul(2048, caps));
  bytes = sat_add(bytes, work);
  if (auto ok = budget_.charge_append(chunk.vertices.size(), chunk.indices.size(), sat_mul(r, c),
                                      sat_add(sat_mul(2, quads), sat_mul(8, caps)), bytes);
      !ok) {
    return ok;
  }
  budget_.prep_bytes = bytes;
  return {};
}

// Tries to express a placed surface in its frame's local space, so that equal shapes in different
// places can share one chunk. An empty result is no error: plain_surface then builds the surface
// directly.
std::optional<Canonical> Builder::canonical_surface(const SceneObject& object) {
  if (!object.surface_source || (object.grid.present & 0xFF) == 0) return std::nullopt;
  const auto& source = *object.surface_source;
  if (source.from_document && (object.grid.u_closed == 0 || object.grid.v_closed == 0)) {
    return std::nullopt;
  }
  const Mat4 identity = Mat4::identity();
  for (std::size_t i = 0; i < 16; ++i) {
    // Written as a negated equality so that a NaN entry is refused as well. The instance matrix
    // has to be the whole placement for the shared mesh to land correctly.
    if (!(source.placement[i] == identity[i]) || !(source.outer_placement[i] == identity[i])) {
      return std::nullopt;
    }
  }
  auto instance = scene::make_gpu_instance(object.frame_a, GpuMaterial::neutral());
  if (!instance) return std::nullopt;
  Mat4 model;
  model.m = instance->model;
  Mat4 inverse;
  // Inverts the instance's own model matrix, the one that will move the points back, rather than
  // frame_a. A singular matrix rules out sharing.
  if (!geometry::transform::invert(model, 4, inverse)) return std::nullopt;
  Canonical out{object, *instance, {}};
  std::vector<Point3f> rounded;
  for (Point3f& p : out.copy.surface_source->control_points) {
    p = geometry::transform::transform_point_with_perspective(inverse, p);
    // Rounds to three decimals for the digest alone, so 0.99996 and 1.00004 both become 1; the
    // copy keeps its exact values. Negative zero becomes zero because the digest hashes the float
    // bits.
    auto round = [](float v) {
      const float r = static_cast<float>(std::round(static_cast<double>(v) * 1000.0) / 1000.0);
      return r == 0 ? 0.0f : r;
    };
    rounded.push_back({round(p.x), round(p.y), round(p.z)});
  }
  // The other point lists must follow, or the copy would mix local control points with points
  // still in scene space.
  out.copy.points = out.copy.surface_source->control_points;
  out.copy.placed_points = out.copy.points;
  out.digest = surface_digest(out.copy, rounded);
  return out;
}

// Works in passes: check limits, sum the face normals per position, count the vertices needed,
// reserve, then emit. Triangles that meet smoothly reuse a vertex, while a corner at a sharp edge
// gets its own with the face normal. With flat set nothing is shared. If uv is given it needs one
// entry per position.
Result<void> Builder::append_indexed_mesh(ViewportMeshChunk& chunk,
                                          std::span<const Point3f> positions,
                                          std::span<const IndexTriangle> triangles, bool flat,
                                          const GpuMaterial& material, std::uint32_t source,
                                          const std::vector<std::array<float, 2>>* uv) {
  // The limits are tested for the worst case, in which no corner shares a vertex: 1000 triangles
  // could need 3000 vertices of 68 bytes, or 204,000 bytes.
  const std::uint64_t corners = sat_mul(3, triangles.size());
  const std::uint64_t worst_vertices = sat_add(chunk.vertices.size(), corners);
  const std::uint64_t worst_indices = sat_add(chunk.indices.size(), corners);
  // Indices are 32-bit. Staying below 2^32 vertices also keeps the highest possible index at
  // 0xFFFFFFFE, so it cannot collide with the kNone marker below.
  if (worst_vertices >= (1ull << 32) || sat_mul(worst_vertices, 68) > budget_.device_limit) {
    return std::unexpected(
        fmt::format("dynamic GPU budget: buffer needs {} bytes, device permits {}",
                    sat_mul(worst_vertices, 68), budget_.device_limit));
  }
  if (worst_indices >= (1ull << 32) || sat_mul(worst_indices, 4) > budget_.device_limit) {
    return std::unexpected(
        fmt::format("dynamic GPU budget: buffer needs {} bytes, device permits {}",
                    sat_mul(worst_indices, 4), budget_.device_limit));
  }
  if (auto ok = budget_.check_peak(
          sat_add(sat_mul(228, triangles.size()), sat_mul(20, positions.size())));
      !ok) {
    return ok;
  }
  for (const Point3f& p : positions) {
    if (!finite(p)) return std::unexpected("GPU mesh contains non-finite points");
  }
  std::vector<std::array<double, 3>> faces(triangles.size());
  std::vector<std::array<double, 3>> smooth(flat ? 0 : positions.size(), {0, 0, 0});
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    if (auto ok = poll(t); !ok) return ok;
    const auto& tri = triangles[t];
    // Has to come before the first use of the corners, which index positions, smooth and uv
    // unchecked from here on.
    if (tri[0] >= positions.size() || tri[1] >= positions.size() || tri[2] >= positions.size()) {
      return std::unexpected("GPU mesh triangle index is out of range");
    }
    faces[t] = normalised(face_normal(positions[tri[0]], positions[tri[1]], positions[tri[2]]));
    if (!flat) {
      for (std::uint64_t corner : tri) {
        // Unit normals are summed, so a large triangle weighs no more than a small one.
        for (int k = 0; k < 3; ++k)
          smooth[corner][static_cast<std::size_t>(k)] += faces[t][static_cast<std::size_t>(k)];
      }
    }
  }
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    if (auto ok = poll(i); !ok) return ok;
    smooth[i] = normalised(smooth[i]);
  }
  // A corner shares its vertex when the face lies within 60 degrees of the averaged normal, a
  // cosine of 0.5. At a box corner whose faces contribute 2, 1 and 1 triangles, the average is
  // (2,1,1) / 2.449: the first face scores 0.816 and shares, the others score 0.408 and get their
  // own vertices.
  auto shares = [&](std::size_t t, std::uint64_t corner) {
    if (flat) return false;
    const auto& f = faces[t];
    const auto& s = smooth[corner];
    return f[0] * s[0] + f[1] * s[1] + f[2] * s[2] >= 0.5;
  };
  // Counts with the same test as the loop that emits, so the reservation fits exactly. A change to
  // one loop must be made in the other.
  std::uint64_t added = 0;
  {
    std::vector<std::uint8_t> counted(flat ? 0 : positions.size(), 0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      if (auto ok = poll(t); !ok) return ok;
      for (std::uint64_t corner : triangles[t]) {
        if (shares(t, corner)) {
          if (!counted[corner]) {
            counted[corner] = 1;
            ++added;
          }
        } else {
          ++added;
        }
      }
    }
  }
  if (auto ok = budget_.reserve_vertices(chunk.vertices, added); !ok) return ok;
  if (auto ok = budget_.reserve_indices(chunk.indices, corners); !ok) return ok;
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Index of the vertex already emitted for a position, or kNone.
  std::vector<std::uint32_t> shared(flat ? 0 : positions.size(), kNone);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    if (auto ok = poll(t); !ok) return ok;
    for (std::uint64_t corner : triangles[t]) {
      const bool sharing = shares(t, corner);
      if (sharing && shared[corner] != kNone) {
        chunk.indices.push_back(shared[corner]);
        continue;
      }
      GpuVertex v;
      v.diffuse = material.diffuse;
      v.vertex_material = material.words();
      const Point3f& p = positions[corner];
      // Without coordinates of its own the mesh is textured by the x and y of its positions.
      v.uv = uv ? (*uv)[corner] : std::array<float, 2>{p.x, p.y};
      v.position = {p.x, p.y, p.z};
      v.normal = to_f32(sharing ? smooth[corner] : faces[t]);
      v.vertex_source = source;
      const auto index = static_cast<std::uint32_t>(chunk.vertices.size());
      chunk.vertices.push_back(v);
      chunk.indices.push_back(index);
      if (sharing) shared[corner] = index;
    }
  }
  return {};
}

// Gives each triangle three vertices of its own with the face normal and zero texture coordinates.
// Used for caps, whose edges stay sharp.
Result<void> Builder::append_flat_triangles(ViewportMeshChunk& chunk,
                                            std::span<const geometry::Triangle3f> triangles,
                                            const GpuMaterial& material, std::uint32_t source) {
  if (triangles.empty()) return {};
  // 216 bytes per triangle are three vertices of 68 bytes and three indices of 4.
  if (auto ok = budget_.check_peak(sat_mul(216, triangles.size())); !ok) return ok;
  if (auto ok = budget_.reserve_vertices(chunk.vertices, sat_mul(3, triangles.size())); !ok) {
    return ok;
  }
  if (auto ok = budget_.reserve_indices(chunk.indices, sat_mul(3, triangles.size())); !ok) {
    return ok;
  }
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    if (auto ok = poll(t); !ok) return ok;
    const auto& tri = triangles[t];
    const auto normal = to_f32(normalised(face_normal(tri.a, tri.b, tri.c)));
    for (const Point3f* p : {&tri.a, &tri.b, &tri.c}) {
      GpuVertex v;
      v.diffuse = material.diffuse;
      v.vertex_material = material.words();
      v.uv = {0, 0};
      v.position = {p->x, p->y, p->z};
      v.normal = normal;
      v.vertex_source = source;
      // Pushed before the vertex, while the list's size is still the index the vertex will get.
      chunk.indices.push_back(static_cast<std::uint32_t>(chunk.vertices.size()));
      chunk.vertices.push_back(v);
    }
  }
  return {};
}

// Appends the sampled grid with smoothed normals, then its caps flat, so the rim between them
// keeps a hard edge.
Result<void> Builder::append_surface_mesh(ViewportMeshChunk& chunk,
                                          const geometry::SurfaceMesh& mesh,
                                          const GpuMaterial& material, std::uint32_t source) {
  const auto uv = surface_texture_coordinates(mesh.rows, mesh.columns, mesh.points.size());
  std::vector<IndexTriangle> triangles(mesh.triangles.begin(), mesh.triangles.end());
  if (auto ok = append_indexed_mesh(chunk, mesh.points, triangles, false, material, source, &uv);
      !ok) {
    return ok;
  }
  return append_flat_triangles(chunk, mesh.cap_triangles, material, source);
}

// Shared geometry is stored with a neutral material and source 0; the object's real material and
// source travel on the instance.
Result<void> Builder::instance_into(std::size_t chunk, const Mat4& placement,
                                    const GpuMaterial& material, std::uint32_t source) {
  auto instance = scene::make_gpu_instance(placement, material);
  if (!instance) return std::unexpected(instance.error());
  instance->source = source;
  return scene::push_gpu_instance(budget_, chunks[chunk].instances, *instance);
}

// Writes a facet that is not instanced into chunk 0, in scene coordinates and with its own
// material.
Result<void> Builder::plain_facet(const SceneObject& object, const GpuMaterial& material,
                                  std::uint32_t source) {
  if (auto ok = facet_preflight(object, chunks[0]); !ok) return ok;
  auto triangles = triangulate_facet_topology(object);
  if (!triangles) return std::unexpected(triangles.error());
  std::vector<std::array<float, 2>> uv;
  uv.reserve(object.points.size());
  // Texture coordinates come from the unplaced points while positions come from the placed ones,
  // so moving the object does not slide its texture.
  for (const Point3f& p : object.points) uv.push_back({p.x, p.y});
  return append_indexed_mesh(chunks[0], object.placed_points, *triangles,
                             object.facet->bit17_clear != 0, material, source, &uv);
}

// Draws an instanced facet as an instance of a chunk that equal facets share, building the chunk
// on first sight.
Result<void> Builder::shared_facet(std::size_t index, const SceneObject& object,
                                   const GpuMaterial& material, std::uint32_t source) {
  if (!object.facet) return std::unexpected("missing facet topology");
  const auto key = std::pair{share_key_(object), object.facet->bit17_clear};
  std::optional<std::size_t> chunk;
  for (const auto& [other, candidate] : facet_cache_[key]) {
    const SceneObject& o = scene_.objects[other];
    // The hash only finds candidates; sharing needs identical sizes, indices and point bits. The
    // flat flag is already part of the map key.
    if (o.facet->polygon_sizes == object.facet->polygon_sizes &&
        o.facet->polygon_indices == object.facet->polygon_indices &&
        bitwise_equal(o.points, object.points)) {
      chunk = candidate;
      break;
    }
  }
  if (!chunk) {
    if (auto ok = facet_preflight(object, chunks[0]); !ok) return ok;
    auto triangles = triangulate_facet_topology(object);
    if (!triangles) return std::unexpected(triangles.error());
    ViewportMeshChunk fresh;
    // Built from the local points. The null uv makes the mesh use their x and y, the same
    // coordinates plain_facet takes.
    if (auto ok =
            append_indexed_mesh(fresh, object.points, *triangles, object.facet->bit17_clear != 0,
                                GpuMaterial::neutral(), 0, nullptr);
        !ok) {
      return ok;
    }
    chunks.push_back(std::move(fresh));
    chunk = chunks.size() - 1;
    facet_cache_[key].push_back({index, *chunk});
  }
  if (auto ok = instance_into(*chunk, object.frame_a, material, source); !ok) return ok;
  ++reference_instances;
  return {};
}

// Shares one mesh among surfaces that differ only in outer_placement, which the digest leaves out.
Result<void> Builder::referenced_surface(const SceneObject& object, const GpuMaterial& material,
                                         std::uint32_t source) {
  if (!object.surface_source) return std::unexpected("missing referenced surface source");
  const auto digest = surface_digest(object, object.surface_source->control_points);
  auto found = referenced_cache_.find(digest);
  if (found == referenced_cache_.end()) {
    SceneObject copy = object;
    // The shared mesh must be free of the outer placement, because the instance below applies it;
    // otherwise it would act twice.
    copy.surface_source->outer_placement = Mat4::identity();
    if (auto ok = surface_preflight(copy, chunks[0]); !ok) return ok;
    auto mesh = raster::scene_surface_mesh(copy, budget_.cancel);
    if (!mesh) return std::unexpected(mesh.error());
    ViewportMeshChunk fresh;
    if (auto ok = append_surface_mesh(fresh, *mesh, GpuMaterial::neutral(), 0); !ok) return ok;
    chunks.push_back(std::move(fresh));
    found = referenced_cache_.emplace(digest, chunks.size() - 1).first;
  }
  if (auto ok =
          instance_into(found->second, object.surface_source->outer_placement, material, source);
      !ok) {
    return ok;
  }
  ++reference_instances;
  return {};
}

// Fallback without sharing: samples the surface where it stands and appends it to chunk 0 with its
// real material.
Result<void> Builder::direct_surface(const SceneObject& object, const GpuMaterial& material,
                                     std::uint32_t source) {
  if (auto ok = surface_preflight(object, chunks[0]); !ok) return ok;
  auto mesh = raster::scene_surface_mesh(object, budget_.cancel);
  if (!mesh) return std::unexpected(mesh.error());
  return append_surface_mesh(chunks[0], *mesh, material, source);
}

// Looks for an earlier surface of the same shape to instance, and falls back to direct_surface
// when sharing is impossible or would move points too far.
Result<void> Builder::plain_surface(const SceneObject& object, const GpuMaterial& material,
                                    std::uint32_t source) {
  const std::uint64_t controls =
      object.surface_source ? object.surface_source->control_points.size() : 0;
  // Tested first because canonical_surface copies the object and its control points.
  if (auto ok = budget_.check_peak(sat_mul(84, controls)); !ok) return ok;
  auto canonical = canonical_surface(object);
  if (!canonical) return direct_surface(object, material, source);
  Mat4 model;
  model.m = canonical->instance.model;
  // Checks that this object's matrix carries the stored points to within 0.00005 of its own
  // control points on each axis. Rounding lets a point off by 0.0003 reach the same digest, and
  // this test then turns it down. The finite check is needed because a comparison with NaN would
  // not fail.
  auto reproduces = [&](const std::vector<Point3f>& points) {
    const auto& target = object.surface_source->control_points;
    if (points.size() != target.size()) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point3f p = geometry::transform::transform_point_with_perspective(model, points[i]);
      if (!finite(p) || std::fabs(p.x - target[i].x) > 0.00005f ||
          std::fabs(p.y - target[i].y) > 0.00005f || std::fabs(p.z - target[i].z) > 0.00005f) {
        return false;
      }
    }
    return true;
  };
  std::optional<std::size_t> chunk;
  for (const auto& [candidate, points] : placed_cache_[canonical->digest]) {
    if (reproduces(points)) {
      chunk = candidate;
      break;
    }
  }
  if (!chunk) {
    const auto& canonical_points = canonical->copy.surface_source->control_points;
    // Inverting and applying the matrix loses precision, so even the object's own points must
    // survive the round trip before they are shared.
    if (!reproduces(canonical_points)) return direct_surface(object, material, source);
    if (auto ok = surface_preflight(canonical->copy, chunks[0]); !ok) return ok;
    auto mesh = raster::scene_surface_mesh(canonical->copy, budget_.cancel);
    if (!mesh) return std::unexpected(mesh.error());
    for (const auto& t : mesh->cap_triangles) {
      const auto n = face_normal(t.a, t.b, t.c);
      // Caps with a real area send the surface to the direct path; caps collapsed to almost
      // nothing are accepted.
      if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1e-18) {
        return direct_surface(object, material, source);
      }
    }
    ViewportMeshChunk fresh;
    if (auto ok = append_surface_mesh(fresh, *mesh, GpuMaterial::neutral(), 0); !ok) return ok;
    chunks.push_back(std::move(fresh));
    chunk = chunks.size() - 1;
    // The cached points stay in memory for the rest of the build, so their 12 bytes each are
    // charged to the scene, not to the current object.
    if (auto ok = budget_.charge_scene(sat_mul(12, canonical_points.size())); !ok) return ok;
    placed_cache_[canonical->digest].push_back({*chunk, canonical_points});
  }
  // The model matrix is already in place; the neutral material it was made with is replaced here.
  GpuInstance instance = canonical->instance;
  instance.material = material.diffuse;
  instance.instance_material = material.words();
  instance.source = source;
  return scene::push_gpu_instance(budget_, chunks[*chunk].instances, instance);
}

// Builds the near and far caps of a block from its contours and appends them flat to chunk 0.
Result<void> Builder::block_caps(const scene::SceneBlock& block,
                                 const std::optional<scene::GpuCsgTree>& tree) {
  if (auto ok = budget_.check_cancel(); !ok) return ok;
  budget_.prep_bytes = 0;
  std::uint64_t samples = 0;
  for (const auto& contour : block.contours) {
    // A contour counts as (controls + 4) * subdivision samples, with a subdivision of 0 taken as
    // 1. For 6 controls and a subdivision of 8 that is 80 samples, charged as 1280 triangles and
    // 327,680 bytes.
    const std::uint64_t n = contour.controls.size();
    const std::uint64_t per = std::max<std::uint32_t>(contour.subdivision, 1);
    // Each part guards the next: the sum, then the product, then the running total.
    if (n > kMax - 4 || (n + 4) > kMax / per || samples > kMax - (n + 4) * per) {
      return std::unexpected("dynamic GPU budget: Block cap size overflow");
    }
    samples += (n + 4) * per;
  }
  const std::uint64_t triangles = sat_mul(16, samples);
  if (auto ok = budget_.charge_append(chunks[0].vertices.size(), chunks[0].indices.size(), samples,
                                      triangles, sat_mul(4096, samples));
      !ok) {
    return ok;
  }
  budget_.prep_bytes = sat_mul(4096, samples);
  auto caps =
      modeling::build_block_caps(block.contours, static_cast<std::int32_t>(block.depth_axis));
  if (!caps) return std::unexpected(caps.error().to_text());
  auto placed = modeling::place_block_caps(std::move(*caps), block.placement);
  if (!placed) return std::unexpected(placed.error().to_text());
  // The frame transform goes on top of the block's own placement; swapping the two would generally
  // put the caps elsewhere.
  auto framed = modeling::place_block_caps(std::move(*placed), block.frame_transform);
  if (!framed) return std::unexpected(framed.error().to_text());
  // A block has no material of its own and takes the material and tree node of its first object.
  const std::uint64_t first = block.first_object;
  const std::uint32_t source = tree ? tree->solid_nodes[first] : 0;
  auto material =
      scene::pack_gpu_material(scene::render_material_bytes(materials_.materials[first]));
  if (!material) return std::unexpected(material.error());
  material->material_id = static_cast<std::uint32_t>(first + 1);
  if (auto ok = append_flat_triangles(chunks[0], framed->near, *material, source); !ok) return ok;
  return append_flat_triangles(chunks[0], framed->far, *material, source);
}

// Transparency needs the tree as much as intersections and differences do. The negated comparison
// makes a NaN transparency count as transparent.
bool needs_boolean_pass(const scene::SceneRootLists& scene,
                        const scene::RenderMaterials& materials) {
  for (const auto& m : materials.materials) {
    if (!(m.transparency <= 0)) return true;
  }
  if (scene.category_counts[1] != 0) return true;
  auto boolean_container = [](const scene::RenderNode& n) {
    return n.kind == scene::RenderNode::kContainer &&
           (n.mode == scene::RenderNode::kIntersection || n.mode == scene::RenderNode::kDifference);
  };
  if (std::any_of(scene.render_tree.begin(), scene.render_tree.end(), boolean_container)) {
    return true;
  }
  // Detached entries carry their own node lists, which the main tree does not cover.
  for (const auto& entry : scene.detached) {
    if (std::any_of(entry.render_nodes.begin(), entry.render_nodes.end(), boolean_container)) {
      return true;
    }
  }
  return false;
}

// The tree comes first because vertices and instances record their object's node number from it;
// without a tree that number is 0. Chunk 0 must exist before the first object, since the methods
// measure against it.
Result<void> Builder::build(std::optional<scene::GpuCsgTree>& tree) {
  if (needs_boolean_pass(scene_, materials_)) {
    auto built = scene::build_gpu_csg_tree(scene_);
    if (!built) return std::unexpected(built.error());
    tree = std::move(*built);
  }
  if (scene_.objects.empty()) return std::unexpected("curve-only scene uses CPU rendering");
  // Size of the material data, counted as at the end of build_viewport_mesh_keyed. Two materials
  // and one 64 by 64 texture take 16 + 304 + 16 + 16,384 = 16,720 bytes.
  std::uint64_t table = 16 + sat_mul(152, materials_.materials.size());
  for (const auto& texture : materials_.textures) {
    table = sat_add(table, sat_add(16, sat_mul(4, sat_mul(texture.width, texture.height))));
  }
  if (auto ok = budget_.charge_scene(table); !ok) return ok;
  // Pays for the identity instance of chunk 0, at 160 bytes per instance.
  if (auto ok = budget_.charge_scene(160); !ok) return ok;
  ViewportMeshChunk scene_chunk;
  scene_chunk.instances.push_back(
      *scene::make_gpu_instance(Mat4::identity(), GpuMaterial::neutral()));
  chunks.push_back(std::move(scene_chunk));

  for (std::size_t i = 0; i < scene_.objects.size(); ++i) {
    if (auto ok = budget_.check_cancel(); !ok) return ok;
    budget_.prep_bytes = 0;
    const SceneObject& object = scene_.objects[i];
    const std::uint32_t source = tree ? tree->solid_nodes[i] : 0;
    auto material = scene::pack_gpu_material(scene::render_material_bytes(materials_.materials[i]));
    if (!material) return std::unexpected(material.error());
    // Identifiers start at 1, so object 0 has material 1.
    material->material_id = static_cast<std::uint32_t>(i + 1);
    Result<void> done;
    // The order of the cases matters: an object with a facet is treated as one even if it has a
    // grid too, and the grid test must come before the two surface cases.
    if (object.facet && object.instanced) {
      done = shared_facet(i, object, *material, source);
    } else if (object.facet) {
      done = plain_facet(object, *material, source);
    } else if ((object.grid.present & 0xFF) == 0) {
      done = std::unexpected(fmt::format("GPU viewport does not support type {}", object.kind));
    } else if (object.instanced) {
      done = referenced_surface(object, *material, source);
    } else {
      done = plain_surface(object, *material, source);
    }
    if (!done) return done;
  }
  for (const scene::SceneBlock& block : scene_.blocks) {
    if (auto ok = block_caps(block, tree); !ok) return ok;
  }
  return {};
}

}  // namespace

// Hashes points and topology but not the placement, so moved copies of a facet get the same key.
// The object must have a facet; shared_facet checks that first.
std::uint64_t facet_share_key(const SceneObject& object) {
  ShareKey key;
  for (const Point3f& p : object.points) {
    key.count(3);
    key.bytes(&p, 12);
  }
  key.count(object.facet->polygon_sizes.size());
  key.bytes(object.facet->polygon_sizes.data(), 4 * object.facet->polygon_sizes.size());
  key.count(object.facet->polygon_indices.size());
  key.bytes(object.facet->polygon_indices.data(), 4 * object.facet->polygon_indices.size());
  return key.value();
}

// Hashes the grid settings, the inner placement and the given points, but neither outer placement
// nor material. The points are a parameter because canonical_surface passes rounded ones and
// referenced_surface the exact ones.
std::array<std::uint8_t, 32> surface_digest(const SceneObject& object,
                                            std::span<const Point3f> points) {
  core::hash::Sha256Stream stream;
  // Writes the bytes in a fixed order, lowest first, so the digest does not depend on the machine.
  auto put32 = [&](std::uint32_t v) {
    const std::array<std::uint8_t, 4> b = {
        static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    stream.update(b);
  };
  const auto& g = object.grid;
  for (std::uint32_t w : {g.u_count, g.v_count, g.u_subdivisions, g.v_subdivisions, g.orientation,
                          g.u_start, g.v_start, g.u_end, g.v_end, g.u_closed, g.v_closed}) {
    put32(w);
  }
  const std::uint8_t from_document =
      object.surface_source && object.surface_source->from_document ? 1 : 0;
  stream.update(std::span(&from_document, 1));
  const Mat4 placement =
      object.surface_source ? object.surface_source->placement : Mat4::identity();
  for (float v : placement.m) put32(std::bit_cast<std::uint32_t>(v));
  for (const Point3f& p : points) {
    put32(std::bit_cast<std::uint32_t>(p.x));
    put32(std::bit_cast<std::uint32_t>(p.y));
    put32(std::bit_cast<std::uint32_t>(p.z));
  }
  return stream.finish();
}

std::expected<ViewportMesh, std::string> build_viewport_mesh(const scene::SceneRootLists& scene,
                                                             scene::RenderMaterials materials,
                                                             std::uint64_t device_limit,
                                                             std::uint64_t allowance,
                                                             const core::CancelFlag* cancel) {
  return build_viewport_mesh_keyed(scene, std::move(materials), device_limit, allowance, cancel,
                                   facet_share_key);
}

// The share key can be swapped without changing which facets share a chunk with which, as long as
// equal facets get equal keys: hits are compared exactly, so a poor key costs only time.
std::expected<ViewportMesh, std::string> build_viewport_mesh_keyed(
    const scene::SceneRootLists& scene, scene::RenderMaterials materials,
    std::uint64_t device_limit, std::uint64_t allowance, const core::CancelFlag* cancel,
    FacetShareKey share_key) {
  DynamicGpuBudget budget{device_limit, allowance, cancel, 0, 0};
  if (auto ok = budget.check_cancel(); !ok) return std::unexpected(ok.error());
  if (auto valid = materials.validate(); !valid) return std::unexpected(valid.error());
  // Materials are looked up by object index from here on, so the counts must agree.
  if (materials.materials.size() != scene.objects.size()) {
    return std::unexpected("GPU material/object count mismatch");
  }
  for (const auto& m : materials.materials) {
    if (!raster::unpack_render_material(scene::render_material_bytes(m))) {
      return std::unexpected("invalid GPU material");
    }
    if (m.bump_ref != 0)
      return std::unexpected("GPU material requires native UV/tangent attributes");
  }
  // Folds the inverse of a facet's placement into its material mapping. A placement that cannot be
  // inverted refuses the whole scene.
  for (std::size_t i = 0; i < scene.objects.size(); ++i) {
    if (!scene.objects[i].facet) continue;
    auto instance = scene::make_gpu_instance(scene.objects[i].frame_a, GpuMaterial::neutral());
    if (!instance) return std::unexpected(instance.error());
    Mat4 model, inverse;
    model.m = instance->model;
    if (!geometry::transform::invert(model, 4, inverse)) {
      return std::unexpected("GPU facet material placement is singular");
    }
    auto& mapping = materials.materials[i].mapping_matrix;
    mapping = geometry::transform::mat4_mul(inverse, mapping);
  }
  if (!scene.admission_errors.empty())
    return std::unexpected("scene admission errors use CPU rendering");
  if (scene.unresolved_references != 0) {
    return std::unexpected("unresolved gem geometry uses CPU rendering");
  }
  ViewportMesh mesh;
  Builder builder(scene, materials, budget, share_key);
  if (auto ok = builder.build(mesh.csg_tree); !ok) return std::unexpected(ok.error());
  for (auto& chunk : builder.chunks) {
    // Chunk 0 has an instance from the start but stays without vertices when everything is shared,
    // and is dropped then.
    if (!chunk.vertices.empty() && !chunk.instances.empty())
      mesh.chunks.push_back(std::move(chunk));
  }
  if (mesh.chunks.empty()) return std::unexpected("empty triangle scene uses CPU rendering");
  for (const auto& chunk : mesh.chunks) {
    // A chunk with 36 indices and 10 instances draws 12 * 10 = 120 triangles, though its geometry
    // is stored once.
    mesh.drawn_triangles += chunk.indices.size() / 3 * chunk.instances.size();
    mesh.gpu_bytes +=
        68 * chunk.vertices.size() + 4 * chunk.indices.size() + 160 * chunk.instances.size();
  }
  mesh.gpu_bytes += 16 + 152 * materials.materials.size();
  for (const auto& texture : materials.textures) {
    mesh.gpu_bytes += 16 + 4 * static_cast<std::uint64_t>(texture.width) * texture.height;
  }
  // Starts inverted so that the first point sets both ends. The box is taken from the objects'
  // placed points, so it needs no instance matrices.
  const float big = std::numeric_limits<float>::max();
  mesh.bounds_min = {big, big, big};
  mesh.bounds_max = {-big, -big, -big};
  for (const SceneObject& object : scene.objects) {
    for (std::size_t k = 0; k < object.placed_points.size(); ++k) {
      if (k % kPollEvery == 0 && core::is_cancelled(cancel)) {
        return std::unexpected("GPU geometry preparation cancelled");
      }
      const Point3f& p = object.placed_points[k];
      mesh.bounds_min = {std::min(mesh.bounds_min[0], p.x), std::min(mesh.bounds_min[1], p.y),
                         std::min(mesh.bounds_min[2], p.z)};
      mesh.bounds_max = {std::max(mesh.bounds_max[0], p.x), std::max(mesh.bounds_max[1], p.y),
                         std::max(mesh.bounds_max[2], p.z)};
    }
  }
  mesh.object_count = scene.objects.size();
  mesh.reference_instances = builder.reference_instances;
  // Moved last, because the builder refers to the materials and the size totals above read them.
  mesh.materials = std::move(materials);
  return mesh;
}

}  // namespace ov::exporter::gpu_preview
