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

struct DocumentRun {
  ScratchFolder scratch;
  std::filesystem::path source = scratch.path() / "ring.jcd";
  std::filesystem::path work = scratch.path() / "work";
  std::filesystem::path run = scratch.path() / "run";
  core::CancelFlag cancel;
  NullSink sink;
  SessionResult loaded = std::unexpected(std::string("not loaded"));
  std::optional<SessionResult> text_removed;  // absent until a test opens it
  ExportSettings settings;
  ExchangeState exchange;
  std::vector<Json> exchange_reports, mesh_reports, image_reports;
  ExchangeGeometryStage geometry = [](const ExchangeGeometryRequest&) {
    return std::expected<void, std::string>();
  };
  std::filesystem::path mesh_stl = work / "mesh.stl";
  bool native_mesh = true;
  std::optional<std::filesystem::path> composite;
  std::optional<FileImageSettings> file_image;
  std::expected<schedule::StoneTable, std::string> schedule = std::unexpected(std::string("未请求物料清单"));
  std::string sha;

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

  std::expected<std::vector<std::filesystem::path>, std::string> export_format(
      ExportFormat format) {
    return run_document_export({cancel,
                                format,
                                loaded,
                                text_removed,
                                sink,
                                settings,
                                work,
                                exchange,
                                work / "exchange",
                                sha,
                                source,
                                run,
                                "0001-ring",
                                exchange_reports,
                                mesh_stl,
                                native_mesh,
                                mesh_reports,
                                image_reports,
                                geometry,
                                &composite,
                                file_image ? &*file_image : nullptr,
                                &schedule});
  }
};

}  // namespace ov::exporter::testing
