/*
 * Runs the geometry stage that turns an opened ring into a mesh STL and, when 3DM or GoZ is
 * selected, an exchange package beside it. The Stage fixture writes and opens a one-stone ring,
 * and its run() calls the stage directly instead of going through the driver. Tests change the
 * settings first, because both the stage and mesh_stl() depend on them, then look at the files,
 * the exchange state and the mesh reports. Two further tests need no ring: they check the worker
 * limit, the strategy labels and the triangle count read from an STL header.
 */
#include <gtest/gtest.h>

#include <thread>

#include "exporter_test_support.hpp"
#include "ov-export/document/export_driver.hpp"
#include "ov-export/job/export_session.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::NullSink;
using testing::ScratchFolder;

TEST(ExchangeGeometryStage, WorkerLimitAndStrategyLabel) {
  // The limit is the request capped by the processor count, but at least 1: 64 on 8 gives 8, 0 on
  // 8 gives 1, and 3 with a count of 0 gives 1. The last case matters because
  // hardware_concurrency() may return 0.
  const struct {
    std::uint64_t requested, processors, limit;
  } limits[] = {{64, 8, 8}, {1, 8, 1}, {0, 8, 1}, {3, 0, 1}, {5, 32, 5}};
  for (const auto& c : limits)
    EXPECT_EQ(csg_worker_limit(c.requested, c.processors), c.limit) << c.requested;
  // The adaptive flag changes the label of the grouped frontier strategy but leaves the baseline's
  // alone.
  EXPECT_EQ(mesh_report_strategy(CsgStrategy::GroupedFrontier, true), "grouped");
  EXPECT_EQ(mesh_report_strategy(CsgStrategy::GroupedFrontier, false), "grouped-frontier");
  EXPECT_EQ(mesh_report_strategy(CsgStrategy::Baseline, true), "baseline");
}

TEST(ExchangeGeometryStage, TriangleCountIsReadFromTheHeader) {
  ScratchFolder folder;
  // A binary STL opens with 80 free bytes and a 4-byte count, so 84 zero bytes describe an empty
  // mesh.
  std::string header(84, '\0');
  EXPECT_EQ(read_stl_triangle_count(folder.write("empty.stl", header)), 0u);
  // The count is little-endian: 3 + 1 * 256 = 259. No triangle records follow, so the reader takes
  // the header's word without comparing it with the file size.
  header[80] = 3;
  header[81] = 1;
  EXPECT_EQ(read_stl_triangle_count(folder.write("three.stl", header)), 259u);
  // With 83 bytes the last byte of the count is cut off, which is an error and not a smaller
  // number.
  EXPECT_EQ(read_stl_triangle_count(folder.write("short.stl", header.substr(0, 83))).error(),
            kUnexpectedEofText);
  EXPECT_FALSE(read_stl_triangle_count(folder.path() / "missing.stl"));
}

// Members are destroyed in reverse order, so the session goes before the folder that holds its
// model. The mesh_reports reference needs reports declared ahead of it.
struct Stage {
  ScratchFolder folder;
  NullSink sink;
  core::CancelFlag cancel;
  ExportSettings settings;
  ExchangeState exchange;
  RunReportLists reports;
  std::vector<Json>& mesh_reports = reports.mesh_reports;
  std::unique_ptr<session::Session> session;
  fs::path model;

  Stage() {
    model = folder.path() / "ring.jcd";
    EXPECT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, model));
    auto opened = open_export_session(model, folder.path(), std::nullopt);
    EXPECT_TRUE(opened) << opened.error();
    session = std::move(*opened);
    // The flags are indexed by ExportFormat value, as the 3DM test below does when it switches on
    // a second one.
    settings.formats = {true, false, false, false, false, false};
    fs::create_directories(folder.path() / "work");
  }
  fs::path exchange_folder() const { return folder.path() / "work" / "exchange"; }
  // A packaged format needs the STL inside the exchange folder, next to bundle.json; otherwise it
  // goes straight into the work folder. The answer follows the settings at the time of the call.
  fs::path mesh_stl() const {
    const bool packaged = settings.has(ExportFormat::ThreeDm) || settings.has(ExportFormat::GoZ);
    return (packaged ? exchange_folder() : folder.path() / "work") / "mesh.stl";
  }
  std::expected<void, std::string> run(bool native, ExportFormat format = ExportFormat::Stl) {
    const RunContext run{
        .cancel = cancel, .sink = sink, .run_folder = folder.path() / "run", .reports = reports};
    // The stage takes its session from the request below, so this result is an error that would
    // show up if the stage read it.
    const SessionResult loaded = std::unexpected(std::string("not read by the stage"));
    const std::optional<SessionResult> text_removed;
    const DocumentContext document{.source = model,
                                   .source_sha256 = std::string(64, '0'),
                                   .output_stem = "0001-ring",
                                   .loaded = loaded,
                                   .text_removed = text_removed,
                                   .work_folder = folder.path() / "work",
                                   .settings = settings,
                                   .file_image = nullptr,
                                   .stone_schedule = nullptr,
                                   .composite = nullptr};
    const FormatRequest request{.format = format,
                                .exchange = exchange,
                                .exchange_folder = exchange_folder(),
                                .mesh_stl = mesh_stl(),
                                .native_mesh = native};
    return run_exchange_geometry_stage(
        {.run = run, .document = document, .request = request, .session = *session});
  }
};

