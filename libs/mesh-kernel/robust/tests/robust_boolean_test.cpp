// The exact Boolean end to end: volumes and Euler characteristics of box cases, the driver's
// shortcuts, the Automatic engine on a self-intersecting operand, soup composition, the shell
// check and thread-count independence.

#include "mesh-kernel/robust/robust_boolean.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <map>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/repair.hpp"
#include "mesh-kernel/robust/winding.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

using test::euler_characteristic;
using test::is_whole_solid;
using test::signed_volume;
using test::unit_box;

// Fixes the engine to Robust, so the tests that go through here do not depend on the path
// Automatic would choose for their operands.
Solid robust_op(const Solid& a, const Solid& b, BooleanOp op) {
  return Solid::boolean(a, b, op, BooleanEngine::Robust, nullptr);
}

TEST(RobustBoolean, BoxCasesMatchIndependentVolumes) {
  // Each row moves a second unit box by offset and gives the volume worked out by hand. At (0.5,
  // 0.5, 0.5) the overlap is 0.5 cubed = 0.125, so the union is 2 - 0.125 = 1.875 and the
  // difference 1 - 0.125 = 0.875. An euler of 2 means one closed surface without handles.
  struct Case {
    Vec3 offset;
    BooleanOp op;
    double volume;
    std::int64_t euler;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.5, 0.5}, BooleanOp::Union, 1.875, 2},
      {{0.5, 0.5, 0.5}, BooleanOp::Intersection, 0.125, 2},
      {{0.5, 0.5, 0.5}, BooleanOp::Difference, 0.875, 2},
      {{0.5, 0, 0}, BooleanOp::Union, 1.5, 2},
      {{1, 0, 0}, BooleanOp::Union, 2, 2},  // touching on a face: one closed box
      {{1, 0, 0}, BooleanOp::Difference, 1, 2},
      {{0, 0, 0}, BooleanOp::Union, 1, 2},  // identical operands
      {{0, 0, 0}, BooleanOp::Intersection, 1, 2},
  };
  const Solid a = unit_box();
  for (const Case& c : cases) {
    const Solid b = unit_box(c.offset);
    const Solid r = robust_op(a, b, c.op);
    EXPECT_EQ(r.status, SolidStatus::NoError);
    EXPECT_NEAR(signed_volume(r), c.volume, 1e-12) << static_cast<int>(c.op) << " " << c.offset.x;
    EXPECT_EQ(euler_characteristic(r), c.euler);
    EXPECT_TRUE(is_whole_solid(r));
    // The Fast engine runs on the same operands as a second witness: both engines must agree with
    // each other, not only with the table.
    const Solid fast = Solid::boolean(a, b, c.op, BooleanEngine::Fast, nullptr);
    EXPECT_NEAR(signed_volume(fast), signed_volume(r), 1e-12);
    EXPECT_TRUE(is_whole_solid(fast));
  }
  // The boxes share just the face x = 1, so their intersection has no volume. That must come back
  // as a normal result with fewer than three halfedges, too few for one triangle, and not as an
  // error.
  const Solid touching = robust_op(a, unit_box({1, 0, 0}), BooleanOp::Intersection);
  EXPECT_EQ(touching.status, SolidStatus::NoError);
  EXPECT_LT(touching.halfedge.size(), 3u);
  // Volume alone cannot show that the wall between the boxes is gone, since two separate boxes
  // also add up to 2. A single component does.
  const Solid joined = robust_op(a, unit_box({1, 0, 0}), BooleanOp::Union);
  EXPECT_EQ(joined.decompose().size(), 1u);
}

TEST(RobustBoolean, AutomaticTakesTheExactPathForASelfIntersectingOperand) {
  const Solid p1 = unit_box(), p2 = unit_box({0.5, 0.5, 0.5});
  // Composing puts the shells side by side without a Boolean, so the two boxes still cross inside
  // one solid.
  const Solid overlapping = Solid::compose_vec({&p1, &p2});
  ASSERT_TRUE(overlapping.self_intersects());
  const Solid far = unit_box({10, 0, 0});
  const Solid r =
      Solid::boolean(overlapping, far, BooleanOp::Union, BooleanEngine::Automatic, nullptr);
  EXPECT_EQ(r.status, SolidStatus::NoError);
  // The crossing boxes must be resolved to 1.875 and the far box adds 1. Counting their overlap
  // twice would give 3.
  EXPECT_NEAR(signed_volume(r), 2.875, 1e-12);
  EXPECT_EQ(r.decompose().size(), 2u);
}

