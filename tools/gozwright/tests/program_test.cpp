/*
 * Drives the whole command line: most tests call GozwrightMain in process and compare its exit
 * code and both output texts, and the last one starts the built executable. RunGozwright supplies
 * the program name and collects the results, and ExpectFailure adds the rules shared by the
 * refusals. The mode tests write STL fixtures, run a conversion and read the resulting GoZ file
 * back with ReadGozFile, so the printed summary and the stored mesh are checked separately. Many
 * expected numbers follow from the STL layout, where facet i starts at byte 84 + 50 * i.
 */
#include "gozwright/program.hpp"

#include <gtest/gtest.h>

#include "gozwright/goz_file.hpp"
#include "run_program.hpp"
#include "stl_fixture.hpp"

namespace ov::gozwright {
namespace {

using testing::TempFolder;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

Outcome RunGozwright(std::vector<std::string> args) {
  // The arguments in the tests leave out the program name, which GozwrightMain expects as the
  // first element.
  args.insert(args.begin(), "gozwright");
  // The views point into the strings of args, so they are built after the insert, which may move
  // those strings.
  const std::vector<std::string_view> views(args.begin(), args.end());
  Outcome outcome;
  outcome.code = GozwrightMain(views, outcome.out, outcome.err);
  return outcome;
}

// Runs `args` and expects a failure whose text is `message`.
void ExpectFailure(const std::vector<std::string>& args, std::string_view message) {
  // A failure has a fixed shape: exit code 1, empty standard output, and the message with one line
  // end on standard error. The joined arguments identify the failing row.
  const Outcome outcome = RunGozwright(args);
  std::string joined;
  for (const std::string& arg : args) joined += arg + ' ';
  EXPECT_EQ(outcome.code, 1) << joined;
  EXPECT_EQ(outcome.out, "") << joined;
  EXPECT_EQ(outcome.err, std::string(message) + "\n") << joined;
}

TEST(Program, CommandLineRefusals) {
  // "a.stl" does not exist: a command whose options pass fails on opening it.
  constexpr std::string_view k_open = "STL header truncated";
  // Rows expecting k_open are the accepting cases: their options passed, so the run got as far as
  // the missing STL file. In the same way, "Cannot open parts manifest" shows that --name is
  // allowed together with --parts.
  struct Row {
    std::vector<std::string> args;
    std::string_view message;
  };
  // Several rows depend on the order of checks. "--count 0" alone reports the bad value, while
  // "--count 1" alone reports the missing partner, so each value is checked before the pairing.
  // Mode words are case-sensitive: "--PARTS" is taken as an input path, "m.tsv" as the output, and
  // the one word left over cannot form an option pair. A name of 1024 bytes passes and one of 1025
  // does not.
  const Row rows[] = {
      {{}, k_general_usage},
      {{"a.stl"}, k_general_usage},
      {{"a.stl", "out.GoZ", "--name"}, k_general_usage},
      {{"--parts", "m.tsv"}, k_general_usage},
      {{"--PARTS", "m.tsv", "out.GoZ"}, k_general_usage},  // single mode, odd option count
      {{"--split-parts", "m.tsv", "out", "extra"}, k_split_usage},
      {{"--split-parts", "m.tsv", "out", "--name", "x"}, k_split_usage},
      {{"--split-parts"}, k_split_usage},
      {{"a.stl", "out.GoZ", "--bogus", "1"}, "Unknown option"},
      {{"a.stl", "out.GoZ", "--NAME", "x"}, "Unknown option"},
      {{"a.stl", "out.GoZ", "--name", "a", "--name", "b"}, "Duplicate --name"},
      {{"a.stl", "out.GoZ", "--name", ""}, "Object name must not be empty"},
      {{"a.stl", "out.GoZ", "--name", std::string(1024, 'n')}, k_open},
      {{"a.stl", "out.GoZ", "--name", std::string(1025, 'n')}, "Invalid or oversized object name"},
      {{"a.stl", "out.GoZ", "--name", "bad\xFF"}, "Invalid or oversized object name"},
      {{"a.stl", "out.GoZ", "--name", "--color"}, k_open},  // the value is always the next word
      {{"--parts", "m.tsv", "out.GoZ", "--color", "1,2,3"},
       "--parts uses the colors in its manifest"},
      {{"--parts", "m.tsv", "out.GoZ", "--group", "1"}, "--parts uses the groups in its manifest"},
      {{"--parts", "m.tsv", "out.GoZ", "--offset", "84", "--count", "1"},
       "Duplicate or inappropriate --offset"},
      {{"--parts", "m.tsv", "out.GoZ", "--count", "1"}, "Duplicate or inappropriate --count"},
      {{"--parts", "m.tsv", "out.GoZ", "--name", "x"}, "Cannot open parts manifest"},
      {{"a.stl", "out.GoZ", "--color", "1,2,3", "--color", "1,2,3"}, "Duplicate --color"},
      {{"a.stl", "out.GoZ", "--color", ",,"},
       "Color must contain 3 or 4 integer channels in 0..255"},
      {{"a.stl", "out.GoZ", "--color", "1,2,3,4,5"},
       "Color must contain 3 or 4 integer channels in 0..255"},
      {{"a.stl", "out.GoZ", "--group", "0"}, "Group ID must be in 1..65535"},
      {{"a.stl", "out.GoZ", "--group", "65536"}, "Group ID must be in 1..65535"},
      {{"a.stl", "out.GoZ", "--group", "1", "--group", "2"}, "Duplicate --group"},
      {{"a.stl", "out.GoZ", "--offset", "84"}, "--offset and --count must be supplied together"},
      {{"a.stl", "out.GoZ", "--count", "1"}, "--offset and --count must be supplied together"},
      {{"a.stl", "out.GoZ", "--count", "0"}, "STL range triangle count must be positive"},
      {{"a.stl", "out.GoZ", "--offset", "84", "--count", "0"},
       "STL range triangle count must be positive"},
      {{"a.stl", "out.GoZ", "--count", "20000001", "--offset", "84"},
       "Invalid STL range triangle count"},
      {{"a.stl", "out.GoZ", "--offset", "-1", "--count", "1"}, "Invalid STL range offset"},
      {{"a.stl", "out.GoZ", "--offset", "84", "--offset", "84"},
       "Duplicate or inappropriate --offset"},
      {{"a.stl", "out.GoZ", "--count", "1", "--count", "1"}, "Duplicate or inappropriate --count"},
      {{"a.stl", "out.GoZ", "--offset", "84", "--count", "1"}, k_open},
      {{"", "out.GoZ"}, "absolute: Invalid argument: \"\""},
  };
  for (const Row& row : rows) ExpectFailure(row.args, row.message);
}

// The number is padded to at least five digits but never cut, so part 100000, the highest a
// manifest can reach, simply gets a longer name.
TEST(Program, SplitPartFileNames) {
  EXPECT_EQ(SplitPartFileName(1), "part-00001.GoZ");
  EXPECT_EQ(SplitPartFileName(99999), "part-99999.GoZ");
  EXPECT_EQ(SplitPartFileName(100000), "part-100000.GoZ");
}

TEST(Program, SingleMode) {
  TempFolder folder;
  // The facets have 36 corners in total, but equal corners are welded, which gives the 8 vertices
  // in the summary.
  const std::string cube = testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  const std::string out = folder / "model.GoZ";
  const std::string k_summary =
      "GoZ verified: 8 vertices, 12 triangles, 1 source parts; name verified; RGB ";
  struct Row {
    std::vector<std::string> options;
    std::string expected;
  };
  // An alpha of 128 adds a second line saying that it is dropped, while 255 adds none. The last
  // two rows differ only in option order and expect the same text.
  const Row rows[] = {
      {{}, k_summary + "absent; polygroup absent\n"},
      {{"--color", "10,20,30,128"},
       k_summary + "verified; polygroup absent\n"
                   "GoZ does not store RGBA alpha; RGB retained, material channel zero\n"},
      {{"--color", "10,20,30,255", "--group", "3"}, k_summary + "verified; polygroup verified\n"},
      {{"--group", "3", "--color", "10,20,30"}, k_summary + "verified; polygroup verified\n"},
  };
  // Each run writes to the same output path, so a later run must replace the file of an earlier
  // one. The file read below comes from the last row.
  for (const Row& row : rows) {
    std::vector<std::string> args = {cube, out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const Outcome outcome = RunGozwright(args);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, row.expected);
  }
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, out));
  EXPECT_EQ(read.name, "KZ_Model");
  // The colour is stored per vertex: 10,20,30 packs to 0x0A141E and is repeated for the 8 welded
  // vertices.
  EXPECT_EQ(read.vertex_colors, std::vector<std::uint32_t>(8, 0x0A141E));

