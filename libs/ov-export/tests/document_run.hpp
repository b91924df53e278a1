// One document's export through run_document_export in tests: the sample ring opened, a work
// and a run folder, and every field of the context.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exporter_test_support.hpp"
#include "ov-export/document/export_driver.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-core/hash.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter::testing {

// Members initialise in declaration order, so scratch has to stay ahead of source, work and run,
// work ahead of mesh_stl, and reports ahead of the three references that name its lists.
struct DocumentRun {
  ScratchFolder scratch;
  std::filesystem::path source = scratch.path() / "ring.jcd";
  std::filesystem::path work = scratch.path() / "work";
  std::filesystem::path run = scratch.path() / "run";
  core::CancelFlag cancel;
  NullSink sink;
  // Starts as an error and is replaced once the constructor has written and opened the ring.
  SessionResult loaded = std::unexpected(std::string("not loaded"));
  std::optional<SessionResult> text_removed;  // absent until a test opens it
  ExportSettings settings;
  ExchangeState exchange;
  RunReportLists reports;
  std::vector<Json>& exchange_reports = reports.exchange_reports;
  std::vector<Json>& mesh_reports = reports.mesh_reports;
  std::vector<Json>& image_reports = reports.image_reports;
  // The default stage reports success without writing a mesh. A test whose export reads geometry
  // has to supply the files or put its own stage here, as ExchangeRun does.
  ExchangeGeometryStage geometry = [](const ExchangeGeometryRequest&) {
    return std::expected<void, std::string>();
  };
  std::filesystem::path mesh_stl = work / "mesh.stl";
  bool native_mesh = true;
  std::optional<std::filesystem::path> composite;
  std::optional<FileImageSettings> file_image;
  // The export gets a non-null pointer to this error, so a test that wants a stone schedule has to
  // assign one first.
  StoneSchedule schedule = std::unexpected(std::string("未请求物料清单"));
  std::string sha;

  // The ring must be on disk before it is opened and hashed. A hash that cannot be taken makes
  // value() throw, which ends the test there.
  DocumentRun() {
    const sample::SampleOptions small{.stones = 2, .shank_triangles = 96};
    EXPECT_TRUE(sample::write_sample_ring(small, source));
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(run);
    loaded = open_export_session(source, scratch.path(), std::nullopt);
    sha = core::hash::sha256_file(source).value();
    settings.width = 240;
    settings.height = 120;
    settings.anti_alias = 1;
  }

  // The geometry formats' model: the ring opened a second time.
  void open_text_removed() {
    text_removed = open_export_session(source, scratch.path(), std::nullopt);
  }

  // The contexts are built anew on each call, so fields changed between two exports take effect.
  // The exchange state and the reports carry over, which lets a GoZ export find the package an
  // earlier 3DM export left.
  std::expected<std::vector<std::filesystem::path>, std::string> export_format(
      ExportFormat format) {
    const RunContext run_context{
        .cancel = cancel, .sink = sink, .run_folder = run, .reports = reports};
    const DocumentContext document{.source = source,
                                   .source_sha256 = sha,
                                   .output_stem = "0001-ring",
                                   .loaded = loaded,
                                   .text_removed = text_removed,
                                   .work_folder = work,
                                   .settings = settings,
                                   .file_image = file_image ? &*file_image : nullptr,
                                   .stone_schedule = &schedule,
                                   .composite = &composite};
    const FormatRequest request{.format = format,
                                .exchange = exchange,
                                .exchange_folder = work / "exchange",
                                .mesh_stl = mesh_stl,
                                .native_mesh = native_mesh};
    auto exported = run_document_export(run_context, document, request, geometry);
    // The driver's error is flattened to its text so that tests can compare plain strings.
    if (!exported) return std::unexpected(export_error_text(exported.error()));
    return std::move(*exported);
  }
};

}  // namespace ov::exporter::testing