TEST(RobustBoolean, DriverShortcuts) {
  const Solid a = unit_box(), far = unit_box({5, 5, 5}), none = Solid::empty();
  struct Case {
    const Solid* a;
    const Solid* b;
    BooleanOp op;
    double volume;
  };
  // Covers empty operands on either side and boxes that lie apart, where the answer is one
  // operand, both of them or nothing. A difference is not symmetric, so the empty operand is tried
  // on each side: nothing minus a is 0, a minus nothing is 1.
  const std::vector<Case> cases = {
      {&none, &none, BooleanOp::Union, 0},     {&none, &a, BooleanOp::Union, 1},
      {&none, &a, BooleanOp::Difference, 0},   {&a, &none, BooleanOp::Difference, 1},
      {&a, &none, BooleanOp::Intersection, 0}, {&a, &far, BooleanOp::Union, 2},
      {&a, &far, BooleanOp::Difference, 1},    {&a, &far, BooleanOp::Intersection, 0},
  };
  for (const Case& c : cases) {
    const Solid r =
        robust::boolean(*c.a, *c.b, c.op, robust::WindingRule::Positive, nullptr, nullptr);
    EXPECT_EQ(r.status, SolidStatus::NoError);
    EXPECT_NEAR(signed_volume(r), c.volume, 1e-12);
    EXPECT_TRUE(is_whole_solid(r));
  }
  // The flag is set before the call, and b is in turn empty, far away and equal to a. Cancellation
  // must win over the shortcuts too, or the first two would return a finished union.
  CancelFlag cancel;
  cancel.cancel();
  for (const Solid* b : {&none, &far, &a}) {
    const Solid r =
        robust::boolean(a, *b, BooleanOp::Union, robust::WindingRule::Positive, &cancel, nullptr);
    EXPECT_EQ(r.status, SolidStatus::Cancelled);
    EXPECT_TRUE(r.halfedge.empty());
  }
}

TEST(RobustBoolean, CancellationAtEachCheckpointGivesCancelledNeverAPartialSolid) {
  const Solid a = unit_box(), b = unit_box({0.5, 0.5, 0.5});
  // The flag is set when a stage begins: the graph build, the cell complex and the check
  // after the winding stage see it; selection and assembly run to the end.
  struct Case {
    ProgressStage stage;
    SolidStatus status;
  };
  // The last row expects NoError because nothing looks at the flag once selection has begun, so
  // the full union of 1.875 comes out.
  const std::vector<Case> cases = {
      {progress_stage::kPairNarrowPhase, SolidStatus::Cancelled},
      {progress_stage::kArrangements, SolidStatus::Cancelled},
      {progress_stage::kCellComplex, SolidStatus::Cancelled},
      {progress_stage::kWindingPropagation, SolidStatus::Cancelled},
      {progress_stage::kFaceSelectionAndAssembly, SolidStatus::NoError},
  };
  for (const Case& c : cases) {
    CancelFlag cancel;
    std::vector<ProgressStage> begun;
    ProgressReporter progress([&](ProgressStage stage, std::optional<double>) {
      // A stage may report several times in a row; only a change of stage is recorded, so begun
      // holds the order of stages.
      if (begun.empty() || begun.back() != stage) begun.push_back(stage);
      // Cancelling from inside the callback makes the moment exact: the flag goes up as the stage
      // reports, without a second thread or a timer.
      if (stage == c.stage) cancel.cancel();
    });
    const Solid r =
        robust::boolean(a, b, BooleanOp::Union, robust::WindingRule::Positive, &cancel, &progress);
    EXPECT_EQ(r.status, c.status) << c.stage;
    if (c.status == SolidStatus::Cancelled)
      EXPECT_TRUE(r.halfedge.empty());
    else
      EXPECT_NEAR(signed_volume(r), 1.875, 1e-12);
    // The stage that raised the flag must be the last one reported. For the cancelled rows this
    // shows that no later stage began.
    EXPECT_EQ(begun.back(), c.stage);
  }
}

