/*
 * Checks how a document entry becomes a production job: which roots are kept, how vertices are
 * rounded or snapped, when the gem library is required, and which objects are converted or
 * refused. Most tests build small documents from shared fixtures, call one of the three prepare
 * functions or the conversion beneath them, and inspect the resulting sources or the error text.
 * Native jobs are compared with grid jobs throughout, since the two differ in cutters, subtractive
 * groups and how placed points are held. The last tests cover the error list format, the surface
 * sampling branch and sphere poles.
 */
#include "ov-production/job/production_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"
#include "ov-production/job/production_mesh.hpp"
#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production {
namespace {

using session::test::entry_of;
using session::test::group_of;
using session::test::tetra;

// Gives a command's bare text, without the "command: " that message() adds, so expected strings
// start at the area prefix. Other kinds fall back to the full message.
std::string error_text(const session::SessionError& e) {
  const auto* command = e.get_if<session::SessionError::Command>();
  return command ? command->text : e.message();
}

// Wraps the leaf in one single-member group per level; 0 levels return it unchanged.
jcd::JcdObject nested(jcd::JcdObject leaf, std::size_t levels) {
  for (std::size_t i = 0; i < levels; ++i) leaf = group_of({std::move(leaf)});
  return leaf;
}

TEST(ProductionJob, ToleranceIsCheckedBeforeCollecting) {
  // Nothing is selected: a collection would fail with its own text.
  const session::DocumentEntry entry = entry_of({tetra()});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first two values lie just outside the range. NaN is listed because comparisons with it are
  // false, so a test written as "below minimum or above maximum" would let it through.
  for (const double t : {0.0000009, 0.1000001, nan, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(
        error_text(
            ProductionJob::prepare_with_tolerance(entry, RootSelection::SelectedOnly, t).error()),
        "生产导出：STL tolerance must be 0.000001..0.1 mm")
        << t;
  }
  // With a valid tolerance the same entry gets as far as collecting, which proves the earlier
  // errors came first. 0.1 itself is accepted, as is the lower bound further down.
  EXPECT_EQ(
      error_text(
          ProductionJob::prepare_with_tolerance(entry, RootSelection::SelectedOnly, 0.1).error()),
      "生产导出：no objects selected for export");
  EXPECT_TRUE(ProductionJob::prepare_with_tolerance(entry, RootSelection::All, 0.1));
  EXPECT_TRUE(ProductionJob::prepare_with_tolerance(entry, RootSelection::All, 0.000001));
}

TEST(ProductionJob, RootFilterKeepsShownRootsOnEnabledLayers) {
  // The layer sits in the upper 16 bits of the flags, so 0x30000 is layer 3. In the low half, 2
  // marks the object hidden and 1 selected.
  jcd::Facet on_layer_3 = tetra(true, 0x30000);
  jcd::Facet far_layer = tetra(true, 0xFFFF0000);  // a layer that reads -1 as a signed half
  jcd::Facet hidden = tetra(true, 2);
  jcd::Facet selected = tetra(true, 1);
  session::DocumentEntry entry =
      entry_of({tetra(), group_of({}), hidden, on_layer_3, far_layer, selected, session::test::axis()});
  auto job = ProductionJob::prepare_grid(entry, RootSelection::All);
  ASSERT_TRUE(job) << job.error().message();
  std::vector<std::string> paths;
  for (const auto& p : job->source_paths) paths.push_back(p.path);
  // Of the seven roots, 1 is an empty group, 2 is hidden and 4 lies on the far layer. The paths
  // keep the positions in the document and are not renumbered, so the gaps remain.
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "3", "5", "6"}));
  EXPECT_TRUE(job->grid);
  EXPECT_FALSE(job->native);
  EXPECT_GE(job->worker_limit, 1u);
  EXPECT_FALSE(job->scheduler_report());

  auto chosen = ProductionJob::prepare_native(entry, RootSelection::SelectedOnly);
  ASSERT_TRUE(chosen) << chosen.error().message();
  ASSERT_EQ(chosen->source_paths.size(), 1u);
  EXPECT_EQ(chosen->source_paths[0].path, "5");
  EXPECT_TRUE(chosen->native);
  // No tolerance is passed to the native preparation; 0.005 mm is what it sets by itself.
  EXPECT_EQ(std::get<ProductionPrecision::Tolerance>(chosen->precision.value).mm, 0.005);
}

