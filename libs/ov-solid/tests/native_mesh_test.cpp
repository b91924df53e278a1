/*
 * Checks build_native_mesh, which turns raw positions and index triples into a SolidMesh by
 * welding equal corners, dropping zero-area triangles and refusing bad input. Small cases use
 * hand-worked results. Large ones take a shuffled grid from large_mesh and compare against
 * reference_weld, a plain sequential version, or against a build from other input forms: double or
 * float positions, triangles lent or handed over. Since the output is numbered by first use, it
 * must be identical on one thread and on many, down to the sign of zero.
 */
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <tuple>

#include "ov-solid/native_mesh.hpp"

namespace ov::solid {
namespace {

std::string verdict(const std::vector<Point3>& p, const std::vector<Triangle>& t,
                    std::size_t capacity) {
  const auto r = build_native_mesh(p, t, capacity);
  return r ? "ok" : r.error().message;
}

TEST(NativeMesh, WeldsBitIdenticalPositionsInOrderOfFirstUse) {
  // p0 p1 p2 and p2 p1 p3 given as six separate positions; -0.0 equals +0.0.
  const std::vector<Point3> p = {{0, 0, 0},    {1, 0, 0}, {0, 1, 0}, {0, 1, 0},
                                 {1, -0.0, 0}, {1, 1, 0}, {7, 7, 7}};
  const auto mesh = build_native_mesh(p, std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}, 10);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->positions.size(), 4u);
  // Corners 0, 1, 2 take new indices 0, 1, 2. Corner 3 equals corner 2, corner 4 equals corner 1
  // because -0.0 matches +0.0, and corner 5 becomes 3. The unused point (7, 7, 7) gets no index,
  // which leaves four positions.
  EXPECT_EQ(mesh->triangles, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}));
}

TEST(NativeMesh, DropsZeroAreaTrianglesAndRefusesBadInput) {
  const std::vector<Point3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const auto kept = build_native_mesh(p, std::vector<Triangle>{{0, 0, 1}, {0, 1, 2}}, 10);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->triangles.size(), 1u);

  const char* invalid = "原生采样坐标/索引无效或超过实体三角面容量";
  EXPECT_EQ(verdict(p, {{0, 0, 1}}, 10), "原生采样没有非零面积三角面");
  // The coordinates are finite, but the cross product multiplies 1e200 by 1e200, which exceeds the
  // double range and becomes infinite.
  EXPECT_EQ(verdict({{0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}}, {{0, 1, 2}}, 10),
            "原生采样法向溢出");
  EXPECT_EQ(verdict(p, {{0, 1, 3}}, 10), invalid);  // index == position count
  EXPECT_EQ(verdict({{0, 0, 0}, {1, 0, 0}, {0, 1, NAN}}, {{0, 1, 2}}, 10), invalid);
  // Capacity 2: two triangles and twelve positions pass the first check, one more fails.
  std::vector<Point3> twelve(12, Point3{});
  twelve[1] = {1, 0, 0};
  twelve[2] = {0, 1, 0};
  const std::vector<Triangle> two = {{0, 1, 2}, {0, 2, 1}};
  EXPECT_EQ(verdict(twelve, two, 2), "ok");
  EXPECT_EQ(verdict(twelve, {{0, 1, 2}, {0, 2, 1}, {0, 1, 2}}, 2), invalid);
  // The thirteenth position is used by no triangle and still causes the refusal: the limit counts
  // the positions passed in, not the ones left after welding.
  twelve.push_back({});
  EXPECT_EQ(verdict(twelve, two, 2), invalid);
}

