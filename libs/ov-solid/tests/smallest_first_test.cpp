#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ov-solid/backend.hpp"
#include "smallest_first.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

// The count decides when a part is merged; the name spells out the merges behind it, so equal
// names mean equal merge trees.
struct Part {
  std::uint64_t triangles;
  std::string name;
};

TEST(SmallestFirst, PairsTheTwoSmallestTiesToTheLowerSlotFirstOnTheLeft) {
  // Operands of 10, 40, 20 and 10 triangles; every union result has 20.
  std::vector<std::string> steps;
  const auto merged = merge_smallest_first(
      std::vector<Part>{{10, "1"}, {40, "2"}, {20, "3"}, {10, "4"}},
      [](const Part& p) { return p.triangles; },
      []() -> std::expected<void, SolidError> { return {}; },
      [&](const Part& a, const Part& b) -> std::expected<Part, SolidError> {
        // 1 and 4 (10 each) go first. Their result has 20, the same as 3, and ranks behind it,
        // which gives 3+(14); that result of 20 then precedes 2 with its 40.
        steps.push_back(a.name + "+" + b.name);
        return Part{20, "(" + a.name + b.name + ")"};
      });
  ASSERT_TRUE(merged);
  EXPECT_EQ(steps, (std::vector<std::string>{"1+4", "3+(14)", "(3(14))+2"}));
}

TEST(SmallestFirst, StopsAtTheFirstError) {
  int steps = 0;
  const auto merged = merge_smallest_first(
      std::vector<int>{1, 2, 3}, [](int v) { return std::uint64_t(v); },
      [&]() -> std::expected<void, SolidError> {
        // The check callback is asked between unions: after 1+2 it returns the error, and the
        // merge has to hand on that error instead of a sum.
        if (steps == 1) return solid_failure("reference Boolean cancelled");
        return {};
      },
      [&](int a, int b) -> std::expected<int, SolidError> {
        ++steps;
        return a + b;
      });
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message, "reference Boolean cancelled");
  // A single item needs no union and comes back as it is.
  EXPECT_EQ(merge_smallest_first(
                std::vector<int>{7}, [](int v) { return std::uint64_t(v); },
                []() -> std::expected<void, SolidError> { return {}; },
                [](int a, int b) -> std::expected<int, SolidError> { return a + b; })
                .value(),
            7);
}


