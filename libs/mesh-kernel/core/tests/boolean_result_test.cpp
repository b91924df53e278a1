// Result assembly of the fast Boolean: vertex numbering, barycentric coordinates, point-list
// pairing, records and references.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "mesh-kernel/boolean3.hpp"
#include "mesh-kernel/boolean_result.hpp"
#include "mesh-kernel/concatenate.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

namespace br = boolean_result;

// Filed points sorted by key on the pool come out in the order a serial stable sort gives:
// keys in increasing order, equal keys in filing order, on any number of threads.
template <class Key, class MakeKey>
void expect_sort_as_stable_sort(std::size_t n, MakeKey&& make_key) {
  br::FiledPoints<Key> filed;
  for (std::size_t i = 0; i < n; ++i) {
    br::EdgePos point;
    point.position = static_cast<double>(i) * 0.5;
    point.vertex = static_cast<std::int32_t>(i);
    filed.file(make_key(i), point);
  }
  auto expected = filed.entries;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{32}}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    br::FiledPoints<Key> copy = filed;
    copy.sort_by_key();
    ASSERT_EQ(copy.entries.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(copy.entries[i].key == expected[i].key) << i;
      ASSERT_EQ(copy.entries[i].point.vertex, expected[i].point.vertex) << i;
    }
  }
}

TEST(BooleanResult, FiledPointsSortKeepsFilingOrder) {
  for (const std::size_t n : {std::size_t{100}, std::size_t{32768}, std::size_t{100003},
                              std::size_t{400000}}) {
    SCOPED_TRACE(n);
    // Few keys, each filed many times all over the list.
    expect_sort_as_stable_sort<std::int32_t>(
        n, [](std::size_t i) { return static_cast<std::int32_t>((i * 7919) % 13); });
    // Many keys, a few entries each; already in order; in reverse order; all one key.
    expect_sort_as_stable_sort<std::int32_t>(
        n, [](std::size_t i) { return static_cast<std::int32_t>((i * 2654435761u) % 50021); });
    expect_sort_as_stable_sort<std::int32_t>(
        n, [](std::size_t i) { return static_cast<std::int32_t>(i / 3); });
    expect_sort_as_stable_sort<std::int32_t>(
        n, [n](std::size_t i) { return static_cast<std::int32_t>((n - i) / 5); });
    expect_sort_as_stable_sort<std::int32_t>(n, [](std::size_t) { return std::int32_t{4}; });
    // Face pairs: runs of one face of P against scattered faces of Q.
    expect_sort_as_stable_sort<std::pair<std::int32_t, std::int32_t>>(n, [](std::size_t i) {
      return std::pair<std::int32_t, std::int32_t>{static_cast<std::int32_t>((i * 31) % 977),
                                                   static_cast<std::int32_t>((i * 17) % 5)};
    });
  }
}

// The points of many crossings are filed where one thread files them, crossing by crossing:
// the same lists, in the same order, after what the maps already hold, on any thread count.
TEST(BooleanResult, NewEdgePointsFiledInOrderOnAnyThreadCount) {
  constexpr std::int32_t kHalfedges = 30000;
  std::vector<Halfedge> halfedges(kHalfedges);
  for (std::int32_t h = 0; h < kHalfedges; ++h)
    halfedges[static_cast<std::size_t>(h)].paired_halfedge = (h * 7 + 11) % kHalfedges;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  std::vector<std::int32_t> inc, vmap;
  for (std::int32_t i = 0; i < 12000; ++i) {
    pairs.push_back({(i * 7919) % kHalfedges, (i * 31) % 977});
    inc.push_back(i % 7 - 3);  // -3 .. 3, zero now and then
    vmap.push_back(5 * i);
  }
  const auto filed = [&](bool forward, std::size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    br::EdgeMap edges;
    br::FacePairMap face_pairs;
    face_pairs.file({1, 2}, br::EdgePos{0.0, 9, 9, true});
    br::add_new_edge_verts(edges, face_pairs, pairs, inc, vmap, halfedges, forward, 100);
    return std::pair{edges, face_pairs};
  };
  const auto same = [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i].key == b[i].key) || a[i].point.vertex != b[i].point.vertex ||
          a[i].point.collision_id != b[i].point.collision_id ||
          a[i].point.is_start != b[i].point.is_start || a[i].point.position != b[i].point.position)
        return false;
    return true;
  };
  for (const bool forward : {true, false}) {
    const auto one = filed(forward, 1);
    ASSERT_GT(one.first.entries.size(), 4096u);
    for (const std::size_t threads : {std::size_t{4}, std::size_t{32}}) {
      const auto many = filed(forward, threads);
      EXPECT_TRUE(same(one.first.entries, many.first.entries)) << forward << " " << threads;
      EXPECT_TRUE(same(one.second.entries, many.second.entries)) << forward << " " << threads;
    }
  }
}

