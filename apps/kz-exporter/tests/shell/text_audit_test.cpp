/*
 * Checks the audit that turns a list of model paths and a scratch folder into one JSON array, with
 * an entry for each file, or into an error message. The inputs are written to a ScratchFolder:
 * rows of squares built by hand, whose paths the audit leaves unresolved, and a sample ring, from
 * which it removes two paths. Expected digests are computed from the files themselves, so no hash
 * is written down here. The last test passes in a hook that changes a file in the middle of the
 * audit.
 */
#include "kz-exporter/shell/text_audit.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/json.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-core/hash.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// A document of straight-edged square outlines side by side: glyph-shaped, but a square is text
// only among other glyphs, so a row of them awaits confirmation.
std::string squares_document(int count) {
  jcd::JcdDocument document;
  document.objects.emplace();
  for (int i = 0; i < count; ++i) {
    // Squares are one unit wide and start three units apart, which leaves a gap of two: the square
    // for i = 1 spans x from 3 to 4.
    const float x = static_cast<float>(3 * i);
    jcd::Block b;
    b.block_points = {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}};
    b.segments = {{4, 0}};
    b.segment_count = 1;
    b.block_params = {0, 1, 2, 0, 0, 0, 0};
    document.objects->push_back({jcd::JcdObject(std::move(b)), ':'});
  }
  const auto bytes = jcd::write_jcd_document(document);
  return {bytes.begin(), bytes.end()};
}

std::string sha_of(const fs::path& path) { return core::hash::sha256_file(path).value(); }

TEST(TextAudit, NoFilesGiveAnEmptyArray) {
  ScratchFolder scratch;
  EXPECT_EQ(text_audit_json({}, scratch.path()), "[]");
}

TEST(TextAudit, EachFileInOrderWithItsDigestAndReportSortedByKey) {
  ScratchFolder scratch;
  const fs::path squares = scratch.write("squares.jcd", squares_document(2));
  const fs::path ring = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, ring));
  // The extra "." spells the same file differently, so the comparison shows that the source is
  // reported as given and not in a normalised form.
  const std::string given = (scratch.path() / "." / "squares.jcd").string();
  const auto audited = text_audit_json({given, ring.string()}, scratch.path());
  ASSERT_TRUE(audited) << audited.error();
  EXPECT_EQ(*audited, fmt::format(R"([
  {{
    "sha256": "{}",
    "source": "{}",
    "text": {{
      "confirmed_geometry_paths": [],
      "removed_paths": [],
      "unresolved_paths": [
        "0",
        "1"
      ]
    }}
  }},
  {{
    "sha256": "{}",
    "source": "{}",
    "text": {{
      "confirmed_geometry_paths": [],
      "removed_paths": [
        "3",
        "4"
      ],
      "unresolved_paths": []
    }}
  }}
])",
                                  sha_of(squares), given, sha_of(ring), ring.string()));
}

TEST(TextAudit, TheFirstFailureEndsTheAuditWithNothingGathered) {
  ScratchFolder scratch;
  const fs::path ring = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, ring));
  const fs::path broken = scratch.write("broken.jcd", "not a document");
  // Opening the broken file directly yields the message the audit has to pass on, so its wording
  // is not repeated here.
  const auto opened = open_export_session(broken, scratch.path(), std::nullopt);
  ASSERT_FALSE(opened);
  // In the first case a good ring precedes the missing file, so its entry must be dropped; in the
  // last the broken file comes first and its error is the result.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{ring.string(), (scratch.path() / "missing.jcd").string()},
       "No such file or directory (os error 2)"},
      {{scratch.path().string()}, "not a regular file"},
      {{broken.string(), ring.string()}, opened.error()},
  };
  for (const auto& [paths, message] : cases) {
    const auto audited = text_audit_json(paths, scratch.path());
    ASSERT_FALSE(audited) << paths.back();
    EXPECT_EQ(audited.error(), message);
  }
}

TEST(TextAudit, AModelEditedDuringItsAuditIsNotReported) {
  ScratchFolder scratch;
  const fs::path ring = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, ring));
  const fs::path other = scratch.write("squares.jcd", squares_document(1));
  TextAuditSteps steps;
  // Only the second file is rewritten, from one square to two, so its bytes differ from those the
  // detection worked on while the ring stays as it was.
  steps.after_detection = [&](const fs::path& path) {
    if (path == other) testing::write_bytes(other, squares_document(2));
  };
  const auto audited = text_audit_json({ring.string(), other.string()}, scratch.path(), steps);
  ASSERT_FALSE(audited);
  EXPECT_EQ(audited.error(), kTextAuditSourceChanged);
}

}  // namespace
}  // namespace ov::exporter