  // A range of the container: the last two facets.
  const Outcome range =
      RunGozwright({cube, out, "--offset", "584", "--count", "2", "--name", "Tip"});
  // Offset 584 is 84 + 50 * 10, so the range holds facets 10 and 11. They share an edge, which
  // leaves 4 distinct corners of their 6. An offset of 85 falls between facet starts and is
  // refused below.
  EXPECT_EQ(range.out,
            "GoZ verified: 4 vertices, 2 triangles, 1 source parts; name verified; RGB absent; "
            "polygroup absent\n");
  // The mesh object is reused, so this also needs ReadGozFile to replace the name left by the
  // previous read.
  ASSERT_TRUE(ReadGozFile(read, out));
  EXPECT_EQ(read.name, "Tip");
  // A range outside the container.
  ExpectFailure({cube, out, "--offset", "85", "--count", "1"},
                "STL range is unaligned or outside the container");
}

TEST(Program, MergedMode) {
  TempFolder folder;
  testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  testing::WriteStl(folder / "tetra.stl", testing::TetraFacets());
  // Mixes whole containers with ranges, and relative paths with an absolute one, using two STL
  // files for five parts. Offset 634 is 84 + 50 * 11, the cube's last facet, and 134 skips the
  // tetrahedron's first facet.
  testing::WriteFileBytes(folder / "goz-parts.tsv",
                          "cube.stl\t1\t255,0,0\n"
                          "cube.stl\t2\t0,255,0\t84\t2\n"
                          "tetra.stl\t3\t0,0,255\n" +
                              (folder / "cube.stl").string() + "\t4\t1,1,1\t634\t1\n" +
                              "tetra.stl\t5\t2,2,2\t134\t3\n");
  const Outcome outcome =
      RunGozwright({"--parts", folder / "goz-parts.tsv", folder / "model.GoZ", "--name", "Set"});
  EXPECT_EQ(outcome.err, "");
  // Vertices add up per part as 8 + 4 + 4 + 3 + 4 = 23, and triangles as 12 + 2 + 4 + 1 + 3 = 22.
  EXPECT_EQ(outcome.out,
            "GoZ verified: 23 vertices, 22 triangles, 5 source parts; name verified; RGB "
            "verified; polygroup verified\n");
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "model.GoZ"));
  EXPECT_EQ(read.name, "Set");
  // The groups are optional in a mesh, so their presence is asserted before they are dereferenced.
  ASSERT_TRUE(read.polygroups);
  // The first triangle has the group of the first manifest line and the last triangle that of the
  // last line, so parts are appended in manifest order.
  EXPECT_EQ(read.polygroups->front(), 1);
  EXPECT_EQ(read.polygroups->back(), 5);

  // The same cube twice: welded per part.
  testing::WriteFileBytes(folder / "twice.tsv", "cube.stl\t1\t1,2,3\ncube.stl\t1\t1,2,3\n");
  // Equal corners are joined only inside one part: two identical cubes keep 8 + 8 = 16 vertices
  // and do not collapse to 8. Without --name the file gets the default name.
  EXPECT_EQ(RunGozwright({"--parts", folder / "twice.tsv", folder / "twice.GoZ"}).out,
            "GoZ verified: 16 vertices, 24 triangles, 2 source parts; name verified; RGB "
            "verified; polygroup verified\n");
  ASSERT_TRUE(ReadGozFile(read, folder / "twice.GoZ"));
  EXPECT_EQ(read.name, "KZ_Model");
}

