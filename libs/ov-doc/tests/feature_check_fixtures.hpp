// Valid records of every feature kind, for the check tests: each test changes one value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ov-doc/feature/parameters.hpp"
#include "ov-doc/feature/recipe.hpp"

namespace ov::doc::feature::test {

using FP = FeatureParameters;
using ov::core::identity::PersistentId;

// All fixture ids share namespace 1, so two ids are equal exactly when their serials are.
inline PersistentId id(std::uint64_t serial) { return PersistentId{1, serial}; }

// The ones sit at indices 0, 5, 10 and 15, so row or column order makes no difference.
inline Matrix16f identity16f() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
inline Matrix16 identity16() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The 6 mm prong head that passes every step.
inline ProngHeadParameters valid_head() {
  // In member order: stone diameter 6, clearance 0.05, four prongs 0.8 thick and 4 high, no tilt,
  // base wall 0.5, base height 1, centre and tolerance.
  return {6.0, 0.05, 4, 0.8, 4.0, 0.0, 0.5, 1.0, {0.0, 0.0, 0.0}, 0.01};
}

// A seat that fits valid_head(): girdle 3.3 mm high, cut 3.2 mm from the axis.
inline RoundStoneSeatParameters valid_seat() { return {0.55, 0.43, 0.16, 0.57, 0.1, 0.2, 0.01}; }

inline AffineEditParameters valid_affine() {
  // Unit scale with zero rotation and translation, so the edit leaves geometry where it is.
  return {{EditCoordinateFrame::World{{0.0, 0.0, 0.0}}},
          {1.0, 1.0, 1.0},
          {0.0, 0.0, 0.0},
          {0.0, 0.0, 0.0},
          0.001};
}

// A valid value of the kind at `kind` and the number of sources it takes.
inline std::pair<FeatureParameters, std::size_t> valid_kind(std::size_t kind) {
  std::vector<std::uint8_t> brep = {'Q', 'B', 'R', 'E', 'P', '0', '0', '1', 0, 0};
  // The second member of each pair is the source count to pass to recipe_of as n.
  switch (kind) {
    case 0:
      return {{FP::BRep{brep, 0.001}}, 0};
    case 1:
      return {{FP::SurfaceOffset{{1.0}}}, 1};
    case 2:
      // Circular sections carry no source index, so a single source is enough.
      return {{FP::NativeSweep{{NativeSweepParameters::Pipe{
                  {SweepSections::Circular{}}, 1.0, false, identity16f()}}}},
              1};
    case 3:
      return {{FP::SurfacePrimitive{
                  {SurfacePrimitiveKind::cylinder, 6.0, 2.0, {0.0, 0.0, 0.0}, 2, 32, 8, 4}}},
              0};
    case 4:
      // The two sections name sources 0 and 1, hence the count of 2.
      return {{FP::SurfaceLoft{{{{0, false, false, false}, {1, false, false, false}}, 4}}}, 2};
    case 5:
      return {{FP::CurveSurface{{CurveSurfaceParameters::Extend{2, {0.0, 0.0, 1.0}, 4}}}}, 1};
    case 6:
      return {{FP::CurveOffset{{1.0, {0.0, 0.0, 1.0}}}}, 1};
    case 7:
      return {{FP::CurveBetween{{false}}}, 2};
    case 8:
      // The seed points are stored in the value itself, so no source is needed.
      return {{FP::PatternCurve{{{{{0.0, 0.0, 0.0}, 0}, {{1.0, 0.0, 0.0}, 0}},
                                 {CurvePattern::Simple{}},
                                 {0, 0, 0, 16},
                                 false}}},
              0};
    case 9:
      return {{FP::StoneHeadFusion{}}, 1};
    case 10:
      return {{FP::StoneSeatCut{{0.05, 0.1}}}, 2};
    case 11:
      return {{FP::SurfaceStoneLayout{{{4, 8}, {0.0, 0.0}, {1.0, 1.0}, 0.2, 0.0, false, 0.0}}}, 2};
    case 12:
      return {{FP::SurfaceRoundStones{}}, 1};
    case 13:
      return {{FP::CurveStoneLayout{{{CurveStoneOrientation::Planar{}}, 0, 0.1, 0.0, 2, 0.0}}}, 2};
    case 14:
      return {{FP::CurveRoundStones{}}, 1};
    case 15:
      return {{FP::StoneHeadPlacement{{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}}}, 1};
    case 16:
      return {{FP::PlacedRoundStone{}}, 1};
    case 17:
      return {{FP::PlacedLibraryStone{{0, 1.5, std::nullopt, {0.0, 0.0, 0.0}}}}, 0};
    case 18:
      return {{FP::ProngHead{valid_head()}}, 0};
    case 19:
      return {{FP::RoundStoneSeat{valid_seat()}}, 1};
    case 20:
      return {{FP::Transform{{FeatureTransform::Translation{{1.0, 0.0, 0.0}}}, 0.001}}, 1};
    case 21:
      return {{FP::Array{{FeatureArrayPattern::Linear{{2.0, 0.0, 0.0}}}, 4, 0.001}}, 1};
    case 22:
      return {{FP::Loft{2, 64, 0.0, 0.01}}, 2};
    case 23:
      return {{FP::Profile{{ProfileSpec::Extrude{2, 1.5}}, 0.01}}, 1};
    case 24:
      // Both scales are 1 and the twist is 0, so the profile stays unchanged along the path.
      return {{FP::Sweep{ProfilePlane::x_y, std::nullopt, 2, 1.0, 1.0, 0.0, 0.001}}, 2};
    default:
      // Index 25 and anything above it give a union, so a loop over the kinds must set its own
      // bound.
      return {{FP::Boolean{FeatureBooleanOperation::union_}}, 2};
  }
}

// A recipe of `parameters` with sources id(first) .. id(first + n - 1).
inline FeatureRecipe recipe_of(FeatureParameters parameters, std::size_t n,
                               std::uint64_t first = 1000) {
  // n is not compared with what the kind needs, so a test can build a recipe with a wrong count.
  // With the default first, n = 2 gives sources 1000 and 1001.
  FeatureRecipe r;
  r.parameters = std::move(parameters);
  for (std::size_t i = 0; i < n; ++i) r.sources.push_back(id(first + i));
  return r;
}

}  // namespace ov::doc::feature::test
