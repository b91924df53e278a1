// FeatureParameters: what a parametric feature does, one of 26 kinds, tagged by "kind" in the
// manifest JSON; with its compact writer and its reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ov-doc/feature/operation_enums.hpp"
#include "ov-doc/feature/pattern_records.hpp"
#include "ov-doc/feature/stone_records.hpp"
#include "ov-doc/feature/surface_records.hpp"
#include "ov-doc/feature/sweep_records.hpp"
#include "ov-doc/json/reader.hpp"

namespace ov::doc::feature {

// The 26 kind names in their fixed order (the order of FeatureParameters::value's alternatives
// and of the "unknown variant" list).
inline constexpr std::array<std::string_view, 26> k_feature_kind_names = {
    "b_rep",
    "surface_offset",
    "native_sweep",
    "surface_primitive",
    "surface_loft",
    "curve_surface",
    "curve_offset",
    "curve_between",
    "pattern_curve",
    "stone_head_fusion",
    "stone_seat_cut",
    "surface_stone_layout",
    "surface_round_stones",
    "curve_stone_layout",
    "curve_round_stones",
    "stone_head_placement",
    "placed_round_stone",
    "placed_library_stone",
    "prong_head",
    "round_stone_seat",
    "transform",
    "array",
    "loft",
    "profile",
    "sweep",
    "boolean",
};

// The alternatives of every tagged enum here carry no default member initialisers: those would
// keep std::variant from being default-constructible while the enclosing type is incomplete.
// Value-initialise them ({}).
struct FeatureParameters {
  struct BRep {
    std::vector<std::uint8_t> data;  // a QBREP001 block
    double storage_error_mm;
    friend bool operator==(const BRep&, const BRep&) = default;
  };
  struct SurfaceOffset {
    SurfaceOffsetParameters parameters;
    friend bool operator==(const SurfaceOffset&, const SurfaceOffset&) = default;
  };
  struct NativeSweep {
    NativeSweepParameters parameters;
    friend bool operator==(const NativeSweep&, const NativeSweep&) = default;
  };
  struct SurfacePrimitive {
    SurfacePrimitiveParameters parameters;
    friend bool operator==(const SurfacePrimitive&, const SurfacePrimitive&) = default;
  };
  struct SurfaceLoft {
    SurfaceLoftParameters parameters;
    friend bool operator==(const SurfaceLoft&, const SurfaceLoft&) = default;
  };
  struct CurveSurface {
    CurveSurfaceParameters parameters;
    friend bool operator==(const CurveSurface&, const CurveSurface&) = default;
  };
  struct CurveOffset {
    CurveOffsetParameters parameters;
    friend bool operator==(const CurveOffset&, const CurveOffset&) = default;
  };
  struct CurveBetween {
    CurveBetweenParameters parameters;
    friend bool operator==(const CurveBetween&, const CurveBetween&) = default;
  };
  struct PatternCurve {
    PatternCurveParameters parameters;
    friend bool operator==(const PatternCurve&, const PatternCurve&) = default;
  };
  struct StoneHeadFusion {
    friend bool operator==(const StoneHeadFusion&, const StoneHeadFusion&) = default;
  };
  struct StoneSeatCut {
    StoneSeatCutParameters parameters;
    friend bool operator==(const StoneSeatCut&, const StoneSeatCut&) = default;
  };
  struct SurfaceStoneLayout {
    SurfaceStoneLayoutParameters parameters;
    friend bool operator==(const SurfaceStoneLayout&, const SurfaceStoneLayout&) = default;
  };
  struct SurfaceRoundStones {
    friend bool operator==(const SurfaceRoundStones&, const SurfaceRoundStones&) = default;
  };
  struct CurveStoneLayout {
    CurveStoneLayoutParameters parameters;
    friend bool operator==(const CurveStoneLayout&, const CurveStoneLayout&) = default;
  };
  struct CurveRoundStones {
    friend bool operator==(const CurveRoundStones&, const CurveRoundStones&) = default;
  };
  struct StoneHeadPlacement {
    StoneHeadPlacementParameters parameters;
    friend bool operator==(const StoneHeadPlacement&, const StoneHeadPlacement&) = default;
  };
  struct PlacedRoundStone {
    friend bool operator==(const PlacedRoundStone&, const PlacedRoundStone&) = default;
  };
  struct PlacedLibraryStone {
    LibraryStoneParameters parameters;
    friend bool operator==(const PlacedLibraryStone&, const PlacedLibraryStone&) = default;
  };
  struct ProngHead {
    ProngHeadParameters parameters;
    friend bool operator==(const ProngHead&, const ProngHead&) = default;
  };
  struct RoundStoneSeat {
    RoundStoneSeatParameters parameters;
    friend bool operator==(const RoundStoneSeat&, const RoundStoneSeat&) = default;
  };
  struct Transform {
    FeatureTransform operation;
    double storage_error_mm;
    friend bool operator==(const Transform&, const Transform&) = default;
  };
  struct Array {
    FeatureArrayPattern pattern;
    std::uint32_t count;  // instances, the unmoved one included
    double storage_error_mm;
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct Loft {
    std::uint8_t axis;
    std::uint32_t samples_per_section;
    double seam_angle_degrees;
    double tolerance_mm;
    friend bool operator==(const Loft&, const Loft&) = default;
  };
  struct Profile {
    ProfileSpec operation;
    double chord_error_mm;
    friend bool operator==(const Profile&, const Profile&) = default;
  };
  struct Sweep {
    ProfilePlane profile_plane;
    std::optional<Vec3> profile_origin_mm;  // always written, null when absent
    std::uint8_t up_axis;
    double start_scale;
    double end_scale;
    double twist_degrees;
    double storage_error_mm;
    friend bool operator==(const Sweep&, const Sweep&) = default;
  };
  struct Boolean {
    FeatureBooleanOperation operation;
    friend bool operator==(const Boolean&, const Boolean&) = default;
  };

