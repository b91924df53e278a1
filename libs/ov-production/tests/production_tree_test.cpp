// Evaluation of production trees of boxes through the real solid backend: the fixtures'
// volumes, face keys of cut faces, the error texts, the mirrored leaf and the progress units.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "ov-production/evaluation/evaluated_exchange.hpp"
#include "ov-production/evaluation/exchange_polygon.hpp"
#include "ov-production/evaluation/production_tree.hpp"
#include "ov-solid/native_mesh.hpp"
#include "production_fixtures.hpp"

namespace ov::production {
namespace {

using scene::RenderNode;
using test::TreeBuilder;

constexpr std::uint32_t kU = RenderNode::kUnion;
constexpr std::uint32_t kI = RenderNode::kIntersection;
constexpr std::uint32_t kD = RenderNode::kDifference;

std::expected<std::vector<ExchangePart>, session::SessionError> evaluate(
    const scene::SceneRootLists& tree, std::uint64_t& cursor,
    EvaluationProgress* progress = nullptr, solid::ReferenceSolidCache* given = nullptr) {
  solid::ReferenceSolidCache own;
  own.grouped_union = true;
  return evaluate_production_tree(tree, cursor, 0, given ? *given : own, false,
                                  CsgStrategy::Grouped, nullptr, progress);
}

std::vector<double> volumes(const std::vector<ExchangePart>& parts) {
  std::vector<double> out;
  for (const auto& p : parts) {
    EXPECT_TRUE(solid::validate_solid_mesh(p.mesh, false));
    out.push_back(std::round(solid::mesh_signed_volume(p.mesh) * 1e6) / 1e6);
  }
  return out;
}

TEST(ProductionTree, EvaluatesBoxFixturesToClosedSolids) {
  struct Case {
    std::string name;
    TreeBuilder tree;
    std::vector<double> volumes;
  };
  std::vector<Case> cases;
  {
    TreeBuilder t;
    t.branch(kD, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
    cases.push_back({"box minus box", t, {7}});
  }
  {
    TreeBuilder t;
    t.branch(kU, 3)
        .leaf(t.box({0, 0, 0, 1, 1, 1}))
        .leaf(t.box({1, 0, 0, 2, 1, 1}))
        .leaf(t.box({2, 0, 0, 3, 1, 1}));
    cases.push_back({"root union keeps its parts", t, {1, 1, 1}});
  }
  {
    TreeBuilder t;
    t.branch(kU, 1)
        .branch(kU, 3)
        .leaf(t.box({0, 0, 0, 1, 1, 1}))
        .leaf(t.box({1, 0, 0, 2, 1, 1}))
        .leaf(t.box({2, 0, 0, 3, 1, 1}));
    cases.push_back({"nested union merges", t, {3}});
  }
  {
    TreeBuilder t;
    t.branch(kI, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
    cases.push_back({"overlapping intersection", t, {1}});
  }
  {
    TreeBuilder t;
    t.branch(kI, 2).leaf(t.box({0, 0, 0, 1, 1, 1})).leaf(t.box({1, 0, 0, 2, 1, 1}));
    cases.push_back({"intersection touching on a face", t, {}});
  }
  {
    TreeBuilder t;
    t.branch(kD, 1).leaf(t.box({0, 0, 0, 1, 1, 1}));
    cases.push_back({"difference of one child", t, {1}});
  }
  {
    TreeBuilder t;
    t.branch(kI, 2).leaf(t.box({0, 0, 0, 1, 1, 1})).leaf(t.box({5, 5, 5, 6, 6, 6}));
    cases.push_back({"intersection of apart boxes", t, {}});
  }
  {
    // Two open halves of a box, each refused by the kernel, welded into one closed part.
    TreeBuilder t;
    t.branch(kU, 1).branch(kU, 2).leaf(t.box({0, 0, 0, 1, 1, 1})).leaf(t.box({0, 0, 0, 1, 1, 1}));
    const std::vector<std::uint32_t> quads = test::box_quads();
    t.lists.objects[0].facet =
        scene::FacetTopology{{4, 4, 4},
                             {quads[0], quads[1], quads[2], quads[3], quads[8], quads[9], quads[10],
                              quads[11], quads[16], quads[17], quads[18], quads[19]},
                             0};
    t.lists.objects[1].facet =
        scene::FacetTopology{{4, 4, 4},
                             {quads[4], quads[5], quads[6], quads[7], quads[12], quads[13],
                              quads[14], quads[15], quads[20], quads[21], quads[22], quads[23]},
                             0};
    cases.push_back({"refused halves welded", t, {1}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t cursor = 0;
    auto parts = evaluate(c.tree.lists, cursor);
    ASSERT_TRUE(parts) << parts.error().message();
    EXPECT_EQ(cursor, c.tree.lists.render_tree.size());
    EXPECT_EQ(volumes(*parts), c.volumes);
    if (c.name == "refused halves welded") {
      EXPECT_EQ(parts->front().provenance.primary_sources, (std::set<std::uint64_t>{0, 1}));
    }
  }
}

TEST(ProductionTree, CutFacesCarryTheBaseSource) {
  TreeBuilder t;
  for (int i = 0; i < 10; ++i) t.box({0, 0, 0, 2, 2, 2}, i);
  t.lists.objects[9] = t.lists.objects[1];
  t.lists.objects[9].placed_points = test::box_corners({1, 1, 1, 3, 3, 3});
  t.lists.objects[9].node = 9;
  t.branch(kD, 2).leaf(7).leaf(9);
  std::uint64_t cursor = 0;
  auto parts = evaluate(t.lists, cursor);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 1u);
  const ExchangePart& part = parts->front();
  EXPECT_EQ(part.layer, 7u);
  EXPECT_EQ(part.provenance.all_sources, (std::set<std::uint64_t>{7, 9}));
  auto keys = expand_face_sources(*part.provenance.face_sources, part.mesh.triangles.size());
  ASSERT_TRUE(keys);
  EXPECT_EQ(std::set<std::uint64_t>(keys->begin(), keys->end()),
            (std::set<std::uint64_t>{0x0000'0007'0000'0007u, 0x0000'0007'0000'0009u}));
}

// The box [0, 2]^3 with each side cut into n x n quads, as one leaf object.
std::int32_t fine_box(TreeBuilder& t, std::uint32_t n) {
  scene::SceneObject o;
  std::map<std::array<std::uint32_t, 3>, std::uint32_t> index;
  auto corner = [&](std::array<std::uint32_t, 3> c) {
    const auto [it, added] = index.emplace(c, static_cast<std::uint32_t>(o.points.size()));
    if (added)
      o.points.push_back({2.0f * static_cast<float>(c[0]) / static_cast<float>(n),
                          2.0f * static_cast<float>(c[1]) / static_cast<float>(n),
                          2.0f * static_cast<float>(c[2]) / static_cast<float>(n)});
    return it->second;
  };
  scene::FacetTopology facet{{}, {}, 0};
  for (std::uint32_t axis = 0; axis < 3; ++axis)
    for (const std::uint32_t side : {0u, n}) {
      const std::uint32_t u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j) {
          std::array<std::array<std::uint32_t, 3>, 4> q{};
          const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> steps{
              {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
          for (std::size_t k = 0; k < 4; ++k) {
            q[k][axis] = side;
            q[k][u] = i + steps[k].first;
            q[k][v] = j + steps[k].second;
          }
          // (u, v, axis) is right-handed: the order above faces +axis; the low side turns.
          if (side == 0) std::swap(q[1], q[3]);
          facet.polygon_sizes.push_back(4);
          for (const auto& c : q) facet.polygon_indices.push_back(corner(c));
        }
    }
  o.placed_points = o.points;
  o.facet = std::move(facet);
  o.node = t.lists.objects.size();
  o.material_name = "fine";
  t.lists.objects.push_back(std::move(o));
  t.lists.nodes.push_back(scene::SceneNode{});
  return static_cast<std::int32_t>(t.lists.objects.size() - 1);
}

// A large base of a difference is imported on a thread of its own while the cutters are
// evaluated, and the difference takes that import: the same parts as the serial evaluation.
TEST(ProductionTree, ALargeDifferenceBaseImportedAheadCutsAlike) {
  TreeBuilder t;
  t.branch(kD, 2).leaf(fine_box(t, 92)).leaf(t.box({1, 1, 1, 3, 3, 3}));
  std::uint64_t cursor = 0;
  auto serial = evaluate(t.lists, cursor);
  ASSERT_TRUE(serial) << serial.error().message();

  solid::ReferenceSolidCache cache;
  cache.grouped_union = true;
  cursor = 0;
  ::setenv("OV_STL_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  auto ahead = evaluate_production_tree(t.lists, cursor, 0, cache, true, CsgStrategy::Grouped,
                                        nullptr, nullptr);
  const std::string trace = testing::internal::GetCapturedStderr();
  ::unsetenv("OV_STL_TRACE");
  ASSERT_TRUE(ahead) << ahead.error().message();
  EXPECT_NE(trace.find("EXCHANGE import_ahead faces=101568 "), std::string::npos) << trace;
  EXPECT_NE(trace.find("prepared=solid"), std::string::npos) << trace;
  EXPECT_EQ(cache.prepared_count(), 0u);
  ASSERT_EQ(ahead->size(), 1u);
  ASSERT_EQ(serial->size(), 1u);
  EXPECT_EQ(ahead->front().mesh.positions, serial->front().mesh.positions);
  EXPECT_EQ(ahead->front().mesh.triangles, serial->front().mesh.triangles);
  const auto keys_of = [](const ExchangePart& p) {
    return expand_face_sources(*p.provenance.face_sources, p.mesh.triangles.size());
  };
  const auto ahead_keys = keys_of(ahead->front());
  const auto serial_keys = keys_of(serial->front());
  ASSERT_TRUE(ahead_keys && serial_keys);
  EXPECT_EQ(*ahead_keys, *serial_keys);
  EXPECT_EQ(volumes(*ahead), std::vector<double>{7});
}

// The tree evaluated on a cache of its own, `closing` or not; the cache is kept for a look.
struct CacheRun {
  solid::ReferenceSolidCache cache;
  std::expected<std::vector<ExchangePart>, session::SessionError> parts;
};
void run_tree(const scene::SceneRootLists& tree, bool closing, CacheRun& run) {
  run.cache.grouped_union = true;
  std::uint64_t cursor = 0;
  run.parts = evaluate_production_tree(tree, cursor, 0, run.cache, false, CsgStrategy::Grouped,
                                       nullptr, nullptr, closing);
}

void expect_same_parts(const std::vector<ExchangePart>& a, const std::vector<ExchangePart>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].mesh.positions, b[i].mesh.positions);
    EXPECT_EQ(a[i].mesh.triangles, b[i].mesh.triangles);
    const auto ka = expand_face_sources(*a[i].provenance.face_sources, a[i].mesh.triangles.size());
    const auto kb = expand_face_sources(*b[i].provenance.face_sources, b[i].mesh.triangles.size());
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(*ka, *kb);
  }
}

// The tree evaluated with an open cache and with a closing one: both evaluate, to the same parts.
void run_open_and_closed(const scene::SceneRootLists& tree, CacheRun& open, CacheRun& closed) {
  run_tree(tree, false, open);
  run_tree(tree, true, closed);
  ASSERT_TRUE(open.parts) << open.parts.error().message();
  ASSERT_TRUE(closed.parts) << closed.parts.error().message();
  expect_same_parts(*closed.parts, *open.parts);
}

// A difference that is its cache's last use drops what the cutters' union took on and does not
// keep its base's import, before its own step; the parts are the same.
TEST(ProductionTree, AClosingDifferenceKeepsOnlyWhatItsStepsImport) {
  TreeBuilder t;
  t.branch(kD, 2).leaf(fine_box(t, 6));
  t.branch(kU, 3)
      .leaf(t.box({1, 1, 1, 3, 3, 3}))
      .leaf(t.box({1.5, 0.5, 1, 3, 2.5, 2.5}))
      .leaf(t.box({0.5, 1.5, 1.5, 2.5, 3, 3}));
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  ASSERT_EQ(closed.parts->size(), 1u);
  // Open: the three boxes, their union, the base, the union as the difference imports it (its
  // faces keyed to the base) and the result. Closed: nothing; the one base cut makes the
  // cutters' union an import made once, and once made, no entry of its geometry (keyed either
  // way) is looked up again; the result, made by the cache's last Boolean, is not kept.
  const auto& opened = open.cache.entries();
  ASSERT_EQ(opened.size(), 7u);
  EXPECT_EQ(closed.cache.entries().size(), 0u);
  EXPECT_EQ(opened[4].operand.triangles.size(), 432u);
  EXPECT_EQ(opened[3].operand.triangles, opened[5].operand.triangles);
  EXPECT_NE(opened[3].operand.face_sources, opened[5].operand.face_sources);
  EXPECT_EQ(opened[6].operand.positions, closed.parts->front().mesh.positions);
  EXPECT_EQ(closed.cache.source_ids().size(), open.cache.source_ids().size());
  EXPECT_EQ(closed.cache.cached_triangles(), 0u);
  EXPECT_TRUE(open.cache.keeps_results);
  EXPECT_FALSE(closed.cache.keeps_results);
}

// The union below a top-level union that is its cache's last use hands its parts' imports to
// its step instead of copying them; the parts are the same.
TEST(ProductionTree, AClosingUnionHandsItsImportsToItsStep) {
  TreeBuilder t;
  t.branch(kU, 1);
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  EXPECT_EQ(volumes(*closed.parts), std::vector<double>{15});
  // Open: both boxes and the union; closed: nothing (the union's result is read by no import).
  EXPECT_EQ(open.cache.entries().size(), 3u);
  EXPECT_EQ(closed.cache.entries().size(), 0u);
  EXPECT_EQ(closed.cache.hits, open.cache.hits);
}

// A union whose parts all import checks them once: its step's imports are the only hits.
TEST(ProductionTree, AUnionWhosePartsAllImportChecksThemOnce) {
  TreeBuilder t;
  t.branch(kU, 1);
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
  for (const bool closing : {false, true}) {
    CacheRun run;
    run_tree(t.lists, closing, run);
    ASSERT_TRUE(run.parts) << run.parts.error().message();
    EXPECT_EQ(volumes(*run.parts), std::vector<double>{15});
    EXPECT_EQ(run.cache.hits, 2u) << closing;
  }
}

// Leaves after the union at the top level make their parts without the cache: the union is
// still the cache's last use and hands its parts' imports to its step.
TEST(ProductionTree, AClosingUnionFollowedByLeavesHandsItsImportsToItsStep) {
  TreeBuilder t;
  t.branch(kU, 3);
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
  t.leaf(t.box({5, 0, 0, 6, 1, 1})).leaf(t.box({7, 0, 0, 8, 1, 1}));
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  EXPECT_EQ(volumes(*closed.parts), (std::vector<double>{15, 1, 1}));
  // Open: both boxes and the union; closed: nothing.
  EXPECT_EQ(open.cache.entries().size(), 3u);
  EXPECT_EQ(closed.cache.entries().size(), 0u);
  EXPECT_EQ(closed.cache.hits, open.cache.hits);
}

// A closing union whose part meets no other passes that part on without importing it again:
// the cache keeps nothing, and the parts are those of the open cache.
TEST(ProductionTree, AClosingUnionPassesAPartMeetingNoOtherOn) {
  TreeBuilder t;
  t.branch(kU, 1);
  t.branch(kU, 3)
      .leaf(t.box({0, 0, 0, 2, 2, 2}))
      .leaf(t.box({1, 1, 1, 3, 3, 3}))
      .leaf(t.box({5, 0, 0, 6, 1, 1}));
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  EXPECT_EQ(volumes(*closed.parts), (std::vector<double>{15, 1}));
  // Open: the three boxes and the union; closed: nothing.
  EXPECT_EQ(open.cache.entries().size(), 4u);
  EXPECT_EQ(open.cache.entries()[3].operand.triangles, closed.parts->front().mesh.triangles);
  EXPECT_EQ(closed.cache.entries().size(), 0u);
  // Each part's check, then the union's imports of its two parts.
  EXPECT_EQ(open.cache.hits, 2u);
  EXPECT_EQ(closed.cache.hits, 2u);
}

// Of two unions below the top level, the later one is the cache's last use.
TEST(ProductionTree, OfTwoUnionsTheLaterIsTheLastUse) {
  TreeBuilder t;
  t.branch(kU, 3);
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
  t.leaf(t.box({5, 0, 0, 6, 1, 1}));
  t.branch(kU, 2).leaf(t.box({10, 0, 0, 12, 2, 2})).leaf(t.box({11, 1, 1, 13, 3, 3}));
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  EXPECT_EQ(volumes(*closed.parts), (std::vector<double>{15, 1, 15}));
  // Open: two boxes and a union each time; closed: the last union, the cache's last use,
  // leaves nothing (its result is read by no import).
  EXPECT_EQ(open.cache.entries().size(), 6u);
  EXPECT_EQ(closed.cache.entries().size(), 0u);
  EXPECT_EQ(closed.cache.hits, open.cache.hits);
}

// A closing union of a group too large for one Boolean unites it in batches, each batch's
// result read by the next: those results stay entries until read, and the parts are those of
// the open cache.
TEST(ProductionTree, AClosingUnionOfManyBatchesKeepsItsRunningResults) {
  TreeBuilder t;
  constexpr int kBoxes = 40;  // more than one Boolean's operands
  t.branch(kU, 1);
  t.branch(kU, kBoxes);
  for (int i = 0; i < kBoxes; ++i) {
    const double x = 0.5 * i;
    t.leaf(t.box({x, 0, 0, x + 1, 1, 1}));
  }
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  ASSERT_EQ(closed.parts->size(), 1u);
  EXPECT_NEAR(volumes(*closed.parts).front(), 0.5 * (kBoxes + 1), 1e-9);
  EXPECT_TRUE(closed.cache.keeps_results);
  EXPECT_EQ(closed.cache.hits, open.cache.hits);
  // The last batch's result is all that is left of the step.
  ASSERT_EQ(closed.cache.entries().size(), 1u);
  EXPECT_EQ(closed.cache.entries()[0].operand.triangles, closed.parts->front().mesh.triangles);
}

// A closing difference with cutters of more than one Boolean keeps each batch's result for the
// next, and cuts as the open cache does.
TEST(ProductionTree, AClosingDifferenceOfManyCuttersKeepsItsRunningResults) {
  TreeBuilder t;
  constexpr int kCutters = 40;
  t.branch(kD, 2).leaf(t.box({0, 0, 0, 41, 2, 2}));
  t.branch(kU, kCutters);
  for (int i = 0; i < kCutters; ++i) {
    const double x = 1.0 * i + 0.25;
    t.leaf(t.box({x, 1, 1, x + 0.5, 3, 3}));
  }
  CacheRun open, closed;
  ASSERT_NO_FATAL_FAILURE(run_open_and_closed(t.lists, open, closed));
  ASSERT_EQ(closed.parts->size(), 1u);
  EXPECT_NEAR(volumes(*closed.parts).front(), 41.0 * 4 - kCutters * 0.5 * 1 * 1, 1e-9);
  EXPECT_TRUE(closed.cache.keeps_results);
}

TEST(ProductionTree, MirroredPlacementTurnsTheWinding) {
  TreeBuilder t;
  t.leaf(t.box({0, 0, 0, 1, 1, 1}));
  t.lists.objects[0].instanced = 1;
  t.lists.objects[0].frame_b = geometry::Mat4::identity();
  t.lists.objects[0].frame_b[0] = -1;
  std::uint64_t cursor = 0;
  auto parts = evaluate(t.lists, cursor);
  ASSERT_TRUE(parts);
  EXPECT_DOUBLE_EQ(solid::mesh_signed_volume(parts->front().mesh), -1.0);
}

// The leaf's mesh as the triangulation of every polygon on widened positions, welded.
solid::SolidMesh widened_leaf_mesh(const scene::SceneObject& object, bool flipped) {
  std::vector<solid::Point3> positions;
  for (const auto& p : object.scene_points()) positions.push_back({p.x, p.y, p.z});
  std::vector<solid::Triangle> triangles;
  std::size_t offset = 0;
  for (const std::int32_t size : object.facet->polygon_sizes) {
    const std::span<const std::uint32_t> polygon(object.facet->polygon_indices.data() + offset,
                                                 static_cast<std::size_t>(size));
    auto faces = triangulate_exchange_polygon(positions, polygon, object.points);
    EXPECT_TRUE(faces);
    if (!faces) return {};
    for (const auto& [a, b, c] : *faces)
      triangles.push_back(flipped ? solid::Triangle{a, c, b} : solid::Triangle{a, b, c});
    offset += static_cast<std::size_t>(size);
  }
  auto mesh = solid::build_native_mesh(positions, triangles, kLeafTriangleCapacity);
  EXPECT_TRUE(mesh);
  return mesh ? std::move(*mesh) : solid::SolidMesh{};
}

TEST(ProductionTree, ALeafOfTrianglesAndLargerPolygonsIsItsWidenedTriangulationWelded) {
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "plain");
    TreeBuilder t;
    t.leaf(t.box({0.1, -0.3, 0.7, 1.9, 2.3, 1.25}));
    scene::SceneObject& object = t.lists.objects[0];
    // Three faces as quads, three as triangle pairs, one zero-area triangle the weld drops, and
    // an unused ninth point; with the quads first, last and between triangles.
    const auto& q = test::box_quads();
    std::vector<std::int32_t> sizes;
    std::vector<std::uint32_t> corners;
    for (std::size_t f = 0; f < q.size(); f += 4) {
      if (f / 4 % 2 == 0) {
        sizes.push_back(4);
        corners.insert(corners.end(), {q[f], q[f + 1], q[f + 2], q[f + 3]});
      } else {
        sizes.insert(sizes.end(), {3, 3});
        corners.insert(corners.end(), {q[f], q[f + 1], q[f + 2], q[f], q[f + 2], q[f + 3]});
      }
    }
    sizes.push_back(3);
    corners.insert(corners.end(), {0, 0, 1});
    object.points.push_back({5, 5, 5});
    object.placed_points = object.points;
    object.facet = scene::FacetTopology{sizes, corners, 0};
    if (mirrored) {
      object.instanced = 1;
      object.frame_b = geometry::Mat4::identity();
      object.frame_b[0] = -1;
    }
    const solid::SolidMesh expected = widened_leaf_mesh(object, mirrored);
    std::uint64_t cursor = 0;
    auto parts = evaluate(t.lists, cursor);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    const solid::SolidMesh& mesh = parts->front().mesh;
    EXPECT_EQ(mesh.triangles, expected.triangles);
    ASSERT_EQ(mesh.positions.size(), expected.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(mesh.positions[i].x),
                std::bit_cast<std::uint64_t>(expected.positions[i].x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(mesh.positions[i].y),
                std::bit_cast<std::uint64_t>(expected.positions[i].y));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(mesh.positions[i].z),
                std::bit_cast<std::uint64_t>(expected.positions[i].z));
    }
    EXPECT_EQ(mesh.triangles.size(), 12u);
    EXPECT_NEAR(solid::mesh_signed_volume(mesh), (mirrored ? -1 : 1) * 1.8 * 2.6 * 0.55, 1e-6);
  }
}

