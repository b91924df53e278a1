// The records of the pattern_curve kind: a curve built from its own seed points and repeated by
// a mirror, a linear row, a radial ring or a repeated affine edit.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include <vector>
#include "ov-doc/feature/check_result.hpp"

#include "ov-doc/feature/operation_enums.hpp"
#include "ov-doc/feature/surface_records.hpp"

namespace ov::doc::feature {

struct CurvePatternPoint {
  Vec3 position_mm{};
  std::uint32_t flag = 0;  // carried unchanged
  friend bool operator==(const CurvePatternPoint&, const CurvePatternPoint&) = default;
};

// Written as a bare name: "vertical", "horizontal", "half_turn", "cycle".
enum class MirrorSymmetry : std::uint8_t { vertical, horizontal, half_turn, cycle };

// How the curve is repeated, tagged by "kind".
struct CurvePattern {
  struct Simple {
    friend bool operator==(const Simple&, const Simple&) = default;
  };
  struct Mirror {
    std::array<std::uint8_t, 2> axes;
    Vec3 pivot_mm;
    MirrorSymmetry symmetry;
    friend bool operator==(const Mirror&, const Mirror&) = default;
  };
  struct Linear {
    std::uint32_t count;
    Vec3 offset_mm;
    friend bool operator==(const Linear&, const Linear&) = default;
  };
  struct Radial {
    std::uint32_t count;
    std::uint8_t axis;
    Vec3 pivot_mm;
    double increment_degrees;
    friend bool operator==(const Radial&, const Radial&) = default;
  };
  struct Transform {
    std::uint32_t count;
    AffineEditParameters parameters;
    friend bool operator==(const Transform&, const Transform&) = default;
  };
  std::variant<Simple, Mirror, Linear, Radial, Transform> value;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const CurvePattern&, const CurvePattern&) = default;
};

struct PatternCurveParameters {
  std::vector<CurvePatternPoint> seed_points;
  CurvePattern pattern;
  std::array<std::uint32_t, 4> params{};
  bool reversed = false;  // false when missing on reading
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const PatternCurveParameters&, const PatternCurveParameters&) = default;
};

}  // namespace ov::doc::feature
