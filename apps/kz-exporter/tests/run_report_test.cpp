/*
 * Pins the JSON run report and the settings and policy sections inside it, mostly by comparing key
 * lists or compact JSON text, so that an added, renamed or reformatted entry fails a test. Most
 * tests start from the same default settings and change only the fields they examine. Building a
 * report and writing it are separate steps that each return a value or an error text, and the last
 * test covers the write on a real scratch folder.
 */
#include "kz-exporter/run_report.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::read_all;
using testing::ScratchFolder;

// Collects the names in the object's own iteration order. The expected lists are alphabetical, so
// comparing with them checks the order as well as the set of keys.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

ExportSettings defaults() { return default_export_settings("/opt/kz"); }

TEST(RunReport, CancelledRunBeforeTheFirstDocument) {
  const ExportSettings settings = defaults();
  // Only the cancel flag and the planned count are given here. Every section must still appear in
  // the report, so a reader never has to tell a cancelled run by its missing keys.
  const auto report =
      export_report_json({.settings = settings, .cancelled = true, .expected_tasks = 4});
  // Asserted rather than expected, because the lines below dereference the report and must not run
  // when it holds an error.
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(keys(*report),
            (std::vector<std::string>{"cancelled", "exchange_reports", "expected_tasks",
                                      "geometry_policy", "image_policy", "image_reports",
                                      "material_diagnostics", "mesh_reports", "processed_tasks",
                                      "results", "settings", "text_reports", "version"}));
  EXPECT_EQ((*report)["version"], 5u);
  EXPECT_EQ((*report)["cancelled"], true);
  EXPECT_EQ((*report)["expected_tasks"], 4u);
  EXPECT_EQ((*report)["processed_tasks"], 0u);
  // A run without results gives an empty array, not null and not an absent key.
  EXPECT_EQ((*report)["results"], Json::array());
  EXPECT_EQ(keys((*report)["settings"]), (std::vector<std::string>{"anti_alias",
                                                                   "background",
                                                                   "bmp_preview",
                                                                   "compact_mm",
                                                                   "csg_adaptive",
                                                                   "csg_strategy",
                                                                   "csg_workers",
                                                                   "file_images",
                                                                   "formats",
                                                                   "goz_split",
                                                                   "height",
                                                                   "image_views",
                                                                   "material_directory",
                                                                   "mesh_mode",
                                                                   "output",
                                                                   "pdf_a3",
                                                                   "pdf_dpi",
                                                                   "pdf_include_material_list",
                                                                   "pdf_views",
                                                                   "pdf_wire",
                                                                   "precision",
                                                                   "resource_root",
                                                                   "stl_mesh_mode",
                                                                   "text_marks",
                                                                   "three_dm_geometry",
                                                                   "tolerance",
                                                                   "width"}));
}

TEST(RunReport, PoliciesOfTheDefaults) {
  const ExportSettings s = defaults();
  // Comparing the text also fixes key order and number spelling. The PDF pixels follow from the
  // 600 dpi beside them for a sheet of 297 by 210 mm: 297 / 25.4 * 600 = 7015.7 and 210 / 25.4 *
  // 600 = 4960.6, which round to 7016 and 4961.
  EXPECT_EQ(compact_json(image_policy_json(s)),
            R"({"bmp_lossless":true,"bmp_pixels":[4000,3000],"jpg_chroma_subsampling":"4:4:4",)"
            R"("jpg_lossless":false,"jpg_pixels":[4000,3000],"jpg_quality":95,"lossless":true,)"
            R"("pdf_dpi":600,"pdf_effective_anti_alias":1,"pdf_image_pixels":[7016,4961],)"
            R"("pdf_layout":"one-view-per-page","pdf_vector_orthographic":true})");
  EXPECT_EQ(compact_json(geometry_policy_json(s)),
            R"({"coordinate_save_grid_mm":0.0001,"evaluate_subtraction":false,"goz_split":false,)"
            R"("mesh_evaluate_subtraction":true,"mesh_mode":"evaluated",)"
            R"("preserve_model_text_for":["BMP","JPG","PDF"],)"
            R"("remove_model_text_for":["STL","3DM","GoZ"],"sampling":"saved",)"
            R"("stl_mesh_mode":"native","three_dm_geometry":"mesh","three_dm_policy":)"
            R"("finished Boolean components; exact independent source objects when requested; )"
            R"(strict mode fails when unsupported"})");
}