TEST(ProductionTree, ReportsItsErrors) {
  const auto box = [](TreeBuilder& t) { return t.box({0, 0, 0, 1, 1, 1}); };
  struct Case {
    std::string message;
    TreeBuilder tree;
  };
  std::vector<Case> cases;
  {
    TreeBuilder t;
    t.leaf(5);
    cases.push_back({"生产面索引越界", t});
  }
  {
    TreeBuilder t;
    t.leaf(box(t));
    t.lists.objects[0].facet.reset();
    cases.push_back({"原生采样未转换为生产网格", t});
  }
  const struct {
    std::vector<std::int32_t> sizes;
    std::vector<std::uint32_t> corners;
    std::string message;
  } faces[] = {
      {{3, -1}, {0, 1, 2}, "out of range integral type conversion attempted"},
      {{2}, {0, 1}, "生产面至少需要三个顶点"},
      {{3, 3}, {0, 1, 2, 0}, "面索引不完整"},
      {{3}, {0, 1, 8}, "面顶点越界"},
      {{3}, {0, 1, 2, 3}, "面索引有多余数据"},
      {{3, 3}, {0, 0, 0, 0, 0, 0}, "原生采样没有非零面积三角面"},
  };
  for (const auto& f : faces) {
    TreeBuilder t;
    t.leaf(box(t));
    t.lists.objects[0].facet = scene::FacetTopology{f.sizes, f.corners, 0};
    cases.push_back({f.message, t});
  }
  {
    TreeBuilder t;
    t.branch(7, 2).leaf(box(t)).leaf(box(t));
    cases.push_back({"未知生产布尔模式", t});
  }
  {
    // An intersection that is already empty still evaluates its later children.
    TreeBuilder t;
    t.branch(kI, 3).leaf(box(t)).leaf(t.box({5, 5, 5, 6, 6, 6})).leaf(7);
    cases.push_back({"生产面索引越界", t});
  }
  {
    TreeBuilder t;
    for (int d = 0; d < 129; ++d) t.branch(kU, 1);
    t.leaf(box(t));
    cases.push_back({"生产布尔树嵌套过深", t});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::uint64_t cursor = 0;
    auto parts = evaluate(c.tree.lists, cursor);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().message(), "command: 生产导出：" + c.message);
  }

  // 128 levels pass; an unknown mode with one child hands its child on.
  TreeBuilder deep;
  for (int d = 0; d < 127; ++d) deep.branch(kU, 1);
  deep.branch(7, 1).leaf(box(deep));
  std::uint64_t cursor = 0;
  auto parts = evaluate(deep.lists, cursor);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(parts->size(), 1u);

  cursor = deep.lists.render_tree.size();
  auto past = evaluate(deep.lists, cursor);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "command: 生产导出：生产树节点越界");

  solid::ReferenceSolidCache cancelled;
  cancelled.cancel.emplace();
  cancelled.cancel->cancel();
  cursor = 0;
  auto stopped = evaluate(deep.lists, cursor, nullptr, &cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "command: 生产导出：模型交换计算已取消");
}

