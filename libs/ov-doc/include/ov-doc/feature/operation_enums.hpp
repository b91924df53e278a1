// The small enums of the operation kinds: how a profile becomes solid, how a body is moved or
// repeated, the plane of a sweep profile and the Boolean operation.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "ov-doc/feature/check_result.hpp"

namespace ov::doc::feature {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;

// "operation" of the profile kind, tagged by "kind".
struct ProfileSpec {
  struct Extrude {
    std::uint8_t axis;
    double distance_mm;
    friend bool operator==(const Extrude&, const Extrude&) = default;
  };
  // The pivot comes before the angle (the array form follows this order).
  struct Revolve {
    std::uint8_t axis;
    Vec3 pivot_mm;
    double angle_degrees;
    friend bool operator==(const Revolve&, const Revolve&) = default;
  };
  std::variant<Extrude, Revolve> value;
  friend bool operator==(const ProfileSpec&, const ProfileSpec&) = default;
};

// "operation" of the transform kind, tagged by "kind".
struct FeatureTransform {
  struct Translation {
    Vec3 offset_mm;
    friend bool operator==(const Translation&, const Translation&) = default;
  };
  // The angle comes before the pivot (unlike ProfileSpec::Revolve).
  struct Rotation {
    std::uint8_t axis;
    double angle_degrees;
    Vec3 pivot_mm;
    friend bool operator==(const Rotation&, const Rotation&) = default;
  };
  struct Scale {
    Vec3 factors;
    Vec3 pivot_mm;
    friend bool operator==(const Scale&, const Scale&) = default;
  };
  struct Mirror {
    std::uint8_t axis;
    Vec3 pivot_mm;
    friend bool operator==(const Mirror&, const Mirror&) = default;
  };
  std::variant<Translation, Rotation, Scale, Mirror> value;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const FeatureTransform&, const FeatureTransform&) = default;
};

// "pattern" of the array kind, tagged by "kind".
struct FeatureArrayPattern {
  struct Linear {
    Vec3 offset_mm;
    friend bool operator==(const Linear&, const Linear&) = default;
  };
  struct Radial {
    std::uint8_t axis;
    double increment_degrees;
    Vec3 pivot_mm;
    friend bool operator==(const Radial&, const Radial&) = default;
  };
  std::variant<Linear, Radial> value;
  friend bool operator==(const FeatureArrayPattern&, const FeatureArrayPattern&) = default;
};

// "profile_plane" of the sweep kind, written as a bare name: "x_y", "y_z", "z_x".
enum class ProfilePlane : std::uint8_t { x_y, y_z, z_x };

// "operation" of the boolean kind, written as a bare name: "union", "difference",
// "intersection".
enum class FeatureBooleanOperation : std::uint8_t { union_, difference, intersection };
using FeatureBooleanOp = FeatureBooleanOperation;

}  // namespace ov::doc::feature
