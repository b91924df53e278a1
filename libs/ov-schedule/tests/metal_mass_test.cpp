/*
 * Checks the estimated metal volume of JCD documents against volumes known from the mesh kernel or
 * from geometry, and checks what the estimate refuses. The document tests open objects through the
 * fixture and run estimate_metal_mass from end to end, varying the gem library, memory status and
 * cancel flag. The remaining tests call the inner stages on bare objects: collect_mass_geometry
 * and charge_expansion_budget add to a running total, expand_mass_objects marks in place what is
 * not metal, and check_mass_clone_budget measures the roots. Totals and visit counters accumulate
 * across calls, so a clean count needs a new one.
 */
#include "ov-schedule/metal_mass.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "mass_fixtures.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::schedule {
namespace {

namespace fx = scene::testing;
using test::box_facet;

constexpr std::uint64_t kMiB = 1 << 20;

// A prism over a regular n-gon of radius r around (cx, cy), from z0 to z1, faces outwards.
jcd::Facet prism_facet(float cx, float cy, float r, std::uint32_t n, float z0, float z1) {
  jcd::Facet f;
  f.header = fx::header();
  // The ring at z0 fills points 0 to n - 1 and the ring at z1 fills n to 2n - 1; the face indices
  // below depend on this order.
  for (const float z : {z0, z1})
    for (std::uint32_t i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n;
      f.points.push_back({cx + r * static_cast<float>(std::cos(a)),
                          cy + r * static_cast<float>(std::sin(a)), z, 0});
    }
  f.polygon_sizes.push_back(static_cast<std::int32_t>(n));
  // The bottom cap runs backwards so that it faces down: 3, 2, 1, 0 for n = 4. Comparing before
  // the decrement lets the unsigned counter use index 0 and then stop.
  for (std::uint32_t i = n; i-- > 0;) f.polygon_indices.push_back(i);
  f.polygon_sizes.push_back(static_cast<std::int32_t>(n));
  for (std::uint32_t i = 0; i < n; ++i) f.polygon_indices.push_back(n + i);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The modulo closes the ring: for n = 96 the last side has i = 95 and j = 0, giving the
    // corners 95, 0, 96, 191.
    const std::uint32_t j = (i + 1) % n;
    f.polygon_sizes.push_back(4);
    f.polygon_indices.insert(f.polygon_indices.end(), {i, j, n + j, n + i});
  }
  return f;
}

// The enclosed volume of a JCD facet of quads, as the mesh kernel measures it.
double kernel_volume(const jcd::Facet& f) {
  kernel::KernelMesh mesh;
  for (const jcd::JcdPoint& p : f.points)
    mesh.vert_properties.insert(mesh.vert_properties.end(), {p.x, p.y, p.z});
  std::size_t at = 0;
  for (const std::int32_t size : f.polygon_sizes) {
    // Fans each polygon out from its first corner: a quad runs k = 1 and 2 and gives triangles
    // 0-1-2 and 0-2-3. That is right for convex polygons; fewer than three corners give no
    // triangle.
    for (std::int32_t k = 1; k + 1 < size; ++k)
      mesh.tri_verts.insert(mesh.tri_verts.end(),
                            {f.polygon_indices[at], f.polygon_indices[at + std::size_t(k)],
                             f.polygon_indices[at + std::size_t(k) + 1]});
    // polygon_indices holds the corners of the polygons end to end, so the next polygon starts
    // this polygon's size further on.
    at += static_cast<std::size_t>(size);
  }
  const auto solid =
      kernel::Solid::from_kernel_mesh(mesh, kernel::SoupPolicy::Weld, kernel::SwapPolicy::Swap);
  return solid.volume_or_area(kernel::Measure::Volume);
}

class MetalMassDocument : public test::MassDocumentTest {
 protected:
  // The result has two layers: an error when the estimate is refused, and an empty optional when
  // it succeeds but finds no metal. Tests check both before reading a volume.
  std::expected<std::optional<MetalMassEstimate>, session::SessionError> estimate(const session::DocumentEntry& e) {
    return estimate_metal_mass(e, nullptr, env_);
  }
  // The first Facet slot of the mounted gem library.
  static std::int32_t first_gem_facet(const session::DocumentEntry& e) {
    // This dereferences gem_library, so it has to run before a test takes the library away.
    for (const scene::LibrarySlot& slot : *e.gem_library)
      if (slot.kind == jcd::Facet::kTypeId) return static_cast<std::int32_t>(slot.library_index);
    return -1;
  }
};

