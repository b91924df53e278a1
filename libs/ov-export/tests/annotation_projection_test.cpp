// Annotation objects of an export view, measurement labels and projection, the render bounds'
// refusals, and the vector line file.
#include "ov-export/document/annotation_projection.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"
#include "ov-export/document/vector_lines.hpp"

namespace ov::exporter {
namespace {

using testing::ScratchFolder;

views::TextAnnotation text(std::uint64_t slot, std::uint64_t view, std::string words) {
  views::TextAnnotation a;
  a.slot = slot;
  a.view_index = view;
  a.text = std::move(words);
  a.x = 0.1f;
  a.y = 0.2f;
  return a;
}

TEST(AnnotationProjection, SelectionByViewAndSlotTextsBeforeTables) {
  const session::Session session;
  FileImageSettings s;                       // default viewports: front, right, top, 3d
  s.document_views[2] = DocumentViewSlot{};  // a second front viewport
  s.text_annotations = {text(0, 0, "a"), text(1, 0, "shows right now"), text(2, 0, "b"),
                        text(5, 0, "no such slot"), text(0, 3, "other view")};
  views::TextAnnotation table = text(2, 0, "");
  table.table = views::AnnotationTable{"T", views::Rgb{1, 2, 3}, {"h"}, {{"c"}}};
  s.text_annotations.push_back(table);
  s.text_annotations[0].x = std::nanf("");

  auto all = project_annotations_for_export(session, &s, 0, {}, {}, 100, 50);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(compact_json((*all)[0]),
            "{\"kind\":\"text\",\"size\":0.05000000074505806,\"style\":null,\"text\":\"a\","
            "\"x\":null,\"y\":0.20000000298023224}");
  EXPECT_EQ((*all)[1]["text"], "b");
  EXPECT_EQ(
      compact_json((*all)[2]),
      "{\"headers\":[\"h\"],\"kind\":\"table\",\"rows\":[[\"c\"]],\"size\":0.05000000074505806,"
      "\"text_color\":[1,2,3],\"title\":\"T\",\"x\":0.10000000149011612,\"y\":0."
      "20000000298023224}");

  auto one = project_annotations_for_export(session, &s, 0, {true, 2}, {}, 100, 50);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 2u);
  EXPECT_TRUE(project_annotations_for_export(session, nullptr, 0, {}, {}, 100, 50)->empty());
}

TEST(AnnotationProjection, MeasurementLabelsSizesAndRefusals) {
  EXPECT_EQ(distance_label(5.0f), "5.0 mm");
  EXPECT_EQ(distance_label(7.0f), "7.0 mm");
  EXPECT_EQ(distance_label(12.34f), "12.3 mm");
  EXPECT_EQ(distance_label(0.25f), "0.3 mm");

  const views::Bounds box{-5, -5, -5, 5, 5, 5};
  const auto centre = project_point_to_view(0, {}, box, {0, 0, 0}, 101, 51);
  ASSERT_TRUE(centre);
  EXPECT_FLOAT_EQ((*centre)[0], 50);
  EXPECT_FLOAT_EQ((*centre)[1], 25);
  EXPECT_FALSE(project_point_to_view(7, {}, box, {0, 0, 0}, 101, 51));
  EXPECT_FALSE(project_point_to_view(0, {}, box, {0, 0, 0}, 1, 51));
  EXPECT_FALSE(project_point_to_view(0, {}, box, {std::nanf(""), 0, 0}, 101, 51));
  EXPECT_FALSE(project_point_to_view(0, {}, box, {0, INFINITY, 0}, 101, 51));
  EXPECT_FALSE(project_point_to_view(0, {}, box, {0, 0, 0}, 1, 1000));
  EXPECT_FALSE(project_point_to_view(0, {}, box, {0, 0, 0}, 1000, 1));
  // The oblique view projects; a point beside the centre lands off the centre.
  const auto oblique = project_point_to_view(6, {}, box, {5, 0, 0}, 101, 51);
  ASSERT_TRUE(oblique);
  EXPECT_NE((*oblique)[0], 50);

  // A selected measurement needs the document's bounds; without a document it fails.
  const session::Session empty;
  FileImageSettings s;
  Measurement m;
  m.second = {3, 4, 0};
  s.measurements.push_back(m);
  EXPECT_EQ(project_annotations_for_export(empty, &s, 0, {}, {}, 100, 50).error(), "没有模型");
  EXPECT_EQ(document_render_bounds(empty, views::StandardView::Front, 8193, 100).error(),
            "预览尺寸无效");
  EXPECT_EQ(document_render_bounds(empty, views::StandardView::Front, 10, 0).error(), "预览尺寸无效");
  // Not selected (its viewport shows another view): no bounds asked for.
  s.measurements[0].view_index = 3;
  EXPECT_TRUE(project_annotations_for_export(empty, &s, 3, {}, {}, 100, 50)->empty());
}

TEST(VectorLines, LineTextAndRefusals) {
  std::string out;
  const std::array<geometry::Point3f, 2> across = {{{2, 2, 0}, {6, 2, 0}}};
  ASSERT_TRUE(append_vector_line(out, across, geometry::Mat4::identity(), 8, 4));
  EXPECT_EQ(out, "[[0.25,0.5],[0.75,0.5]]\n");
  out.clear();
  const std::array<geometry::Point3f, 2> whole = {{{8, 4, 0}, {0, 0, 0}}};
  ASSERT_TRUE(append_vector_line(out, whole, geometry::Mat4::identity(), 8, 4));
  EXPECT_EQ(out, "[[1.0,1.0],[0.0,0.0]]\n");
  out.clear();
  const std::array<geometry::Point3f, 2> huge = {{{3e38f, 0, 0}, {0, 0, 0}}};
  geometry::Mat4 grow = geometry::Mat4::identity();
  grow[0] = 1e10f;
  EXPECT_FALSE(append_vector_line(out, huge, grow, 8, 4));
  EXPECT_EQ(out, "");

  ScratchFolder scratch;
  const core::CancelFlag cancel;
  const session::Session empty;
  EXPECT_EQ(write_vector_lines_file(empty, views::StandardView::Front, 0, 10,
                                    scratch.path() / "a.jsonl", cancel)
                .error(),
            "PDF 画幅尺寸无效");
  EXPECT_EQ(write_vector_lines_file(empty, views::StandardView::Front, 10, 10,
                                    scratch.path() / "a.jsonl", cancel)
                .error(),
            "没有模型");
}

}  // namespace
}  // namespace ov::exporter
