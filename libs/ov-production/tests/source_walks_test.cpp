/*
 * Checks the recursive walks over document objects and the library slots they refer to, and the
 * conversion of a solid mesh into a Facet. The walks answer different questions (largest placement
 * stretch, presence of solid geometry or flat facets, the set of slots reached), but all follow
 * Refs through the library and stop with an error at a depth limit. Slots shared by many Refs must
 * not be walked once per path, or the doubling library would never finish in reasonable time.
 */
#include "ov-production/job/source_walks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production {
namespace {

using geometry::Mat4;
using session::test::group_of;
using session::test::ref_to;
using session::test::tetra;

std::string error_text(const session::SessionError& e) { return e.get_if<session::SessionError::Command>()->text; }

// Puts the leaf exactly `levels` Groups deep, so tests can stand on either side of a depth limit.
jcd::JcdObject nested(jcd::JcdObject leaf, std::size_t levels) {
  for (std::size_t i = 0; i < levels; ++i) leaf = group_of({std::move(leaf)});
  return leaf;
}

TEST(SourceWalks, PlacementScaleFollowsReferences) {
  // Slot 1 is itself a Ref to slot 0 with a stretch of 3 along y, which makes a two-step chain.
  const scene::GemLibrary library = {session::test::slot(tetra(), 0),
                                     session::test::slot(ref_to(0, session::test::scaled(1, 3, 1)), 1)};
  const Mat4 id = Mat4::identity();
  EXPECT_EQ(*reference_placement_scale(tetra(), nullptr, id, 0), 1.0);
  // The largest stretch over the axes counts, not the volume or the average.
  EXPECT_EQ(*reference_placement_scale(ref_to(0, session::test::scaled(2, 1, 1)), &library, id, 0), 2.0);
  EXPECT_EQ(*reference_placement_scale(ref_to(0, session::test::scaled(4, 4, 4)), &library, id, 0), 4.0);
  // Through a library Ref: the chain's composed placement counts.
  EXPECT_EQ(*reference_placement_scale(ref_to(1), &library, id, 0), 3.0);
  // A shear is bounded from above.
  Mat4 shear = id;
  shear[4] = 1.0f;
  // A unit shear stretches its worst direction by (1 + sqrt 5) / 2, about 1.618. The result may be
  // larger than that but never smaller.
  EXPECT_GE(*reference_placement_scale(ref_to(0, shear), &library, id, 0), 1.618);
  // A hidden member does not count.
  const jcd::JcdObject hidden = group_of({tetra(), ref_to(0, session::test::scaled(5, 5, 5), 2)});
  // The member with scale 5 carries flag 2, which hides it, so only the plain tetra is left.
  EXPECT_EQ(*reference_placement_scale(hidden, &library, id, 0), 1.0);

  EXPECT_EQ(error_text(reference_placement_scale(ref_to(0), nullptr, id, 0).error()),
            "生产导出：Reference library unavailable");
  EXPECT_EQ(error_text(reference_placement_scale(ref_to(7), &library, id, 0).error()),
            "生产导出：reference index 7 is absent from the library");
  EXPECT_TRUE(reference_placement_scale(nested(tetra(), 64), nullptr, id, 0));
  EXPECT_EQ(error_text(reference_placement_scale(nested(tetra(), 65), nullptr, id, 0).error()),
            "生产导出：Reference depth exceeded");
}

// Slot k holds a Group of two Refs to slot k + 1: 2^levels paths through `levels` slots.
scene::GemLibrary doubling_library(std::uint32_t levels) {
  scene::GemLibrary library;
  for (std::uint32_t k = 0; k < levels; ++k)
    library.push_back(session::test::slot(group_of({ref_to(k + 1), ref_to(k + 1)}), k));
  // The chain ends in a curve, so there is neither solid geometry nor a flat facet to end a search
  // early. The library has levels + 1 slots.
  library.push_back(session::test::slot(session::test::axis(), levels));
  return library;
}

TEST(SourceWalks, SharedSlotsAreWalkedOncePerLevel) {
  // Without sharing these walks would visit 2^30 paths.
  const scene::GemLibrary library = doubling_library(30);
  EXPECT_EQ(*reference_placement_scale(ref_to(0), &library, Mat4::identity(), 0), 1.0);
  EXPECT_EQ(*subtree_has_solid_geometry(ref_to(0), library, 0), false);
  EXPECT_EQ(*subtree_has_flat_facets(ref_to(0), &library, 0), false);
  std::set<std::uint64_t> slots;
  ASSERT_TRUE(collect_library_slots(ref_to(0), library, slots, 0));
  // Slots 0 to 29 hold the Groups and slot 30 the curve.
  EXPECT_EQ(slots.size(), 31u);

  // The depth limit still applies below a shared slot: 2 levels per slot, 33 slots.
  const scene::GemLibrary deep = doubling_library(33);
  // 33 slots at 2 levels each make 66, past the limit of 64, while the 30 slots above make 60 and
  // pass. A result remembered for a shared slot must therefore not hide how deep it was reached.
  EXPECT_EQ(error_text(subtree_has_solid_geometry(ref_to(0), deep, 0).error()),
            "生产导出：引用或组嵌套过深");
}

TEST(SourceWalks, SolidGeometryAndFlatFacets) {
  // The argument true makes the tetra smooth and false makes it flat; the curve in slot 1 has no
  // solid geometry.
  const scene::GemLibrary library = {session::test::slot(tetra(true), 0), session::test::slot(session::test::axis(), 1)};
  EXPECT_TRUE(*subtree_has_solid_geometry(group_of({session::test::axis(), ref_to(0)}), library, 0));
  EXPECT_FALSE(*subtree_has_solid_geometry(group_of({ref_to(1)}), library, 0));
  EXPECT_FALSE(*subtree_has_solid_geometry(group_of({tetra(true, 2)}), library, 0));  // hidden
  EXPECT_FALSE(*subtree_has_flat_facets(group_of({tetra(false, 2)}), &library, 0));
  EXPECT_FALSE(*subtree_has_flat_facets(ref_to(0), &library, 0));  // smooth
  // A null library is accepted as long as the walk meets no Ref.
  EXPECT_TRUE(*subtree_has_flat_facets(group_of({tetra(true), tetra(false)}), nullptr, 0));
  EXPECT_EQ(error_text(subtree_has_flat_facets(ref_to(2), &library, 0).error()),
            "生产导出：交换法线来源引用不存在");
  // This walk allows 128 levels, where the solid geometry walk below already refuses 65.
  EXPECT_EQ(error_text(subtree_has_flat_facets(nested(tetra(false), 129), nullptr, 0).error()),
            "生产导出：交换法线来源嵌套超过128层");
  EXPECT_EQ(error_text(subtree_has_solid_geometry(nested(tetra(), 65), library, 0).error()),
            "生产导出：引用或组嵌套过深");
  std::set<std::uint64_t> slots;
  EXPECT_EQ(error_text(collect_library_slots(nested(ref_to(0), 65), library, slots, 0).error()),
            "生产导出：引用组嵌套过深");
}

TEST(SourceWalks, FacetFromMeshKeepsTheHeaderAndRefusesFarPoints) {
  solid::SolidMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.triangles = {{0, 1, 2}};
  const jcd::JcdObjectHeader h = session::test::header(0x30000, 0x400);
  auto facet = facet_from_mesh(mesh, h);
  ASSERT_TRUE(facet);
  const auto& f = std::get<jcd::Facet>(facet->kind);
  EXPECT_EQ(f.header, h);
  // Each triangle becomes a polygon of its own with three corners, and the vertex order is kept.
  EXPECT_EQ(f.polygon_sizes, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(f.polygon_indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(f.points[1], (jcd::JcdPoint{1, 0, 0, 0}));
  mesh.positions[2].z = 100000.5;
  // One point out of range refuses the whole mesh; no partial Facet comes back.
  EXPECT_FALSE(facet_from_mesh(mesh, h));
}

}  // namespace
}  // namespace ov::production