TEST_F(MetalMassDocument, CubeAgainstTheKernelVolume) {
  const jcd::Facet cube = box_facet(0, 0, 0, 10, 10, 10);
  const double reference = kernel_volume(cube);
  // The reference itself is held to 10 x 10 x 10 = 1000 first, so a later mismatch points at the
  // estimate and not at the kernel.
  ASSERT_NEAR(reference, 1000, 1e-9);
  const auto r = estimate(open({cube}));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  // The tolerance is relative: 1e-9 of 1000 allows 1e-6 mm3. A box aligned to the axes leaves no
  // room for an error of the size of a cell.
  EXPECT_NEAR((*r)->volume_mm3, reference, reference * 1e-9);
  EXPECT_NEAR((*r)->coarse_volume_mm3, reference, reference * 1e-9);
  EXPECT_EQ((*r)->cell_mm, 0.05);
  for (const double v : (*r)->centroid) EXPECT_NEAR(v, 5, 1e-6);
}

TEST_F(MetalMassDocument, ACubeMinusAThroughCylinder) {
  const jcd::Facet cube = box_facet(0, 0, 0, 10, 10, 10);
  // The drill runs from z = -1 to 11, past both faces of the cube, so that no cap of it coincides
  // with a cube face.
  const jcd::Facet drill = prism_facet(5, 5, 3, 96, -1, 11);
  // A regular n-gon has the area n/2 * r * r * sin(2 pi / n), here 48 * 9 * 0.0654 = 28.25. The
  // hole is thus about 282.5 mm3, where a true circle would give 282.7.
  const double hole = 10 * 48 * 9 * std::sin(2 * M_PI / 96);  // the 96-gon's area x 10
  const auto r = estimate(open({fx::group(4, {cube, drill})}));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  // Within one layer of cells around the hole's wall.
  const double layer = 2 * M_PI * 3 * 10 * (*r)->cell_mm;
  // With a cell of 0.05 the layer is 2 pi * 3 * 10 * 0.05 = 9.4 mm3, so the volume must lie within
  // that of about 717.5.
  EXPECT_NEAR((*r)->volume_mm3, 1000 - hole, layer);
}

TEST_F(MetalMassDocument, PlacedGemsAndHiddenObjectsAreNoMetal) {
  session::DocumentEntry& gems = open({fx::ref(0), fx::ref(1)});
  const auto none = estimate(gems);
  // Finding no metal is a success with an empty optional, not an error, so both layers are
  // checked.
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
  // Hidden (state 2), on a hidden layer or excluded by flag bit 9: nothing is metal either.
  jcd::Facet hidden = box_facet(0, 0, 0, 1, 1, 1);
  hidden.header.state = 2;
  jcd::Facet on_layer_3 = box_facet(0, 0, 0, 1, 1, 1);
  // The upper 16 bits of the state hold the layer. The lower bits stay 0, so this box is hidden by
  // the layer switch cleared below and by nothing in its own state.
  on_layer_3.header.state = 3u << 16;
  jcd::Facet flagged = box_facet(0, 0, 0, 1, 1, 1);
  flagged.header.flags = 0x200;
  session::DocumentEntry& e = open({hidden, on_layer_3, flagged});
  e.edit_content().switches[3] = 0;
  const auto r = estimate(e);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->has_value());
}

TEST_F(MetalMassDocument, AGemCutterInASubtractingMemberCutsItsSeat) {
  // The same cut is tried on a mesh and on a Block, as the two bases describe their shape in
  // different ways.
  const std::vector<jcd::JcdObject> bases{box_facet(-3, -3, -2, 3, 3, 2), fx::square_block()};
  for (const jcd::JcdObject& base : bases) {
    session::DocumentEntry& plain = open({base});
    const auto whole = estimate(plain);
    ASSERT_TRUE(whole && whole->has_value()) << base.type_id();
    const std::int32_t gem = first_gem_facet(plain);
    ASSERT_GE(gem, 0);
    // In a subtype-4 group the first member is the base and the later ones are subtracted, so the
    // gem reference acts as a cutter here.
    session::DocumentEntry& e = open({fx::group(4, {base, fx::ref(gem)})});
    const auto cut = estimate(e);
    ASSERT_TRUE(cut) << cut.error().message();
    ASSERT_TRUE(cut->has_value());
    // The margin of 1e-3 mm3 keeps rounding from passing as a cut, and the check against 0 rules
    // out a base that vanished.
    EXPECT_LT((*cut)->volume_mm3, (*whole)->volume_mm3 - 1e-3) << base.type_id();
    EXPECT_GT((*cut)->volume_mm3, 0);

    // Without the library the cutter cannot be resolved, and the estimate must fail instead of
    // returning the uncut volume.
    e.gem_library = nullptr;
    e.invalidate_content();
    EXPECT_EQ(estimate(e).error().message(), "command: 估重缺少宝石资料库");
  }
}

