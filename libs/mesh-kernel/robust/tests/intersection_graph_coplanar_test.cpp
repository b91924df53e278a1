/*
 * Tests coplanar_cross_copy, which clips the cuts of each face in a coplanar pair to the pair's
 * overlap polygon and appends them to the other face. One fixture of small integer coordinates in
 * the plane z = 0 goes through the memoised and the plain variant, and the results are compared
 * face by face. Pairs build on one another, since a cut copied by an earlier pair can travel on
 * through a later one. The other cases cover an empty pair list, a cancelled run and a face index
 * out of range.
 */
#include <gtest/gtest.h>

#include "exact_print.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

Rational q(long n, long d = 1) { return Rational::from_fraction(n, d); }
ExactPoint3 p(long x, long y) { return {q(x), q(y), q(0)}; }

// P faces 0 and 1, Q faces 0 and 1; coplanar pairs (P0, Q0) and (P1, Q0) so Q0 takes part in
// two pairs.
struct Fixture {
  // Two empty FaceCuts each, one per face, not a single element made from 2.
  std::vector<FaceCuts> cuts_p{2}, cuts_q{2};
  std::vector<CoplanarPair> pairs;
  Fixture() {
    cuts_p[0].segments = {{p(-1, 1), p(5, 1), 0}, {p(1, 1), p(3, 3), 1}};
    cuts_p[0].points = {{p(2, 2), 2}};
    cuts_p[1].segments = {{p(2, -3), p(2, 9), 3}};
    cuts_q[0].segments = {{p(0, 3), p(6, 3), 4}};
    cuts_q[1].segments = {{p(0, 0), p(1, 1), 5}};
    // The order matters: Q0 must receive P0's cuts from the first pair before the second hands
    // Q0's cuts to P1. The overlaps are the square 0..4 by 0..4 and the strip x 1..3, y 0..5.
    pairs = {{0, 0, {p(0, 0), p(4, 0), p(4, 4), p(0, 4)}},
             {1, 0, {p(1, 0), p(3, 0), p(3, 5), p(1, 5)}}};
  }
};

// Flattens cuts to comparable tuples, a point becoming a segment with equal ends. Insertion order
// is kept, so comparing two results also compares the order of their cuts.
std::vector<std::tuple<ExactPoint3, ExactPoint3, std::uint64_t>> flat(const FaceCuts& c) {
  std::vector<std::tuple<ExactPoint3, ExactPoint3, std::uint64_t>> out;
  for (const CutSegment& s : c.segments) out.emplace_back(s.start, s.end, s.tag);
  for (const CutPoint& x : c.points) out.emplace_back(x.point, x.point, x.tag);
  return out;
}

TEST(CoplanarCrossCopy, MemoisedAndPlainCopiesGiveTheSameCuts) {
  // The copy changes the cuts in place, so each variant needs its own fixture.
  Fixture memo, plain;
  ASSERT_EQ(intersection_graph::coplanar_cross_copy(memo.pairs, memo.cuts_p, memo.cuts_q, true, 2,
                                                    2, nullptr),
            PhaseOutcome::Done);
  ASSERT_EQ(intersection_graph::coplanar_cross_copy(plain.pairs, plain.cuts_p, plain.cuts_q, false,
                                                    2, 2, nullptr),
            PhaseOutcome::Done);
  for (std::size_t f = 0; f < 2; ++f) {
    EXPECT_EQ(flat(memo.cuts_p[f]), flat(plain.cuts_p[f])) << "P face " << f;
    EXPECT_EQ(flat(memo.cuts_q[f]), flat(plain.cuts_q[f])) << "Q face " << f;
  }
  // Q0 got P0's pieces from the first pair, and the second pair's snapshot of Q0 already held
  // them, so P1 receives P0's cut clipped to its own overlap.
  const auto q0 = flat(memo.cuts_q[0]);
  // Tag 0 runs along y = 1 from x = -1 to 5, and the square trims it to 0..4.
  EXPECT_NE(std::find(q0.begin(), q0.end(), std::tuple{p(0, 1), p(4, 1), std::uint64_t{0}}),
            q0.end());
  // The same cut is trimmed a second time, from 0..4 to the strip's 1..3.
  const auto p1 = flat(memo.cuts_p[1]);
  EXPECT_NE(std::find(p1.begin(), p1.end(), std::tuple{p(1, 1), p(3, 1), std::uint64_t{0}}),
            p1.end());
  // Q0's own cut at y = 3, from x = 0 to 6, reaches P1 as 1..3.
  EXPECT_NE(std::find(p1.begin(), p1.end(), std::tuple{p(1, 3), p(3, 3), std::uint64_t{4}}),
            p1.end());
  EXPECT_EQ(flat(memo.cuts_q[1]), flat(Fixture().cuts_q[1]));  // in no pair: untouched
}

TEST(CoplanarCrossCopy, NoPairsAndCancelAndBadIndex) {
  Fixture f;
  EXPECT_EQ(intersection_graph::coplanar_cross_copy({}, f.cuts_p, f.cuts_q, true, 2, 2, nullptr),
            PhaseOutcome::Done);
  EXPECT_EQ(flat(f.cuts_q[0]), flat(Fixture().cuts_q[0]));
  CancelFlag cancel;
  // Set before the call, so the run must stop without having changed Q0.
  cancel.cancel();
  EXPECT_EQ(
      intersection_graph::coplanar_cross_copy(f.pairs, f.cuts_p, f.cuts_q, false, 2, 2, &cancel),
      PhaseOutcome::Cancelled);
  EXPECT_EQ(flat(f.cuts_q[0]), flat(Fixture().cuts_q[0]));
  // One past the last Q face, as cuts_q has entries 0 and 1.
  f.pairs[0].q_face = 2;
  EXPECT_THROW(
      intersection_graph::coplanar_cross_copy(f.pairs, f.cuts_p, f.cuts_q, false, 2, 2, nullptr),
      InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
