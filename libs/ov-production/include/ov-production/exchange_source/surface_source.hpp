// Exact NURBS surface records of the exchange source manifest: any NURBS surface, a JCD Type3
// surface read as its prepared uniform bicubic surface, and a B-rep face with its trim loops.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvacad-jcd/model.hpp"
#include "ov-geometry/brep.hpp"

namespace ov::production::exchange_source {

inline constexpr std::uint64_t kSurfaceControlBudget = 65536;

// The six flags of a Type3 surface in record order: U start, V start, U end, V end, U closed,
// V closed.
using SourceClosure = std::array<std::uint32_t, 6>;

// The surface's record: "control" (U fastest), "control_layout" "U-fast/V-slow", "counts",
// "degree", "domain" [[u0, u1], [v0, v1]], "knots" [u, v], "order", "orientation",
// "reference_samples" (25 samples on the 5 x 5 grid of quarter steps of the domain, U fastest),
// "source_closure" (the flags or null) and "weights". Errors: the surface's own validation or
// evaluation text.
std::expected<nlohmann::json, std::string> surface_source(
    const geometry::NurbsSurface& surface, std::int32_t orientation,
    const std::optional<SourceClosure>& closure);

// The record of a Type3 surface (U count = rows, V count = columns, stored V fastest), or the
// reason it cannot be one. Checks in this order:
//   "not a Type3 surface";
//   "Type3 non-empty parameter records have unconfirmed trimming semantics";
//   "Type3 source grid invalid or above 65536 control budget" (a count below 2 or a product
//   above 65536);
//   "Type3 source point count/coordinates invalid";
//   "Type3 prepared cubic grid outside supported control budget" (a padded count below 4 or a
//   padded product above 65536; closed adds 3, otherwise each clear end flag adds 1).
// The padded grid becomes a bicubic surface over uniform knots with weights 1.0.
std::expected<nlohmann::json, std::string> type3_surface_source(const jcd::JcdObject& object);

// {"inner_loops", "outer_loop" ([u, v] points), "reversed", "surface" (orientation 1, no
// closure)}, or the surface's error text.
std::expected<nlohmann::json, std::string> brep_face_record(const geometry::BrepFace& face);

}  // namespace ov::production::exchange_source
