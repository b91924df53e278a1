// One Surface or Block of a document as a solid mesh for the production export, built from the
// document's own samplers (plain native sampling, or production sampling with boundary samples,
// end caps and exact sphere poles) under a triangle capacity.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "orvacad-jcd/model.hpp"
#include "ov-api/editing/native_mesh.hpp"
#include "ov-session/session.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

inline constexpr std::string_view kProductionSamplingPrefix = "生产实体求值失败：";
inline constexpr std::size_t kProductionMeshCapacity = 8'000'000;
inline constexpr std::size_t kPlainMeshCapacity = 200'000;

// The poles of a sphere primitive recipe: the centre moved by -+diameter/2 along its axis. None
// for any other recipe, and for an axis outside 0..2.
api::SurfacePoles sphere_poles(const doc::feature::FeatureRecipe& recipe);

// The mesh of a Surface or Block. `exact` takes the plain native sampling (a Surface with end
// caps), otherwise the production sampling (a Surface with the poles of a top-level sphere
// primitive and `tolerance`); `production` sets the capacity (8,000,000 triangles, else
// 200,000). Errors after "生产实体求值失败：": "内部错误：采样分支收到非原生对象",
// "原生采样：" + the sampler's text, "接缝索引：" + the native mesh's text. A recipe read error
// (top-level Surfaces only) is returned as it is.
std::expected<solid::SolidMesh, session::SessionError> production_mesh(const session::DocumentEntry& entry,
                                                              bool top_level, std::uint64_t index,
                                                              const jcd::JcdObject& object,
                                                              std::optional<double> tolerance,
                                                              bool exact, bool production);

}  // namespace ov::production