TEST(SmallestFirstAhead, TakesThePairsAndFinishesInTheOrderOfTheMergeWithoutRunningAhead) {
  // Results of a smaller count than items still waiting put the neighbours' pairs made ahead
  // out of turn: they are dropped and the merge's own pairs made instead.
  for (const std::size_t jobs : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
    std::vector<std::string> serial, ahead;
    std::vector<Part> parts;
    for (int i = 0; i < 40; ++i)
      parts.push_back({static_cast<std::uint64_t>(5 + (i * 7) % 13), std::to_string(i)});
    const auto count = [](const Part& p) { return p.triangles; };
    const auto go = []() -> std::expected<void, SolidError> { return {}; };
    // Every third result is small, the others large.
    const auto size_of = [](const std::string& name) {
      // A count of 3 is below all starting counts (5 to 17), so such a result jumps the queue. The
      // first pair 0+13 makes a name of 5 characters and count 45; the second, 26+39, makes one of
      // 6 and count 3. The next step therefore unites (2639) with 2, where the waiting neighbours
      // alone would have suggested 2+15.
      return std::uint64_t{name.size() % 3 == 0 ? 3u : 40u + name.size()};
    };
    const auto merged = merge_smallest_first(
        parts, count, go, [&](const Part& a, const Part& b) -> std::expected<Part, SolidError> {
          serial.push_back(a.name + "+" + b.name);
          const std::string name = "(" + a.name + b.name + ")";
          return Part{size_of(name), name};
        });
    const auto merged_ahead = merge_smallest_first_ahead(
        parts, count, go,
        [&](const Part& a, const Part& b) {
          Solid s;
          // The vertex count marks which pair the solid was made for, and the finish callback
          // checks it against the names. This callback touches no shared state, so it may run for
          // several pairs at once.
          s.vert_pos.resize(a.name.size() + b.name.size());
          return s;
        },
        [&](const Part& a, const Part& b, Solid s) -> std::expected<Part, SolidError> {
          EXPECT_EQ(s.vert_pos.size(), a.name.size() + b.name.size());
          // Appending without a lock relies on finish calls not overlapping; the order recorded
          // here is what is compared with the serial merge.
          ahead.push_back(a.name + "+" + b.name);
          const std::string name = "(" + a.name + b.name + ")";
          return Part{size_of(name), name};
        },
        MergeAhead{jobs, 1'000});
    ASSERT_TRUE(merged);
    ASSERT_TRUE(merged_ahead);
    EXPECT_EQ(merged_ahead->name, merged->name);
    EXPECT_EQ(ahead, serial);
  }
}

TEST(SmallestFirstAhead, StopsAtTheFirstErrorOrExceptionInTheMergesOrder) {
  const auto count = [](int v) { return std::uint64_t(v); };
  const auto go = []() -> std::expected<void, SolidError> { return {}; };
  // The third step fails; later steps made ahead are never finished.
  int finished = 0;
  const auto failed = merge_smallest_first_ahead(
      std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}, count, go,
      [](int, int) { return Solid{}; },
      [&](int a, int b, Solid) -> std::expected<int, SolidError> {
        // The pairs finish as 1+2, 3+3 and 4+5, so the error belongs to 4+5. The count of 3
        // afterwards shows that no later pair was finished.
        if (++finished == 3) return solid_failure("third");
        return a + b;
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "third");
  EXPECT_EQ(finished, 3);
  // A run that throws on a later pair raises at that pair's turn, after the earlier finishes.
  finished = 0;
  EXPECT_THROW(merge_smallest_first_ahead(
                   std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}, count, go,
                   [](int a, int) {
                     // 4 is the left operand only in 4+5, the third step. That pair may be
                     // computed before the first two are finished, yet its exception must wait for
                     // its turn.
                     if (a == 4) throw std::runtime_error("four");
                     return Solid{};
                   },
                   [&](int a, int b, Solid) -> std::expected<int, SolidError> {
                     ++finished;
                     return a + b;
                   }),
               std::runtime_error);
  EXPECT_EQ(finished, 2);  // 1+2 and 3+3 before 4+5
}

// A box [lo, lo + size] with n x n quads on each side (12 n^2 triangles), facing outward.
SolidMesh grid_box(Point3 lo, Point3 size, std::uint32_t n) {
  SolidMesh m;
  // Each side: a corner, two edge directions (their cross product outward).
  const Point3 hi{lo.x + size.x, lo.y + size.y, lo.z + size.z};
  // A point of a side is o + a * u + b * v with a and b from 0 to 1. The order of u and v sets the
  // winding: swapping them would turn the side inward.
  struct Side {
    Point3 o, u, v;
  };
  const Side sides[6] = {
      {{lo.x, lo.y, lo.z}, {0, size.y, 0}, {size.x, 0, 0}},
      {{lo.x, lo.y, hi.z}, {size.x, 0, 0}, {0, size.y, 0}},
      {{lo.x, lo.y, lo.z}, {size.x, 0, 0}, {0, 0, size.z}},
      {{lo.x, hi.y, lo.z}, {0, 0, size.z}, {size.x, 0, 0}},
      {{lo.x, lo.y, lo.z}, {0, 0, size.z}, {0, size.y, 0}},
      {{hi.x, lo.y, lo.z}, {0, size.y, 0}, {0, 0, size.z}},
  };
  // Shared grid points so that the sides meet edge to edge.
  std::map<std::tuple<double, double, double>, std::uint32_t> index;
  // Returns the index of grid point (i, j) of a side, adding the position on first use. Points are
  // matched by exact coordinates, so a difference in the last bit between two sides would leave
  // two vertices and an open edge.
  const auto at = [&](const Side& s, std::uint32_t i, std::uint32_t j) {
    const double a = static_cast<double>(i) / n, b = static_cast<double>(j) / n;
    Point3 p{s.o.x + a * s.u.x + b * s.v.x, s.o.y + a * s.u.y + b * s.v.y,
             s.o.z + a * s.u.z + b * s.v.z};
    // Snap the far corners exactly, so shared edges have the same coordinates.
    if (i == n) p = {s.o.x + s.u.x + b * s.v.x, s.o.y + s.u.y + b * s.v.y, s.o.z + s.u.z + b * s.v.z};
    // These cases overwrite one another, so the test for both ends has to come last: at the far
    // corner it adds u and v unscaled.
    if (j == n) p = {s.o.x + a * s.u.x + s.v.x, s.o.y + a * s.u.y + s.v.y, s.o.z + a * s.u.z + s.v.z};
    if (i == n && j == n)
      p = {s.o.x + s.u.x + s.v.x, s.o.y + s.u.y + s.v.y, s.o.z + s.u.z + s.v.z};
    const auto key = std::make_tuple(p.x, p.y, p.z);
    // The candidate index is the current number of positions. emplace ignores it if the key
    // exists, and the push on a fresh key keeps index and position in step.
    auto [it, fresh] = index.emplace(key, static_cast<std::uint32_t>(m.positions.size()));
    if (fresh) m.positions.push_back(p);
    return it->second;
  };
  for (const Side& s : sides)
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j) {
        // The declarators are evaluated from left to right, so new vertices are numbered in the
        // same order on each run.
        const std::uint32_t a = at(s, i, j), b = at(s, i + 1, j), c = at(s, i + 1, j + 1),
                            d = at(s, i, j + 1);
        // The quad is split along its diagonal from a to c; both triangles keep the turn from u to
        // v and so face outward.
        m.triangles.push_back({a, b, c});
        m.triangles.push_back({a, c, d});
      }
  return m;
}

