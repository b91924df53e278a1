// The field tables of every feature record, struct variant, tagged enum and bare-name enum: the
// names, their order (array form and writing order), and which members may be left out.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "codec.hpp"
#include "ov-doc/feature/parameters.hpp"

namespace ov::doc::feature::codec {

using P = Presence;

// ---- operation enums ----

template <>
struct Record<ProfileSpec::Extrude> {
  // Text naming the C++ shape. These tables use three wordings: struct, struct variant and unit
  // variant.
  static constexpr std::string_view description = "struct variant ProfileSpec::Extrude";
  // The string is the external name and the member pointer is the C++ side, so renaming the member
  // leaves the external name alone. Swapping two entries still compiles but changes the array
  // form, where axis is at position 0 and distance_mm at 1.
  static constexpr auto fields =
      std::tuple{field("axis", &ProfileSpec::Extrude::axis),
                 field("distance_mm", &ProfileSpec::Extrude::distance_mm)};
};
template <>
struct Record<ProfileSpec::Revolve> {
  static constexpr std::string_view description = "struct variant ProfileSpec::Revolve";
  // Here pivot_mm comes before the angle, while FeatureTransform::Rotation and
  // FeatureArrayPattern::Radial put the angle first. In array form the angle is therefore at
  // position 2 here and at 1 there, so a list written for one does not fit the other.
  static constexpr auto fields =
      std::tuple{field("axis", &ProfileSpec::Revolve::axis),
                 field("pivot_mm", &ProfileSpec::Revolve::pivot_mm),
                 field("angle_degrees", &ProfileSpec::Revolve::angle_degrees)};
};
// profile_values takes an operation that is not Revolve to be Extrude, so a third alternative
// needs a branch there as well as a Record and a name here.
template <>
struct Tagged<ProfileSpec> {
  static constexpr std::string_view name = "ProfileSpec";
  // The table holds bare strings, so position is the only link it offers to the alternatives of
  // ProfileSpec. The array size is written out: a third name needs a 3, and raising the size
  // without adding a name leaves an empty string_view at the end without a compile error.
  static constexpr std::array<std::string_view, 2> names = {"extrude", "revolve"};
};

template <>
struct Record<FeatureTransform::Translation> {
  static constexpr std::string_view description = "struct variant FeatureTransform::Translation";
  static constexpr auto fields =
      std::tuple{field("offset_mm", &FeatureTransform::Translation::offset_mm)};
};
template <>
struct Record<FeatureTransform::Rotation> {
  static constexpr std::string_view description = "struct variant FeatureTransform::Rotation";
  static constexpr auto fields =
      std::tuple{field("axis", &FeatureTransform::Rotation::axis),
                 field("angle_degrees", &FeatureTransform::Rotation::angle_degrees),
                 field("pivot_mm", &FeatureTransform::Rotation::pivot_mm)};
};
template <>
struct Record<FeatureTransform::Scale> {
  static constexpr std::string_view description = "struct variant FeatureTransform::Scale";
  // Scale and Mirror both keep pivot_mm at position 1, whereas Rotation has it at 2 because the
  // angle comes between.
  static constexpr auto fields = std::tuple{field("factors", &FeatureTransform::Scale::factors),
                                            field("pivot_mm", &FeatureTransform::Scale::pivot_mm)};
};
template <>
struct Record<FeatureTransform::Mirror> {
  static constexpr std::string_view description = "struct variant FeatureTransform::Mirror";
  static constexpr auto fields = std::tuple{field("axis", &FeatureTransform::Mirror::axis),
                                            field("pivot_mm", &FeatureTransform::Mirror::pivot_mm)};
};
template <>
struct Tagged<FeatureTransform> {
  static constexpr std::string_view name = "FeatureTransform";
  // The names stand in the same order as the four records above: translation 0, rotation 1, scale
  // 2, mirror 3. Inserting one in the middle shifts those after it.
  static constexpr std::array<std::string_view, 4> names = {"translation", "rotation", "scale",
                                                            "mirror"};
};

template <>
struct Record<FeatureArrayPattern::Linear> {
  static constexpr std::string_view description = "struct variant FeatureArrayPattern::Linear";
  // An all-zero offset fits this table but fails array_values, which wants at least one component
  // of 0.0001 mm or more in magnitude.
  static constexpr auto fields =
      std::tuple{field("offset_mm", &FeatureArrayPattern::Linear::offset_mm)};
};
template <>
struct Record<FeatureArrayPattern::Radial> {
  static constexpr std::string_view description = "struct variant FeatureArrayPattern::Radial";
  // The increment is the turn for one step, not the whole sweep; array_values bounds it at
  // 0.0001..360 degrees without multiplying it by the count.
  static constexpr auto fields =
      std::tuple{field("axis", &FeatureArrayPattern::Radial::axis),
                 field("increment_degrees", &FeatureArrayPattern::Radial::increment_degrees),
                 field("pivot_mm", &FeatureArrayPattern::Radial::pivot_mm)};
};
template <>
struct Tagged<FeatureArrayPattern> {
  static constexpr std::string_view name = "FeatureArrayPattern";
  // linear is first here although array_values tests Radial first; the order of that test has no
  // bearing on this table.
  static constexpr std::array<std::string_view, 2> names = {"linear", "radial"};
};

template <>
struct BareEnum<ProfilePlane> {
  // The third name is z_x, so the spelling x_z is not in the table.
  static constexpr std::array<std::string_view, 3> names = {"x_y", "y_z", "z_x"};
};
template <>
struct BareEnum<FeatureBooleanOperation> {
  // kind_rules applies the same limit of 2..32 inputs to all three operations without looking at
  // which one is chosen.
  static constexpr std::array<std::string_view, 3> names = {"union", "difference", "intersection"};
};

// ---- surface and curve records ----

template <>
struct Record<SurfaceOffsetParameters> {
  static constexpr std::string_view description = "struct SurfaceOffsetParameters";
  static constexpr auto fields =
      std::tuple{field("distance_mm", &SurfaceOffsetParameters::distance_mm)};
};

template <>
struct BareEnum<SurfacePrimitiveKind> {
  static constexpr std::array<std::string_view, 3> names = {"cylinder", "cone", "sphere"};
};
template <>
struct Record<SurfacePrimitiveParameters> {
  using R = SurfacePrimitiveParameters;
  static constexpr std::string_view description = "struct SurfacePrimitiveParameters";
  // One flat record serves all three primitive kinds. height_mm is listed for a sphere too, and no
  // entry is marked as one that may be left out, so the field set does not vary with kind.
  static constexpr auto fields =
      std::tuple{field("kind", &R::kind),
                 field("diameter_mm", &R::diameter_mm),
                 field("height_mm", &R::height_mm),
                 field("center_mm", &R::center_mm),
                 field("axis", &R::axis),
                 field("circumferential_sections", &R::circumferential_sections),
                 field("meridian_sections", &R::meridian_sections),
                 field("steps", &R::steps)};
};

template <>
struct Record<EditCoordinateFrame::World> {
  static constexpr std::string_view description = "struct variant EditCoordinateFrame::World";
  static constexpr auto fields =
      std::tuple{field("origin_mm", &EditCoordinateFrame::World::origin_mm)};
};
template <>
struct Record<EditCoordinateFrame::View> {
  static constexpr std::string_view description = "struct variant EditCoordinateFrame::View";
  // axes follows origin_mm, so the origin stays at position 0 in both frame forms that have one.
  static constexpr auto fields =
      std::tuple{field("origin_mm", &EditCoordinateFrame::View::origin_mm),
                 field("axes", &EditCoordinateFrame::View::axes)};
};
template <>
struct Record<EditCoordinateFrame::Object> {
  static constexpr std::string_view description = "unit variant EditCoordinateFrame::Object";
  static constexpr auto fields = std::tuple{};
  // An empty tuple alone does not make a unit variant: CurvePattern::Simple and
  // CurveStoneOrientation::Planar have one too, but are described as struct variants and carry no
  // such flag. Dropping the flag would leave Object declared the way they are.
  static constexpr bool unit = true;
};
template <>
struct Tagged<EditCoordinateFrame> {
  static constexpr std::string_view name = "EditCoordinateFrame";
  static constexpr std::array<std::string_view, 3> names = {"world", "view", "object"};
};

template <>
struct Record<AffineEditParameters> {
  using R = AffineEditParameters;
  static constexpr std::string_view description = "struct AffineEditParameters";
  // This is the order of the array form and of writing. It does not by itself say in which order
  // scale, rotation and translation are applied, so do not read the mathematics off this list.
  static constexpr auto fields = std::tuple{field("frame", &R::frame), field("scale", &R::scale),
                                            field("rotation_degrees", &R::rotation_degrees),
                                            field("translation_mm", &R::translation_mm),
                                            field("storage_error_mm", &R::storage_error_mm)};
};

template <>
struct Record<CurveOffsetParameters> {
  static constexpr std::string_view description = "struct CurveOffsetParameters";
  static constexpr auto fields =
      std::tuple{field("distance_mm", &CurveOffsetParameters::distance_mm),
                 field("view_normal", &CurveOffsetParameters::view_normal)};
};
template <>
struct Record<CurveBetweenParameters> {
  static constexpr std::string_view description = "struct CurveBetweenParameters";
  // The CurveBetween kind gets a source count of two in kind_rules and nothing more, so
  // reverse_second has no value check there.
  static constexpr auto fields =
      std::tuple{field("reverse_second", &CurveBetweenParameters::reverse_second)};
};

template <>
struct Record<CurveSurfaceParameters::Transform> {
  using R = CurveSurfaceParameters::Transform;
  static constexpr std::string_view description =
      "struct variant CurveSurfaceParameters::Transform";
  // sections is at position 0 in all three forms of CurveSurfaceParameters, but this one has no
  // steps entry, while Extend and Revolve both end with it.
  static constexpr auto fields =
      std::tuple{field("sections", &R::sections), field("parameters", &R::parameters)};
};
template <>
struct Record<CurveSurfaceParameters::Extend> {
  using R = CurveSurfaceParameters::Extend;
  static constexpr std::string_view description = "struct variant CurveSurfaceParameters::Extend";
  static constexpr auto fields =
      std::tuple{field("sections", &R::sections), field("offset_mm", &R::offset_mm),
                 field("steps", &R::steps)};
};
template <>
struct Record<CurveSurfaceParameters::Revolve> {
  using R = CurveSurfaceParameters::Revolve;
  static constexpr std::string_view description = "struct variant CurveSurfaceParameters::Revolve";
  // Neither increment_degrees nor full_revolution carries a presence mark, so asking for a full
  // turn does not free the writer from giving an increment.
  static constexpr auto fields = std::tuple{field("sections", &R::sections),
                                            field("axis_direction", &R::axis_direction),
                                            field("pivot_mm", &R::pivot_mm),
                                            field("increment_degrees", &R::increment_degrees),
                                            field("full_revolution", &R::full_revolution),
                                            field("clockwise", &R::clockwise),
                                            field("steps", &R::steps)};
};
template <>
struct Tagged<CurveSurfaceParameters> {
  static constexpr std::string_view name = "CurveSurfaceParameters";
  // revolve is also a name in ProfileSpec, with different fields: axis and angle_degrees there,
  // axis_direction and increment_degrees here. A name has to be distinct within its own table, not
  // across tables.
  static constexpr std::array<std::string_view, 3> names = {"transform", "extend", "revolve"};
};

template <>
struct Record<SurfaceLoftSection> {
  using R = SurfaceLoftSection;
  static constexpr std::string_view description = "struct SurfaceLoftSection";
  // source_index counts from 0 into the recipe's sources. loft_coverage lets sections share a
  // source but wants every source named: with two sources, sections naming 0, 1, 0 pass and
  // sections naming 0, 0 fail.
  static constexpr auto fields = std::tuple{
      field("source_index", &R::source_index), field("reverse_section", &R::reverse_section),
      field("reverse_surface", &R::reverse_surface), field("swap_uv", &R::swap_uv)};
};
template <>
struct Record<SurfaceLoftParameters> {
  static constexpr std::string_view description = "struct SurfaceLoftParameters";
  static constexpr auto fields = std::tuple{field("sections", &SurfaceLoftParameters::sections),
                                            field("steps", &SurfaceLoftParameters::steps)};
};

// ---- native sweep ----

template <>
struct Record<SweepSectionKey> {
  static constexpr std::string_view description = "struct SweepSectionKey";
  // row leads, so [4, 1] in array form means row 4 with source 1, not the reverse.
  static constexpr auto fields = std::tuple{field("row", &SweepSectionKey::row),
                                            field("source_index", &SweepSectionKey::source_index)};
};
template <>
struct Record<SweepSections::Circular> {
  static constexpr std::string_view description = "unit variant SweepSections::Circular";
  static constexpr auto fields = std::tuple{};
  // Marked as a unit variant like EditCoordinateFrame::Object; it has no source_index or other
  // member to list.
  static constexpr bool unit = true;
};
template <>
struct Record<SweepSections::Single> {
  static constexpr std::string_view description = "struct variant SweepSections::Single";
  static constexpr auto fields =
      std::tuple{field("source_index", &SweepSections::Single::source_index)};
};
template <>
struct Record<SweepSections::Blend> {
  static constexpr std::string_view description = "struct variant SweepSections::Blend";
  // Blend and the Symmetric form below each have two named members instead of a list, so neither
  // can carry a third entry. Multiple is the form that holds its sections in one member, keys.
  static constexpr auto fields = std::tuple{field("start", &SweepSections::Blend::start),
                                            field("end", &SweepSections::Blend::end)};
};
template <>
struct Record<SweepSections::Symmetric> {
  static constexpr std::string_view description = "struct variant SweepSections::Symmetric";
  static constexpr auto fields = std::tuple{field("outer", &SweepSections::Symmetric::outer),
                                            field("middle", &SweepSections::Symmetric::middle)};
};
template <>
struct Record<SweepSections::Multiple> {
  static constexpr std::string_view description = "struct variant SweepSections::Multiple";
  static constexpr auto fields = std::tuple{field("keys", &SweepSections::Multiple::keys)};
};
template <>
struct Tagged<SweepSections> {
  static constexpr std::string_view name = "SweepSections";
  // Positions run on across the line break, so symmetric is 3 and multiple is 4.
  static constexpr std::array<std::string_view, 5> names = {"circular", "single", "blend",
                                                            "symmetric", "multiple"};
};
template <>
struct BareEnum<RailSweepMode> {
  // Read the names left to right and then down: single_longitudinal is 3 and
  // single_around_centroid is 6. The gaps between columns are alignment and group nothing.
  static constexpr std::array<std::string_view, 7> names = {
      "proportional",          "keep_height",       "keep_size",
      "single_longitudinal",   "single_transverse", "single_around_origin",
      "single_around_centroid"};
};
template <>
struct BareEnum<SectionAnchor> {
  static constexpr std::array<std::string_view, 3> names = {"minimum", "center", "maximum"};
};
template <>
struct Record<NativeSweepParameters::Pipe> {
  using R = NativeSweepParameters::Pipe;
  static constexpr std::string_view description = "struct variant NativeSweepParameters::Pipe";
  // sections is at position 0 here but at 1 in Rail, where guide_count comes first. Pipe states no
  // number of guides, and kind_rules passes 1 to native_sweep::validate_sources in its place.
  static constexpr auto fields = std::tuple{
      field("sections", &R::sections), field("scale", &R::scale),
      field("swap_section_axes", &R::swap_section_axes), field("inverse_view", &R::inverse_view)};
};
template <>
struct Record<NativeSweepParameters::Rail> {
  using R = NativeSweepParameters::Rail;
  static constexpr std::string_view description = "struct variant NativeSweepParameters::Rail";
  // guide_count is stated in the record, not worked out from the sources. kind_rules passes it on
  // together with the total number of sources, once the parameters' own validate has succeeded, so
  // a change to it has to agree with the source list.
  static constexpr auto fields = std::tuple{field("guide_count", &R::guide_count),
                                            field("sections", &R::sections),
                                            field("mode", &R::mode),
                                            field("swap_axes_and_rails", &R::swap_axes_and_rails),
                                            field("anchor_x", &R::anchor_x),
                                            field("anchor_y", &R::anchor_y),
                                            field("view_matrix", &R::view_matrix),
                                            field("fallback_normal", &R::fallback_normal)};
};
template <>
struct Tagged<NativeSweepParameters> {
  static constexpr std::string_view name = "NativeSweepParameters";
  static constexpr std::array<std::string_view, 2> names = {"pipe", "rail"};
};

// ---- curve pattern ----

template <>
struct Record<CurvePatternPoint> {
  static constexpr std::string_view description = "struct CurvePatternPoint";
  static constexpr auto fields = std::tuple{field("position_mm", &CurvePatternPoint::position_mm),
                                            field("flag", &CurvePatternPoint::flag)};
};
template <>
struct BareEnum<MirrorSymmetry> {
  static constexpr std::array<std::string_view, 4> names = {"vertical", "horizontal", "half_turn",
                                                            "cycle"};
};
template <>
struct Record<CurvePattern::Simple> {
  static constexpr std::string_view description = "struct variant CurvePattern::Simple";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<CurvePattern::Mirror> {
  using R = CurvePattern::Mirror;
  static constexpr std::string_view description = "struct variant CurvePattern::Mirror";
  // This differs from FeatureTransform::Mirror, which has a single axis and no symmetry entry;
  // pivot_mm is at position 1 in both.
  static constexpr auto fields = std::tuple{
      field("axes", &R::axes), field("pivot_mm", &R::pivot_mm), field("symmetry", &R::symmetry)};
};
template <>
struct Record<CurvePattern::Linear> {
  using R = CurvePattern::Linear;
  static constexpr std::string_view description = "struct variant CurvePattern::Linear";
  // Linear, Radial and Transform each carry their own count at position 0. FP::Array does it
  // differently, with one count beside the pattern, so its pattern records have none.
  static constexpr auto fields =
      std::tuple{field("count", &R::count), field("offset_mm", &R::offset_mm)};
};
template <>
struct Record<CurvePattern::Radial> {
  using R = CurvePattern::Radial;
  static constexpr std::string_view description = "struct variant CurvePattern::Radial";
  // The order also differs from FeatureArrayPattern::Radial, which lists axis, increment, pivot.
  // Here count leads and the pivot precedes the increment, which puts the increment at position 3
  // instead of 1.
  static constexpr auto fields = std::tuple{field("count", &R::count), field("axis", &R::axis),
                                            field("pivot_mm", &R::pivot_mm),
                                            field("increment_degrees", &R::increment_degrees)};
};
template <>
struct Record<CurvePattern::Transform> {
  using R = CurvePattern::Transform;
  static constexpr std::string_view description = "struct variant CurvePattern::Transform";
  static constexpr auto fields =
      std::tuple{field("count", &R::count), field("parameters", &R::parameters)};
};
template <>
struct Tagged<CurvePattern> {
  static constexpr std::string_view name = "CurvePattern";
  static constexpr std::array<std::string_view, 5> names = {"simple", "mirror", "linear", "radial",
                                                            "transform"};
};
template <>
struct Record<PatternCurveParameters> {
  using R = PatternCurveParameters;
  static constexpr std::string_view description = "struct PatternCurveParameters";
  // reversed is the one member here that may be left out. Standing last, it leaves the positions
  // of the other three, 0 to 2, unaffected in the array form.
  static constexpr auto fields =
      std::tuple{field("seed_points", &R::seed_points), field("pattern", &R::pattern),
                 field("params", &R::params), field("reversed", &R::reversed, P::defaulted)};
};

// ---- stone records ----

template <>
struct Record<ProngHeadParameters> {
  using R = ProngHeadParameters;
  static constexpr std::string_view description = "struct ProngHeadParameters";
  // kind_rules refuses sources for a prong head, so the stone size and centre have to be given
  // here instead of being taken from another feature.
  static constexpr auto fields = std::tuple{field("stone_diameter_mm", &R::stone_diameter_mm),
                                            field("clearance_mm", &R::clearance_mm),
                                            field("prong_count", &R::prong_count),
                                            field("prong_diameter_mm", &R::prong_diameter_mm),
                                            field("prong_height_mm", &R::prong_height_mm),
                                            field("tilt_degrees", &R::tilt_degrees),
                                            field("base_wall_mm", &R::base_wall_mm),
                                            field("base_height_mm", &R::base_height_mm),
                                            field("center_mm", &R::center_mm),
                                            field("tolerance_mm", &R::tolerance_mm)};
};
template <>
struct Record<RoundStoneSeatParameters> {
  using R = RoundStoneSeatParameters;
  static constexpr std::string_view description = "struct RoundStoneSeatParameters";
  // The first four entries are ratios and the last three are millimetres, so a value given at the
  // wrong position can still look plausible. The suffix in the name is what tells the units apart.
  static constexpr auto fields = std::tuple{field("girdle_height_ratio", &R::girdle_height_ratio),
                                            field("pavilion_depth_ratio", &R::pavilion_depth_ratio),
                                            field("crown_height_ratio", &R::crown_height_ratio),
                                            field("table_diameter_ratio", &R::table_diameter_ratio),
                                            field("girdle_thickness_mm", &R::girdle_thickness_mm),
                                            field("radial_clearance_mm", &R::radial_clearance_mm),
                                            field("tolerance_mm", &R::tolerance_mm)};
};
template <>
struct Record<StoneHeadPlacementParameters> {
  using R = StoneHeadPlacementParameters;
  static constexpr std::string_view description = "struct StoneHeadPlacementParameters";
  static constexpr auto fields = std::tuple{field("offset_mm", &R::offset_mm),
                                            field("rotation_degrees", &R::rotation_degrees)};
};
template <>
struct Record<LibraryStoneParameters> {
  using R = LibraryStoneParameters;
  static constexpr std::string_view description = "struct LibraryStoneParameters";
  // dimensions_mm has two separate settings: P::defaulted lets it be missing, and Emit::if_present
  // governs when it is written. It stands before center_mm, so moving it would change the array
  // position of center_mm, which is 3.
  static constexpr auto fields =
      std::tuple{field("library_index", &R::library_index), field("diameter_mm", &R::diameter_mm),
                 field("dimensions_mm", &R::dimensions_mm, P::defaulted, Emit::if_present),
                 field("center_mm", &R::center_mm)};
};
template <>
struct Record<CurveStoneOrientation::Planar> {
  static constexpr std::string_view description = "struct variant CurveStoneOrientation::Planar";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<CurveStoneOrientation::ParallelTransport> {
  static constexpr std::string_view description =
      "struct variant CurveStoneOrientation::ParallelTransport";
  // This orientation carries a starting normal; Planar above has no members at all, so switching
  // from Planar to this one means supplying a value.
  static constexpr auto fields = std::tuple{
      field("initial_normal", &CurveStoneOrientation::ParallelTransport::initial_normal)};
};
template <>
struct Tagged<CurveStoneOrientation> {
  static constexpr std::string_view name = "CurveStoneOrientation";
  static constexpr std::array<std::string_view, 2> names = {"planar", "parallel_transport"};
};
template <>
struct Record<CurveStoneLayoutParameters> {
  using R = CurveStoneLayoutParameters;
  static constexpr std::string_view description = "struct CurveStoneLayoutParameters";
  // orientation may be left out and is written under Emit::if_not_default, so a layout with the
  // default orientation does not show it. It is still first in the table, which puts count at
  // position 1, not 0.
  static constexpr auto fields =
      std::tuple{field("orientation", &R::orientation, P::defaulted, Emit::if_not_default),
                 field("count", &R::count),
                 field("gap_mm", &R::gap_mm),
                 field("end_margin_mm", &R::end_margin_mm),
                 field("up_axis", &R::up_axis),
                 field("roll_degrees", &R::roll_degrees)};
};
template <>
struct Record<SurfaceStoneLayoutParameters> {
  using R = SurfaceStoneLayoutParameters;
  static constexpr std::string_view description = "struct SurfaceStoneLayoutParameters";
  // This has counts where the curve layout has a single count, and roll_degrees is last in both.
  // The curve or surface itself is not named here: it is the second of the two sources that
  // kind_rules and types_fit ask for.
  static constexpr auto fields = std::tuple{field("counts", &R::counts),
                                            field("uv_min", &R::uv_min),
                                            field("uv_max", &R::uv_max),
                                            field("gap_mm", &R::gap_mm),
                                            field("normal_offset_mm", &R::normal_offset_mm),
                                            field("flip_normal", &R::flip_normal),
                                            field("roll_degrees", &R::roll_degrees)};
};
template <>
struct Record<StoneSeatCutParameters> {
  using R = StoneSeatCutParameters;
  static constexpr std::string_view description = "struct StoneSeatCutParameters";
  // Both entries are clearances. The body and the component to cut for come from the recipe's two
  // sources, which types_fit requires to be facets.
  static constexpr auto fields =
      std::tuple{field("additional_radial_clearance_mm", &R::additional_radial_clearance_mm),
                 field("axial_clearance_mm", &R::axial_clearance_mm)};
};

// ---- the 26 kinds ----

using FP = FeatureParameters;

// The fifteen kinds whose whole body is one "parameters" member.
template <typename Kind>
struct ParametersKind {
  // Supplies the common table by inheritance. The description cannot live here because it needs
  // the kind's name as text, which the macro below produces.
  static constexpr auto fields = std::tuple{field("parameters", &Kind::parameters)};
};

// The # operator turns the argument into a string literal that joins the one before it:
// SurfaceOffset gives "struct variant FeatureParameters::SurfaceOffset". The result is a full
// specialization, so it has to come before any use that would instantiate Record for that kind.
#define OV_FEATURE_PARAMETERS_KIND(Variant)                                                        \
  template <>                                                                                      \
  struct Record<FP::Variant> : ParametersKind<FP::Variant> {                                       \
    static constexpr std::string_view description = "struct variant FeatureParameters::" #Variant; \
  };
// For kinds without members. There is no unit flag, so they count as struct variants with an empty
// body. kind_rules asks each of the four kinds declared this way for exactly one source.
#define OV_FEATURE_EMPTY_KIND(Variant)                                                             \
  template <>                                                                                      \
  struct Record<FP::Variant> {                                                                     \
    static constexpr std::string_view description = "struct variant FeatureParameters::" #Variant; \
    static constexpr auto fields = std::tuple{};                                                   \
  };

// These fifteen, the four empty ones and the seven written out below make up the 26. A new kind
// needs a Record by one of these three routes and a branch in kind_rules, where leaving it out
// fails to compile.
OV_FEATURE_PARAMETERS_KIND(SurfaceOffset)
OV_FEATURE_PARAMETERS_KIND(NativeSweep)
OV_FEATURE_PARAMETERS_KIND(SurfacePrimitive)
OV_FEATURE_PARAMETERS_KIND(SurfaceLoft)
OV_FEATURE_PARAMETERS_KIND(CurveSurface)
OV_FEATURE_PARAMETERS_KIND(CurveOffset)
OV_FEATURE_PARAMETERS_KIND(CurveBetween)
OV_FEATURE_PARAMETERS_KIND(PatternCurve)
OV_FEATURE_PARAMETERS_KIND(StoneSeatCut)
OV_FEATURE_PARAMETERS_KIND(SurfaceStoneLayout)
OV_FEATURE_PARAMETERS_KIND(CurveStoneLayout)
OV_FEATURE_PARAMETERS_KIND(StoneHeadPlacement)
OV_FEATURE_PARAMETERS_KIND(PlacedLibraryStone)
OV_FEATURE_PARAMETERS_KIND(ProngHead)
OV_FEATURE_PARAMETERS_KIND(RoundStoneSeat)
OV_FEATURE_EMPTY_KIND(StoneHeadFusion)
OV_FEATURE_EMPTY_KIND(SurfaceRoundStones)
OV_FEATURE_EMPTY_KIND(CurveRoundStones)
OV_FEATURE_EMPTY_KIND(PlacedRoundStone)
#undef OV_FEATURE_PARAMETERS_KIND
#undef OV_FEATURE_EMPTY_KIND

template <>
struct Record<FP::BRep> {
  static constexpr std::string_view description = "struct variant FeatureParameters::BRep";
  // brep_values requires data to open with the eight bytes of QBREP001 and to hold at most 1048576
  // bytes, so an edit to the stored bytes must keep that prefix.
  static constexpr auto fields = std::tuple{field("data", &FP::BRep::data),
                                            field("storage_error_mm", &FP::BRep::storage_error_mm)};
};
template <>
struct Record<FP::Transform> {
  static constexpr std::string_view description = "struct variant FeatureParameters::Transform";
  // The tolerance belongs to the kind and not to the operation, so operation.validate() cannot see
  // it and kind_rules checks it beforehand.
  static constexpr auto fields =
      std::tuple{field("operation", &FP::Transform::operation),
                 field("storage_error_mm", &FP::Transform::storage_error_mm)};
};
template <>
struct Record<FP::Array> {
  static constexpr std::string_view description = "struct variant FeatureParameters::Array";
  // count is multiplied by the number of sources in array_values, and the product may not exceed
  // 32: with two sources the highest count is 16.
  static constexpr auto fields =
      std::tuple{field("pattern", &FP::Array::pattern), field("count", &FP::Array::count),
                 field("storage_error_mm", &FP::Array::storage_error_mm)};
};
template <>
struct Record<FP::Loft> {
  static constexpr std::string_view description = "struct variant FeatureParameters::Loft";
  // kind_rules holds the samples to 8..1024, the seam angle to 360 degrees either way and the
  // tolerance to 0.0001..0.1 mm. One message reports a breach of these as well as a wrong number
  // of inputs.
  static constexpr auto fields = std::tuple{
      field("axis", &FP::Loft::axis), field("samples_per_section", &FP::Loft::samples_per_section),
      field("seam_angle_degrees", &FP::Loft::seam_angle_degrees),
      field("tolerance_mm", &FP::Loft::tolerance_mm)};
};
template <>
struct Record<FP::Profile> {
  static constexpr std::string_view description = "struct variant FeatureParameters::Profile";
  // chord_error_mm applies to both operations and is checked by profile_values before either is
  // examined.
  static constexpr auto fields = std::tuple{field("operation", &FP::Profile::operation),
                                            field("chord_error_mm", &FP::Profile::chord_error_mm)};
};
template <>
struct Record<FP::Sweep> {
  using R = FP::Sweep;
  static constexpr std::string_view description = "struct variant FeatureParameters::Sweep";
  // profile_origin_mm may be absent, and kind_rules then skips its point check. The scales must
  // lie in 0.001..100 and the twist within 3600 degrees either way, which is ten full turns.
  // profile_plane gets no check of its own in kind_rules.
  static constexpr auto fields =
      std::tuple{field("profile_plane", &R::profile_plane),
                 field("profile_origin_mm", &R::profile_origin_mm, P::optional),
                 field("up_axis", &R::up_axis),
                 field("start_scale", &R::start_scale),
                 field("end_scale", &R::end_scale),
                 field("twist_degrees", &R::twist_degrees),
                 field("storage_error_mm", &R::storage_error_mm)};
};
template <>
struct Record<FP::Boolean> {
  static constexpr std::string_view description = "struct variant FeatureParameters::Boolean";
  // No tolerance is listed, unlike Transform, Array and Sweep, so the number of inputs is all that
  // kind_rules has to check.
  static constexpr auto fields = std::tuple{field("operation", &FP::Boolean::operation)};
};
template <>
struct Tagged<FeatureParameters> {
  static constexpr std::string_view name = "FeatureParameters";
  // The kind names come from a shared constant, and auto takes its size along, so a kind is
  // renamed or added there and not in this table.
  static constexpr auto names = k_feature_kind_names;
};

}  // namespace ov::doc::feature::codec