TEST(RobustBoolean, FaceSourceIsEitherOperandsOnEveryPath) {
  Solid a = unit_box();
  const Solid b = unit_box({0.5, 0.5, 0.5}), far = unit_box({5, 0, 0});
  // Only a carries the flag, and it is passed both as first and as second operand. The box b
  // overlaps it and far is disjoint, so the full pipeline and the shortcut must each hand the flag
  // on, even when the intersection with far is empty.
  a.face_source = true;
  for (const Solid* other : {&b, &far})
    for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
      EXPECT_TRUE(Solid::boolean(a, *other, op, BooleanEngine::Robust, nullptr).face_source);
      EXPECT_TRUE(Solid::boolean(*other, a, op, BooleanEngine::Robust, nullptr).face_source);
    }
}

TEST(RobustBoolean, ResultDoesNotDependOnThreadCount) {
  const Solid a = test::sphere_solid({0, 0, 0}, 1, 12, 16),
              b = test::sphere_solid({0.4, 0.3, 0.2}, 1, 12, 16);
  // One flat array per thread count: all vertex coordinates, then the start vertex of each
  // halfedge. Comparing these with exact equality also catches a changed vertex or face order that
  // volume would miss.
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4, 32}) {
    // The limit holds while this object lives, so it ends with each pass of the loop.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const Solid r = robust_op(a, b, BooleanOp::Difference);
    std::vector<double> flat;
    for (const Vec3& p : r.vert_pos) flat.insert(flat.end(), {p.x, p.y, p.z});
    for (const Halfedge& h : r.halfedge) flat.push_back(h.start_vert);
    results.push_back(std::move(flat));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(SoupComposition, CubesSharingAnEdgeKeepTwoSheets) {
  // Two cubes sharing one edge, imported as one indexed mesh (the edge's two points shared)
  // with soup input allowed.
  KernelMesh m;
  // Keyed by exact coordinates, so corners that coincide in both cubes get one index.
  std::map<std::array<double, 3>, std::uint64_t> ids;
  for (const Vec3 o : {Vec3{0, 0, 0}, Vec3{1, 1, 0}}) {
    const Solid cube = unit_box(o);
    for (const Halfedge& h : cube.halfedge) {
      const Vec3 p = cube.vert_pos[h.start_vert];
      // The size is read before the insertion, so a new point gets the next free index, which is
      // also its place in vert_properties. For a known point the map stays as it is and the old
      // index is used.
      const auto [it, fresh] = ids.try_emplace({p.x, p.y, p.z}, ids.size());
      if (fresh) m.vert_properties.insert(m.vert_properties.end(), {p.x, p.y, p.z});
      m.tri_verts.push_back(it->second);
    }
  }
  // Two cubes have 16 corners, and the two ends of the edge x = y = 1 are shared: 16 - 2 = 14.
  ASSERT_EQ(ids.size(), 14u);
  // The import pairs the four-face edge by itself; the flag sends the solid down the soup
  // paths, which rebuild it from its triangles.
  Solid soup = Solid::from_kernel_mesh(m, SoupPolicy::Weld, SwapPolicy::Swap);
  ASSERT_EQ(soup.status, SolidStatus::NoError);
  soup.soup = true;
  const Solid other = unit_box({5, 0, 0});
  // The first pass composes soup, other and other again, with volume 2 + 1 + 1 = 4; the second
  // composes soup and other, with volume 3.
  for (const Solid* second :
       {static_cast<const Solid*>(&other), static_cast<const Solid*>(nullptr)}) {
    std::vector<const Solid*> list = {&soup};
    if (second) list.push_back(second);
    list.push_back(&other);
    const Solid composed = Solid::compose_vec(list);
    EXPECT_EQ(composed.status, SolidStatus::NoError);
    EXPECT_FALSE(composed.soup);
    EXPECT_NEAR(signed_volume(composed), second ? 4 : 3, 1e-12);
    // The shared edge's two points are two vertices each: 16 for the pair of cubes.
    EXPECT_EQ(composed.vert_pos.size(), second ? 32u : 24u);
    EXPECT_EQ(euler_characteristic(composed), second ? 8 : 6);  // every cube a sphere
    if (second == nullptr) {  // a repeated operand overlaps itself
      EXPECT_TRUE(is_whole_solid(composed));
    }
  }
  const Solid merged =
      Solid::boolean(soup, other, BooleanOp::Union, BooleanEngine::Automatic, nullptr);
  EXPECT_EQ(merged.status, SolidStatus::NoError);
  EXPECT_NEAR(signed_volume(merged), 3, 1e-12);
  EXPECT_TRUE(is_whole_solid(merged, {.euler = 6, .volume = 3.0}));
  // The cutter spans 0.5 to 1.5 on each axis and takes a corner of side 0.5 from both cubes, so
  // the cut runs across the shared edge.
  const Solid cut = Solid::boolean(soup, unit_box({0.5, 0.5, 0.5}), BooleanOp::Difference,
                                   BooleanEngine::Automatic, nullptr);
  EXPECT_NEAR(signed_volume(cut), 2 - 0.125 - 0.125, 1e-12);
  EXPECT_TRUE(is_whole_solid(cut));
}

TEST(SoupComposition, DiscreteSourceErrors) {
  Solid soup = unit_box();
  soup.soup = true;
  Solid with_props = unit_box({3, 0, 0});
  with_props.face_source = true;
  with_props.num_prop = 1;
  with_props.properties.assign(with_props.vert_pos.size(), 0.0);
  // Returns the text of the InternalError, or an empty string if nothing is thrown, so a missing
  // error fails the comparison. Other exception types pass through and fail the test.
  const auto message = [](const std::vector<const Solid*>& list) -> std::string {
    try {
      (void)Solid::compose_vec(list);
    } catch (const InternalError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message({&soup, &with_props}),
            "KZ discrete-source soup composition expects geometry-only operands");
  Solid short_refs = unit_box({3, 0, 0});
  short_refs.face_source = true;
  short_refs.tri_ref.pop_back();
  // Finding the text at position 0 is a prefix test, since the message may go on after it.
  EXPECT_EQ(
      message({&soup, &short_refs}).rfind("KZ soup source relations must cover every face", 0), 0u);
  Solid no_source = unit_box({3, 0, 0});
  no_source.face_source = true;
  // An original_id of -1 on a single face is enough to leave that face without a source.
  no_source.tri_ref[0].original_id = -1;
  Solid sourced_soup = unit_box();
  sourced_soup.soup = true;
  EXPECT_EQ(message({&sourced_soup, &no_source}),
            "KZ robust assembly requires a discrete source for every input face");
}

TEST(ShellCheck, OrientationTable) {
  using robust::test::cube_soup;
  // Swapping the second and third corner of each triangle turns its normal round and leaves its
  // points in place.
  const auto reversed = [](std::vector<robust::Triangle9> s) {
    for (auto& t : s)
      for (int k = 0; k < 3; ++k) std::swap(t[3 + k], t[6 + k]);
    return s;
  };
  const auto join = [](std::vector<std::vector<robust::Triangle9>> parts) {
    std::vector<robust::Triangle9> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto open = cube_soup();  // its bottom square alone: a surface with a boundary
  open.resize(2);
  struct Case {
    const char* name;
    std::vector<robust::Triangle9> soup;
    bool expected;
  };
  // Orientation must alternate with nesting: the outer cube faces outward, a cavity inside it
  // inward, and an island inside the cavity outward again. A soup without triangles counts as
  // consistent.
  const std::vector<Case> cases = {
      {"outward", cube_soup(), true},
      {"inward", reversed(cube_soup()), false},
      {"cavity", join({cube_soup(0, 0, 0, 4), reversed(cube_soup(1, 1, 1, 2))}), true},
      {"cavity outward", join({cube_soup(0, 0, 0, 4), cube_soup(1, 1, 1, 2)}), false},
      {"island in cavity",
       join({cube_soup(0, 0, 0, 4), reversed(cube_soup(1, 1, 1, 2)), cube_soup(1.5, 1.5, 1.5)}),
       true},
      {"side by side", join({cube_soup(), cube_soup(3, 0, 0)}), true},
      {"open", open, false},
      {"vertex touch", join({cube_soup(), cube_soup(1, 1, 1)}), true},
      {"empty", {}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(robust::repair::shells_consistently_oriented(c.soup), c.expected) << c.name;
}

// The charge is 256 bytes per triangle from 2048 triangles up, and 0 below that. For 300000
// triangles it is 76800000; with that much already spent, a second operand of the same size is
// refused and charged 0.
TEST(WindingIndex, BudgetAdmitsTheFirstOfTwoLargeOperands) {
  using robust::ray_shoot::index_charge;
  EXPECT_EQ(index_charge(2047, 0), 0u);
  EXPECT_EQ(index_charge(2048, 0), 2048u * 256u);
  const std::uint64_t p = index_charge(300000, 0);
  EXPECT_EQ(p, 76800000u);
  EXPECT_EQ(index_charge(300000, p), 0u);
}

}  // namespace
}  // namespace ov::kernel
