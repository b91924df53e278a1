/*
 * Checks how references into a gem library are followed and how the scene builder turns them into
 * tree nodes and objects. The resolver is called directly on small libraries in which an object's
 * position is its library index. The expansion tests mostly go through build with one root
 * reference, so a failure appears as an entry in reference_failures and not as an error result.
 * Limits are tested at the last accepted value and the first refused one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov-scene/reference_chain.hpp"
#include "scene_builder.hpp"
#include "scene_fixtures.hpp"

namespace ov::scene {
namespace {

using namespace testing;

Mat4 scale(float s) {
  Mat4 m = Mat4::identity();
  m[0] = m[5] = m[10] = s;
  return m;
}

// Makes a slot as the resolver expects it: a reference carries its target and transform in decoded
// form beside the object itself. The target goes back from unsigned to signed here, so a negative
// index passed to ref is restored.
LibrarySlot slot_of(jcd::JcdObject object, std::uint64_t index) {
  LibrarySlot slot;
  slot.kind = object.type_id();
  slot.library_index = index;
  if (const auto* r = std::get_if<jcd::Ref>(&object.kind)) {
    slot.reference = SlotReference{static_cast<std::int32_t>(r->target), matrix_of(r->transform)};
  }
  // The move must come last, since the type and the reference data above are read from the same
  // object.
  slot.object = std::move(object);
  return slot;
}

GemLibrary library_of(std::vector<jcd::JcdObject> objects) {
  GemLibrary library;
  // The size before the insertion is the index of the new slot, which keeps library_index equal to
  // the position.
  for (auto& o : objects) library.push_back(slot_of(std::move(o), library.size()));
  return library;
}

TEST(ResolveReferenceChain, ComposesInnermostFirst) {
  const GemLibrary library = library_of({ref(1, scale(2)), triangle_facet()});
  Mat4 shift = Mat4::identity();
  shift[12] = 5;
  const auto resolved = resolve_reference_chain(library, 0, shift);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->slot->library_index, 1u);
  // The order of the operands matters: one product keeps the shift of 5, the other doubles it to
  // 10, so a swapped multiplication would fail here.
  EXPECT_EQ(resolved->transform, geometry::transform::mat4_mul(scale(2), shift));
  // A slot that is no reference returns the caller's transform bit for bit.
  EXPECT_EQ(resolve_reference_chain(library, 1, shift)->transform, shift);
}

TEST(ResolveReferenceChain, Refusals) {
  std::vector<jcd::JcdObject> chain;
  // Slots 0 to 127 each point to the next one, and slot 128 holds the facet. Starting at slot 1
  // follows 127 references and passes; starting at slot 0 would follow 128 and is refused.
  for (int i = 0; i < 128; ++i) chain.emplace_back(ref(i + 1));
  chain.emplace_back(triangle_facet());
  const GemLibrary long_chain = library_of(chain);
  EXPECT_TRUE(resolve_reference_chain(long_chain, 1, Mat4::identity()).has_value());  // 127
  EXPECT_EQ(resolve_reference_chain(long_chain, 0, Mat4::identity()).error(),
            "reference chain exceeds 128 levels");

  // Slots 0 and 1 point at each other and slot 2 points at itself, which covers a cycle of two and
  // a cycle of one.
  const GemLibrary cycle = library_of({ref(1), ref(0), ref(2)});
  EXPECT_EQ(resolve_reference_chain(cycle, 0, Mat4::identity()).error(),
            "reference cycle at library index 0");
  EXPECT_EQ(resolve_reference_chain(cycle, 2, Mat4::identity()).error(),
            "reference cycle at library index 2");
  EXPECT_EQ(resolve_reference_chain(cycle, -1, Mat4::identity()).error(),
            "reference index -1 is absent from the library");
  EXPECT_EQ(resolve_reference_chain(cycle, 3, Mat4::identity()).error(),
            "reference index 3 is absent from the library");
  const GemLibrary plain = library_of({triangle_facet()});
  Mat4 bad = Mat4::identity();
  // Slot 0 is a plain facet, so no matrices are multiplied. The caller's own transform is still
  // checked for finite values.
  bad[7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(resolve_reference_chain(plain, 0, bad).error(),
            "reference transform contains or produces a non-finite value");
}

// Expands a single root reference to slot 0, which is why each case library puts its faulty object
// first.
std::vector<ReferenceFailure> failures_of(const GemLibrary& library) {
  return build({ref(0)}, &library).reference_failures;
}

TEST(ReferenceExpansion, FailuresBecomeReferenceFailures) {
  struct Case {
    GemLibrary library;
    const char* text;
  };
  jcd::Facet bad_topology = triangle_facet();
  // The sizes ask for 3 + 4 = 7 indices, but the next line supplies six.
  bad_topology.polygon_sizes = {3, 4};
  bad_topology.polygon_indices = {0, 1, 2, 0, 1, 2};
  jcd::Surface short_surface;
  short_surface.header = header();
  short_surface.rows = 4;
  short_surface.columns = 4;
  // A 4 by 4 grid needs 16 control points, so 15 is one short.
  short_surface.points.resize(15);
  // In the first case the cycle runs through a Group: slot 0 is no reference itself, but one of
  // its members refers back to slot 0. Following references alone would not find it, so expansion
  // has to watch for it too.
  const std::vector<Case> cases = {
      {library_of({group(2, {triangle_facet(), ref(0)})}),
       "cyclic reference/group expansion at library slot 0"},
      {library_of({group(7, {triangle_facet()})}), "unsupported reference Group subtype 7"},
      {library_of({bad_topology}), "invalid referenced facet topology"},
      {library_of({short_surface}), "invalid referenced surface controls"},
      {library_of({jcd::Curve{}}), "library slot 0 has no renderable geometry (type 2)"},
  };
  for (const Case& c : cases) {
    const auto failures = failures_of(c.library);
    ASSERT_EQ(failures.size(), 1u) << c.text;
    EXPECT_EQ(failures[0].message, c.text);
  }
}

TEST(ReferenceExpansion, NodeBudgetCountsShownMembers) {
  auto with_members = [](std::size_t count) {
    std::vector<jcd::JcdObject> members(count, jcd::JcdObject(triangle_facet()));
    members.emplace_back(triangle_facet(0, 2));  // hidden members cost nothing
    return library_of({group(2, std::move(members))});
  };
  // The largest accepted count is 99,999 shown members. If the extra hidden member were charged
  // like a shown one, this library would already be refused.
  const GemLibrary fits = with_members(99'999);
  const auto scene = build({ref(0)}, &fits);
  EXPECT_TRUE(scene.reference_failures.empty());
  EXPECT_EQ(scene.objects.size(), 99'999u);
  const GemLibrary over = with_members(100'000);
  EXPECT_EQ(failures_of(over).at(0).message, "reference expansion exceeds node limit");
}

TEST(ReferenceExpansion, InstancesAndDifferenceShapes) {
  Mat4 lift = Mat4::identity();
  lift[14] = 1;
  const GemLibrary library = library_of(
      {group(4, {triangle_facet(), triangle_facet(), triangle_facet(), triangle_facet()}),
       group(4, {triangle_facet(), triangle_facet()})});
  const auto three = build({ref(0, lift)}, &library);
  using Tree = std::vector<RenderNode>;
  // In a Group of subtype 4 the first member is the base and the rest are taken away from it.
  // Three remaining members are joined under a mode 2 container, while a single one, as in the
  // second library, stands directly beside the base.
  EXPECT_EQ(three.render_tree,
            (Tree{node(2, 1), node(4, 2), leaf(0), node(2, 3), leaf(1), leaf(2), leaf(3)}));
  EXPECT_EQ(three.objects[0].instanced, 1);
  // Only placed_points carries the reference's transform: point (1, 0, 0) is lifted to z = 1
  // there, while points keeps the library coordinates.
  EXPECT_EQ(three.objects[0].placed_points[1], (Point3f{1, 0, 1}));
  EXPECT_EQ(three.objects[0].points[1], (Point3f{1, 0, 0}));
  const auto one = build({ref(1)}, &library);
  EXPECT_EQ(one.render_tree, (Tree{node(2, 1), node(4, 2), leaf(0), leaf(1)}));
}

TEST(ReferenceExpansion, GeometryChargeBoundary) {
  SceneRootLists lists;
  ExpansionState state;
  state.geometry_budget = 1000;
  SceneBuilder builder(lists, nullptr, state);
  // The budget is used up across calls. A charge equal to all 1000 bytes passes, and then a single
  // further byte fails.
  EXPECT_TRUE(builder.charge_geometry(1000).has_value());
  EXPECT_EQ(builder.charge_geometry(1).error(), "reference expansion exceeds geometry byte limit");
}

TEST(ReferenceExpansion, PerspectiveTransformOfPoints) {
  Mat4 m = Mat4::identity();
  m[3] = 1;
  const std::vector<Point3f> points = {{3, 1.5f, 0.5f}};
  const auto moved = transform_points_checked(m, points);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ((*moved)[0].x, 2.0f);
  Mat4 huge = Mat4::identity();
  // 3e38 times 10 is beyond the largest float, about 3.4e38, so finite input still gives an
  // infinite coordinate.
  huge[0] = 3e38f;
  const std::vector<Point3f> far = {{10, 0, 0}};
  EXPECT_EQ(transform_points_checked(huge, far).error(), "reference produces non-finite geometry");
}

}  // namespace
}  // namespace ov::scene