  std::variant<BRep, SurfaceOffset, NativeSweep, SurfacePrimitive, SurfaceLoft, CurveSurface,
               CurveOffset, CurveBetween, PatternCurve, StoneHeadFusion, StoneSeatCut,
               SurfaceStoneLayout, SurfaceRoundStones, CurveStoneLayout, CurveRoundStones,
               StoneHeadPlacement, PlacedRoundStone, PlacedLibraryStone, ProngHead, RoundStoneSeat,
               Transform, Array, Loft, Profile, Sweep, Boolean>
      value;

  // Position 0..25 of the kind.
  std::size_t kind() const { return value.index(); }
  std::string_view kind_name() const { return k_feature_kind_names[value.index()]; }

  // Appends the compact JSON object: "kind" first, then the kind's members in order. Cannot
  // fail; a NaN or infinite number is written as null (which no reader takes back).
  void to_json(std::string& out) const;

  // Reads one value straight from the text: an object whose "kind" (a string naming one of the
  // 26 kinds) may stand anywhere, or an array whose first element is the kind. The kind's body
  // is buffered and read by the record rules; a refusal found in the body carries the position
  // where the object or array ended.
  static std::expected<FeatureParameters, json::ReadError> from_json(json::Reader& reader);

  friend bool operator==(const FeatureParameters&, const FeatureParameters&) = default;
};

// True when every f64 and f32 of the parameters is finite. The writer puts null for NaN and the
// infinities, which no reader takes back: whoever saves parameters refuses them first.
bool all_numbers_finite(const FeatureParameters& parameters);

// A kind name → its position 0..25, or the unknown-variant refusal listing the 26 names.
std::expected<std::size_t, json::ReadError> feature_kind_from_name(std::string_view name);

}  // namespace ov::doc::feature
