// The two walks over the visible objects of a JCD document that feed every rendered view: the
// box the cameras are fitted to, and the wire geometry drawn over shaded pictures (curve lines,
// surfaces for the net pass, facet and Block net lines); plus clipping of a projected segment to
// a pixel frame.
//
// Visibility: a top-level object is walked when its visibility state (low 16 bits) is 0 or 1,
// its layer (high 16 bits) is at most 19 and the layer table holds exactly 1 for it; a Group
// without members is skipped at the top level. Group members are walked when their member state
// is below 2 (a subtype-4 Group whose base is not marked walks its base only). A Ref is followed
// through the reference library to its target (skipped without a library, on a failing chain,
// inside its own target, or below 128 targets); Axis objects contribute nothing.
//
// A crafted library can reach one target through many branches at every level; each walk
// therefore follows at most `reference_budget` Refs (kReferenceVisitBudget unless a caller
// lowers it) and otherwise fails with "reference placements exceed N in one view walk".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-geometry/point.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::views {

inline constexpr std::uint64_t kReferenceVisitBudget = 1'000'000;

// A line segment in world coordinates.
struct WireSegment {
  geometry::Point3f start;
  geometry::Point3f end;
  bool operator==(const WireSegment&) const = default;
};

// The wire geometry of a document, in world coordinates.
struct WireLines {
  std::vector<WireSegment> curve_lines;  // segments of curve objects
  std::vector<jcd::Surface> surfaces;    // surfaces, sampled into net wires by the callers
  std::vector<WireSegment> net_lines;    // facet edges and Block control polylines
};

// The box of every finite point of the visible objects (transformed through their references);
// -0.5 .. 0.5 on every axis when there is none. `layers` holds one byte per layer (1 = shown);
// `library` may be null (Refs are then skipped).
std::expected<Bounds, std::string> visible_object_bounds(
    const jcd::JcdDocument& document, std::span<const std::uint8_t> layers,
    const scene::GemLibrary* library, std::uint64_t reference_budget = kReferenceVisitBudget);

// Pixel end points (x0, y0, x1, y1) of the part of segment p0 → p1 inside a width × height
// frame (Liang–Barsky in double precision, rounded half away from zero, clamped to the frame),
// or nothing when it misses the frame, a coordinate is not finite or the frame is empty.
std::optional<std::array<std::int32_t, 4>> clip_segment_to_image(std::array<float, 2> p0,
                                                                 std::array<float, 2> p1,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height);

namespace wireframe {

// Curve lines (sampled, or the control polygon when sampling fails), surfaces copied whole,
// Blocks as generated surfaces (their placed control polyline when generation fails) and facet
// edges, in walk order; what a Ref places is transformed by its composed placement.
std::expected<WireLines, std::string> collect_lines(
    const jcd::JcdDocument& document, std::span<const std::uint8_t> layers,
    const scene::GemLibrary* library, std::uint64_t reference_budget = kReferenceVisitBudget);

}  // namespace wireframe
}  // namespace ov::views
