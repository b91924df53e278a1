#include "mesh-kernel/flat_shells.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "mesh-kernel/concatenate.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

std::size_t removed_faces(const Solid& s) {
  std::size_t n = 0;
  for (std::size_t f = 0; f < s.num_faces(); ++f) n += s.halfedge[3 * f].start_vert < 0 ? 1 : 0;
  return n;
}

// Enough faces for the components to be joined on the pool: a sphere, then a sphere pressed
// flat (z = 0, no volume), then another sphere. Only the middle shell goes, on any thread count.
TEST(FlatShells, OnlyTheFlatShellOfManyGoesOnAnyThreadCount) {
  const Solid first = test::sphere_solid({0, 0, 0}, 1.0, 60, 60);
  Solid flat = test::sphere_solid({3, 0, 0}, 1.0, 60, 60);
  for (Vec3& p : flat.vert_pos) p.z = 0.0;
  const Solid last = test::sphere_solid({6, 0, 0}, 1.0, 60, 60);
  const Solid all = compose::concatenate({&first, &flat, &last});
  ASSERT_EQ(all.num_faces(), first.num_faces() + flat.num_faces() + last.num_faces());
  ASSERT_GE(all.num_faces(), 8192u);
  std::vector<Halfedge> one_thread;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Solid s = all.clone();
    EXPECT_EQ(flat_shells::remove(s), 1u) << threads << " threads";
    EXPECT_EQ(removed_faces(s), flat.num_faces()) << threads << " threads";
    if (threads == 1)
      one_thread = s.halfedge;
    else
      EXPECT_TRUE(s.halfedge == one_thread);
  }
}

// Shells of many blocks of faces have their boxes found block by block on the pool: a flat
// shell among large spheres goes, and a sheet whose faces span several blocks still measures
// its full extent (it stays a sheet only against its whole box), on any thread count.
TEST(FlatShells, LargeShellsAreBoxedInBlocksOnAnyThreadCount) {
  const Solid first = test::sphere_solid({0, 0, 0}, 1.0, 200, 200);
  Solid flat = test::sphere_solid({3, 0, 0}, 1.0, 200, 200);
  for (Vec3& p : flat.vert_pos) p.z = 0.0;
  const Solid last = test::sphere_solid({6, 0, 0}, 1.0, 200, 200);
  const Solid all = compose::concatenate({&first, &flat, &last});
  ASSERT_GE(all.num_faces(), 3u * 65536u);
  std::vector<Halfedge> one_thread;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Solid s = all.clone();
    EXPECT_EQ(flat_shells::remove(s), 1u) << threads << " threads";
    EXPECT_EQ(removed_faces(s), flat.num_faces()) << threads << " threads";
    if (threads == 1)
      one_thread = s.halfedge;
    else
      EXPECT_TRUE(s.halfedge == one_thread);
  }
  // A sphere squashed to a thickness the precision allows, but only if measured against its
  // whole box: squashed along y it is still 2 wide in x and z across all its blocks.
  Solid thin = test::sphere_solid({0, 0, 0}, 1.0, 300, 300);
  for (Vec3& p : thin.vert_pos) p.y *= 1e-14;
  ASSERT_GE(thin.num_faces(), 2u * 65536u);
  Solid kept = thin.clone();
  kept.epsilon = 1e-16;  // thinner than the sheet: it stays
  EXPECT_EQ(flat_shells::remove(kept), 0u);
  thin.epsilon = 1e-12;
  EXPECT_EQ(flat_shells::remove(thin), 1u);
}

// The mean thickness 2 |V| / area of a one-shell solid, its sums taken in face order.
double serial_mean_thickness(const Solid& s) {
  double volume = 0.0, area = 0.0;
  for (std::size_t f = 0; f < s.num_faces(); ++f) {
    const Vec3 p0 = s.vert_pos[s.halfedge[3 * f].start_vert];
    const Vec3 p1 = s.vert_pos[s.halfedge[3 * f + 1].start_vert];
    const Vec3 p2 = s.vert_pos[s.halfedge[3 * f + 2].start_vert];
    const Vec3 c = cross(p1 - p0, p2 - p0);
    volume += dot(p0, c) / 6.0;
    area += std::sqrt(length2(c)) * 0.5;
  }
  return 2.0 * std::fabs(volume) / area;
}

// A large shell whose mean thickness is the merge precision to the last bit, or one step above
// it: the sums taken in blocks on the pool cannot settle it, and the answer is the one of the
// sums in face order, on any thread count. Clear of the precision, the blocks answer alike.
TEST(FlatShells, ShellsAtThePrecisionGetTheSerialSumsAnswer) {
  Solid thin = test::sphere_solid({0.3, -0.2, 0.1}, 1.0, 300, 300);
  for (Vec3& p : thin.vert_pos) p.y *= 1e-9;
  ASSERT_GE(thin.num_faces(), 2u * 65536u);
  const double mean = serial_mean_thickness(thin);
  struct Case {
    double epsilon;
    std::size_t removed;
  };
  const Case cases[] = {{mean, 1},
                        {std::nextafter(mean, 0.0), 0},
                        {mean * 1.5, 1},
                        {mean / 1.5, 0}};
  for (const Case& c : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      Solid s = thin.clone();
      s.epsilon = c.epsilon;
      EXPECT_EQ(flat_shells::remove(s), c.removed) << c.epsilon << ", " << threads << " threads";
    }
  }
}

