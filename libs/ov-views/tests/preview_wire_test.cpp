/*
 * Checks how preview wire geometry is split into batches. Plain objects share the first batch,
 * drawn once with an identity placement, and selected ones move to a batch of their own. A
 * reference's target is collected once in its own coordinates and gets one instance matrix for
 * each reference to it. Objects are picked by their index in the document, and the lines per batch
 * show where each went.
 */
#include "ov-views/preview_wire.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::views {
namespace {

using geometry::Mat4;
using session::test::group_of;
using session::test::header;
using session::test::ref_to;
using session::test::slot;

const std::vector<std::uint8_t> kAllLayers(20, 1);

// A unit-long curve starting at x, so the start of its line tells which object it came from.
jcd::Curve segment(float x) {
  jcd::Curve c;
  c.header = header();
  c.points = {{x, 0, 0, 0}, {x + 1, 0, 0, 0}};
  return c;
}

jcd::JcdDocument document(std::vector<jcd::JcdObject> objects) {
  jcd::JcdDocument d;
  // The object list is optional and has to be created before anything is added.
  d.objects.emplace();
  for (auto& o : objects) d.objects->push_back({std::move(o), jcd::kMarkerColon});
  return d;
}

Mat4 shifted(float x) {
  Mat4 m = Mat4::identity();
  // Element 12 is the x translation in this column-major layout.
  m[12] = x;
  return m;
}

// A gem in slot 0 and a broken chain in slot 1.
const scene::GemLibrary kLibrary = {slot(session::test::tetra(), 0), slot(ref_to(7), 1)};

TEST(PreviewWireGeometry, PlainAndSelectedBatches) {
  const auto doc = document({segment(0), session::test::axis(), segment(5)});
  const auto one = preview_wire_geometry(doc, kAllLayers, nullptr, {}, false);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].lines.curve_lines.size(), 2u);
  EXPECT_EQ((*one)[0].instances, std::vector<Mat4>{Mat4::identity()});
  EXPECT_FALSE((*one)[0].selected);

  // The axis adds no lines, so selecting it gives no second batch; the repeated index does no
  // harm.
  const std::vector<std::uint64_t> axis_only = {1, 1};
  EXPECT_EQ(preview_wire_geometry(doc, kAllLayers, nullptr, axis_only, false)->size(), 1u);

  // Index 99 is past the three objects and has no effect.
  const std::vector<std::uint64_t> last = {2, 99};
  const auto split = preview_wire_geometry(doc, kAllLayers, nullptr, last, false);
  ASSERT_EQ(split->size(), 2u);
  EXPECT_EQ((*split)[0].lines.curve_lines.size(), 1u);
  EXPECT_TRUE((*split)[1].selected);
  EXPECT_EQ((*split)[1].lines.curve_lines[0].start.x, 5.0f);

  const auto only = preview_wire_geometry(doc, kAllLayers, nullptr, last, true);
  ASSERT_EQ(only->size(), 2u);
  // With selected objects only, the plain batch is emptied but stays listed, so the selected batch
  // keeps position 1.
  EXPECT_TRUE((*only)[0].lines.curve_lines.empty());
  EXPECT_EQ((*only)[1].lines.curve_lines.size(), 1u);
}

TEST(PreviewWireGeometry, ReferenceTargetsAreInstanced) {
  std::vector<jcd::JcdObject> objects;
  for (int i = 0; i < 10; ++i) objects.push_back(ref_to(0, shifted(static_cast<float>(i))));
  objects.push_back(ref_to(1));                           // a failing chain is skipped
  objects.push_back(group_of({ref_to(0, shifted(50))}));  // Refs in Groups are instanced too
  const auto doc = document(std::move(objects));

  const auto batches = preview_wire_geometry(doc, kAllLayers, &kLibrary, {}, false);
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->size(), 2u);
  const WireBatch& gem = (*batches)[1];
  EXPECT_TRUE(gem.from_reference);
  EXPECT_FALSE(gem.selected);
  // Ten references at the top level and one inside the group; the failing chain adds none.
  EXPECT_EQ(gem.instances.size(), 11u);
  EXPECT_EQ(gem.instances[3], shifted(3));
  // Four faces with three edges each: shared edges are counted once for each face.
  EXPECT_EQ(gem.lines.net_lines.size(), 12u);  // the tetrahedron, in its own coordinates

  // Object 3 is the reference shifted by 3. Its instance moves to a selected batch for the same
  // target, leaving 11 - 1 = 10 behind.
  const std::vector<std::uint64_t> fourth = {3};
  const auto with_selection = preview_wire_geometry(doc, kAllLayers, &kLibrary, fourth, false);
  ASSERT_EQ(with_selection->size(), 3u);  // the selected batch holds nothing: not listed
  EXPECT_EQ((*with_selection)[1].instances.size(), 10u);
  EXPECT_TRUE((*with_selection)[2].selected);
  EXPECT_EQ((*with_selection)[2].instances, std::vector<Mat4>{shifted(3)});
}

TEST(PreviewWireGeometry, PerspectiveOrNonFinitePlacementsFail) {
  Mat4 perspective = Mat4::identity();
  // Element 11 makes w depend on z, so the placement is no longer affine.
  perspective[11] = 0.5f;
  Mat4 infinite = Mat4::identity();
  infinite[12] = std::numeric_limits<float>::infinity();
  for (const Mat4& m : {perspective, infinite}) {
    const auto failed = preview_wire_geometry(document({segment(0), ref_to(0, m)}), kAllLayers,
                                              &kLibrary, {}, false);
    // An infinite placement already fails the chain and is skipped; element 11 fails here.
    if (m[11] != 0) {
      EXPECT_EQ(failed.error(), "GPU wire requires finite affine gem placements");
    } else {
      ASSERT_TRUE(failed);
      // Only the batch with the plain segment is left.
      EXPECT_EQ(failed->size(), 1u);
    }
  }
}

}  // namespace
}  // namespace ov::views
