/*
 * Holds the shape of the run report: its members, the settings it repeats, the policies worked out
 * from those settings, and the file it is written to. export_report_json collects the settings,
 * results and image records of a run into one object, and write_export_report puts such an object
 * into a folder. Key lists and most nested values are compared in full, so adding, renaming or
 * dropping a member needs a matching change here. A path that is not valid UTF-8 makes the whole
 * conversion fail.
 */
#include "ov-export/job/run_report.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::read_all;
using testing::ScratchFolder;

// Returns the keys in the order the object yields them. The expected lists below are sorted, so
// this checks the order as well as the set of keys.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The tests start from these defaults and change just the settings they are about.
ExportSettings defaults() { return default_export_settings("/opt/kz"); }

TEST(RunReport, CancelledRunBeforeTheFirstDocument) {
  const ExportSettings settings = defaults();
  // No result or record list is given. The report must still be complete, with empty arrays in
  // place of missing members, so a reader can rely on the same keys after an early cancel.
  const auto report =
      export_report_json({.settings = settings, .cancelled = true, .expected_tasks = 4});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(keys(*report),
            (std::vector<std::string>{"cancelled", "exchange_reports", "expected_tasks",
                                      "geometry_policy", "image_policy", "image_reports",
                                      "material_diagnostics", "mesh_reports", "processed_tasks",
                                      "results", "settings", "text_reports", "version"}));
  EXPECT_EQ((*report)["version"], 5u);
  EXPECT_EQ((*report)["cancelled"], true);
  // Expected and processed tasks are separate counts: four were planned and none was done.
  EXPECT_EQ((*report)["expected_tasks"], 4u);
  EXPECT_EQ((*report)["processed_tasks"], 0u);
  EXPECT_EQ((*report)["results"], Json::array());
  // The full list of settings keys; a new export setting has to be added here in its sorted place.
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
  // The PDF size is a landscape A4 page at 600 dots per inch: 297 mm / 25.4 * 600 rounds to 7016
  // and 210 mm / 25.4 * 600 rounds to 4961. The overall "lossless" is true here although
  // "jpg_lossless" is false.
  EXPECT_EQ(compact_json(image_policy_json(s)),
            R"({"bmp_lossless":true,"bmp_pixels":[4000,3000],"jpg_chroma_subsampling":"4:4:4",)"
            R"("jpg_lossless":false,"jpg_pixels":[4000,3000],"jpg_quality":95,"lossless":true,)"
            R"("pdf_dpi":600,"pdf_effective_anti_alias":1,"pdf_image_pixels":[7016,4961],)"
            R"("pdf_layout":"one-view-per-page","pdf_vector_orthographic":true})");
  // Two flags look alike but differ under the defaults: "evaluate_subtraction" is false while
  // "mesh_evaluate_subtraction" is true.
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
  // With evaluated meshes the save grid matches a tenth of the tolerance, but no more than 0.0001:
  // 0.0005 gives 0.00005, while 0.005 would give 0.0005 and is held at 0.0001. With native meshes
  // the fine tolerance leaves the grid at 0.0001.
  const struct {
    double tolerance;
    MeshMode mesh;
    std::string grid;
  } grids[] = {{0.0005, MeshMode::Evaluated, "0.00005"},
               {0.005, MeshMode::Evaluated, "0.0001"},
               {0.0005, MeshMode::Native, "0.0001"}};
  for (const auto& g : grids) {
    ExportSettings s = defaults();
    s.precision = Precision::Custom;
    s.tolerance = g.tolerance;
    s.mesh_mode = g.mesh;
    // The text is compared, not the number, so this also holds that 0.00005 is written without an
    // exponent.
    EXPECT_EQ(compact_json(geometry_policy_json(s)["coordinate_save_grid_mm"]), g.grid);
  }
  ExportSettings s = defaults();
  // Just the third format is on. Together with native mesh mode this turns "evaluate_subtraction"
  // to true, which was false under the defaults.
  s.formats = {false, false, true, false, false, false};
  s.mesh_mode = MeshMode::Native;
  EXPECT_EQ(geometry_policy_json(s)["evaluate_subtraction"], true);
  // The enum value is the position in the formats list. With JPG chosen, the overall "lossless"
  // becomes false.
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
  // The same result is listed twice and counts twice: processed_tasks is the number of results,
  // not of different source files.
  const FileResult results[] = {ok, ok};
  // This path lies in a work folder. The report drops it and keeps the rest of the record.
  const Json images[] = {Json{{"path", "/w/.work-0/front.bmp"}, {"view", "front"}}};
  auto report = export_report_json(
      {.settings = s, .expected_tasks = 2, .image_reports = images, .results = results});
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["processed_tasks"], 2u);
  EXPECT_EQ(compact_json((*report)["image_reports"]), R"([{"view":"front"}])");

  FileImageSettings image;
  image.path = "/m/a.jcd";
  // The stone sheet is the source of "material_state". Its first member is left at the defaults,
  // which appear below as density 10.39 and preset 10.
  image.stone_sheet = schedule::StoneSheetSettings{{}, schedule::StoneSheetMode::All, 0, {{"metal", 3, "5 g"}}, true};
  s.file_images.push_back(image);
  const Json entry = (*export_settings_to_json(s))["file_images"][0];
  EXPECT_EQ(compact_json(entry["material_state"]),
            R"({"edits":[{"column":3,"row_key":"metal","text":"5 g"}],"english":true,)"
            R"("metal":{"density":10.39,"preset":10},"mode":"all","mode_word":0})");
  // Unset single values are written as null, while an empty list stays an empty array.
  EXPECT_EQ(entry["stone_scope_source"], nullptr);
  EXPECT_EQ(entry["stone_scope"], nullptr);
  EXPECT_EQ(entry["text_annotations"], Json::array());

  // One bad path among the settings is enough: the settings fail to convert, and the report that
  // holds them fails with the same message. No lossy form is used here.
  s.text_marks = std::filesystem::path("/m/\xFF.json");
  EXPECT_EQ(export_settings_to_json(s).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(export_report_json({.settings = s}).error(), "path contains invalid UTF-8 characters");
}