TEST(ExchangeGeometryStage, StlAloneWritesTheFinishedStlAndItsReport) {
  Stage stage;
  stage.settings.csg_workers = 64;
  stage.settings.csg_strategy = CsgStrategy::GroupedFrontier;
  stage.settings.csg_adaptive = true;
  const auto done = stage.run(false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(fs::exists(stage.exchange_folder()));
  EXPECT_FALSE(stage.exchange.package);
  ASSERT_EQ(stage.mesh_reports.size(), 1u);
  const Json& r = stage.mesh_reports[0];
  const auto triangles = r["output_triangles"].get<std::uint64_t>();
  EXPECT_GT(triangles, 0u);
  // 84 bytes of header and count, then 50 per triangle: 96 triangles would make 4884 bytes.
  EXPECT_EQ(r["bytes"], 84 + 50 * triangles);
  EXPECT_GT(r["input_triangles"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(r["mesh_mode"], "evaluated");
  EXPECT_EQ(r["format"], "STL");
  EXPECT_EQ(r["compaction"], nullptr);
  EXPECT_EQ(r["csg_strategy"], "grouped");
  // The expectation is computed from the machine running the test, since the 64 requested workers
  // are capped by its processors.
  EXPECT_EQ(r["csg_workers"], csg_worker_limit(64, std::thread::hardware_concurrency()));
  EXPECT_EQ(r["result_audit_seconds"], nullptr);
  EXPECT_EQ(r["source"], stage.model.string());
  EXPECT_GE(r["preparation_seconds"].get<double>(), 0.0);
}

TEST(ExchangeGeometryStage, NativeModeNeverCompacts) {
  Stage stage;
  stage.settings.compact_mm = 0.001;
  // GoZ here changes the request, and with it the report's label, but not settings.formats, so the
  // STL still lands in the work folder.
  const auto done = stage.run(true, ExportFormat::GoZ);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(stage.mesh_reports.size(), 1u);
  EXPECT_EQ(stage.mesh_reports[0]["compaction"], nullptr);
  EXPECT_EQ(stage.mesh_reports[0]["mesh_mode"], "native");
  EXPECT_EQ(stage.mesh_reports[0]["format"], "GoZ");

  // The same tolerance without native mode does compact, which shows that the null above comes
  // from the mode and not from an ignored setting.
  Stage evaluated;
  evaluated.settings.compact_mm = 0.001;
  ASSERT_TRUE(evaluated.run(false));
  ASSERT_EQ(evaluated.mesh_reports.size(), 1u);
  EXPECT_EQ(evaluated.mesh_reports[0]["compaction"]["tolerance_mm"], 0.001);
}

TEST(ExchangeGeometryStage, StlWithThreeDmGoesThroughTheExchangePackage) {
  Stage stage;
  // Set before run(), because mesh_stl() then moves the STL into the exchange folder.
  stage.settings.formats[static_cast<std::size_t>(ExportFormat::ThreeDm)] = true;
  const auto done = stage.run(false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(fs::exists(stage.exchange_folder() / "bundle.json"));
  EXPECT_TRUE(fs::exists(stage.mesh_stl()));
  ASSERT_TRUE(stage.exchange.package);
  // The package is described for GoZ and 3DM: titled by the source's stem, parts named.
  const Json& package = *stage.exchange.package;
  EXPECT_EQ(package["title"], "ring");
  EXPECT_EQ(package["source_sha256"], std::string(64, '0'));
  EXPECT_EQ(package["layers"].size(), 20u);
  ASSERT_FALSE(package["objects"].empty());
  EXPECT_TRUE(package["objects"][0]["name"].get<std::string>().starts_with("ring · "));
  EXPECT_TRUE(package["objects"][0]["color"].is_array());
  // Two formats are selected, but the shared mesh is computed and reported once.
  ASSERT_EQ(stage.mesh_reports.size(), 1u);
}

TEST(ExchangeGeometryStage, AFailureAppendsNoReport) {
  Stage stage;
  // A session with no document makes the stage fail, and the report list must then stay empty.
  stage.session = std::make_unique<session::Session>();
  EXPECT_EQ(stage.run(false).error(), "没有文档");
  EXPECT_TRUE(stage.mesh_reports.empty());
}

}  // namespace
}  // namespace ov::exporter