TEST(ProductionJob, PrecisionRoundsOrSnapsEveryVertex) {
  // The grid has four decimals: 1.23456 goes to 1.2346. Snapping uses the given step instead:
  // 1.23456 / 0.00005 is 24691.2, so 24691 steps give 1.23455.
  EXPECT_EQ(grid_rounded(1.23456f), 1.2346f);
  EXPECT_EQ(grid_rounded(0.00015f), 0.0002f);
  EXPECT_EQ(tolerance_snapped(1.23456f, 0.00005), 1.23455f);

  jcd::Facet fine = tetra();
  fine.points[1] = {0.38490435f, 0.46507245f, 0.30804405f, 0};
  const session::DocumentEntry entry = entry_of({fine});
  EXPECT_EQ(error_text(
                ProductionJob::prepare_with_tolerance(entry, RootSelection::All, 0.000001).error()),
            "生产导出：STL 输入坐标超过误差预算");
  // The same mesh that exceeds the error budget at the finest tolerance is accepted on the grid,
  // where 0.38490435 simply becomes 0.3849.
  auto grid = ProductionJob::prepare_grid(entry, RootSelection::All);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->sources.objects.at(0).points.at(1).x, 0.3849f);

  // A coordinate whose f32 spacing exceeds the step snaps back to itself.
  jcd::Facet large = tetra();
  // Between 2^23 and 2^24 neighbouring f32 values are 1 apart, so a step of 0.001 cannot move
  // 10,000,000 to another value and no error arises.
  large.points[1] = {10000000.0f, 0, 0, 0};
  EXPECT_TRUE(ProductionJob::prepare_with_tolerance(entry_of({large}), RootSelection::All, 0.001));
}

TEST(ProductionJob, ReferencesNeedTheGemLibraryWhenShown) {
  EXPECT_EQ(error_text(ProductionJob::prepare_grid(entry_of({session::test::ref_to(0)}),
                                                   RootSelection::All)
                           .error()),
            "生产导出：引用需要挂载原石库");
  EXPECT_EQ(
      error_text(ProductionJob::prepare_grid(
                     entry_of({group_of({tetra(), session::test::ref_to(0)})}), RootSelection::All)
                     .error()),
      "生产导出：引用需要挂载原石库");
  // The reference is hidden by flag 2, so the missing library does not matter; the same group with
  // a shown reference was refused just above.
  auto hidden = ProductionJob::prepare_grid(
      entry_of({group_of({tetra(), session::test::ref_to(0, geometry::Mat4::identity(), 2)})}),
      RootSelection::All);
  EXPECT_TRUE(hidden) << hidden.error().message();

  // A reference that reaches nothing solid becomes an Axis.
  auto library = std::make_shared<const scene::GemLibrary>(
      scene::GemLibrary{session::test::slot(session::test::axis(), 0), session::test::slot(tetra(), 1)});
  const session::DocumentEntry entry = entry_of({session::test::ref_to(0), session::test::ref_to(1)}, library);
  auto axis = convert_export_object(entry, session::test::ref_to(0), true, 0, 0, std::nullopt, false, true);
  ASSERT_TRUE(axis) << axis.error().message();
  EXPECT_EQ(axis->type_id(), jcd::Axis::kTypeId);
  auto kept = convert_export_object(entry, session::test::ref_to(1), true, 1, 0, std::nullopt, false, true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->type_id(), jcd::Ref::kTypeId);
}

TEST(ProductionJob, LibraryToleranceFollowsTheLargestReferenceScale) {
  auto library =
      std::make_shared<const scene::GemLibrary>(scene::GemLibrary{session::test::slot(tetra(), 0)});
  const session::DocumentEntry entry = entry_of(
      {tetra(), session::test::ref_to(0, session::test::scaled(4, 4, 4)), session::test::ref_to(0, session::test::scaled(2, 1, 1))},
      library);
  auto live = api::collect_live_objects(entry.document);
  ASSERT_TRUE(live);
  // The references scale by at most 4 and 2, and the larger one decides: 0.007 / 4 = 0.00175.
  // Enlarging a library object enlarges its sampling error too, so it has to be sampled finer by
  // that factor.
  EXPECT_EQ(*library_sampling_tolerance(entry, *live, false, 0.007), 0.007 / 4);
  // The span is cut to the first root, a plain mesh without a reference, so the tolerance stays
  // undivided.
  EXPECT_EQ(*library_sampling_tolerance(entry, {live->data(), 1}, false, 0.007), 0.007);
}

TEST(ProductionJob, NativeExportsTakeNoRootAsACutter) {
  jcd::Facet cutter = tetra();
  cutter.header.flags |= api::kCutterFlag;
  const session::DocumentEntry entry = entry_of({tetra(), cutter});
  // Collects the same entry once per mode and returns the number of roots classed as cutters; the
  // last argument is the opposite of native, as in the conversions of the other tests.
  const auto cutters = [&](bool native) {
    auto lists = collect_export_sources(entry, false, std::nullopt, native, !native);
    EXPECT_TRUE(lists) << lists.error().message();
    return lists->category_counts[static_cast<std::size_t>(scene::RootCategory::Cutter)];
  };
  EXPECT_EQ(cutters(false), 1u);
  EXPECT_EQ(cutters(true), 0u);
}