TEST(ProductionTree, DifferenceErrorsNameTheNodeAfterTheSubtree) {
  TreeBuilder t;
  const auto open_box = t.box({1, 1, 1, 3, 3, 3});
  t.lists.objects[0].facet->polygon_sizes.pop_back();  // five faces: an open cutter
  t.lists.objects[0].facet->polygon_indices.resize(20);
  t.branch(kU, 2)
      .branch(kD, 2)
      .leaf(t.box({0, 0, 0, 2, 2, 2}))
      .leaf(open_box)
      .leaf(t.box({9, 9, 9, 10, 10, 10}));
  std::uint64_t cursor = 0;
  auto parts = evaluate(t.lists, cursor);
  ASSERT_FALSE(parts);
  EXPECT_TRUE(parts.error().message().starts_with(
      "command: 生产导出：布尔树结点 4：command: 生产导出：open reference Boolean operand"))
      << parts.error().message();
}

TEST(ProductionTree, MarksEachCountedUnitOnce) {
  // Counted units [0, 3, 7]: 3 and 7 are unions of two children.
  TreeBuilder t;
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 1, 1, 1}));
  t.branch(kU, 1).branch(kU, 2).leaf(t.box({10, 0, 0, 11, 1, 1}));
  t.branch(kU, 1).branch(kU, 1).branch(kU, 2);
  t.leaf(t.box({20, 0, 0, 21, 1, 1})).leaf(t.box({30, 0, 0, 31, 1, 1}));
  const auto units = evaluation_unit_starts(t.lists);
  ASSERT_EQ(units, (std::vector<std::uint64_t>{0, 3, 7}));

  session::ProgressHandle handle;
  EvaluationProgress progress(units, handle);
  std::uint64_t cursor = 7;
  ASSERT_TRUE(evaluate(t.lists, cursor, &progress));
  EXPECT_EQ(handle.snapshot().done, 1u);
  cursor = 3;
  ASSERT_TRUE(evaluate(t.lists, cursor, &progress));
  EXPECT_EQ(cursor, 10u);
  EXPECT_EQ(handle.snapshot().done, 2u);
  EXPECT_EQ(handle.snapshot().total, 3u);
  cursor = 0;
  auto parts = evaluate(t.lists, cursor, &progress);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->size(), 4u);  // apart boxes stay apart
  EXPECT_EQ(progress.done_count(), 2u);
}