// Small solids along a line: pairs that overlap, that touch in a face, that stand apart, of
// three grid sizes (so some unions are smaller than solids still waiting), a few tilted.
std::vector<Solid> fold_inputs() {
  std::vector<Solid> out;
  double x = 0.0;
  for (int i = 0; i < 48; ++i) {
    // n runs through 1, 3, 2, which gives boxes of 12, 108 and 48 triangles.
    const std::uint32_t n = 1 + static_cast<std::uint32_t>((i * 5) % 3);
    const double size = 1.0 + 0.125 * static_cast<double>(i % 4);
    SolidMesh m = grid_box({x, 0.25 * static_cast<double>(i % 3), 0.0}, {size, 1.0, 1.0}, n);
    // x is still this box's lower end here, so the shear is 0 there and grows along the box; it
    // has to come before x is advanced.
    if (i % 7 == 3)
      for (Point3& p : m.positions) p.z += 0.0625 * (p.x - x);  // a sheared box
    auto s = to_backend_solid(m, 0.0, std::nullopt);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    out.push_back(std::move(*s));
    // Next: overlapping, touching at a face, or apart.
    switch (i % 3) {
      // The first boxes cover [0, 1], [0.625, 1.75] and [1.75, 3] in x, and the fourth starts at
      // 3.5: one overlap, one contact, one gap. The sizes are multiples of 1/8, so these sums are
      // exact and the contact has no rounding gap.
      case 0: x += 0.625 * size; break;
      case 1: x += size; break;
      default: x += size + 0.5; break;
    }
  }
  return out;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Comparing bytes tells 0.0 from -0.0 and accepts equal NaNs, unlike ==. Empty vectors are
  // handled first because data() may then be null, which memcmp must not be given.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// A solid with its ids replaced by their ranks among `ids`.
struct Ranked {
  std::vector<ov::kernel::TriRef> tri_ref;
  std::vector<std::pair<std::int64_t, ov::kernel::Relation>> relations;
  std::int64_t original_id = -1;
};

// Two folds may give their results different ids, so the ids are compared by position: with the
// ids {3, 7, 12}, 7 becomes 1. `ids` must hold the ids of the whole fold, or ranks from different
// steps would not be comparable.
Ranked ranked(const Solid& s, const std::set<std::int32_t>& ids) {
  const auto rank = [&](std::int32_t id) -> std::int32_t {
    const auto it = ids.find(id);
    // Ranks start at 0, so -1000 cannot be mistaken for one and marks an id that was not gathered.
    return it == ids.end() ? -1000 : static_cast<std::int32_t>(std::distance(ids.begin(), it));
  };
  Ranked r;
  for (ov::kernel::TriRef ref : s.tri_ref) {
    ref.mesh_id = rank(ref.mesh_id);
    ref.original_id = rank(ref.original_id);
    r.tri_ref.push_back(ref);
  }
  for (auto [key, relation] : s.relations) {
    relation.original_id = rank(relation.original_id);
    r.relations.emplace_back(rank(key), relation);
  }
  // A negative original_id is kept as it is, since gather_ids leaves it out of the set and it
  // would otherwise turn into -1000.
  r.original_id = s.original_id < 0 ? s.original_id : rank(s.original_id);
  return r;
}

void gather_ids(const Solid& s, std::set<std::int32_t>& ids) {
  for (const ov::kernel::TriRef& ref : s.tri_ref) {
    ids.insert(ref.mesh_id);
    ids.insert(ref.original_id);
  }
  for (const auto& [key, relation] : s.relations) {
    ids.insert(key);
    ids.insert(relation.original_id);
  }
  if (s.original_id >= 0) ids.insert(s.original_id);
}

// Every step's solid of one fold, in the fold's order.
std::vector<Solid> fold_steps(const std::vector<Solid>& inputs, BooleanEngine engine,
                              bool run_ahead) {
  std::vector<Solid> items;
  // The merge consumes its items, while the caller uses the inputs again for the next fold, so it
  // works on clones.
  for (const Solid& s : inputs) items.push_back(s.clone());
  std::vector<Solid> steps;
  const auto count = [](const Solid& s) { return std::uint64_t{s.num_faces()}; };
  const auto go = []() -> std::expected<void, SolidError> { return {}; };
  const auto run = [engine](const Solid& a, const Solid& b) {
    return Solid::boolean(a, b, BooleanOp::Union, engine, nullptr);
  };
  const auto finish = [&](const Solid&, const Solid&,
                          Solid r) -> std::expected<Solid, SolidError> {
    // The result itself goes back into the merge as an operand, so the record keeps a clone.
    steps.push_back(r.clone());
    return r;
  };
  // Only a placeholder, as a Solid result is not there yet; both branches assign it.
  std::expected<Solid, SolidError> united = std::unexpected(SolidError{});
  if (run_ahead) {
    united = merge_smallest_first_ahead(std::move(items), count, go, run, finish,
                                        MergeAhead{8, 1'000'000});
  } else {
    // The same run and finish callbacks as above, called back to back, so the two folds differ
    // only in when a pair is computed.
    united = merge_smallest_first(std::move(items), count, go,
                                  [&](const Solid& a, const Solid& b) {
                                    return finish(a, b, run(a, b));
                                  });
  }
  EXPECT_TRUE(united);
  return steps;
}

TEST(SmallestFirstAhead, AFoldOfSmallSolidsMadeAheadIsTheFoldMadeInTurn) {
  const std::vector<Solid> inputs = fold_inputs();
  for (const BooleanEngine engine : {BooleanEngine::Fast, BooleanEngine::Automatic}) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{32}}) {
      SCOPED_TRACE(::testing::Message() << "engine " << static_cast<int>(engine) << ", "
                                        << threads << " threads");
      // The limit holds until the end of this iteration and covers both folds; with 1 thread the
      // work made ahead has no worker to run on.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const std::vector<Solid> serial = fold_steps(inputs, engine, false);
      const std::vector<Solid> ahead = fold_steps(inputs, engine, true);
      // Each union reduces the number of solids by one, so 48 inputs take 47 steps. The sizes are
      // asserted because the loops below index both vectors with the same k.
      ASSERT_EQ(serial.size(), inputs.size() - 1);
      ASSERT_EQ(ahead.size(), serial.size());
      // The ids' order over the inputs and every step of the fold, each fold on its own.
      std::set<std::int32_t> serial_ids, ahead_ids;
      // The inputs go into both sets because results can still refer to their ids. The sets stay
      // separate: in a common one the ids of one fold would shift the ranks of the other.
      for (const Solid& s : inputs) {
        gather_ids(s, serial_ids);
        gather_ids(s, ahead_ids);
      }
      for (std::size_t k = 0; k < serial.size(); ++k) {
        gather_ids(serial[k], serial_ids);
        gather_ids(ahead[k], ahead_ids);
      }
      // With different numbers of ids, equal ranks would no longer stand for corresponding ids.
      ASSERT_EQ(serial_ids.size(), ahead_ids.size());
      bool concatenated = false;
      for (std::size_t k = 0; k < serial.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "step " << k);
        const Solid& a = serial[k];
        const Solid& b = ahead[k];
        ASSERT_EQ(a.status, ov::kernel::SolidStatus::NoError);
        ASSERT_EQ(b.status, a.status);
        EXPECT_TRUE(same_bits(a.vert_pos, b.vert_pos));
        EXPECT_TRUE(same_bits(a.halfedge, b.halfedge));
        EXPECT_TRUE(same_bits(a.properties, b.properties));
        EXPECT_TRUE(same_bits(a.vert_normal, b.vert_normal));
        EXPECT_TRUE(same_bits(a.face_normal, b.face_normal));
        const Ranked ra = ranked(a, serial_ids), rb = ranked(b, ahead_ids);
        EXPECT_EQ(ra.tri_ref, rb.tri_ref);
        EXPECT_EQ(ra.relations, rb.relations);
        EXPECT_EQ(ra.original_id, rb.original_id);
        EXPECT_EQ(a.relations.size() > 1 && a.num_faces() > 0, true);
        // At least one step must hold more than two relations, so that the test cannot pass on
        // results of just two.
        concatenated = concatenated || a.relations.size() > 2;
      }
      EXPECT_TRUE(concatenated);
    }
  }
}

}  // namespace
}  // namespace ov::solid