// Two parts of 4 vertices and 6 triangles each.
std::vector<testing::Facet> SixOnFour(float shift) {
  // Starts from the 4 facets of a tetrahedron and adds reversed copies of the first two, which
  // reuse existing corners. That gives 6 triangles on 4 vertices; shift moves the shape along x so
  // that two of them have different coordinates.
  std::vector<testing::Facet> facets = testing::TetraFacets(shift);
  for (int i = 0; i < 2; ++i) {
    // Taken by value, because the swap must not alter the original facet and push_back may move
    // the vector's storage.
    testing::Facet reversed = facets[static_cast<std::size_t>(i)];
    // Exchanging the first two corners, three floats each, turns the winding round.
    std::swap_ranges(reversed.begin(), reversed.begin() + 3, reversed.begin() + 3);
    facets.push_back(reversed);
  }
  return facets;
}

TEST(Program, SplitMode) {
  TempFolder folder;
  std::vector<testing::Facet> facets = SixOnFour(0);
  const std::vector<testing::Facet> second = SixOnFour(5);
  facets.insert(facets.end(), second.begin(), second.end());
  // Both shapes go into one container: facets 0 to 5 are the first part and 6 to 11 the second,
  // whose offset is therefore 84 + 50 * 6 = 384.
  testing::WriteStl(folder / "all.stl", facets);
  // Split mode does not create its output folder, so it has to exist before the run.
  std::filesystem::create_directory(folder / "pkg");
  testing::WriteFileBytes(folder / "split.tsv",
                          "all.stl\t1\t10,20,30\t84\t6\tFirst\n"
                          "all.stl\t2\t40,50,60\t384\t6\t\xE6\x88\x92\n");
  const Outcome outcome = RunGozwright({"--split-parts", folder / "split.tsv", folder / "pkg"});
  EXPECT_EQ(outcome.err, "");
  // The totals cover both output files: 4 + 4 vertices and 6 + 6 triangles.
  EXPECT_EQ(outcome.out,
            "{\"schema\":\"KZ-GOZ-SPLIT-1\",\"parts\":2,\"vertices\":8,\"triangles\":12,"
            "\"official_readback\":true,\"geometry_exact\":true,\"names_rgb_groups_exact\":true}"
            "\n");
  GozMesh read;
  // The second file is the telling one: its name, colour and group must come from the second
  // manifest line, with 40,50,60 packed as 0x28323C, and its first face index must be 0 rather
  // than 4.
  ASSERT_TRUE(ReadGozFile(read, folder / "pkg" / "part-00002.GoZ"));
  EXPECT_EQ(read.name, "\xE6\x88\x92");
  EXPECT_EQ(read.vertex_colors, std::vector<std::uint32_t>(4, 0x28323C));
  EXPECT_EQ(read.polygroups, std::vector<std::uint16_t>(6, 2));
  EXPECT_EQ(read.faces->front(), 0);  // indices count within each file
}