TEST(BooleanResult, AbsSumScan) {
  struct Row {
    std::vector<std::int32_t> values;
    std::int32_t start;
    std::vector<std::int32_t> scan;
    std::int64_t end;
  };
  const Row rows[] = {
      {{}, 7, {}, 7},
      {{1, 0, -2, 1}, 0, {0, 1, 1, 3}, 4},
      {{0, 0}, 5, {5, 5}, 5},
      {{-1, 2}, 3, {3, 4}, 6},
      {{2147483647, -1}, 0, {0, 2147483647}, 2147483648},  // counted past the 32-bit range
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.start);
    const auto scan = br::abs_sum_scan(r.values, r.start);
    EXPECT_EQ(scan, r.scan);
    EXPECT_EQ(br::scan_end(r.values, r.start), r.end);
    // Both from one scan; no entries once the end is past the 32-bit range.
    const br::ScanWithEnd both = br::abs_sum_scan_with_end(r.values, r.start);
    EXPECT_EQ(both.end, r.end);
    EXPECT_EQ(both.entries, r.end > INT32_MAX ? std::vector<std::int32_t>{} : r.scan);
  }
  // A start already past the range is passed on without a scan.
  const br::ScanWithEnd past = br::abs_sum_scan_with_end({1, 2}, std::int64_t{1} << 32);
  EXPECT_TRUE(past.entries.empty());
  EXPECT_EQ(past.end, std::int64_t{1} << 32);
}

TEST(BooleanResult, Barycentric) {
  const Vec3 a0{0, 0, 0}, a1{1, 0, 0}, a2{0, 1, 0};
  // Within the tolerance of corner 1: exactly (0, 1, 0).
  EXPECT_EQ(br::barycentric({1 + 1e-9, 0, 0}, a0, a1, a2, 1e-6), (Vec3{0, 1, 0}));
  const Vec3 in = br::barycentric({0.25, 0.5, 0}, a0, a1, a2, 1e-9);
  EXPECT_NEAR(in.x, 0.25, 1e-15);
  EXPECT_NEAR(in.y, 0.25, 1e-15);
  EXPECT_NEAR(in.z, 0.5, 1e-15);
  // On the edge a0-a1: the coordinate of a2 is exactly 0.
  EXPECT_EQ(br::barycentric({0.5, 0, 0}, a0, a1, a2, 1e-9).z, 0.0);
  // A triangle within the tolerance of a point: (1, 0, 0) for a point away from it.
  EXPECT_EQ(br::barycentric({5, 5, 5}, a0, {1e-9, 0, 0}, {0, 1e-9, 0}, 1e-6), (Vec3{1, 0, 0}));
  // A collinear triangle: along its long side a2 -> a1 (L = 0, n = 1).
  const Vec3 seg = br::barycentric({0.75, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1e-9);
  EXPECT_DOUBLE_EQ(seg.x, 0.0);
  EXPECT_DOUBLE_EQ(seg.y, 0.75);
  EXPECT_DOUBLE_EQ(seg.z, 0.25);
}

TEST(BooleanResult, PairUpOrdersByPositionThenCollisionId) {
  br::PointList points = {
      {2.0, 10, 1, false}, {1.0, 11, 0, true},  {1.0, 12, 2147483647, true},
      {1.0, 13, 3, true},  {2.0, 14, 0, false}, {3.0, 15, 2, false},
  };
  const auto pairs = br::pair_up(points);
  // Starts by (position, id): 11 (id 0), 13 (id 3), 12 (kept vertex last); ends: 14, 10, 15.
  const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
      {11, 14}, {13, 10}, {12, 15}};
  EXPECT_EQ(pairs, expected);
}

TEST(BooleanResult, PairUpRefusesAnOddCount) {
  br::PointList points = {{0, 1, 0, true}, {0, 2, 1, false}, {0, 3, 2, true}};
  try {
    br::pair_up(points);
    ADD_FAILURE() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(),
                 "Non-manifold edge! Not an even number of points. Got 3 points: starts=2, ends=1");
  }
}

TEST(BooleanResult, ShortcutsAndTooManyCrossings) {
  const Solid p = test::unit_box();
  const Solid none;
  Boolean3 record;
  EXPECT_EQ(br::assemble_result(none, p, BooleanOp::Union, record, nullptr).num_faces(), 12u);
  EXPECT_EQ(br::assemble_result(none, p, BooleanOp::Difference, record, nullptr).num_faces(), 0u);
  EXPECT_EQ(br::assemble_result(p, none, BooleanOp::Intersection, record, nullptr).num_faces(), 0u);
  EXPECT_EQ(br::assemble_result(p, none, BooleanOp::Difference, record, nullptr).num_faces(), 12u);
  // A record too large to number gives an empty solid that says so.
  record.valid = false;
  const Solid r =
      br::assemble_result(p, test::unit_box({0.5, 0, 0}), BooleanOp::Union, record, nullptr);
  EXPECT_EQ(r.status, SolidStatus::ResultTooLarge);
  EXPECT_EQ(r.num_faces(), 0u);
}