TEST(ProductionTree, MeasuresChildRangesAndCountsCuttingOnes) {
  TreeBuilder t;
  const auto a = t.box({0, 0, 0, 1, 1, 1});
  t.branch(kU, 3).leaf(a).branch(kD, 2).leaf(a).leaf(a).branch(kU, 2).leaf(a).leaf(a);
  auto ranges = child_subtree_ranges(t.lists, 0);
  ASSERT_TRUE(ranges);
  EXPECT_EQ(*ranges, (std::vector<SubtreeRange>{{1, 2}, {2, 5}, {5, 8}}));
  EXPECT_EQ(count_cutting_ranges(*ranges, t.lists), 1u);
  EXPECT_EQ(count_cutting_ranges(std::vector<SubtreeRange>{{0, 8}}, t.lists), 1u);

  // A union whose last child runs past the list: measured only when parallel.
  t.lists.render_tree.pop_back();
  auto short_ranges = child_subtree_ranges(t.lists, 0);
  ASSERT_FALSE(short_ranges);
  EXPECT_EQ(short_ranges.error().message(), "command: 生产导出：生产子树越界");
  solid::ReferenceSolidCache cache;
  std::uint64_t cursor = 0;
  auto parallel = evaluate_production_tree(t.lists, cursor, 0, cache, true, CsgStrategy::Grouped,
                                           nullptr, nullptr);
  ASSERT_FALSE(parallel);
  EXPECT_EQ(parallel.error().message(), "command: 生产导出：生产子树越界");
  cursor = 0;
  auto serial = evaluate(t.lists, cursor);
  ASSERT_FALSE(serial);
  EXPECT_EQ(serial.error().message(), "command: 生产导出：生产树节点越界");
}

