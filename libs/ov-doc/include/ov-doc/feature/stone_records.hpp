// The records of the stone and setting kinds: prong heads, seats, placements, library stones and
// stones laid along a curve or over a surface. Lengths in millimetres, angles in degrees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "ov-doc/feature/check_result.hpp"

#include "ov-doc/feature/operation_enums.hpp"

namespace ov::doc::feature {

struct ProngHeadParameters {
  double stone_diameter_mm = 0.0;
  double clearance_mm = 0.0;
  std::uint32_t prong_count = 0;
  double prong_diameter_mm = 0.0;
  double prong_height_mm = 0.0;
  double tilt_degrees = 0.0;
  double base_wall_mm = 0.0;
  double base_height_mm = 0.0;
  Vec3 center_mm{};
  double tolerance_mm = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const ProngHeadParameters&, const ProngHeadParameters&) = default;
};

struct RoundStoneSeatParameters {
  double girdle_height_ratio = 0.0;
  double pavilion_depth_ratio = 0.0;
  double crown_height_ratio = 0.0;
  double table_diameter_ratio = 0.0;
  double girdle_thickness_mm = 0.0;
  double radial_clearance_mm = 0.0;
  double tolerance_mm = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const RoundStoneSeatParameters&,
                         const RoundStoneSeatParameters&) = default;
};

struct StoneHeadPlacementParameters {
  Vec3 offset_mm{};
  Vec3 rotation_degrees{};
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const StoneHeadPlacementParameters&,
                         const StoneHeadPlacementParameters&) = default;
};

struct LibraryStoneParameters {
  std::int32_t library_index = 0;
  double diameter_mm = 0.0;
  std::optional<Vec3> dimensions_mm;  // absent: not written; null or missing reads as absent
  Vec3 center_mm{};
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const LibraryStoneParameters&, const LibraryStoneParameters&) = default;
};

// How stones laid along a curve are turned, tagged by "kind".
struct CurveStoneOrientation {
  struct Planar {
    friend bool operator==(const Planar&, const Planar&) = default;
  };
  struct ParallelTransport {
    Vec3 initial_normal;
    friend bool operator==(const ParallelTransport&, const ParallelTransport&) = default;
  };
  std::variant<Planar, ParallelTransport> value;
  friend bool operator==(const CurveStoneOrientation&, const CurveStoneOrientation&) = default;
};

struct CurveStoneLayoutParameters {
  CurveStoneOrientation orientation;  // planar when missing; planar is not written
  std::uint32_t count = 0;            // 0: an automatic count
  double gap_mm = 0.0;
  double end_margin_mm = 0.0;
  std::uint8_t up_axis = 0;
  double roll_degrees = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const CurveStoneLayoutParameters&,
                         const CurveStoneLayoutParameters&) = default;
};

struct SurfaceStoneLayoutParameters {
  std::array<std::uint32_t, 2> counts{};
  Vec2 uv_min{};
  Vec2 uv_max{};
  double gap_mm = 0.0;
  double normal_offset_mm = 0.0;
  bool flip_normal = false;
  double roll_degrees = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const SurfaceStoneLayoutParameters&,
                         const SurfaceStoneLayoutParameters&) = default;
};

struct StoneSeatCutParameters {
  double additional_radial_clearance_mm = 0.0;
  double axial_clearance_mm = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const StoneSeatCutParameters&, const StoneSeatCutParameters&) = default;
};

// The seat's and the head's own checks, then whether the seat sits above the base and below the
// prong tips, and whether its cut reaches into every prong without cutting through it.
CheckResult validate_seat_in_prong_head(const RoundStoneSeatParameters& seat,
                                        const ProngHeadParameters& head);

}  // namespace ov::doc::feature
