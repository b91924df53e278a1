// The readers of the desktop start's command line: the documents it names and the two list
// options of the smoke tests.
#include <gtest/gtest.h>

#include <fstream>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The second argument of startup_model_paths switches drop mode on. Names are judged by extension
// in any letter case, without the file having to exist. A bare ".jcd" has no extension in
// std::filesystem terms, and in "dir.jcd/file" only the folder has one. A leading "--" marks an
// option, a single dash does not.
TEST(CommandLineInputPaths, DocumentsInArgumentOrder) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<fs::path> paths;
  };
  const Case cases[] = {
      {{}, {}},
      {{"in/ring.JCD", "--ui-smoke-output", "out", "notes.txt", "x.ov"}, {"in/ring.JCD", "x.ov"}},
      {{".jcd", "dir/.ov", "dir.jcd/file", "a..", ".."}, {}},
      {{"A.JCD", "b.Ov", "--c.jcd", "-d.jcd"}, {"A.JCD", "b.Ov", "-d.jcd"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startup_model_paths(c.arguments, false), c.paths) << c.arguments.size();
    EXPECT_EQ(startup_model_paths(c.arguments, true), c.paths) << c.arguments.size();
  }
}

TEST(CommandLineInputPaths, DropModeTakesExistingFilesOfAnyName) {
  ScratchFolder scratch;
  const fs::path model = scratch.path() / "model.stl";
  // The temporary stream closes at the end of this statement, so the file exists before the paths
  // are read.
  std::ofstream(model) << "solid";
  fs::create_directory(scratch.path() / "folder");
  // Unlike the plain folder this one passes, in both modes, by its extension alone.
  fs::create_directory(scratch.path() / "folder.jcd");
  fs::create_symlink(model, scratch.path() / "link.stl");
  const std::vector<std::string> arguments{
      model.string(), (scratch.path() / "missing.stl").string(),
      (scratch.path() / "folder").string(), (scratch.path() / "folder.jcd").string(),
      (scratch.path() / "link.stl").string()};
  // The link is returned under its own path, not resolved to model.stl. The missing file has
  // neither existence nor a model extension to let it in.
  EXPECT_EQ(
      startup_model_paths(arguments, true),
      (std::vector<fs::path>{model, scratch.path() / "folder.jcd", scratch.path() / "link.stl"}));
  EXPECT_EQ(startup_model_paths(arguments, false),
            (std::vector<fs::path>{scratch.path() / "folder.jcd"}));
}

TEST(CommandLineLists, SmokeFileAndViewValues) {
  // Bad entries are dropped one by one and the rest kept: the empty one, "x", "-1", " 4" with its
  // leading blank, and 2^64, which is one too large for 64 bits and does not wrap to 0. A leading
  // plus is accepted.
  EXPECT_EQ(parse_index_list("0,2,,x,+3,-1, 4,18446744073709551616"),
            (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(parse_index_list("18446744073709551615,+,-,"),
            (std::vector<std::uint64_t>{18446744073709551615ULL}));
  EXPECT_EQ(parse_index_list(""), (std::vector<std::uint64_t>{}));
  // View 7 is dropped, while order and duplicates stay.
  EXPECT_EQ(parse_view_list("6,7,0,6"), (std::vector<std::uint64_t>{6, 0, 6}));
  const std::vector<std::string> arguments{"--ui-smoke-views", "6,7,0,6", "--ui-smoke-files", "1",
                                           "--ui-smoke-views", "2",       "--ui-smoke-files"};
  EXPECT_EQ(option_value(arguments, "--ui-smoke-views"), "6,7,0,6");  // the first one counts
  EXPECT_EQ(option_value(arguments, "--ui-smoke-files"), "1");
  // An option at the very end has no value and reads the same as an absent one.
  EXPECT_EQ(option_value({"a.ov", "--ui-smoke-views"}, "--ui-smoke-views"), std::nullopt);
  EXPECT_EQ(option_value({"a.ov"}, "--ui-smoke-views"), std::nullopt);
}

}  // namespace
}  // namespace ov::exporter
