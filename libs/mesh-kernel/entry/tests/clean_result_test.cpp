// The clean answer a Boolean's result carries: proven from the operands' answers where it holds,
// left unset where a face of the result meets another.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "mesh-kernel/clean_result.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"
#include "mesh-kernel/union_tree.hpp"

namespace ov::kernel {
namespace {

using clean_result::proven_clean;

Solid stone(Vec3 centre) { return test::sphere_solid(centre, 0.5, 11, 22); }

Solid known_clean(Vec3 centre) {
  Solid s = stone(centre);
  EXPECT_FALSE(s.self_intersects());
  return s;
}

// The search's own answer on a copy that carries none.
bool searched(const Solid& s) {
  Solid copy = s.clone();
  copy.self_intersection.reset();
  return copy.self_intersects();
}

// Stones in a row, each overlapping the next: every Automatic result is proven clean, so every
// step searches only the stone it adds; the proven answer is the search's.
TEST(CleanResult, AutomaticChainSearchesEachSourceOnce) {
  Solid chain = stone({0, 0, 0});
  for (int i = 1; i < 6; ++i) {
    const Solid next = stone({0.8 * i, 0.01 * (i % 3), 0.0});
    chain = Solid::boolean(chain, next, BooleanOp::Union, BooleanEngine::Automatic);
    ASSERT_EQ(chain.status, SolidStatus::NoError);
    EXPECT_EQ(next.self_intersection.get(), std::optional<bool>(false));
    ASSERT_EQ(chain.self_intersection.get(), std::optional<bool>(false)) << "step " << i;
    EXPECT_FALSE(searched(chain));
  }
  EXPECT_TRUE(test::is_whole_solid(chain, {.euler = 2, .volume = std::nullopt}));
  // Difference and intersection of clean operands, fast and exact engines alike.
  const Solid a = known_clean({0, 0, 0}), b = known_clean({0.3, 0.1, 0.05});
  for (const BooleanOp op : {BooleanOp::Difference, BooleanOp::Intersection}) {
    const Solid r = Solid::boolean(a, b, op, BooleanEngine::Automatic);
    EXPECT_EQ(r.self_intersection.get(), std::optional<bool>(false));
    EXPECT_FALSE(searched(r));
  }
  // The proof itself holds for the exact engine's result, whose new points were rounded.
  const Solid exact = Solid::boolean(a, b, BooleanOp::Union, BooleanEngine::Robust);
  EXPECT_FALSE(exact.self_intersection.get().has_value());
  EXPECT_TRUE(proven_clean(exact, a, b));
}

// The balanced union of the exact engine searches its leaves once and proves every result;
// the same answer on one thread and on many.
TEST(CleanResult, RobustUnionTreeProvesEveryLevel) {
  std::vector<Solid> stones;
  for (int i = 0; i < 7; ++i) stones.push_back(stone({0.8 * i, 0.0, 0.01 * (i % 2)}));
  std::vector<const Solid*> list;
  for (const Solid& s : stones) list.push_back(&s);
  for (const std::size_t threads : {1u, 8u}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const Solid r = union_tree::balanced_union(list, BooleanEngine::Robust, nullptr);
    ASSERT_EQ(r.status, SolidStatus::NoError);
    EXPECT_EQ(r.self_intersection.get(), std::optional<bool>(false));
    EXPECT_FALSE(searched(r));
  }
  for (const Solid& s : stones) EXPECT_EQ(s.self_intersection.get(), std::optional<bool>(false));
  // The fast engine checks its results too: its leaves are searched once and every level is
  // proved from them.
  std::vector<Solid> fresh;
  for (int i = 0; i < 3; ++i) fresh.push_back(stone({0.8 * i, 0.0, 0.0}));
  const Solid fast = union_tree::balanced_union(
      std::vector<const Solid*>{&fresh[0], &fresh[1], &fresh[2]}, BooleanEngine::Fast, nullptr);
  EXPECT_EQ(fast.self_intersection.get(), std::optional<bool>(false));
  EXPECT_FALSE(searched(fast));
  for (const Solid& s : fresh) EXPECT_EQ(s.self_intersection.get(), std::optional<bool>(false));
}

// The face hashes one proof keeps prove the next result alike: a clean union chain, a result
// that meets itself, and kept hashes of another length, which are not read.
TEST(CleanResult, KeptHashesProveTheNextResultAlike) {
  const Solid a = known_clean({0, 0, 0}), b = known_clean({0.8, 0, 0}),
              c = known_clean({1.6, 0.01, 0});
  Solid ab = Solid::boolean(a, b, BooleanOp::Union, BooleanEngine::Robust);
  const clean_result::FaceHashes of_ab =
      clean_result::carry_keeping_hashes(ab, a, nullptr, b, nullptr);
  ASSERT_EQ(ab.self_intersection.get(), std::optional<bool>(false));
  ASSERT_EQ(of_ab.size(), ab.num_faces());
  clean_result::FaceHashes shorter = of_ab;
  shorter.pop_back();
  const Solid abc = Solid::boolean(ab, c, BooleanOp::Union, BooleanEngine::Robust);
  const Solid crossing = Solid::compose_vec({&ab, &c});
  ASSERT_TRUE(searched(crossing));
  struct Case {
    const char* name;
    const Solid& result;
    const clean_result::FaceHashes* of_ab;
  };
  const Case cases[] = {{"clean, kept hashes", abc, &of_ab},
                        {"clean, hashes of another length", abc, &shorter},
                        {"crossing, kept hashes", crossing, &of_ab}};
  for (const Case& k : cases) {
    Solid r = k.result.clone();
    r.self_intersection.reset();
    const clean_result::FaceHashes of_r =
        clean_result::carry_keeping_hashes(r, ab, k.of_ab, c, nullptr);
    EXPECT_EQ(r.self_intersection.get().has_value(), proven_clean(k.result, ab, c)) << k.name;
    EXPECT_EQ(of_r.size(), r.num_faces()) << k.name;
  }
}

// Results that meet themselves, made the way a Boolean's could: faces of both operands kept
// where they cross, one face kept twice, a point of one operand moved across the other (as
// rounding a new point can), and operands whose own answer is not known.
TEST(CleanResult, NoProofWhereTheResultMeetsItself) {
  const Solid p = known_clean({0, 0, 0}), q = known_clean({0.6, 0, 0});
  const Solid crossing = Solid::compose_vec({&p, &q});
  ASSERT_TRUE(searched(crossing));
  EXPECT_FALSE(proven_clean(crossing, p, q));

  const Solid far = known_clean({3, 0, 0});
  const Solid doubled = Solid::compose_vec({&p, &p});
  ASSERT_TRUE(searched(doubled));
  EXPECT_FALSE(proven_clean(doubled, p, far));

  // q beside p with a hair's gap, then its point nearest to p pushed into p: only the faces
  // around that point are not q's own, and they cross p.
  const Solid near = known_clean({1.0 + 1e-6, 0, 0});
  Solid moved = near.clone();
  std::size_t nearest = 0;
  for (std::size_t v = 0; v < moved.vert_pos.size(); ++v)
    if (moved.vert_pos[v].x < moved.vert_pos[nearest].x) nearest = v;
  moved.vert_pos[nearest].x -= 0.05;
  const Solid touching = Solid::compose_vec({&p, &moved});
  ASSERT_TRUE(searched(touching));
  EXPECT_FALSE(proven_clean(touching, p, near));
  const Solid apart = Solid::compose_vec({&p, &near});
  EXPECT_TRUE(proven_clean(apart, p, near));
  EXPECT_FALSE(searched(apart));

  const Solid unknown = stone({0, 0, 0}), unknown_q = stone({3, 0, 0});
  EXPECT_FALSE(proven_clean(apart, unknown, near));
  EXPECT_FALSE(proven_clean(apart, p, unknown_q));
  // A known self-intersecting operand gives no proof either, and carry leaves the cell unset.
  Solid carried = Solid::compose_vec({&p, &near});
  clean_result::carry(carried, crossing, near);
  EXPECT_FALSE(carried.self_intersection.get().has_value());
}

// A caller that has found no zero-area face tells the proof so: it then skips its own test and
// gives the answer it gives without being told, for a clean result and for one that is not.
TEST(CleanResult, ToldOfNoZeroAreaFaceTheProofAnswersAlike) {
  const Solid p = known_clean({0, 0, 0}), q = known_clean({0.45, 0.1, 0.05});
  const Solid far = known_clean({3, 0, 0});
  const Solid united = Solid::boolean(p, q, BooleanOp::Union, BooleanEngine::Fast);
  ASSERT_EQ(united.status, SolidStatus::NoError);
  const Solid overlapping = Solid::compose_vec({&p, &q});
  const Solid apart = Solid::compose_vec({&p, &far});
  for (const auto& [result, a, b, clean] :
       {std::tuple<const Solid&, const Solid&, const Solid&, bool>{united, p, q, true},
        {overlapping, p, q, false},
        {apart, p, far, true}}) {
    for (const auto faces : {clean_result::Faces::Unchecked, clean_result::Faces::NoneDegenerate}) {
      Solid carried = result.clone();
      carried.self_intersection.reset();
      clean_result::carry(carried, a, b, faces);
      EXPECT_EQ(carried.self_intersection.get(), clean ? std::optional<bool>(false) : std::nullopt);
    }
  }
}

// A copy of s with vertex v put on vertex w: the faces on both turn flat, those around v move.
Solid vertex_put_on(const Solid& s, std::size_t v, std::size_t w) {
  Solid out = s.clone();
  out.vert_pos[v] = out.vert_pos[w];
  out.self_intersection.reset();
  return out;
}

// A copy of s with vertex v moved by d.
Solid vertex_moved(const Solid& s, std::size_t v, Vec3 d) {
  Solid out = s.clone();
  out.vert_pos[v] = out.vert_pos[v] + d;
  out.self_intersection.reset();
  return out;
}

struct Crafted {
  std::string name;
  Solid result;
};

// Results made the ways a Boolean's could go wrong or right around two clean operands p and q:
// the Booleans themselves, the two composed (overlapping or not), a face kept twice, a point
// moved across the other operand, flat faces, and copies of q's faces beside p's.
std::vector<Crafted> crafted_results(const Solid& p, const Solid& q) {
  std::vector<Crafted> out;
  for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
    Solid r = Solid::boolean(p, q, op, BooleanEngine::Fast);
    if (r.status == SolidStatus::NoError) out.push_back({"fast " + std::to_string(int(op)), std::move(r)});
  }
  out.push_back({"composed", Solid::compose_vec({&p, &q})});
  out.push_back({"p doubled", Solid::compose_vec({&p, &p})});
  out.push_back({"q doubled beside p", Solid::compose_vec({&p, &q, &q})});
  // q's point nearest to p's centre moved half way there, and q's first point put on its second.
  std::size_t nearest = 0;
  const Vec3 centre = (p.bbox.min + p.bbox.max) * 0.5;
  const auto distance = [&](Vec3 a) {
    const Vec3 d = a - centre;
    return d.x * d.x + d.y * d.y + d.z * d.z;
  };
  for (std::size_t v = 0; v < q.vert_pos.size(); ++v)
    if (distance(q.vert_pos[v]) < distance(q.vert_pos[nearest])) nearest = v;
  const Solid moved = vertex_moved(q, nearest, (centre - q.vert_pos[nearest]) * 0.5);
  out.push_back({"q's point moved into p", Solid::compose_vec({&p, &moved})});
  const std::size_t second =
      static_cast<std::size_t>(q.halfedge[q.halfedge[0].paired_halfedge].start_vert);
  const Solid flat = vertex_put_on(q, static_cast<std::size_t>(q.halfedge[0].start_vert), second);
  out.push_back({"flat faces of q", Solid::compose_vec({&p, &flat})});
  const Solid flat_p = vertex_put_on(p, static_cast<std::size_t>(p.halfedge[3].start_vert),
                                     static_cast<std::size_t>(p.halfedge[4].start_vert));
  out.push_back({"flat faces of p", Solid::compose_vec({&flat_p, &q})});
  return out;
}

// The proof that finds its pairs from the new faces and q's gives the answer of the one that
// searches the whole result, and so does the proof that chooses between them, on results that are clean, cross, touch, double a face or keep flat
// faces: boxes touching at a face, an edge and a corner, balls crossing and apart, a seeded run
// of balls of random sizes and places, and small balls on a fine one; each both ways round, on
// one thread and many.
TEST(CleanResult, TheFewFacesFindTheWholeSearchsAnswer) {
  std::vector<std::pair<Solid, Solid>> operands;
  operands.emplace_back(test::box_solid({0, 0, 0}, {1, 1, 1}), test::box_solid({1, 0, 0}, {2, 1, 1}));
  operands.emplace_back(test::box_solid({0, 0, 0}, {1, 1, 1}), test::box_solid({1, 1, 0}, {2, 2, 1}));
  operands.emplace_back(test::box_solid({0, 0, 0}, {1, 1, 1}), test::box_solid({1, 1, 1}, {2, 2, 2}));
  operands.emplace_back(test::box_solid({0, 0, 0}, {1, 1, 1}),
                        test::box_solid({0.5, 0.25, 0.25}, {1.5, 0.75, 0.75}));
  operands.emplace_back(known_clean({0, 0, 0}), known_clean({0.6, 0.1, 0}));
  operands.emplace_back(known_clean({0, 0, 0}), known_clean({1.0 + 1e-6, 0, 0}));
  std::mt19937_64 random(71);
  std::uniform_real_distribution<double> offset(-1.2, 1.2);
  std::uniform_int_distribution<std::uint32_t> rings(3, 12);
  for (int k = 0; k < 12; ++k) {
    const std::uint32_t r = rings(random);
    Solid a = test::sphere_solid({0, 0, 0}, 1.0, r + 4, 2 * r + 6);
    Solid b = test::sphere_solid({offset(random), offset(random), offset(random)}, 0.4, r, 2 * r);
    operands.emplace_back(std::move(a), std::move(b));
  }
  // A fine ball and small ones about its surface: the new faces and q's are a few of many.
  std::uniform_real_distribution<double> angle(0.0, 6.28);
  for (int k = 0; k < 4; ++k) {
    const double a = angle(random), b = angle(random) / 2.0;
    const Vec3 on{std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
    Solid ball = test::sphere_solid({0, 0, 0}, 1.0, 48, 96);
    Solid small = test::sphere_solid(on * (0.95 + 0.05 * k), 0.1, 3 + k, 6 + 2 * k);
    operands.emplace_back(std::move(ball), std::move(small));
  }
  std::size_t clean = 0, not_clean = 0;
  for (auto& [p, q] : operands) {
    ASSERT_FALSE(p.self_intersects());
    ASSERT_FALSE(q.self_intersects());
    for (const Crafted& c : crafted_results(p, q)) {
      for (const std::size_t threads : {1u, 32u}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const bool whole = clean_result::proven_clean_by_whole_search(c.result, p, q);
        EXPECT_EQ(clean_result::proven_clean_from_the_few(c.result, p, q), whole)
            << c.name << ", " << threads << " threads";
        EXPECT_EQ(proven_clean(c.result, p, q), whole) << c.name << ", " << threads << " threads";
        const bool whole_qp = clean_result::proven_clean_by_whole_search(c.result, q, p);
        EXPECT_EQ(clean_result::proven_clean_from_the_few(c.result, q, p), whole_qp)
            << c.name << " (q, p), " << threads << " threads";
        EXPECT_EQ(proven_clean(c.result, q, p), whole_qp)
            << c.name << " (q, p), " << threads << " threads";
        ++(whole ? clean : not_clean);
      }
    }
  }
  EXPECT_GT(clean, std::size_t{20});
  EXPECT_GT(not_clean, std::size_t{20});
}

// Results of more faces than the proof's blocks, where its tables and filters are built on the
// pool: the same answers as small ones, on one thread and many. A union of a large ball and a
// stone crossing its surface is proven; the two composed as they overlap, and the ball with a
// face kept twice, are not.
TEST(CleanResult, LargeResultsGetTheSmallAnswersOnAnyThreadCount) {
  Solid ball = test::sphere_solid({0, 0, 0}, 2.0, 220, 440);
  ASSERT_GT(ball.num_faces(), std::size_t{180'000});
  ASSERT_FALSE(ball.self_intersects());
  const Solid small = known_clean({1.9, 0.3, 0.2});
  const Solid united = Solid::boolean(ball, small, BooleanOp::Union, BooleanEngine::Fast);
  ASSERT_EQ(united.status, SolidStatus::NoError);
  const Solid crossing = Solid::compose_vec({&ball, &small});
  const Solid far = known_clean({9, 0, 0});
  const Solid doubled = Solid::compose_vec({&ball, &ball});
  for (const std::size_t threads : {1u, 32u}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_TRUE(proven_clean(united, ball, small)) << threads << " threads";
    EXPECT_FALSE(proven_clean(crossing, ball, small)) << threads << " threads";
    EXPECT_FALSE(proven_clean(doubled, ball, far)) << threads << " threads";
    // The operands given the other way round.
    EXPECT_TRUE(proven_clean(united, small, ball)) << threads << " threads";
    // Either way of finding the pairs gives the same answers.
    for (const auto prove : {clean_result::proven_clean_by_whole_search,
                             clean_result::proven_clean_from_the_few}) {
      EXPECT_TRUE(prove(united, ball, small)) << threads << " threads";
      EXPECT_FALSE(prove(crossing, ball, small)) << threads << " threads";
      EXPECT_FALSE(prove(doubled, ball, far)) << threads << " threads";
      EXPECT_TRUE(prove(united, small, ball)) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace ov::kernel
