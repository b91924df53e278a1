/*
 * Checks validation and evaluation of NURBS surfaces held as a flat control grid with weights and
 * two knot vectors. Most tests start from a small valid grid, change one thing and compare the
 * exact error text or point. The last one builds random surfaces and requires both evaluation
 * paths, the surface's own and the one on a surface checked beforehand, to equal a plain
 * row-by-row reference in every bit. That comparison holds only while the reference performs the
 * same arithmetic in the same order as the library.
 */
#include "ov-geometry/nurbs_surface.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace ov::geometry {
namespace {

constexpr const char* kGrid = "NURBS surface has invalid control grid/weights";
// Knot and degree faults in either direction are reported with this general curve text, while
// faults in the grid or weights use the text above.
constexpr const char* kCurve =
    "NURBS requires degree 1..16, <=8192 finite controls, positive weights and a valid knot vector";
constexpr const char* kOutside = "NURBS surface parameter outside domain";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Limits the index to the range degree..count and shifts it to start at zero, which repeats each
// end knot degree + 1 times. Four controls of degree 2 give 0, 0, 0, 1, 2, 2, 2. The count must
// exceed the degree, or the domain is empty.
std::vector<double> clamped_uniform(std::size_t count, std::size_t degree) {
  std::vector<double> k(count + degree + 1);
  for (std::size_t i = 0; i < k.size(); ++i) {
    const std::size_t c = i < degree ? degree : i > count ? count : i;
    k[i] = double(c - degree);
  }
  return k;
}

NurbsSurface grid(std::size_t nu, std::size_t nv, std::size_t pu, std::size_t pv) {
  NurbsSurface s;
  s.u_count = nu;
  s.v_count = nv;
  s.u_degree = pu;
  s.v_degree = pv;
  s.u_knots = clamped_uniform(nu, pu);
  s.v_knots = clamped_uniform(nv, pv);
  s.weights.assign(nu * nv, 1.0);
  s.controls.resize(nu * nv);
  for (std::size_t j = 0; j < nv; ++j) {
    // Controls are stored with u running fastest, at j * nu + i. The reference evaluation slices
    // rows by the same rule.
    for (std::size_t i = 0; i < nu; ++i) s.controls[j * nu + i] = {double(i), double(j), 0.0};
  }
  return s;
}

std::string message_of(const NurbsSurface& s) {
  auto r = s.domain();
  return r ? "ok" : r.error().message;
}

TEST(NurbsSurface, BilinearPatchAtItsCentreIsTheMeanOfItsControls) {
  NurbsSurface s = grid(2, 2, 1, 1);
  s.controls = {{0, 0, 1}, {4, 0, 3}, {0, 8, 5}, {4, 8, 7}};
  ASSERT_EQ(s.domain(), (SurfaceDomain{{0, 1}, {0, 1}}));
  // At the centre all four controls weigh a quarter: x is (0 + 4 + 0 + 4) / 4 = 2, and z is (1 + 3
  // + 5 + 7) / 4 = 4. The corner checks that follow would fail if u and v were swapped.
  EXPECT_EQ(s.evaluate({0.5, 0.5}), (Point3d{2, 4, 4}));
  EXPECT_EQ(s.evaluate({1, 0}), s.controls[1]);
  EXPECT_EQ(s.evaluate({0, 1}), s.controls[2]);
}

TEST(NurbsSurface, ValidationRules) {
  struct Case {
    const char* name;
    void (*edit)(NurbsSurface&);
    const char* expected;
  };
  // The grid limit lies at 256 x 256 = 65,536 controls, which passes, while 257 x 256 does not.
  // The overflow case multiplies 2^32 by 2^32, which wraps to 0 in 64 bits, so the product alone
  // cannot be used to check the size.
  const Case cases[] = {
      {"valid", [](NurbsSurface&) {}, "ok"},
      {"257 x 256", [](NurbsSurface& s) { s = grid(257, 256, 1, 1); }, kGrid},
      {"256 x 256", [](NurbsSurface& s) { s = grid(256, 256, 1, 1); }, "ok"},
      {"grid product overflows",
       [](NurbsSurface& s) { s.u_count = s.v_count = std::size_t{1} << 32; }, kGrid},
      {"one control short", [](NurbsSurface& s) { s.controls.pop_back(); }, kGrid},
      {"one weight extra", [](NurbsSurface& s) { s.weights.push_back(1); }, kGrid},
      {"control infinite", [](NurbsSurface& s) { s.controls[5].y = 1e300 * 1e300; }, kGrid},
      {"weight zero", [](NurbsSurface& s) { s.weights[3] = 0; }, kGrid},
      {"weight NaN", [](NurbsSurface& s) { s.weights[3] = kNaN; }, kGrid},
      {"u knots one short", [](NurbsSurface& s) { s.u_knots.pop_back(); }, kCurve},
      {"v degree 17", [](NurbsSurface& s) { s.v_degree = 17; }, kCurve},
      {"v knot repeated five times",
       [](NurbsSurface& s) {
         s.v_degree = 1;
         // Five knots are the right length for three controls of degree 1, so the general check
         // passes. Zero then appears three times where degree + 1 allows two, which isolates the
         // multiplicity rule.
         s.v_knots = {0, 0, 0, 1, 1};
       },
       "NURBS knot multiplicity exceeds degree+1"},
  };
  for (const Case& k : cases) {
    NurbsSurface s = grid(4, 3, 3, 2);
    k.edit(s);
    EXPECT_EQ(message_of(s), k.expected) << k.name;
  }
}

TEST(NurbsSurface, EvaluationRefusesParametersOutsideTheDomain) {
  const NurbsSurface s = grid(4, 3, 3, 2);
  // Both directions have the domain 0..1. The last value is the next double above 1 and -1e-300 is
  // barely below 0, so no tolerance is allowed, while the ends themselves are accepted.
  for (Point2d uv :
       {Point2d{kNaN, 0}, Point2d{0, kNaN}, Point2d{-1e-300, 0}, Point2d{0, 1.0000000000000002}}) {
    ASSERT_FALSE(s.evaluate(uv).has_value());
    EXPECT_EQ(s.evaluate(uv).error().message, kOutside);
  }
  EXPECT_TRUE(s.evaluate({1, 1}).has_value());
  NurbsSurface bad = s;
  bad.weights[0] = -1;
  EXPECT_EQ(bad.evaluate({0.5, 0.5}).error().message, kGrid);
}

// The evaluation as the surface is defined: every row at u, then the rows at v.
Point3d reference(const NurbsSurface& s, Point2d uv) {
  using nurbs_surface::HomogeneousPoint;
  std::vector<HomogeneousPoint> h(s.controls.size());
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double w = s.weights[i];
    h[i] = {w * s.controls[i].x, w * s.controls[i].y, w * s.controls[i].z, w};
  }
  std::vector<HomogeneousPoint> rows(s.v_count);
  for (std::size_t j = 0; j < s.v_count; ++j) {
    // Collapses each row to one homogeneous point at u; those points then serve as the controls of
    // a single curve in v. Division by the weight waits until the end, since dividing per row
    // would give a different, wrongly weighted result.
    rows[j] = nurbs_surface::evaluate_homogeneous(std::span(h).subspan(j * s.u_count, s.u_count),
                                                  s.u_knots, s.u_degree, uv.u);
  }
  const HomogeneousPoint p = nurbs_surface::evaluate_homogeneous(rows, s.v_knots, s.v_degree, uv.v);
  return {p.x / p.w, p.y / p.w, p.z / p.w};
}

