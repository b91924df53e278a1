#include "mesh-kernel/robust/graph_gather.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "exact_print.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/point_pool.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

Rational frac(long n, long d) { return Rational::from_fraction(n, d); }

// The numbering the gathered graph must equal: every point interned one at a time, in order.
IntersectionGraph interned_one_by_one(std::span<const WorkEntry> work,
                                      const std::vector<FaceTaskResult>& results,
                                      std::span<const Triangle9> p, std::span<const Triangle9> q) {
  PointPool pool;
  IntersectionGraph g;
  for (std::size_t k = 0; k < work.size(); ++k) {
    const auto operand = static_cast<std::uint8_t>(work[k].operand);
    if (const auto* arr = std::get_if<FaceArrangement>(&results[k])) {
      std::vector<std::uint32_t> ids;
      for (const ExactPoint3& v : arr->vertices) ids.push_back(pool.intern_exact(v));
      for (const CdtTriple& t : arr->triangles) {
        const std::uint32_t a = ids[t[0]], b = ids[t[1]], c = ids[t[2]];
        g.faces.push_back(arr->flipped ? GraphFace{work[k].face, {a, c, b}, operand}
                                       : GraphFace{work[k].face, {a, b, c}, operand});
      }
    } else {
      const Triangle9& t = (operand == 0 ? p : q)[work[k].face];
      GraphFace f{work[k].face, {}, operand};
      for (int c = 0; c < 3; ++c) f.v[c] = pool.intern_f64(t[3 * c], t[3 * c + 1], t[3 * c + 2]);
      g.faces.push_back(f);
    }
  }
  std::vector<ExactPoint3> exact;
  pool.release_points(exact, g.points_f64, g.points_rounded);
  for (std::uint32_t id = 0; id < exact.size(); ++id) {
    if (g.points_rounded[id] == 0) continue;
    g.rounded_ids.push_back(id);
    g.rounded_exact.push_back(exact[id]);
  }
  return g;
}

void expect_same(const IntersectionGraph& got, const IntersectionGraph& want) {
  ASSERT_EQ(got.faces.size(), want.faces.size());
  for (std::size_t f = 0; f < got.faces.size(); ++f) {
    EXPECT_EQ(got.faces[f].v, want.faces[f].v) << "face " << f;
    EXPECT_EQ(got.faces[f].source, want.faces[f].source) << "face " << f;
    EXPECT_EQ(got.faces[f].operand, want.faces[f].operand) << "face " << f;
  }
  ASSERT_EQ(got.point_count(), want.point_count());
  EXPECT_EQ(got.rounded_ids, want.rounded_ids);
  EXPECT_EQ(got.rounded_exact, want.rounded_exact);
  EXPECT_EQ(got.points_rounded, want.points_rounded);
  for (std::size_t i = 0; i < got.points_f64.size(); ++i)
    for (int c = 0; c < 3; ++c)  // bit for bit: the sign of a zero is kept from the first
      EXPECT_EQ(std::signbit(got.points_f64[i][c]), std::signbit(want.points_f64[i][c]));
  EXPECT_EQ(got.points_f64, want.points_f64);
}

// A strip of uncut triangles in both operands sharing corners (some at -0.0 and some at +0.0
// of one position), with arrangements between them whose vertices are doubles met before and
// after as corners, and rounded vertices repeated across arrangements; enough entries for the
// loops on the pool and, at the largest size, for several blocks of occurrences to write their
// keys into one bucket.
struct Fixture {
  std::vector<Triangle9> p, q;
  std::vector<WorkEntry> work;
  std::vector<FaceTaskResult> results;

  explicit Fixture(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(i % 97), y = static_cast<double>(i / 97);
      const double zero = i % 2 == 0 ? -0.0 : 0.0;
      p.push_back({x, y, zero, x + 1, y, 0.0, x, y + 1, 0.0});
      q.push_back({x, y, 1.0, x, y + 1, 1.0, x + 1, y, 1.0});
    }
    for (std::uint64_t op = 0; op < 2; ++op)
      for (std::uint64_t f = 0; f < n; ++f) {
        work.push_back({op, f});
        if (f % 7 != 3) {
          results.emplace_back(FaceNotCut{});
          continue;
        }
        const double x = static_cast<double>(f % 97), y = static_cast<double>(f / 97);
        FaceArrangement arr;
        arr.vertices = {rational::point3_from_f64(x, y, 0.0),
                        rational::point3_from_f64(x + 1, y, op == 0 ? 0.0 : 1.0),
                        {Rational(static_cast<long>(f % 5)), frac(1, 3), Rational()},
                        rational::point3_from_f64(x + 0.5, y + 0.5, 0.0)};
        arr.triangles = {{0, 1, 2}, {2, 1, 3}};
        arr.flipped = f % 2 == 1;
        results.emplace_back(std::move(arr));
      }
  }
};