TEST_F(MetalMassDocument, FreeMemoryFloorAndCancellation) {
  session::DocumentEntry& e = open({box_facet(0, 0, 0, 1, 1, 1)});
  // Zero available memory is a reading like 700 MiB and is refused the same way; it does not stand
  // for an unknown amount.
  for (const std::uint64_t available : {700 * kMiB, std::uint64_t{0}}) {
    MassEnvironment tight = env_;
    tight.memory = [&] { return platform::MemoryStatus{64ull << 30, available, 32ull << 30}; };
    EXPECT_EQ(estimate_metal_mass(e, nullptr, tight).error().message(),
              "command: 可用内存不足，暂不能估重");
  }
  MassEnvironment unknown = env_;
  // When the platform reports no status at all, the memory floor is not applied and the estimate
  // goes ahead.
  unknown.memory = [] { return std::nullopt; };
  EXPECT_TRUE(estimate_metal_mass(e, nullptr, unknown));
  core::CancelFlag flag;
  flag.cancel();
  EXPECT_EQ(estimate_metal_mass(e, &flag, env_).error().message(), "command: 估重已取消");
}

// A gem library of one small facet (slot 0).
scene::GemLibrary tiny_library() {
  scene::LibrarySlot slot;
  slot.object = fx::triangle_facet();
  slot.kind = jcd::Facet::kTypeId;
  return {slot};
}

// Starts a collection at the root with no cancel flag. The totals belong to the caller, who can
// read them afterwards or let them grow over several calls.
std::expected<void, session::SessionError> collect(const jcd::JcdObject& object, MassExpansionTotals& totals,
                                          const scene::GemLibrary* library = nullptr) {
  return collect_mass_geometry(totals, object, 0, false, false, false, library, 0, nullptr);
}

TEST(MetalMassGeometry, IncompleteGeometryIsRefused) {
  jcd::Facet two_corners = fx::triangle_facet();
  // The size and the index list shrink together, so they still agree and the refusal is due to the
  // two-cornered polygon alone.
  two_corners.polygon_sizes[0] = 2;
  two_corners.polygon_indices.pop_back();
  jcd::Facet index_past_end = fx::triangle_facet();
  index_past_end.polygon_indices[0] = 4;
  jcd::Surface thin;
  // The point count matches 1 x 5, but a single row spans no surface.
  thin.rows = 1;
  thin.columns = 5;
  thin.points.resize(5);
  jcd::Block short_contour = fx::square_block();
  short_contour.segments[0].point_count = 1;
  jcd::Block block_in_gem = fx::square_block();
  scene::GemLibrary blocks = tiny_library();
  // The slot's kind still names a Facet while its object is now a Block, so the refusal follows
  // the object itself.
  blocks[0].object = block_in_gem;
  const jcd::Group cutter_of_block = fx::group(4, {box_facet(0, 0, 0, 1, 1, 1), fx::ref(0)});
  struct Case {
    jcd::JcdObject object;
    const scene::GemLibrary* library;
    const char* message;
  };
  const Case cases[] = {
      {two_corners, nullptr, "command: 估重网格几何不完整"},
      {index_past_end, nullptr, "command: 估重网格几何不完整"},
      {thin, nullptr, "command: 估重曲面几何不完整"},
      {short_contour, nullptr, "command: 估重块轮廓不完整"},
      {cutter_of_block, &blocks, "command: 宝石切刀中的块暂不支持安全估重"},
  };
  for (const Case& k : cases) {
    MassExpansionTotals totals;
    const auto r = collect(k.object, totals, k.library);
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error().message(), k.message);
  }
}

