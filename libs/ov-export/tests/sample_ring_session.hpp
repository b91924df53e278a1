// A small sample ring written into a scratch folder and opened as an export session, for the
// tests that render or preview it (their programs link the sample model).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "exporter_test_support.hpp"
#include "ov-export/job/export_session.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter::testing {

struct SampleRingSession {
  ScratchFolder scratch;
  std::unique_ptr<session::Session> session;
  explicit SampleRingSession(sample::SampleOptions options = {.stones = 2, .shank_triangles = 96}) {
    EXPECT_TRUE(sample::write_sample_ring(options, path()));
    auto opened = open_export_session(path(), scratch.path(), std::nullopt);
    EXPECT_TRUE(opened) << opened.error();
    if (opened) session = std::move(*opened);
  }
  std::filesystem::path path() const { return scratch.path() / "ring.jcd"; }
};

}  // namespace ov::exporter::testing