TEST(GatherFaces, NumbersPointsAsInterningOneByOneWouldOnOneAndManyThreads) {
  for (const std::size_t n : {std::size_t{20}, std::size_t{6000}, std::size_t{40000}})
    for (const int threads : {1, 32}) {
      SCOPED_TRACE(::testing::Message() << n << " triangles, " << threads << " threads");
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      Fixture f(n);
      const IntersectionGraph want = interned_one_by_one(f.work, f.results, f.p, f.q);
      const std::optional<IntersectionGraph> got =
          gather_faces(f.work, f.results, f.p, f.q, nullptr);
      ASSERT_TRUE(got.has_value());
      expect_same(*got, want);
      // The results were taken over.
      EXPECT_TRUE(f.results.empty());
    }
}

// Arrangements that bring their vertices' doubles give the graph of those that do not.
TEST(GatherFaces, RoundedVerticesGivenWithTheArrangementsChangeNothing) {
  Fixture f(6000);
  const IntersectionGraph want = interned_one_by_one(f.work, f.results, f.p, f.q);
  ArrangedFaces arranged;
  for (std::size_t k = 0; k < f.results.size(); ++k)
    if (const auto* arr = std::get_if<FaceArrangement>(&f.results[k])) {
      arranged.entries.push_back(k);
      arranged.arrangements.push_back(*arr);
      arranged.rounded.push_back(rounded_vertices(*arr));
    }
  const std::optional<IntersectionGraph> got = gather_faces(f.work, arranged, f.p, f.q, nullptr);
  ASSERT_TRUE(got.has_value());
  expect_same(*got, want);
  // A list of another length than its arrangement's vertices is refused.
  arranged.rounded[1].pop_back();
  EXPECT_THROW(gather_faces(f.work, arranged, f.p, f.q, nullptr), InternalError);
}

// Rounded vertices whose exact values differ but round to the same doubles (1/3 and two
// 18-digit decimals within 10^-18 of it), interleaved across many arrangements: the weld must
// tell them apart by exact value and still number each by its first occurrence.
TEST(GatherFaces, TellsApartRoundedVerticesThatRoundAlike) {
  const std::vector<Rational> thirds = {frac(1, 3), frac(333333333333333333, 1000000000000000000),
                                        frac(333333333333333334, 1000000000000000000)};
  for (const int threads : {1, 32}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::vector<Triangle9> p, q;
    std::vector<WorkEntry> work;
    std::vector<FaceTaskResult> results;
    for (std::uint64_t f = 0; f < 5000; ++f) {
      const double x = static_cast<double>(f % 61);
      p.push_back({x, 0.0, 0.0, x + 1, 0.0, 0.0, x, 1.0, 0.0});
      work.push_back({0, f});
      FaceArrangement arr;
      arr.vertices = {rational::point3_from_f64(x, 0.0, 0.0),
                      rational::point3_from_f64(x + 1, 0.0, 0.0),
                      {thirds[f % 3], frac(1, 7), Rational()},
                      {thirds[(f / 3) % 3], frac(2, 7), Rational()}};
      arr.triangles = {{0, 1, 2}, {2, 1, 3}};
      results.emplace_back(std::move(arr));
    }
    const IntersectionGraph want = interned_one_by_one(work, results, p, q);
    ASSERT_EQ(want.rounded_ids.size(), 6u);
    const std::optional<IntersectionGraph> got = gather_faces(work, results, p, q, nullptr);
    ASSERT_TRUE(got.has_value());
    expect_same(*got, want);
  }
}

// A mesh a soup could have been made from: corners with the same bits share a vertex, except
// those of every fifth triangle, which get vertices of their own (two vertices at one
// position); corners at -0.0 and +0.0 of one position are different vertices. Every third
// vertex is followed by one that no corner names, at NaN or at a corner's position.
struct MeshOf {
  std::vector<Halfedge> halfedges;
  std::vector<Vec3> positions;