// A window export's entry carries the whole image state of its document: the viewports, the
// canvas, the measurements and the switches, besides the view, the scope and the notes.
TEST(RunReport, FileImageEntriesCarryTheWholeDocumentImageState) {
  ExportSettings s = defaults();
  FileImageSettings image;
  image.path = "/m/a.jcd";
  // The second viewport gets values that a float holds exactly, so 2.5 and 0.125 print short,
  // without a widened tail.
  image.document_views[1]->zoom = 2.5f;
  image.document_views[1]->pan = {0.25f, -1.0f};
  image.document_views[1]->orbit = {0.5f, 0.125f};
  image.document_views[1]->rotation =
      std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // An empty viewport must come out as null in its own place, so the positions of the others do
  // not shift.
  image.document_views[3].reset();
  // The count is written as its own member and does not shorten the list: four viewports still
  // appear although it says 2.
  image.document_view_count = 2;
  image.document_canvas_size = std::array<float, 2>{640.0f, 480.5f};
  image.document_color = true;
  image.document_show_schedule = false;
  Measurement measured;
  measured.slot = 1;
  measured.view_index = 3;
  measured.first = {0.0f, 1.0f, 2.0f};
  measured.second = {3.0f, 4.0f, 0.5f};
  measured.color = views::Rgb{255, 0, 16};
  // A fully set measurement is paired with a default one, to show both a given color and the null
  // written when there is none.
  image.measurements = {measured, Measurement{}};
  s.file_images.push_back(image);
  // A second entry with nothing set is added for the checks at the end of the test.
  s.file_images.push_back(FileImageSettings{});

  // The list is copied into a local value. The converted settings are a temporary, so a reference
  // into them would dangle after this line.
  const Json entries = (*export_settings_to_json(s))["file_images"];
  const Json& entry = entries[0];
  EXPECT_EQ(keys(entry),
            (std::vector<std::string>{
                "background", "document_canvas_size", "document_color", "document_show_schedule",
                "document_view_count", "document_views", "material_state", "measurements", "path",
                "stone_scope", "stone_scope_source", "text_annotations", "view"}));
  // The integers of the rotation were stored as floats and print as 1.0 and 0.0. A viewport
  // without a rotation has null there, not an identity matrix.
  EXPECT_EQ(compact_json(entry["document_views"]),
            R"([{"orbit":[0.0,0.0],"pan":[0.0,0.0],"rotation":null,"view_index":0,"zoom":1.0},)"
            R"({"orbit":[0.5,0.125],"pan":[0.25,-1.0],)"
            R"("rotation":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0],)"
            R"("view_index":3,"zoom":2.5},)"
            R"({"orbit":[0.0,0.0],"pan":[0.0,0.0],"rotation":null,"view_index":4,"zoom":1.0},)"
            R"(null])");
  EXPECT_EQ(entry["document_view_count"], 2u);
  EXPECT_EQ(compact_json(entry["document_canvas_size"]), "[640.0,480.5]");
  EXPECT_EQ(entry["document_color"], true);
  EXPECT_EQ(entry["document_show_schedule"], false);
  // The default size is the float 0.024, shown at its widened value.
  EXPECT_EQ(compact_json(entry["measurements"]),
            R"([{"color":[255,0,16],"first":[0.0,1.0,2.0],"second":[3.0,4.0,0.5],)"
            R"("size":0.024000000208616257,"slot":1,"view_index":3},)"
            R"({"color":null,"first":[0.0,0.0,0.0],"second":[0.0,0.0,0.0],)"
            R"("size":0.024000000208616257,"slot":0,"view_index":0}])");

  // An entry without window state: the defaults, written in full.
  const Json& bare = entries[1];
  // Both entries must have the same keys, so a reader need not test whether a member is there.
  EXPECT_EQ(keys(bare), keys(entry));
  EXPECT_EQ(bare["document_canvas_size"], nullptr);
  EXPECT_EQ(bare["document_view_count"], 4u);
  EXPECT_EQ(bare["document_color"], false);
  EXPECT_EQ(bare["document_show_schedule"], true);
  EXPECT_EQ(bare["measurements"], Json::array());
  EXPECT_EQ(bare["document_views"].size(), 4u);
}

TEST(RunReport, WrittenWholeUnderItsNameAndNothingElse) {
  ScratchFolder folder;
  const Json report = {{"version", 5}};
  // On success the call returns the full path of the file, which the next checks use to read it
  // back.
  auto path = write_export_report(report, folder.path());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder.path() / "export-report.json");
  // The file holds the pretty form with two spaces of indent and no line feed at the end.
  EXPECT_EQ(read_all(*path), "{\n  \"version\": 5\n}");
  // Exactly one entry may remain in the folder, so a temporary file left behind by the write would
  // fail here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  // A target folder that does not exist is an error; it is not created.
  EXPECT_FALSE(write_export_report(report, folder.path() / "missing"));
}

}  // namespace
}  // namespace ov::exporter