TEST(EvaluatedExchange, EvaluatesAJobAndCompletesItsProgress) {
  ProductionJob job;
  job.grid = true;
  EXPECT_DOUBLE_EQ(evaluation_vertex_tolerance(job), 0.00017320508075688773);
  job.grid = false;
  job.precision.value = ProductionPrecision::Tolerance{0.001};
  EXPECT_DOUBLE_EQ(evaluation_vertex_tolerance(job), 0.0001);
  job.precision.value = ProductionPrecision::Tolerance{0.1};
  EXPECT_DOUBLE_EQ(evaluation_vertex_tolerance(job), 0.0005);

  session::ProgressHandle handle;
  auto none = evaluate_exchange_tree(job, handle);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  TreeBuilder t;
  t.branch(kD, 2).leaf(t.box({0, 0, 0, 2, 2, 2})).leaf(t.box({1, 1, 1, 3, 3, 3}));
  job.sources = t.lists;
  job.worker_limit = 4;
  auto parts = evaluate_exchange_tree(job, handle);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(volumes(*parts), std::vector<double>{7});
  EXPECT_EQ(handle.snapshot().done, 1u);
  EXPECT_EQ(handle.snapshot().total, 1u);
  EXPECT_EQ(handle.snapshot().stage, kEvaluationStage);

  handle.cancel();
  auto cancelled = evaluate_exchange_tree(job, handle);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "command: 生产导出：模型交换计算已取消");
}

}  // namespace
}  // namespace ov::production