// Stricter than comparing with ==, which treats 0.0 and -0.0 as equal and a NaN as unequal to
// itself.
bool same_bits(const Point3d& a, const Point3d& b) {
  return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
         std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
         std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
}

TEST(NurbsSurface, CheckedEvaluationMatchesTheRowByRowDefinitionBitForBit) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> coord(-50, 50), weight(0.25, 4), unit(0, 1);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t pu = 1 + trial % 5, pv = 1 + trial % 3;
    NurbsSurface s = grid(pu + 1 + trial % 7, pv + 2 + trial % 4, pu, pv);
    // Uneven interior knots, some doubled, on a domain away from zero.
    for (auto [knots, n, p] :
         {std::tuple{&s.u_knots, s.u_count, pu}, std::tuple{&s.v_knots, s.v_count, pv}}) {
      double x = 2.5;
      bool doubled = false;
      for (std::size_t i = 0; i < knots->size(); ++i) {
        const bool interior = i > p && i <= n;
        // Never doubles two knots in a row, nor the first or last step, so an interior value
        // occurs at most twice and the end knots exactly p + 1 times. Even degree 1 allows a
        // multiplicity of two, so every vector built here is valid.
        doubled = i > p + 1 && i < n && !doubled && unit(rng) < 0.3;
        if (interior && !doubled) x += 0.1 + unit(rng);
        (*knots)[i] = x;
      }
    }
    for (auto& c : s.controls) c = {coord(rng), coord(rng), coord(rng)};
    for (auto& w : s.weights) w = weight(rng);
    const auto checked = nurbs_surface::ValidSurface::check(s);
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    const SurfaceDomain d = checked->domain();
    for (int k = 0; k < 25; ++k) {
      Point2d uv{d.u.start + (d.u.end - d.u.start) * unit(rng),
                 d.v.start + (d.v.end - d.v.start) * unit(rng)};
      if (k == 0) uv = {d.u.start, d.v.end};
      if (k == 1) uv = {d.u.end, d.v.start};
      // When a direction has just degree + 1 controls, this index is the end of the domain instead
      // of an interior knot, which is still a legal parameter.
      if (k == 2) uv = {s.u_knots[pu + 1], s.v_knots[pv + 1]};  // on interior knots
      const Point3d want = reference(s, uv);
      EXPECT_TRUE(same_bits(*checked->evaluate(uv), want)) << trial << " " << k;
      EXPECT_TRUE(same_bits(*s.evaluate(uv), want)) << trial << " " << k;
    }
  }
}

}  // namespace
}  // namespace ov::geometry