TEST(MetalMassGeometry, BudgetsPassAtTheirLimits) {
  MassExpansionTotals totals;
  EXPECT_TRUE(charge_expansion_budget(totals, 300'000, 1'200'000, 25'000));
  // The totals keep the first charge, which sits exactly at the limits, so a single further point
  // is too many.
  EXPECT_EQ(charge_expansion_budget(totals, 1, 0, 0).error().message(),
            "command: 估重几何展开超过安全容量");
  // Adding 1 to a full 64-bit count would wrap to 0 and look well within the limit, which is why
  // overflow has its own error.
  MassExpansionTotals full{0, 0, ~0ull, 0, 0};
  EXPECT_EQ(charge_expansion_budget(full, 1, 0, 0).error().message(), "command: 估重点数溢出");

  // 512 cutter references pass, the 513th is refused.
  const scene::GemLibrary library = tiny_library();
  std::vector<jcd::JcdObject> members{box_facet(0, 0, 0, 1, 1, 1)};
  members.insert(members.end(), 512, fx::ref(0));
  MassExpansionTotals refs;
  EXPECT_TRUE(collect(fx::group(4, members), refs, &library));
  EXPECT_EQ(refs.references, 512u);
  members.push_back(fx::ref(0));
  // New totals are needed: refs already holds 512 references and would refuse the first one added.
  MassExpansionTotals more;
  EXPECT_EQ(collect(fx::group(4, members), more, &library).error().message(),
            "command: 估重宝石切刀引用超过安全容量");
}

TEST(MetalMassClone, HidesWhatIsNotMetal) {
  jcd::JcdObject placed_gem = fx::ref(0);
  placed_gem.header().state = (5u << 16) | 0xFF9D;  // a marked base on layer 5
  jcd::JcdObject flagged = box_facet(0, 0, 0, 1, 1, 1);
  flagged.header().flags = 0x80000;
  jcd::JcdObject empty = fx::group(2, {});
  empty.header().flags = 0x200;
  std::uint64_t visits = 0;
  EXPECT_FALSE(*expand_mass_objects(visits, placed_gem, 1, false, 0, nullptr));
  // Hiding sets bit 2 and leaves the rest: 0xFF9D | 2 = 0xFF9F, with layer 5 still in the upper
  // half.
  EXPECT_EQ(placed_gem.header().state, (5u << 16) | 0xFF9F);
  EXPECT_FALSE(*expand_mass_objects(visits, flagged, 0, false, 0, nullptr));
  EXPECT_EQ(flagged.header().state, 2u);
  EXPECT_FALSE(*expand_mass_objects(visits, empty, 0, false, 0, nullptr));
  // The empty group ends with the marker value 0xFF9F, not with the plain 2 that the flagged box
  // gets.
  EXPECT_EQ(empty.header().state, 0xFF9Fu);
  // Metal found only inside a subtracting member does not count.
  jcd::JcdObject cut_only = fx::group(4, {fx::ref(0), box_facet(0, 0, 0, 1, 1, 1)});
  // Member order decides: here the gem is the base and the box a cutter, while the next group
  // swaps them and does count as metal.
  EXPECT_FALSE(*expand_mass_objects(visits, cut_only, 0, false, 0, nullptr));
  jcd::JcdObject metal = fx::group(4, {box_facet(0, 0, 0, 1, 1, 1), fx::ref(0)});
  EXPECT_TRUE(*expand_mass_objects(visits, metal, 0, false, 0, nullptr));
  // A Ref inside a cutter stays.
  EXPECT_EQ(std::get<jcd::Group>(metal.kind).members[1].header().state, 0u);

  // The counter starts at its limit, so the first object visited is already refused.
  std::uint64_t deep = kMassMaxDocumentObjects;
  EXPECT_EQ(expand_mass_objects(deep, metal, 0, false, 0, nullptr).error().message(),
            "command: 估重对象层次超过安全容量");
}

TEST(MetalMassClone, BudgetBeforeTheCopy) {
  std::vector<jcd::JcdEntry> roots(16'385, {fx::triangle_facet(), jcd::kMarkerColon});
  EXPECT_EQ(check_mass_clone_budget(roots, nullptr).error().message(),
            "command: 估重文档对象超过安全容量");
  // Back to one root, so that the object count cannot be what refuses the next two cases.
  roots.resize(1);
  jcd::Facet big = fx::triangle_facet();
  big.points.resize(1'000'001);
  roots[0].object = big;
  EXPECT_EQ(check_mass_clone_budget(roots, nullptr).error().message(),
            "command: 估重文档克隆超过安全容量");
  jcd::JcdObject nested = fx::triangle_facet();
  for (int i = 0; i < 129; ++i) nested = fx::group(2, {nested});
  roots[0].object = nested;
  EXPECT_EQ(check_mass_clone_budget(roots, nullptr).error().message(),
            "command: 估重文档层次超过安全容量");
}

}  // namespace
}  // namespace ov::schedule