TEST(ProductionJob, NestingDepthLimit) {
  // 64 nested groups are the deepest accepted and 65 the first refused, so this pair pins the
  // limit from both sides.
  EXPECT_TRUE(ProductionJob::prepare_grid(entry_of({nested(tetra(), 64)}), RootSelection::All));
  EXPECT_EQ(
      error_text(
          ProductionJob::prepare_grid(entry_of({nested(tetra(), 65)}), RootSelection::All).error()),
      "生产导出：组或引用嵌套过深");
}

TEST(ProductionJob, NativeSubtractiveGroupsKeepTheirBaseUnlessSubtractorsShow) {
  const jcd::JcdObject group = group_of({tetra(), tetra(), tetra()}, 4);
  const session::DocumentEntry entry = entry_of({group});
  // The native conversion that does not show subtractors drops the two members after the first and
  // changes the kind from 4 to 2, as nothing is left to subtract.
  auto native = convert_export_object(entry, group, true, 0, 0, std::nullopt, true, false);
  ASSERT_TRUE(native) << native.error().message();
  const auto& g = std::get<jcd::Group>(native->kind);
  EXPECT_EQ(g.members.size(), 1u);
  // The kind is compared in its low byte, so other bits of the field do not affect the check.
  EXPECT_EQ(g.group_kind & 0xFF, 2);

  // The grid conversion must leave the group whole, since the subtraction still has to be
  // evaluated from its three members.
  auto grid = convert_export_object(entry, group, true, 0, 0, std::nullopt, false, true);
  ASSERT_TRUE(grid);
  EXPECT_EQ(std::get<jcd::Group>(grid->kind).members.size(), 3u);
  EXPECT_EQ(std::get<jcd::Group>(grid->kind).group_kind & 0xFF, 4);
}

TEST(ProductionJob, BlocksComeOutOutwardOutsideNativeMode) {
  // Scaling z by -1 mirrors the block, which reverses the winding of its faces unless the
  // conversion turns them back.
  const jcd::JcdObject mirrored = session::test::square_block(3, session::test::scaled(1, 1, -1));
  const session::DocumentEntry entry = entry_of({mirrored});
  auto facet = convert_export_object(entry, mirrored, true, 0, 0, std::nullopt, false, true);
  ASSERT_TRUE(facet) << facet.error().message();
  const auto& f = std::get<jcd::Facet>(facet->kind);
  solid::SolidMesh mesh;
  for (const auto& p : f.points) mesh.positions.push_back({p.x, p.y, p.z});
  // Reads the polygon indices in threes, so it relies on the converted block consisting of
  // triangles.
  for (std::size_t i = 0; i < f.polygon_indices.size(); i += 3)
    mesh.triangles.push_back(
        {f.polygon_indices[i], f.polygon_indices[i + 1], f.polygon_indices[i + 2]});
  // The signed volume of a closed mesh is positive when its faces wind outward and would be
  // negative for an uncorrected mirror.
  EXPECT_GT(solid::mesh_signed_volume(mesh), 0.0);
}

TEST(ProductionJob, ExpectedTriangleCountWalksThePolygonRuns) {
  ProductionJob job;
  scene::SceneObject object;
  object.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
  object.facet = scene::FacetTopology{};
  auto& topology = *object.facet;
  // A quad (2), a polygon of 2 that still advances the run, a collinear triangle (0), a
  // triangle naming a missing vertex (0), then a polygon running past the index list (0).
  topology.polygon_sizes = {4, 2, 3, 3, 5};
  // The first four runs use 4 + 2 + 3 + 3 = 12 indices, so the polygon of 5 finds 3 left. If the
  // polygon of 2 did not advance the position, the third run would read 0, 1, 0 instead of the
  // collinear 0, 1, 4.
  topology.polygon_indices = {0, 1, 2, 3, 0, 1, 0, 1, 4, 0, 1, 9, 0, 1, 2};
  job.sources.objects.push_back(object);
  EXPECT_EQ(job.expected_triangle_count(), 2u);
}

