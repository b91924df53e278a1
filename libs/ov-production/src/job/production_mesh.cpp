/*
 * Samples a native surface or block object into triangles and builds a solid mesh from them. The
 * object's type and `exact` choose the sampler; the sampled facet is then widened to f64 and
 * handed to build_native_mesh. Sampling and mesh building errors get the sampling prefix, while an
 * error from the recipe lookup is passed on unchanged.
 */
#include "ov-production/job/production_mesh.hpp"

#include <string>
#include <utility>
#include <vector>

#include "ov-session/feature_recipe.hpp"
#include "ov-solid/native_mesh.hpp"

namespace ov::production {
namespace {

std::unexpected<session::SessionError> fail(std::string_view text) {
  std::string message(kProductionSamplingPrefix);
  message.append(text);
  return std::unexpected(session::SessionError::command(std::move(message)));
}

}  // namespace

// The poles lie half a diameter from the centre along the axis: centre (1, 2, 3), diameter 4, axis
// 2 gives (1, 2, 1) and (1, 2, 5). Other recipes get an empty value, as does an axis above 2,
// which would index past the three coordinates.
api::SurfacePoles sphere_poles(const doc::feature::FeatureRecipe& recipe) {
  const auto* primitive =
      std::get_if<doc::feature::FeatureParameters::SurfacePrimitive>(&recipe.parameters.value);
  if (primitive == nullptr ||
      primitive->parameters.kind != doc::feature::SurfacePrimitiveKind::sphere ||
      primitive->parameters.axis > 2)
    return {};
  const auto& p = primitive->parameters;
  std::array<double, 3> lower = p.center_mm;
  std::array<double, 3> upper = p.center_mm;
  lower[p.axis] -= p.diameter_mm / 2.0;
  upper[p.axis] += p.diameter_mm / 2.0;
  const auto f32 = [](const std::array<double, 3>& c) {
    return geometry::Point3f{static_cast<float>(c[0]), static_cast<float>(c[1]),
                             static_cast<float>(c[2])};
  };
  return {1, f32(lower), f32(upper)};
}

std::expected<solid::SolidMesh, session::SessionError> production_mesh(const session::DocumentEntry& entry,
                                                              bool top_level, std::uint64_t index,
                                                              const jcd::JcdObject& object,
                                                              std::optional<double> tolerance,
                                                              bool exact, bool production) {
  api::ApiResult<jcd::JcdObject> sampled = std::unexpected(api::ApiError{});
  switch (object.type_id()) {
    case jcd::Surface::kTypeId: {
      api::SurfacePoles poles;
      // The recipe is looked up by entry index, so nested objects go without poles. The lookup
      // runs in exact mode too, where its error still ends the call although the poles are not
      // used.
      if (top_level) {
        auto recipe = session::feature_recipe_of_object(entry, index);
        if (!recipe) return std::unexpected(std::move(recipe.error()));
        if (*recipe) poles = sphere_poles(**recipe);
      }
      // The separate 1/0 argument keeps a missing tolerance distinct from a tolerance of 0.0.
      sampled = exact ? api::native_surface_mesh(object, true)
                      : api::native_surface_production_mesh(object, poles, tolerance ? 1u : 0u,
                                                            tolerance.value_or(0.0));
      break;
    }
    case jcd::Block::kTypeId:
      sampled = exact ? api::native_block_mesh(object) : api::native_block_production_mesh(object);
      break;
    default:
      return fail("内部错误：采样分支收到非原生对象");
  }
  if (!sampled) return fail("原生采样：" + sampled.error().display());

  // Relies on the samplers returning a Facet; std::get throws for any other kind.
  const auto& facet = std::get<jcd::Facet>(sampled->kind);
  std::vector<solid::Point3> positions;
  positions.reserve(facet.points.size());
  for (const auto& p : facet.points)
    positions.push_back(
        {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)});
  std::vector<solid::Triangle> triangles;
  triangles.reserve(facet.polygon_indices.size() / 3);
  // Takes the indices three at a time without looking at polygon sizes, so the facet must hold
  // triangles only. Seven indices would give two triangles and leave the last index out.
  for (std::size_t i = 0; i + 3 <= facet.polygon_indices.size(); i += 3)
    triangles.push_back(
        {facet.polygon_indices[i], facet.polygon_indices[i + 1], facet.polygon_indices[i + 2]});
  auto mesh = solid::build_native_mesh(positions, triangles,
                                       production ? kProductionMeshCapacity : kPlainMeshCapacity);
  if (!mesh) return fail("接缝索引：" + mesh.error().message);
  return std::move(*mesh);
}

}  // namespace ov::production