TEST(BooleanResult, DisjointIntersectionIsEmptyWithUnsetEpsilon) {
  // Boxes meet but volumes do not overlap: every inclusion number is 0.
  const Solid p = test::unit_box();
  const Solid q =
      test::tetrahedron_solid({{{2.5, 0, 0}, {0, 2.5, 0}, {2.5, 2.5, 0}, {2.5, 2.5, 2}}});
  ASSERT_TRUE(boolean3::boxes_meet(p.bbox, q.bbox));
  const auto rec = boolean3::intersect_and_wind(p, q, BooleanOp::Intersection, nullptr);
  ASSERT_TRUE(rec.has_value());
  const Solid r = br::assemble_result(p, q, BooleanOp::Intersection, *rec, nullptr);
  EXPECT_EQ(r.status, SolidStatus::NoError);
  EXPECT_EQ(r.num_faces(), 0u);
  EXPECT_EQ(r.epsilon, -1.0);
  EXPECT_EQ(r.tolerance, -1.0);
}

TEST(BooleanResult, EpsilonIgnoresNaNAndReferencesFollowTheOperands) {
  Solid p = test::unit_box();
  Solid q = test::unit_box({0.5, 0.5, 0.5});
  p.epsilon = std::numeric_limits<double>::quiet_NaN();
  q.epsilon = 1e-7;
  q.relations.begin()->second.back_side = false;
  const auto rec = boolean3::intersect_and_wind(p, q, BooleanOp::Difference, nullptr);
  ASSERT_TRUE(rec.has_value());
  const Solid r = br::assemble_result(p, q, BooleanOp::Difference, *rec, nullptr);
  EXPECT_EQ(r.epsilon, 1e-7);
  ASSERT_EQ(r.relations.size(), 2u);
  // P's relation keeps its flags; Q's is flipped for a Difference.
  const Relation& from_p = r.relations.begin()->second;
  const Relation& from_q = std::next(r.relations.begin())->second;
  EXPECT_FALSE(from_p.back_side);
  EXPECT_TRUE(from_q.back_side);
  for (const TriRef& ref : r.tri_ref) EXPECT_TRUE(r.relations.contains(ref.mesh_id));
}

TEST(BooleanResult, InclusionTwoGivesTwoCopiesAtOnePosition) {
  // A vertex whose winding number is -1 in a Union has inclusion 2: two consecutive copies.
  const Solid p = test::unit_box();
  const Solid q = test::unit_box({5, 0, 0});
  auto rec = boolean3::intersect_and_wind(p, q, BooleanOp::Union, nullptr);
  ASSERT_TRUE(rec.has_value());
  rec->winding_p.assign(8, -1);
  const Solid r = br::assemble_result(p, q, BooleanOp::Union, *rec, nullptr);
  // Both copies of P survive as two closed boxes at the same place, beside Q.
  EXPECT_EQ(r.num_faces(), 36u);
  test::expect_valid_solid(r);
  EXPECT_NEAR(test::signed_volume(r), 3.0, 1e-12);
}

// Many crossing lists (a fine ball against 400 small boxes through its surface) have their
// edges found on the pool and written in key order: the result is the one thread's, halfedge
// for halfedge.
TEST(BooleanResult, ManyCrossingListsAssembleAsOnOneThread) {
  const Solid ball = test::sphere_solid({0, 0, 0}, 1.0, 200, 200);
  std::vector<Solid> boxes;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      const double a = 0.3 * i + 0.01, b = 0.15 * j + 0.02;
      const Vec3 c{std::cos(a) * std::sin(b + 0.1), std::sin(a) * std::sin(b + 0.1),
                   std::cos(b + 0.1)};
      boxes.push_back(test::box_solid(c - Vec3{0.04, 0.04, 0.04}, c + Vec3{0.04, 0.04, 0.04}));
    }
  std::vector<const Solid*> parts;
  for (const Solid& b : boxes) parts.push_back(&b);
  const Solid cutters = compose::concatenate(parts);
  for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Difference}) {
    std::vector<Halfedge> one_thread;
    std::vector<Vec3> one_thread_verts;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const auto rec = boolean3::intersect_and_wind(ball, cutters, op, nullptr);
      ASSERT_TRUE(rec.has_value());
      ASSERT_GE(rec->pairs_pq.size() + rec->pairs_qp.size(), 4096u);
      const Solid r = br::assemble_result(ball, cutters, op, *rec, nullptr);
      ASSERT_EQ(r.status, SolidStatus::NoError);
      test::expect_valid_solid(r);
      if (threads == 1) {
        one_thread = r.halfedge;
        one_thread_verts = r.vert_pos;
      } else {
        EXPECT_TRUE(r.halfedge == one_thread) << static_cast<int>(op);
        EXPECT_EQ(std::memcmp(r.vert_pos.data(), one_thread_verts.data(),
                              r.vert_pos.size() * sizeof(Vec3)),
                  0);
        EXPECT_EQ(r.vert_pos.size(), one_thread_verts.size());
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