TEST(ProductionJob, ANativeJobHoldsTheSceneCoordinatesOfAnUnplacedObjectOnce) {
  jcd::Facet shifted = tetra();
  shifted.points[2] = {0.5f, -0.0f, 2.25f, 0};
  const session::DocumentEntry entry = entry_of({tetra(), shifted});
  auto grid = ProductionJob::prepare_grid(entry, RootSelection::All);
  auto native = ProductionJob::prepare_native(entry, RootSelection::All);
  ASSERT_TRUE(grid) << grid.error().message();
  ASSERT_TRUE(native) << native.error().message();
  ASSERT_EQ(native->sources.objects.size(), 2u);
  for (const scene::SceneObject& object : native->sources.objects) {
    EXPECT_EQ(object.placed_are_points, 1);
    EXPECT_TRUE(object.placed_points.empty());
    // An empty list could still hold its memory; zero capacity shows that the second copy costs
    // nothing.
    EXPECT_EQ(object.placed_points.capacity(), 0u);
    ASSERT_EQ(object.scene_points().size(), object.points.size());
    // Equal addresses, not just equal values: scene_points() hands out the points themselves when
    // placed_are_points is set.
    EXPECT_EQ(object.scene_points().data(), object.points.data());
  }
  // Jobs that snap their vertices keep both lists.
  for (const scene::SceneObject& object : grid->sources.objects) {
    EXPECT_EQ(object.placed_are_points, 0);
    EXPECT_EQ(object.placed_points.size(), object.points.size());
  }
  // An object that keeps its placed points is read through them.
  scene::SceneObject placed = native->sources.objects[0];
  placed.placed_are_points = 0;
  placed.placed_points = placed.points;
  // Makes the two lists differ, as they do for an object that really has been placed. With the
  // flag cleared, the placed list must be the one returned.
  placed.placed_points[0].x += 1.0f;
  EXPECT_EQ(placed.scene_points().data(), placed.placed_points.data());
}

TEST(ProductionJob, AdaptiveSwitchEmptiesTheReport) {
  ProductionJob job;
  // A value unlike a plain default, so its survival shows that the switch carries the other
  // settings over while dropping the report.
  job.worker_limit = 7;
  job.set_scheduler_report(nlohmann::ordered_json{{"schema", "x"}});
  ASSERT_TRUE(job.scheduler_report());
  job = ProductionJob::with_adaptive_csg(std::move(job), true);
  EXPECT_TRUE(job.adaptive);
  EXPECT_FALSE(job.scheduler_report());
  EXPECT_EQ(job.worker_limit, 7u);
}

TEST(ProductionJob, RootListErrorsInListForm) {
  scene::SceneRootLists lists;
  lists.admission_errors.push_back({3, "bad \"slot\" \\ here\n"});
  lists.reference_failures.push_back({5, "gone"});
  // Admission errors come before reference failures, each as a pair of slot and quoted text.
  // Quotes, backslashes and line breaks inside the text are escaped, so an entry stays on one
  // line; without errors the result is an empty pair of brackets.
  EXPECT_EQ(root_list_error_entries(lists),
            "[(3, \"bad \\\"slot\\\" \\\\ here\\n\"), (5, \"gone\")]");
  EXPECT_EQ(root_list_error_entries({}), "[]");
}

TEST(ProductionMesh, OnlySurfacesAndBlocksAreSampled) {
  const session::DocumentEntry entry = entry_of({tetra()});
  // The mesh is already made of facets, so it has nothing to sample and the branch reports an
  // internal error. The block on the next check is accepted.
  auto refused = production_mesh(entry, false, 0, tetra(), std::nullopt, true, true);
  EXPECT_EQ(error_text(refused.error()), "生产实体求值失败：内部错误：采样分支收到非原生对象");
  EXPECT_TRUE(production_mesh(entry, false, 0, session::test::square_block(), std::nullopt, false, true));

  doc::feature::FeatureRecipe recipe;
  doc::feature::SurfacePrimitiveParameters sphere;
  sphere.kind = doc::feature::SurfacePrimitiveKind::sphere;
  sphere.center_mm = {1, 2, 3};
  sphere.diameter_mm = 4;
  sphere.axis = 2;
  recipe.parameters.value = doc::feature::FeatureParameters::SurfacePrimitive{sphere};
  // Axis 2 is z and the diameter of 4 gives a radius of 2, so the poles of the sphere at (1, 2, 3)
  // are at z = 3 - 2 = 1 and z = 3 + 2 = 5.
  const api::SurfacePoles poles = sphere_poles(recipe);
  EXPECT_EQ(poles.present, 1u);
  EXPECT_EQ(poles.first, (geometry::Point3f{1, 2, 1}));
  EXPECT_EQ(poles.second, (geometry::Point3f{1, 2, 5}));
  // The centre, diameter and axis are unchanged, so the kind alone decides that a cylinder reports
  // no poles.
  sphere.kind = doc::feature::SurfacePrimitiveKind::cylinder;
  recipe.parameters.value = doc::feature::FeatureParameters::SurfacePrimitive{sphere};
  EXPECT_EQ(sphere_poles(recipe).present, 0u);
}

}  // namespace
}  // namespace ov::production