// The weld written the plain way: a map from the corners' bit patterns (-0 as +0) to indices
// numbered in order of first use, zero-area triangles dropped.
SolidMesh reference_weld(const std::vector<Point3>& p, const std::vector<Triangle>& t) {
  const auto key = [](const Point3& q) {
    const auto b = [](double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); };
    return std::tuple{b(q.x), b(q.y), b(q.z)};
  };
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint32_t> index;
  SolidMesh mesh;
  for (const Triangle& tri : t) {
    const Point3 &a = p[tri[0]], &b = p[tri[1]], &c = p[tri[2]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    // The test is for exact zero in all three normal components, with no tolerance, so thin
    // slivers stay. It has to come before the corners are numbered, or a dropped triangle would
    // add positions and shift later indices.
    if (ey * fz - ez * fy == 0.0 && ez * fx - ex * fz == 0.0 && ex * fy - ey * fx == 0.0)
      continue;
    Triangle out{};
    for (std::size_t k = 0; k < 3; ++k) {
      // The current position count is the index a new corner would get. For a known key
      // try_emplace changes nothing and returns the index stored at first use.
      const auto [it, added] =
          index.try_emplace(key(p[tri[k]]), static_cast<std::uint32_t>(mesh.positions.size()));
      // Stores the point as given rather than its normalised key, so a corner first used with -0
      // keeps that sign.
      if (added) mesh.positions.push_back(p[tri[k]]);
      out[k] = it->second;
    }
    mesh.triangles.push_back(out);
  }
  return mesh;
}

// A large grid mesh whose positions repeat (each corner stored up to three times, some as -0),
// with unused points, degenerate triangles and triangles in shuffled order.
void large_mesh(std::vector<Point3>& p, std::vector<Triangle>& t) {
  std::mt19937 random(7);
  constexpr std::uint32_t kSide = 300;
  // Makes 300 * 300 * 3 = 270,000 positions. In row y = 0 copy 2 has z = -0 whatever the height of
  // the other copies: at x = 1 they have 0.25 * (7 % 5) = 0.5, so there copy 2 is a different
  // point and must not be welded to them.
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x)
      for (int copy = 0; copy < 3; ++copy)
        p.push_back({x == 0 && copy == 1 ? -0.0 : double(x), double(y),
                     y == 0 && copy == 2 ? -0.0 : 0.25 * double((x * 7 + y * 3) % 5)});
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return 3 * (y * kSide + x) + static_cast<std::uint32_t>(random() % 3);
  };
  for (std::uint32_t y = 0; y + 1 < kSide; ++y)
    for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
      // Braced lists evaluate left to right, so the random copies are drawn in a fixed order. The
      // grid gives 2 * 299 * 299 = 178,802 such triangles.
      t.push_back({at(x, y), at(x + 1, y), at(x, y + 1)});
      t.push_back({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
      // The two draws for the repeated corner may pick different copies, so the zero area does not
      // have to show in the indices.
      if ((x + y) % 17 == 0) t.push_back({at(x, y), at(x, y), at(x + 1, y)});
    }
  // After the shuffle, order of first use no longer follows storage order, so numbering corners by
  // their place in p would give a wrong mesh.
  std::shuffle(t.begin(), t.end(), random);
  for (int i = 0; i < 1000; ++i) p.push_back({1e6 + i, 0, 0});
}

TEST(NativeMesh, LargeMeshWeldsAsInOrderOnAnyThreadCount) {
  std::vector<Point3> p;
  std::vector<Triangle> t;
  large_mesh(p, t);
  ASSERT_GT(t.size(), 100'000u);
  const SolidMesh expected = reference_weld(p, t);
  const auto many = build_native_mesh(p, t, 8'000'000);
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, expected);
  // Bit for bit, so a -0 first used as -0 stays -0.
  for (std::size_t i = 0; i < expected.positions.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(many->positions[i].x),
              std::bit_cast<std::uint64_t>(expected.positions[i].x));
  // An arena with one slot keeps the build on the calling thread, whereas the call above could use
  // the default arena's workers.
  tbb::task_arena one(1);
  one.execute([&] {
    const auto single = build_native_mesh(p, t, 8'000'000);
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, expected);
  });
}

