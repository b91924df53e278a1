#include "mesh-kernel/robust/exact_points.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

Rational frac(long n, long d) { return Rational::from_fraction(n, d); }

// Ids 0 and 2 are input corners (one with −0.0), 1 and 3 rounded: 1/3 is no double, and 3's
// stored point is exactly its doubles although it is marked rounded.
struct Lists {
  std::vector<ExactPoint3> dense{rational::point3_from_f64(0.5, -0.0, 2.0),
                                 {frac(1, 3), frac(2, 3), Rational(1)},
                                 rational::point3_from_f64(1e-300, 3.0, -7.25),
                                 rational::point3_from_f64(0.25, 0.5, 0.75)};
  std::vector<Point3d> doubles{{0.5, -0.0, 2.0},
                               {rational::to_f64(frac(1, 3)), rational::to_f64(frac(2, 3)), 1.0},
                               {1e-300, 3.0, -7.25},
                               {0.25, 0.5, 0.75}};
  std::vector<std::uint8_t> rounded{0, 1, 0, 1};
  std::vector<std::uint32_t> rounded_ids{1, 3};
  std::vector<ExactPoint3> rounded_exact{dense[1], dense[3]};
  ExactPointsView sparse() const { return {doubles, rounded, rounded_ids, rounded_exact}; }
};

TEST(ExactPointsView, SparseReadsTheSamePointsAsDense) {
  const Lists l;
  const ExactPointsView dense(l.dense), sparse = l.sparse();
  ASSERT_EQ(dense.size(), 4u);
  ASSERT_EQ(sparse.size(), 4u);
  EXPECT_TRUE(dense.is_dense());
  EXPECT_FALSE(sparse.is_dense());
  for (std::uint32_t id = 0; id < 4; ++id) {
    EXPECT_EQ(sparse.at(id).get(), l.dense[id]) << id;
    EXPECT_EQ(dense.at(id).get(), l.dense[id]) << id;
    // Id 1's doubles are rounded; the others' are their exact points (3's though marked).
    EXPECT_EQ(sparse.doubles_are_exact(id, l.doubles[id]), id != 1) << id;
    EXPECT_EQ(dense.doubles_are_exact(id, l.doubles[id]), id != 1) << id;
  }
  // Other doubles than the point's own are not it.
  EXPECT_FALSE(sparse.doubles_are_exact(0, {0.5, 0.0, 2.5}));
  EXPECT_FALSE(dense.doubles_are_exact(3, {0.25, 0.5, 0.5}));
  EXPECT_FALSE(sparse.doubles_are_exact(3, {0.25, 0.5, 0.5}));
  // No marks at all: every id is read from its doubles.
  const ExactPointsView unmarked(l.doubles, {}, {}, {});
  EXPECT_EQ(unmarked.at(2).get(), l.dense[2]);
}

TEST(ExactPointsView, BrokenListsAreInternalErrors) {
  const Lists l;
  EXPECT_THROW((void)l.sparse().at(4), InternalError);
  EXPECT_THROW((void)ExactPointsView(l.dense).at(4), InternalError);
  EXPECT_THROW((void)ExactPointsView().at(0), InternalError);
  // A rounded id without a stored point, and lists of different lengths.
  const std::vector<std::uint32_t> ids{3};
  const std::vector<ExactPoint3> one{l.dense[3]};
  EXPECT_THROW((void)ExactPointsView(l.doubles, l.rounded, ids, one).at(1), InternalError);
  EXPECT_THROW(ExactPointsView(l.doubles, l.rounded, l.rounded_ids, one), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
