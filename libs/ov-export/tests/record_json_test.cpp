/*
 * Pins the JSON forms of the records that go into logs and reports: file results, stone schedules,
 * view choices, annotations and some small values. The tests build a record in memory, convert it
 * and compare the compact text, so names, nulls and widened numbers are held exactly. Conversions
 * that write paths can fail and return an expected value; others return the JSON directly.
 */
#include "ov-export/job/record_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ov::exporter {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(RecordJson, FileResultsAndThePathRule) {
  FileResult r;
  r.source = "/p/a.jcd";
  r.source_sha256 = "ab";
  r.format = "STL";
  r.status = "失败";
  r.error = "坏";
  r.seconds = 2.0;
  EXPECT_EQ(compact_json(*file_result_to_json(r)),
            R"({"error":"坏","format":"STL","outputs":[],"seconds":2.0,"source":"/p/a.jcd",)"
            R"("source_sha256":"ab","status":"失败"})");
  // An absent error is written as null; its key stays in the object.
  r.error.reset();
  r.outputs = {"/run/0001-a.stl"};
  EXPECT_EQ((*file_result_to_json(r))["error"], nullptr);
  EXPECT_EQ((*file_result_to_json(r))["outputs"][0], "/run/0001-a.stl");

  // A path that is not UTF-8 fails the whole form (or a list holding it), unless lossy.
  r.outputs.push_back("/run/\xC3(");
  EXPECT_EQ(file_result_to_json(r).error(), "path contains invalid UTF-8 characters");
  // The first record is fine, yet the whole list fails: there is no partial result.
  const FileResult list[] = {FileResult{}, r};
  EXPECT_EQ(file_results_to_json(list).error(), "path contains invalid UTF-8 characters");
  // In lossy mode the bad byte alone becomes U+FFFD and the "(" after it is kept.
  EXPECT_EQ((*file_result_to_json(r, PathText::Lossy))["outputs"][1], "/run/\xEF\xBF\xBD(");
}

TEST(RecordJson, StoneScheduleKeepsDeduplicatedOnlyWhenPresent) {
  schedule::StoneSchedule s;
  // An infinite diameter and missing carat values both come out as null.
  s.entries.push_back(
      {"圆形钻", std::numeric_limits<double>::infinity(), 2, std::nullopt, std::nullopt});
  s.entries.push_back({"梨形", 2.5, 1, 0.25, 0.25});
  s.total_counted = 3;
  s.total_carat_estimate = 0.25;
  // The deduplicated list is empty here, so its key is left out altogether instead of being
  // written as an empty array.
  EXPECT_EQ(
      compact_json(stone_schedule_to_json(s)),
      R"({"assembly_copies_removed":0,"entries":[)"
      R"({"carat_each":null,"carat_total":null,"count":2,"cut_name":"圆形钻","diameter_mm":null},)"
      R"({"carat_each":0.25,"carat_total":0.25,"count":1,"cut_name":"梨形","diameter_mm":2.5}],)"
      R"("include_hidden":false,"marked_unsized":0,"round_count":0,)"
      R"("total_carat_estimate":0.25,"total_counted":3})");
  schedule::StoneSchedule with = s;
  with.assembly_copies_removed = 1;
  // The nested schedule is the plain one, so its form must equal that schedule converted by
  // itself.
  with.deduplicated.push_back(s);
  const Json j = stone_schedule_to_json(with);
  EXPECT_EQ(j["deduplicated"], stone_schedule_to_json(s));
}

TEST(RecordJson, SingleValuesAreWidenedAndNonFiniteIsNull) {
  // Floats are widened to double before printing, so 0.1f shows its full value and 1.0f keeps its
  // ".0". The default projection is sixteen zeros.
  EXPECT_EQ(compact_json(stone_scope_to_json({}, {0.1f, kNan, 1.0f, -2.5f})),
            "{\"projection\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"
            "\"rect\":[0.10000000149011612,null,1.0,-2.5]}");
  ImageViewChoice view;
  EXPECT_EQ(compact_json(image_view_choice_to_json(view)),
            R"({"orbit":[0.0,0.0],"rotation":null,"view_index":6})");

  // One annotation has a style and no table, the other a table and no style. The missing part is
  // null in each, and the default size is the widened float 0.05.
  views::TextAnnotation text;
  text.text = "A";
  text.x = 0.1f;
  text.style = views::TextStyle{};
  views::TextAnnotation table;
  table.table = views::AnnotationTable{"T", std::nullopt, {"h"}, {{"a", "b"}}};
  const views::TextAnnotation list[] = {text, table};
  EXPECT_EQ(
      compact_json(annotations_to_json(list)),
      R"([{"size":0.05000000074505806,"slot":0,"style":{"color":[255,255,255],"font":"default",)"
      R"("height_percent":100.0,"tracking_em":0.0,"width_percent":100.0},"table":null,)"
      R"("text":"A","view_index":0,"x":0.10000000149011612,"y":0.0},)"
      R"({"size":0.05000000074505806,"slot":0,"style":null,"table":{"headers":["h"],)"
      R"("rows":[["a","b"]],"text_color":null,"title":"T"},"text":"","view_index":0,)"
      R"("x":0.0,"y":0.0}])");
}

TEST(RecordJson, SmallForms) {
  // A result becomes an object with a single key, "Ok" or "Err".
  EXPECT_EQ(compact_json(result_to_json(3u)), R"({"Ok":3})");
  EXPECT_EQ(compact_json(result_to_json(std::unexpected(std::string("e")))), R"({"Err":"e"})");
  EXPECT_EQ(csg_strategy_to_json(CsgStrategy::GroupedFrontier), "grouped-frontier");
  EXPECT_EQ(simplification_report_to_json(std::nullopt), nullptr);
  // The fields are given by position: the empty second list is unresolved_paths, though sorting
  // puts it last in the text.
  EXPECT_EQ(compact_json(text_removal_report_to_json({{"1"}, {}, {"2/0"}})),
            R"({"confirmed_geometry_paths":["2/0"],"removed_paths":["1"],"unresolved_paths":[]})");
  schedule::StoneTable table{{"形状", "尺寸 (mm)", "数量 (PCS)", "重量"}, {{"a", "b", "c", "d"}}};
  // The raw string needs the delimiter j because the text holds )" after "mm", which would end a
  // plain raw string early.
  EXPECT_EQ(compact_json(table_to_json(table)),
            R"j({"headers":["形状","尺寸 (mm)","数量 (PCS)","重量"],"rows":[["a","b","c","d"]]})j");
  EXPECT_EQ(clone_table_rows(table), (std::vector<std::vector<std::string>>{{"a", "b", "c", "d"}}));

  // The three records cover the places a path can stand: at the top, inside the objects of a tiles
  // array, and under "paths". Tiles that are not an array must pass unchanged.
  const Json records[] = {
      Json{{"path", "/w/a.bmp"}, {"view", 1}, {"tiles", Json::array({{{"path", "t"}, {"i", 0}}})}},
      Json{{"path", "/w/b.bmp"}, {"tiles", "kept"}},
      Json{{"path", "/w/v.jsonl"}, {"paths", {{"file", "/w/v.paths"}}}, {"segments", 2}},
  };
  const auto stripped = view_records_without_paths(records);
  EXPECT_EQ(compact_json(stripped[0]), R"({"tiles":[{"i":0}],"view":1})");
  EXPECT_EQ(compact_json(stripped[1]), R"({"tiles":"kept"})");
  EXPECT_EQ(compact_json(stripped[2]), R"({"segments":2})");
}

}  // namespace
}  // namespace ov::exporter
