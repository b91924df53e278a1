// The B-rep display cache check: the Facet bound to a b_rep feature's output must show exactly
// the planar faces of the placed B-rep, and be a solid the backend accepts.
#include <limits>

#include "orvacad-jcd/reader.hpp"
#include "ov-geometry/affine_frame.hpp"
#include "ov-geometry/brep_block.hpp"
#include "ov-geometry/brep_shell.hpp"
#include "ov-geometry/brep_validation.hpp"
#include "ov-io/consistency.hpp"
#include "ov-kernel-adapter/planar_cache.hpp"
#include "ov-solid/backend.hpp"

namespace ov::io {
namespace {

using ov::core::identity::PersistentId;
using ov::doc::feature::FeatureParameters;
using ov::doc::feature::FeatureRecord;
namespace geometry = ov::geometry;
namespace kernel_adapter = ov::kernel_adapter;

constexpr std::uint32_t k_type_facet = 4;
// A Facet whose header carries this flag is refused before its layout or the model is looked at.
constexpr std::uint32_t k_reversed_winding_flag = 0x40000;
constexpr std::size_t k_max_cache_triangles = 200'000;
// 512 MiB, compared with the estimate of work_estimate; a total of exactly this many bytes still
// passes.
constexpr std::uint64_t k_cache_byte_budget = 536'870'912;
constexpr std::string_view k_differs = "B-rep display cache differs from authoritative model";

std::unexpected<IoError> refuse(std::string message) {
  return std::unexpected(IoError::invalid_data(std::move(message)));
}

// Keeps the common prefix in front of the specific reason, so each refusal made through here
// starts with the same text.
std::unexpected<IoError> differs(std::string_view detail) {
  return refuse(std::string(k_differs) + ": " + std::string(detail));
}

// The authoritative model: the block, placed by the coordinate frame, then by the output
// transform, when the recipe has them.
std::expected<geometry::Brep, IoError> authoritative_brep(const FeatureRecord& record,
                                                          const FeatureParameters::BRep& block) {
  auto brep = geometry::brep::read_qbrep(block.data);
  if (!brep) return refuse(brep.error().message);
  // The order matters: the output transform acts on the B-rep already placed by the coordinate
  // frame, and swapping the two would generally give another position. An absent frame is skipped,
  // so a recipe with neither yields the block as it was read.
  for (const auto* frame : {&record.recipe.coordinate_frame, &record.recipe.output_transform}) {
    if (!*frame) continue;
    auto placed = geometry::brep::place_brep(*brep, geometry::AffineFrame{**frame});
    if (!placed) return refuse(placed.error().message);
    brep = std::move(placed);
  }
  return std::move(*brep);
}

// 64·R + 40·P + 128·F + 4·I bytes, or the detail that refuses it.
std::expected<std::uint64_t, std::string_view> work_estimate(const geometry::Brep& brep,
                                                             std::uint64_t points,
                                                             std::uint64_t indices) {
  // R counts the points of outer and inner loops alike. A cube with 6 four-point faces, 8 cache
  // points and 36 indices has R = 24, P = 8, F = 6, I = 36, giving 1536 + 320 + 768 + 144 = 2768
  // bytes.
  std::uint64_t ring_points = 0;
  for (const auto& face : brep.faces) {
    if (__builtin_add_overflow(ring_points, face.outer_loop.size(), &ring_points))
      return std::unexpected("cache point size overflow");
    for (const auto& loop : face.inner_loops)
      if (__builtin_add_overflow(ring_points, loop.size(), &ring_points))
        return std::unexpected("cache point size overflow");
  }
  const std::uint64_t faces = brep.faces.size();
  std::uint64_t a = 0, b = 0, c = 0, d = 0, total = 0;
  // Every product and sum is checked, because a wrapped total could come out small and slip under
  // the budget below.
  if (__builtin_mul_overflow(ring_points, 64u, &a) || __builtin_mul_overflow(points, 40u, &b) ||
      __builtin_mul_overflow(faces, 128u, &c) || __builtin_mul_overflow(indices, 4u, &d) ||
      __builtin_add_overflow(a, b, &total) || __builtin_add_overflow(total, c, &total) ||
      __builtin_add_overflow(total, d, &total))
    return std::unexpected("cache byte size overflow");
  if (total > k_cache_byte_budget)
    return std::unexpected("B-rep cache preparation byte budget exceeded");
  return total;
}

// Keeps the loop's point order, so entry i here and entry i of world_ring describe the same point.
kernel_adapter::PlanarRing uv_ring(const std::vector<geometry::Point2d>& loop) {
  kernel_adapter::PlanarRing ring;
  ring.reserve(loop.size());
  for (const auto& p : loop) ring.push_back({p.u, p.v});
  return ring;
}

// Lifts a loop from surface parameters to space by evaluating the face's surface at each point.
// The first point that cannot be evaluated ends the work with its error, so a partial ring is
// never returned.
std::expected<kernel_adapter::WorldRing, geometry::GeometryError> world_ring(
    const geometry::nurbs_surface::ValidSurface& surface,
    const std::vector<geometry::Point2d>& loop) {
  kernel_adapter::WorldRing ring;
  ring.reserve(loop.size());
  for (const auto& p : loop) {
    auto point = surface.evaluate(p);
    if (!point) return std::unexpected(std::move(point.error()));
    ring.push_back({point->x, point->y, point->z});
  }
  return ring;
}

// Validates the surface once and uses it for all loops of the face. uv_rings[i] and world_rings[i]
// come from the same loop, and the two lists must stay in step.
std::expected<kernel_adapter::CacheFace, geometry::GeometryError> cache_face(
    const geometry::BrepFace& face) {
  auto surface = geometry::nurbs_surface::ValidSurface::check(face.surface);
  if (!surface) return std::unexpected(std::move(surface.error()));
  kernel_adapter::CacheFace out;
  out.reversed = face.reversed;
  out.uv_rings.reserve(1 + face.inner_loops.size());
  out.world_rings.reserve(1 + face.inner_loops.size());
  // The bound is inclusive because index 0 stands for the outer loop and index i for inner loop i
  // - 1: a face with two holes runs through 0, 1 and 2.
  for (std::size_t i = 0; i <= face.inner_loops.size(); ++i) {
    const auto& loop = i == 0 ? face.outer_loop : face.inner_loops[i - 1];
    auto world = world_ring(*surface, loop);
    if (!world) return std::unexpected(std::move(world.error()));
    out.uv_rings.push_back(uv_ring(loop));
    out.world_rings.push_back(std::move(*world));
  }
  return out;
}

// Steps past the object type: the Facet against its authoritative model.
std::expected<void, IoError> check_cache(const geometry::Brep& brep, const ov::jcd::Facet& facet,
                                         double storage_error) {
  if (facet.header.flags & k_reversed_winding_flag) return refuse(std::string(k_differs));

  const std::size_t polygons = facet.polygon_sizes.size();
  const bool all_triangles = std::all_of(facet.polygon_sizes.begin(), facet.polygon_sizes.end(),
                                         [](std::int32_t size) { return size == 3; });
  // The index count must match exactly, since the triangle loop further down reads three indices
  // per polygon without a bounds check: 12 triangles need 36 indices. An empty Facet is refused
  // too.
  if (polygons < 1 || polygons > k_max_cache_triangles || !all_triangles ||
      facet.polygon_indices.size() != 3 * polygons)
    return differs("cache triangle layout invalid");

  if (auto shell = geometry::brep::check_shell(brep); !shell) return differs(shell.error().message);

  // Estimated from counts alone, before any ring or vertex list is built, so an oversized model is
  // refused before that memory is taken. The verifier is given the same figure.
  const auto estimate = work_estimate(brep, facet.points.size(), facet.polygon_indices.size());
  if (!estimate) return differs(estimate.error());

  std::vector<kernel_adapter::CacheFace> faces;
  faces.reserve(brep.faces.size());
  for (const auto& face : brep.faces) {
    auto built = cache_face(face);
    if (!built) return differs(built.error().message);
    faces.push_back(std::move(*built));
  }

  // Cuts the flat index list into triples: triangle 2 takes entries 6, 7 and 8.
  std::vector<kernel_adapter::TriangleIndex> triangles(polygons);
  for (std::size_t t = 0; t < polygons; ++t)
    triangles[t] = {facet.polygon_indices[3 * t], facet.polygon_indices[3 * t + 1],
                    facet.polygon_indices[3 * t + 2]};
  std::vector<kernel_adapter::CacheVertex> vertices;
  vertices.reserve(facet.points.size());
  for (const auto& p : facet.points) vertices.push_back({p.x, p.y, p.z});

  // Must run before the solid check, which moves the triangles away.
  if (auto proof = kernel_adapter::planar_cache::verify_display_cache(faces, vertices, triangles,
                                                                      storage_error, *estimate);
      !proof)
    return differs("planar display cache: " + kernel_adapter::debug_text(proof.error()));

  // Matching the model's faces is not enough: the same vertices and triangles must also pass as a
  // solid in the backend.
  ov::solid::SolidMesh mesh;
  mesh.positions.reserve(vertices.size());
  for (const auto& v : vertices) mesh.positions.push_back({v[0], v[1], v[2]});
  mesh.triangles = std::move(triangles);
  if (auto solid = ov::solid::check_backend_solid(mesh); !solid)
    return differs(solid.error().message);
  return {};
}

}  // namespace

// Ties each b_rep feature to its cache by position: the index of the feature's output in `ids` is
// the index of its object in the document, so both lists must be in the same order. Features are
// checked in turn and the first refusal ends the check.
std::expected<void, IoError> check_project_geometry(std::span<const std::uint8_t> geometry_bytes,
                                                    std::span<const PersistentId> ids,
                                                    std::span<const FeatureRecord> features) {
  const auto is_brep = [](const FeatureRecord& record) {
    return std::holds_alternative<FeatureParameters::BRep>(record.recipe.parameters.value);
  };
  // Without a b_rep feature the geometry bytes are not even parsed, so nothing about them is
  // reported from here.
  if (std::none_of(features.begin(), features.end(), is_brep)) return {};

  auto document = ov::jcd::read_jcd_document(geometry_bytes);
  if (!document) return refuse(document.error().message());
  if (!document->objects) return refuse("B-rep cache missing");
  const auto& objects = *document->objects;

  for (const auto& record : features) {
    const auto* block = std::get_if<FeatureParameters::BRep>(&record.recipe.parameters.value);
    if (!block) continue;
    auto brep = authoritative_brep(record, *block);
    if (!brep) return std::unexpected(std::move(brep.error()));
    const auto at = std::find(ids.begin(), ids.end(), record.output);
    if (at == ids.end()) return refuse("B-rep root missing");
    const std::size_t index = static_cast<std::size_t>(at - ids.begin());
    // `ids` may be longer than the object list: with 5 ids and 3 objects, an output found at index
    // 3 has no object and is refused instead of read past the end.
    if (index >= objects.size()) return refuse("B-rep root missing");
    const auto& object = objects[index].object;
    const auto* facet = std::get_if<ov::jcd::Facet>(&object.kind);
    // The stored type number and the alternative actually held must both say Facet; the pointer is
    // dereferenced just below.
    if (object.type_id() != k_type_facet || !facet) return refuse("B-rep cache needs Type4");
    // The tolerance comes from the feature's own block, so each cache is measured against the
    // storage error of its model.
    if (auto r = check_cache(*brep, *facet, block->storage_error_mm); !r) return r;
  }
  return {};
}

}  // namespace ov::io