TEST(NativeMesh, LargeMeshFailsAsInOrder) {
  std::vector<Point3> p;
  std::vector<Triangle> t;
  large_mesh(p, t);
  auto overflowing = p;
  overflowing.push_back({1e200, 0, 0});
  overflowing.push_back({0, 1e200, 0});
  auto with_overflow = t;
  // Joins corner 0 at the origin to the two far points just appended. Being last, the triangle is
  // reached only after valid ones.
  with_overflow.push_back({0, static_cast<std::uint32_t>(overflowing.size() - 2),
                           static_cast<std::uint32_t>(overflowing.size() - 1)});
  EXPECT_EQ(verdict(overflowing, with_overflow, 8'000'000), "原生采样法向溢出");
  const char* invalid = "原生采样坐标/索引无效或超过实体三角面容量";
  auto beyond = t;
  beyond[beyond.size() / 2][1] = static_cast<std::uint32_t>(p.size());
  EXPECT_EQ(verdict(p, beyond, 8'000'000), invalid);
  auto not_finite = p;
  not_finite[not_finite.size() / 3].y = NAN;
  EXPECT_EQ(verdict(not_finite, t, 8'000'000), invalid);
  // Corner 0 appears twice, so each triangle has zero area. With nothing left, the result is an
  // error and not an empty mesh.
  std::vector<Triangle> flat(t.size(), Triangle{0, 0, 3});
  EXPECT_EQ(verdict(p, flat, 8'000'000), "原生采样没有非零面积三角面");
}

// Narrowing loses nothing for large_mesh: its values are quarters below 300 or integers up to
// 1,000,999, which a float holds exactly. The sign of zero survives too.
std::vector<geometry::Point3f> single(const std::vector<Point3>& p) {
  std::vector<geometry::Point3f> out;
  for (const Point3& q : p)
    out.push_back({static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
  return out;
}

std::vector<Point3> widened(const std::vector<geometry::Point3f>& p) {
  std::vector<Point3> out;
  for (const geometry::Point3f& q : p) out.push_back({q.x, q.y, q.z});
  return out;
}

// Equality of doubles treats -0 and +0 as the same, so coordinates are compared as bits. Sizes are
// asserted first to keep the loop within both arrays.
void expect_same_bits(const SolidMesh& got, const SolidMesh& expected) {
  ASSERT_EQ(got.triangles, expected.triangles);
  ASSERT_EQ(got.positions.size(), expected.positions.size());
  for (std::size_t i = 0; i < expected.positions.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.positions[i].x),
              std::bit_cast<std::uint64_t>(expected.positions[i].x));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.positions[i].y),
              std::bit_cast<std::uint64_t>(expected.positions[i].y));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.positions[i].z),
              std::bit_cast<std::uint64_t>(expected.positions[i].z));
  }
}

TEST(NativeMesh, SinglePrecisionPositionsWeldAsTheirWidenedCopy) {
  std::vector<Point3> p;
  std::vector<Triangle> t;
  large_mesh(p, t);
  const std::vector<geometry::Point3f> narrow = single(p);
  const std::vector<Point3> wide = widened(narrow);
  const auto expected = build_native_mesh(wide, t, 8'000'000);
  ASSERT_TRUE(expected);
  const auto many = build_native_mesh(std::span<const geometry::Point3f>(narrow), t, 8'000'000);
  ASSERT_TRUE(many);
  expect_same_bits(*many, *expected);
  tbb::task_arena one(1);
  one.execute([&] {
    const auto alone = build_native_mesh(std::span<const geometry::Point3f>(narrow), t, 8'000'000);
    ASSERT_TRUE(alone);
    expect_same_bits(*alone, *expected);
  });

  // A small part welds in order, -0 first used as -0 kept.
  const std::vector<geometry::Point3f> few = {{0, 0, 0}, {1, 0, 0},    {0, 1, 0},
                                              {0, 1, 0}, {1, -0.0f, 0}, {1, 1, 0}};
  // Corner 4, which is (1, -0, 0), is used before corner 1, which is (1, 0, 0). Position 1 is
  // therefore stored with -0 and corner 1 welds to it, giving triangles {0, 1, 2} and {2, 1, 3}.
  const std::vector<Triangle> two = {{0, 4, 2}, {3, 1, 5}};
  const auto small = build_native_mesh(std::span<const geometry::Point3f>(few), two, 10);
  const auto small_wide = build_native_mesh(widened(few), two, 10);
  ASSERT_TRUE(small);
  ASSERT_TRUE(small_wide);
  expect_same_bits(*small, *small_wide);
  EXPECT_TRUE(std::signbit(small->positions[1].y));

  // The same refusals.
  const char* invalid = "原生采样坐标/索引无效或超过实体三角面容量";
  auto not_finite = narrow;
  not_finite[not_finite.size() / 3].y = NAN;
  const auto refused =
      build_native_mesh(std::span<const geometry::Point3f>(not_finite), t, 8'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, invalid);
  auto beyond = t;
  beyond[beyond.size() / 2][1] = static_cast<std::uint32_t>(narrow.size());
  const auto outside =
      build_native_mesh(std::span<const geometry::Point3f>(narrow), beyond, 8'000'000);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, invalid);
  std::vector<Triangle> flat(t.size(), Triangle{0, 0, 3});
  const auto none = build_native_mesh(std::span<const geometry::Point3f>(narrow), flat, 8'000'000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "原生采样没有非零面积三角面");
}

