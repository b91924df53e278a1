// The checks of one feature recipe on its own: its placement matrices, its sources, the source
// rule of its kind and the kind's values; and the JCD types of its inputs and output.
#pragma once

#include <cstdint>
#include <span>

#include "ov-doc/feature/check_result.hpp"
#include "ov-doc/feature/recipe.hpp"

namespace ov::doc::feature {

// JCD type ids the type rules use.
inline constexpr std::uint32_t k_type_curve = 2;
inline constexpr std::uint32_t k_type_surface = 3;
inline constexpr std::uint32_t k_type_facet = 4;
inline constexpr std::uint32_t k_type_block = 5;
inline constexpr std::uint32_t k_type_ref = 99;

// An affine placement: sixteen values finite also in single precision, 3/7/11 zero and 15 one
// ("特征放置坐标系无效"); its 3x3 block, scaled by its largest element, invertible
// ("特征放置坐标系不可逆").
CheckResult validate_placement_frame(const Matrix16& m);

// Placement frames, distinct sources ("特征输入不能重复"), then the kind's source rule and value
// checks (for surface_loft and native_sweep the values first). The first failure decides.
CheckResult validate_recipe(const FeatureRecipe& recipe);

// validate_recipe, then one input type per source ("特征输入类型数量不匹配"), then the output and
// input JCD types the kind takes ("特征输入与结果类型不匹配").
CheckResult validate_io_types(const FeatureRecipe& recipe, std::uint32_t output_type,
                              std::span<const std::uint32_t> input_types);

}  // namespace ov::doc::feature
