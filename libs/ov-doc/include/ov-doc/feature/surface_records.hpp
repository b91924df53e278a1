// The records of the surface and curve kinds: surface offset and primitive, the affine edit with
// its coordinate frame, curve offset, curve between, curve surface and surface loft.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include <vector>
#include "ov-doc/feature/check_result.hpp"

#include "ov-doc/feature/operation_enums.hpp"

namespace ov::doc::feature {

struct SurfaceOffsetParameters {
  double distance_mm = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const SurfaceOffsetParameters&, const SurfaceOffsetParameters&) = default;
};

// Written as a bare name: "cylinder", "cone", "sphere".
enum class SurfacePrimitiveKind : std::uint8_t { cylinder, cone, sphere };

struct SurfacePrimitiveParameters {
  SurfacePrimitiveKind kind = SurfacePrimitiveKind::cylinder;  // an ordinary member, not a tag
  double diameter_mm = 0.0;
  double height_mm = 0.0;
  Vec3 center_mm{};
  std::uint8_t axis = 0;
  std::uint32_t circumferential_sections = 0;
  std::uint32_t meridian_sections = 0;
  std::uint32_t steps = 0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const SurfacePrimitiveParameters&,
                         const SurfacePrimitiveParameters&) = default;
};

// The frame an affine edit is given in, tagged by "kind"; "object" is a unit variant.
struct EditCoordinateFrame {
  struct World {
    Vec3 origin_mm;
    friend bool operator==(const World&, const World&) = default;
  };
  struct View {
    Vec3 origin_mm;
    std::array<Vec3, 3> axes;
    friend bool operator==(const View&, const View&) = default;
  };
  struct Object {
    friend bool operator==(const Object&, const Object&) = default;
  };
  std::variant<World, View, Object> value;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const EditCoordinateFrame&, const EditCoordinateFrame&) = default;
};

struct AffineEditParameters {
  EditCoordinateFrame frame;
  Vec3 scale{};
  Vec3 rotation_degrees{};
  Vec3 translation_mm{};
  double storage_error_mm = 0.0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const AffineEditParameters&, const AffineEditParameters&) = default;
};

struct CurveOffsetParameters {
  double distance_mm = 0.0;
  Vec3 view_normal{};
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const CurveOffsetParameters&, const CurveOffsetParameters&) = default;
};

struct CurveBetweenParameters {
  bool reverse_second = false;
  friend bool operator==(const CurveBetweenParameters&, const CurveBetweenParameters&) = default;
};

// "parameters" of the curve_surface kind, tagged by "kind".
struct CurveSurfaceParameters {
  struct Transform {
    std::uint32_t sections;
    AffineEditParameters parameters;
    friend bool operator==(const Transform&, const Transform&) = default;
  };
  struct Extend {
    std::uint32_t sections;
    Vec3 offset_mm;
    std::uint32_t steps;
    friend bool operator==(const Extend&, const Extend&) = default;
  };
  struct Revolve {
    std::uint32_t sections;
    Vec3 axis_direction;
    Vec3 pivot_mm;
    double increment_degrees;
    bool full_revolution;
    bool clockwise;
    std::uint32_t steps;
    friend bool operator==(const Revolve&, const Revolve&) = default;
  };
  std::variant<Transform, Extend, Revolve> value;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const CurveSurfaceParameters&, const CurveSurfaceParameters&) = default;
};

struct SurfaceLoftSection {
  std::uint32_t source_index = 0;
  bool reverse_section = false;
  bool reverse_surface = false;
  bool swap_uv = false;
  friend bool operator==(const SurfaceLoftSection&, const SurfaceLoftSection&) = default;
};

struct SurfaceLoftParameters {
  std::vector<SurfaceLoftSection> sections;
  std::uint32_t steps = 0;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const SurfaceLoftParameters&, const SurfaceLoftParameters&) = default;
};

}  // namespace ov::doc::feature
