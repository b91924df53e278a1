// Reference materialisation: one Ref turned into plain geometry (the library slot it resolves
// to, copied with every Ref inside resolved and copied in turn, each copy moved by its composed
// transform), bounded in nodes, depth and bytes.
#pragma once

#include <cstdint>
#include <set>

#include "orvacad-jcd/model.hpp"
#include "ov-api/editing/object_transform.hpp"
#include "ov-api/error.hpp"
#include "ov-api/reference_chain.hpp"

namespace ov::api {

inline constexpr std::uint64_t kMaterializeNodeLimit = 100'000;
inline constexpr std::uint64_t kMaterializeDepthLimit = 128;

struct MaterializeContext {
  const ReferenceLibrary* library = nullptr;
  std::set<std::int32_t> path;  // library slots on the current path
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
};

ApiResult<ov::jcd::JcdObject> materialize_reference(const ReferenceLibrary& library,
                                                    const ov::jcd::JcdObject& source);
ApiResult<ov::jcd::JcdObject> materialize_reference_node(MaterializeContext& context,
                                                         const ov::jcd::JcdObject& object,
                                                         std::uint64_t depth);
ApiResult<std::vector<ov::jcd::JcdObject>> materialize_group_members(
    MaterializeContext& context, const std::vector<ov::jcd::JcdObject>& members,
    std::uint64_t depth);

// A finite matrix whose homogeneous scale (element 15) is finite and non-zero, affine once that
// element is taken as 1; `mirrored` when its linear part has a negative determinant.
ApiResult<NumericTransform> check_numeric_matrix(const ov::geometry::Mat4& matrix);
ApiResult<NumericTransform> validate_affine_matrix(const ov::geometry::Mat4& matrix);

}  // namespace ov::api