TEST(Program, SplitModeFailures) {
  TempFolder folder;
  testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  // A missing folder is reported before the manifest is opened (here it is missing too).
  ExpectFailure({"--split-parts", folder / "none.tsv", folder / "missing"},
                "Split output directory must already exist");
  // A regular file in the folder's place is refused just like a missing folder.
  ExpectFailure({"--split-parts", folder / "none.tsv", folder / "cube.stl"},
                "Split output directory must already exist");

  // A failure at the third part: only the error, the first two files stay, nothing else.
  std::filesystem::create_directory(folder / "pkg");
  // The third range starts on a facet, at 634, but two facets would end at byte 734, while a
  // container of 12 facets ends at 684. Lines one and two are valid, so the failure comes after
  // their files have been written.
  testing::WriteFileBytes(folder / "split.tsv",
                          "cube.stl\t1\t1,2,3\t84\t2\tA\n"
                          "cube.stl\t1\t1,2,3\t184\t2\tB\n"
                          "cube.stl\t1\t1,2,3\t634\t2\tC\n");
  ExpectFailure({"--split-parts", folder / "split.tsv", folder / "pkg"},
                "STL range is unaligned or outside the container");
  // Shows that the failed run left no extra entry beside the output folder.
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cube.stl", "pkg", "split.tsv"}));
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "pkg"))
    written.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison, which
  // also rules out a partial third file.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"part-00001.GoZ", "part-00002.GoZ"}));
}

// Repeats one success and two failures in a separate process, to cover what the in-process tests
// bypass: the real argument vector, the two streams and the exit status.
TEST(Program, TheBuiltProgramSpeaksThroughItsStreamsAndExitCode) {
  TempFolder folder;
  const std::string cube = testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  const testing::ProgramRun ok = testing::RunProgram(GOZWRIGHT_PATH, {cube, folder / "m.GoZ"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out,
            "GoZ verified: 8 vertices, 12 triangles, 1 source parts; name verified; RGB absent; "
            "polygroup absent\n");
  EXPECT_EQ(ok.err, "");

  // The parent folder "no" does not exist, and the message names that folder instead of the output
  // file.
  const testing::ProgramRun failed =
      testing::RunProgram(GOZWRIGHT_PATH, {cube, folder / "no" / "m.GoZ"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "current_path(const path&): No such file or directory: \"" +
                            (folder / "no").string() + "\"\n");

  // An empty list still passes the program path as the first argument, so this is a call without
  // user arguments.
  const testing::ProgramRun usage = testing::RunProgram(GOZWRIGHT_PATH, {});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, std::string(k_general_usage) + "\n");
}

}  // namespace
}  // namespace ov::gozwright