  explicit MeshOf(const std::vector<Triangle9>& soup) {
    std::map<std::array<std::uint64_t, 3>, std::int32_t> named;
    for (std::size_t t = 0; t < soup.size(); ++t)
      for (int c = 0; c < 3; ++c) {
        const Vec3 v{soup[t][3 * c], soup[t][3 * c + 1], soup[t][3 * c + 2]};
        const std::array<std::uint64_t, 3> bits = {std::bit_cast<std::uint64_t>(v.x),
                                                   std::bit_cast<std::uint64_t>(v.y),
                                                   std::bit_cast<std::uint64_t>(v.z)};
        const auto it = named.find(bits);
        std::int32_t id = it == named.end() || t % 5 == 0 ? -1 : it->second;
        if (id < 0) {
          id = static_cast<std::int32_t>(positions.size());
          positions.push_back(v);
          named[bits] = id;
          if (id % 3 == 0) positions.push_back(id % 2 == 0 ? Vec3{std::nan(""), 0.0, 0.0} : v);
        }
        Halfedge h;
        h.start_vert = id;
        halfedges.push_back(h);
      }
  }
  SoupMesh view() const { return {halfedges, positions}; }
};

// With the meshes the soups were made from (P and Q sharing some positions), the uncut corners
// are found by vertex and the graph is the one of the soups alone.
TEST(GatherFaces, MeshesOfTheSoupsGiveTheSameGraph) {
  for (const std::size_t n : {std::size_t{20}, std::size_t{6000}, std::size_t{40000}})
    for (const int threads : {1, 32}) {
      SCOPED_TRACE(::testing::Message() << n << " triangles, " << threads << " threads");
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      Fixture f(n);
      for (std::size_t i = 0; i < n; i += 3) f.q[i] = f.p[i];
      const IntersectionGraph want = interned_one_by_one(f.work, f.results, f.p, f.q);
      const MeshOf mp(f.p), mq(f.q);
      const std::optional<IntersectionGraph> got =
          gather_faces(f.work, f.results, f.p, f.q, nullptr, {mp.view(), mq.view()});
      ASSERT_TRUE(got.has_value());
      expect_same(*got, want);
    }
}

TEST(GatherFaces, RefusesMeshesThatDoNotMatchTheirSoups) {
  const auto gather = [](Fixture& f, const MeshOf& mp) {
    const MeshOf mq(f.q);
    return gather_faces(f.work, f.results, f.p, f.q, nullptr, {mp.view(), mq.view()});
  };
  Fixture f(20);
  MeshOf short_mesh(f.p);
  short_mesh.halfedges.resize(short_mesh.halfedges.size() - 3);
  EXPECT_THROW(gather(f, short_mesh), InternalError);
  Fixture g(20);
  MeshOf outside(g.p);
  outside.halfedges[4].start_vert = static_cast<std::int32_t>(outside.positions.size());
  EXPECT_THROW(gather(g, outside), InternalError);
  // A corner of an uncut face at NaN.
  Fixture h(20);
  MeshOf nan_corner(h.p);
  nan_corner.positions[static_cast<std::size_t>(nan_corner.halfedges[3].start_vert)].y =
      std::nan("");
  EXPECT_THROW(gather(h, nan_corner), InternalError);
}

TEST(GatherFaces, CancelledFacesAndSetFlagGiveNothing) {
  Fixture f(6000);
  CancelFlag flag;
  flag.cancel();
  EXPECT_FALSE(gather_faces(f.work, f.results, f.p, f.q, &flag).has_value());
  Fixture g(6000);
  g.results[5] = FaceCancelled{};
  EXPECT_FALSE(gather_faces(g.work, g.results, g.p, g.q, nullptr).has_value());
}

TEST(GatherFaces, RefusesNonFiniteCornersAndBadIndices) {
  Fixture f(20);
  f.p[4][1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(gather_faces(f.work, f.results, f.p, f.q, nullptr), InternalError);
  Fixture g(20);
  g.work[0].face = 20;
  EXPECT_THROW(gather_faces(g.work, g.results, g.p, g.q, nullptr), InternalError);
  Fixture h(20);
  std::get<FaceArrangement>(h.results[3]).triangles[0][0] = 4;
  EXPECT_THROW(gather_faces(h.work, h.results, h.p, h.q, nullptr), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust::intersection_graph
