#pragma once
// Proof that a stored planar display cache shows exactly the planar faces of its B-rep.
//
// Every cache vertex must be the f32 rounding of a trim boundary point of some face, within the
// storage error; every cache triangle must belong to exactly one face in whose trim parameter
// space it turns counter-clockwise; and each face's triangles must tile that face's trim region
// exactly (decided by the exact region validation). A passing answer is a proof, never an
// approximation.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-kernel-adapter/planar_region.hpp"

namespace ov::kernel_adapter {

using WorldPoint = std::array<double, 3>;  // model space, millimetres
using WorldRing = std::vector<WorldPoint>;
using CacheVertex = std::array<float, 3>;

// One B-rep face as the project reader builds it from the authoritative model.
struct CacheFace {
  std::vector<PlanarRing> uv_rings;    // trim rings in parameter space; ring 0 the outer loop
  std::vector<WorldRing> world_rings;  // model-space position of each trim point, same layout
  bool reversed = false;               // cache triangles are read first, third, second
};

// The three f32 coordinates of a rounded position, -0.0 replaced by +0.0, compared by bit
// patterns.
struct VertexKey {
  std::array<std::uint32_t, 3> bits{};

  static VertexKey of(const CacheVertex& position);
  friend auto operator<=>(const VertexKey&, const VertexKey&) = default;
};

// The result of a passed display-cache verification.
struct CacheCheck {
  std::uint64_t faces = 0;
  std::uint64_t triangles = 0;
  std::uint64_t work_steps = 0;  // summed over the exact validations of all faces
};

// Failure of a verification. `region` is meaningful for Region, `message` (static) for Invalid,
// `bytes` for Admission. Cancelled is never produced by the verification.
struct PlanarCacheError {
  enum class Kind : std::uint8_t { Region, Invalid, Limit, Cancelled, Admission };
  Kind kind = Kind::Limit;
  PlanarRegionError region;
  std::string_view message;
  std::uint64_t bytes = 0;

  static PlanarCacheError of(Kind kind) { return {kind, {}, {}, 0}; }
  static PlanarCacheError from_region(const PlanarRegionError& error) {
    return {Kind::Region, error, {}, 0};
  }
  static PlanarCacheError invalid(std::string_view message) {
    return {Kind::Invalid, {}, message, 0};
  }
  static PlanarCacheError admission(std::uint64_t bytes) {
    return {Kind::Admission, {}, {}, bytes};
  }

  friend bool operator==(const PlanarCacheError&, const PlanarCacheError&) = default;
};

// Region(Kernel(InvalidInput("rings intersect or touch"))), Invalid("storage error"), Limit,
// Cancelled, Admission { bytes: 70000 }; the alternate form puts payloads on their own lines.
std::string debug_text(const PlanarCacheError& error,
                       exact::DebugStyle style = exact::DebugStyle::Plain);

namespace planar_cache {

// Verifies a display cache against its faces. Checks, in order (the first failure ends the call):
//  1. 1..4096 faces, 1..1,000,000 vertices, 1..200,000 triangles, else Limit;
//  2. a finite storage error in [0.0001, 0.1] mm, else Invalid("storage error");
//  3. per face: equal UV and world ring counts ("UV/world ring layout"), the UV ring layout
//     (check_ring_layout with 128 rings and 8192 points; failures as Region), equal point counts
//     per ring ("UV/world point layout"), at most 1,000,000 trim points in total (Limit);
//  4. admission of O = 320*points + 64*vertices + 128*faces + 96*triangles + 65536 bytes into
//     512 MiB minus `in_use` (Admission with bytes = O);
//  5. every trim point finite, f32-representable and within the storage error of its rounding
//     ("boundary exceeds storage displacement"), no two trim points of one face rounding to one
//     position ("quantized boundary vertex has ambiguous UV identity");
//  6. every cache vertex a rounded trim point ("cache vertex is not an authoritative rounded
//     boundary vertex");
//  7. every triangle's indices below the vertex count ("triangle index") and the triangle
//     counter-clockwise in exactly one face ("triangle has more than one positive face
//     attribution", "triangle is not positively contained in a face's vertex set"), each face
//     holding fewer than its points + 2*rings - 4 triangles ("too many face triangles");
//     more than 64,000,000 candidate tests give Limit;
//  8. each face's triangles tile its trim region exactly (preflight with 128 rings, 8192 points,
//     300,000,000 steps, extra = O; failures as Region).
std::expected<CacheCheck, PlanarCacheError> verify_display_cache(
    std::span<const CacheFace> faces, std::span<const CacheVertex> vertices,
    std::span<const TriangleIndex> triangles, double storage_error, const std::uint64_t& in_use);

// Whether |source - stored| <= storage_error, exactly (an interval test first, exact rationals
// when it cannot decide). Inputs must be finite (broken promise otherwise).
bool within_storage_error(const WorldPoint& source, const CacheVertex& stored,
                          double storage_error);

}  // namespace planar_cache

}  // namespace ov::kernel_adapter