// Flat means thin in one direction, not small: a compact shell within a few merge precisions
// of its size stays; a sheet thinner than the precision goes, however it lies.
TEST(FlatShells, OnlyShellsThinInOneDirectionGo) {
  struct Case {
    const char* name;
    Vec3 lo, hi;
    double epsilon;
    Vec3 turn;  // rotation angles about x, then z
    std::size_t removed;
  };
  const Case cases[] = {
      {"cube of side 4/3 epsilon", {0, 0, 0}, {0.5, 0.5, 0.5}, 0.375, {0, 0, 0}, 0},
      {"cube of side 5 epsilon", {0, 0, 0}, {0.5, 0.5, 0.5}, 0.1, {0, 0, 0}, 0},
      {"turned cube of side 5 epsilon", {0, 0, 0}, {0.5, 0.5, 0.5}, 0.1, {0.7, 0.6, 0}, 0},
      {"slab thicker than epsilon", {0, 0, 0}, {8, 8, 0.5}, 0.375, {0, 0, 0}, 0},
      {"sheet of a tenth epsilon", {0, 0, 0}, {1, 1, 0.001}, 0.01, {0, 0, 0}, 1},
      {"turned sheet of a tenth epsilon", {0, 0, 0}, {1, 1, 0.001}, 0.01, {0.7, 0.6, 0}, 1},
  };
  for (const Case& c : cases) {
    Solid s = test::box_solid(c.lo, c.hi);
    for (Vec3& p : s.vert_pos) {
      const double y = p.y * std::cos(c.turn.x) - p.z * std::sin(c.turn.x);
      const double z = p.y * std::sin(c.turn.x) + p.z * std::cos(c.turn.x);
      p = {p.x * std::cos(c.turn.y) - y * std::sin(c.turn.y),
           p.x * std::sin(c.turn.y) + y * std::cos(c.turn.y), z};
    }
    s.epsilon = c.epsilon;
    EXPECT_EQ(flat_shells::remove(s), c.removed) << c.name;
    EXPECT_EQ(removed_faces(s), c.removed * 12) << c.name;
  }
}

// More shells than are summed in blocks: only the shells thin on average have their boxes
// taken, and the box still decides. Among 80 shells, the sheet goes; the small cube, as thin on
// average, stays because it is compact; the large cubes are not thin at all.
TEST(FlatShells, AmongManyShellsTheBoxDecidesForTheThinOnes) {
  std::vector<Solid> parts;
  for (int i = 0; i < 78; ++i) {
    const double x = 3.0 * i;
    parts.push_back(test::box_solid({x, 0, 0}, {x + 2, 2, 2}));
  }
  parts.push_back(test::box_solid({0, 10, 0}, {1, 11, 0.001}));    // the sheet
  parts.push_back(test::box_solid({0, 20, 0}, {0.5, 20.5, 0.5}));  // the small cube
  std::vector<const Solid*> all_parts;
  for (const Solid& part : parts) all_parts.push_back(&part);
  const Solid all = compose::concatenate(all_parts);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Solid s = all.clone();
    s.epsilon = 0.375;
    EXPECT_EQ(flat_shells::remove(s), 1u) << threads << " threads";
    EXPECT_EQ(removed_faces(s), 12u) << threads << " threads";
    for (std::size_t f = 0; f < s.num_faces(); ++f) {
      if (s.halfedge[3 * f].start_vert >= 0) continue;
      EXPECT_NEAR(all.vert_pos[static_cast<std::size_t>(all.halfedge[3 * f].start_vert)].y, 10.5,
                  0.5)
          << "face " << f << " is not the sheet's";
    }
  }
}

// Many shells over enough faces for the pool: their sums are taken shell by shell in face
// order, the serial pass's sums, so the same shells go on any thread count, among sheets, a
// small cube, removed faces and a thin sphere that goes only above its mean thickness.
TEST(FlatShells, ManyShellsGetTheSerialSumsAnswerOnAnyThreadCount) {
  Solid thin = test::sphere_solid({0.3, -40.2, 0.1}, 1.0, 60, 60);
  for (Vec3& p : thin.vert_pos) p.y = -40.0 + (p.y + 40.0) * 1e-9;
  const double mean = serial_mean_thickness(thin);
  std::vector<Solid> parts;
  for (int i = 0; i < 300; ++i) {
    const double x = 3.0 * i;
    parts.push_back(test::box_solid({x, 0, 0}, {x + 2, 2, 2}));
    if (i % 50 == 7) parts.push_back(test::box_solid({x, 10, 0}, {x + 1, 11, mean * 0.1}));
  }
  parts.push_back(std::move(thin));
  parts.push_back(test::box_solid({0, 20, 0}, {mean * 2, 20 + mean * 2, mean * 2}));
  std::vector<const Solid*> all_parts;
  for (const Solid& part : parts) all_parts.push_back(&part);
  Solid all = compose::concatenate(all_parts);
  ASSERT_GE(all.num_faces(), 8192u);
  // The last faces removed: a shell or part of one left with removed faces only.
  const std::size_t halfedges = all.halfedge.size();
  for (std::size_t h = halfedges - 39; h < halfedges; ++h) all.halfedge[h] = {-1, -1, -1, -1};
  std::size_t removed_above = 0;
  for (const double epsilon : {mean * 1.5, mean / 1.5}) {
    std::size_t first_removed = 0;
    std::vector<Halfedge> one_thread;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      Solid s = all.clone();
      s.epsilon = epsilon;
      const std::size_t removed = flat_shells::remove(s);
      if (threads == 1) {
        first_removed = removed;
        one_thread = s.halfedge;
        // The thin sphere goes above its mean thickness, not below it.
        if (epsilon > mean)
          removed_above = removed;
        else
          EXPECT_EQ(removed + 1, removed_above);
      } else {
        EXPECT_EQ(removed, first_removed) << threads << " threads";
        EXPECT_TRUE(s.halfedge == one_thread) << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