TEST(RunReport, PolicyCases) {
  // The rows fit a grid of one tenth of the tolerance with a ceiling of 0.0001. 0.0005 gives
  // 0.00005, while 0.005 would give 0.0005 and is held at 0.0001. In the third row the native mesh
  // mode keeps 0.0001 although the tolerance is as small as in the first.
  const struct {
    double tolerance;
    MeshMode mesh;
    std::string grid;
  } grids[] = {{0.0005, MeshMode::Evaluated, "0.00005"},
               {0.005, MeshMode::Evaluated, "0.0001"},
               {0.0005, MeshMode::Native, "0.0001"}};
  for (const auto& g : grids) {
    ExportSettings s = defaults();
    // Custom precision goes together with an explicit tolerance, the same pairing that the
    // --tolerance option makes on the command line.
    s.precision = Precision::Custom;
    s.tolerance = g.tolerance;
    s.mesh_mode = g.mesh;
    // The number is compared as JSON text, so the plain decimal 0.00005 is required and an
    // exponent form such as 5e-05 would fail.
    EXPECT_EQ(compact_json(geometry_policy_json(s)["coordinate_save_grid_mm"]), g.grid);
  }
  ExportSettings s = defaults();
  // Just the slot at index 2 is switched on. Together with the native mesh mode this turns
  // evaluate_subtraction to true, against false for the defaults above.
  s.formats = {false, false, true, false, false, false};
  s.mesh_mode = MeshMode::Native;
  EXPECT_EQ(geometry_policy_json(s)["evaluate_subtraction"], true);
  // The overall lossless flag depends on the chosen formats: the defaults report it as true beside
  // jpg_lossless false, and selecting JPG turns it to false.
  s.formats[static_cast<std::size_t>(ExportFormat::Jpg)] = true;
  EXPECT_EQ(image_policy_json(s)["lossless"], false);
  s.csg_strategy = CsgStrategy::Grouped;
  EXPECT_EQ((*export_settings_to_json(s))["csg_strategy"], "grouped");
}

TEST(RunReport, ResultsImagesAndPathErrors) {
  ExportSettings s = defaults();
  FileResult ok;
  ok.source = "/m/a.jcd";
  ok.format = "STL";
  ok.status = "成功";
  // The same result is listed twice on purpose. processed_tasks counts entries, so equal results
  // are not merged and the count is 2.
  const FileResult results[] = {ok, ok};
  // The path points into a working folder. The report drops that key and keeps the view, as the
  // comparison below shows.
  const Json images[] = {Json{{"path", "/w/.work-0/front.bmp"}, {"view", "front"}}};
  auto report = export_report_json(
      {.settings = s, .expected_tasks = 2, .image_reports = images, .results = results});
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["processed_tasks"], 2u);
  EXPECT_EQ(compact_json((*report)["image_reports"]), R"([{"view":"front"}])");

  FileImageSettings image;
  image.path = "/m/a.jcd";
  // The first braces are left empty, so the density 10.39 and preset 10 expected below are the
  // default metal values. The other members come back as given here.
  image.stone_sheet = StoneSheetSettings{{}, StoneSheetMode::All, 0, {{"metal", 3, "5 g"}}, true};
  s.file_images.push_back(image);
  const Json entry = (*export_settings_to_json(s))["file_images"][0];
  EXPECT_EQ(compact_json(entry["material_state"]),
            R"({"edits":[{"column":3,"row_key":"metal","text":"5 g"}],"english":true,)"
            R"("metal":{"density":10.39,"preset":10},"mode":"all","mode_word":0})");
  // Parts that were not set are written as null, while an unset list of annotations is written as
  // an empty array.
  EXPECT_EQ(entry["stone_scope_source"], nullptr);
  EXPECT_EQ(entry["stone_scope"], nullptr);
  EXPECT_EQ(entry["text_annotations"], Json::array());

  // The byte 0xFF cannot occur in valid UTF-8, and a POSIX path can still hold it. The settings
  // writer refuses it, and the report passes on the same error text instead of failing in its own
  // way.
  s.text_marks = std::filesystem::path("/m/\xFF.json");
  EXPECT_EQ(export_settings_to_json(s).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(export_report_json({.settings = s}).error(), "path contains invalid UTF-8 characters");
}

TEST(RunReport, WrittenWholeUnderItsNameAndNothingElse) {
  ScratchFolder folder;
  const Json report = {{"version", 5}};
  auto path = write_export_report(report, folder.path());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder.path() / "export-report.json");
  // The file is indented by two spaces and has no newline at its end.
  EXPECT_EQ(read_all(*path), "{\n  \"version\": 5\n}");
  // Exactly one entry in the folder means that no temporary file is left behind after the write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  // A target folder that does not exist is an error.
  EXPECT_FALSE(write_export_report(report, folder.path() / "missing"));
}

}  // namespace
}  // namespace ov::exporter
