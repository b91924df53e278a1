// A sharp Block (no chamfered or rounded edge) exported as one closed mesh built from its own
// contours: the near cap outline extruded along the Block's third axis to the far cap, placed by
// the Block's placement and checked by the solid backend. The fallback of the production export
// when a Block's production sampling fails. Refusals read "导出轮廓填充：" + the reason.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-session/session_error.hpp"
#include "ov-geometry/point.hpp"
#include "ov-solid/profile.hpp"
#include "ov-solid/representation.hpp"

namespace ov::views {

inline constexpr std::string_view kSharpBlockPrefix = "导出轮廓填充：";

// "导出轮廓填充：" + text.
session::SessionError command_error_from_display(std::string_view text);

namespace sharp_block_export {

// The closed, outward-facing mesh of a sharp Block. Errors after the prefix: "仅支持挤出块",
// "不能用平直挤出代替倒角或圆角" (checked before the placement), the placement check's text,
// "轮廓点数溢出", "轮廓点数不完整" (also for a cap outline without points), "轮廓存在多余点",
// the Block builder's text, "无侧面", the outline sampler's, the extrusion's and the backend
// check's texts. The object is only read.
std::expected<solid::SolidMesh, session::SessionError> export_block(const jcd::JcdObject& object);

// One ring per outline: ring point k is (coordinate a, coordinate b) of outline point k, in f64.
std::vector<solid::Ring> profile_rings(std::span<const std::vector<geometry::Point3f>> outlines,
                                       std::uint32_t a, std::uint32_t b);

}  // namespace sharp_block_export
}  // namespace ov::views