TEST(NativeMesh, TrianglesHandedOverGiveTheSameMesh) {
  std::vector<Point3> p;
  std::vector<Triangle> t;
  large_mesh(p, t);
  const std::vector<geometry::Point3f> narrow = single(p);
  const std::span<const geometry::Point3f> points(narrow);
  // With dropped triangles spread over the blocks, and with none dropped.
  std::vector<Triangle> kept_all;
  for (const Triangle& tri : t)
    if (tri[0] != tri[1]) kept_all.push_back(tri);
  for (const std::vector<Triangle>* input : {&t, &kept_all}) {
    const auto expected = build_native_mesh(points, *input, 8'000'000);
    ASSERT_TRUE(expected);
    // Passing a temporary copy hands over its storage, while the original list stays intact for
    // the other builds in this loop.
    const auto handed = build_native_mesh(points, std::vector<Triangle>(*input), 8'000'000);
    ASSERT_TRUE(handed);
    expect_same_bits(*handed, *expected);
    // Spare room may be at most an eighth of the triangles held, so 160,000 triangles may leave
    // room for 20,000 more.
    EXPECT_LE(handed->triangles.capacity() - handed->triangles.size(),
              handed->triangles.size() / 8);
    tbb::task_arena one(1);
    one.execute([&] {
      const auto alone = build_native_mesh(points, std::vector<Triangle>(*input), 8'000'000);
      ASSERT_TRUE(alone);
      expect_same_bits(*alone, *expected);
    });
  }
  // Mostly dropped: the output does not keep the input's room.
  std::vector<Triangle> sparse(t.size(), Triangle{0, 0, 3});
  // Only one triangle in 50 is taken from t, and the rest have zero area. Output that kept the
  // storage handed in would have about fifty times the room it needs and fail the capacity check
  // below.
  for (std::size_t i = 0; i < t.size(); i += 50) sparse[i] = t[i];
  const auto expected = build_native_mesh(points, sparse, 8'000'000);
  const auto handed = build_native_mesh(points, std::vector<Triangle>(sparse), 8'000'000);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(handed);
  expect_same_bits(*handed, *expected);
  EXPECT_LE(handed->triangles.capacity(), handed->triangles.size() + handed->triangles.size() / 8);
  // A small part and a failing one.
  const std::vector<geometry::Point3f> few = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const auto small = build_native_mesh(std::span<const geometry::Point3f>(few),
                                       std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}, 10);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->triangles, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}));
  auto beyond = t;
  beyond[beyond.size() / 2][1] = static_cast<std::uint32_t>(narrow.size());
  const auto outside = build_native_mesh(points, std::move(beyond), 8'000'000);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "原生采样坐标/索引无效或超过实体三角面容量");
}

}  // namespace
}  // namespace ov::solid
