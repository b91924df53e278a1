/*
 * Covers the diagnostic output: which pixels are probed, how floats are printed, and what is
 * written to standard error and to the tree dump file. Parsing, matching and formatting are called
 * directly. Tests that change environment variables or file descriptors, or that depend on state
 * kept once per process, run in a child so that they can't disturb each other.
 */
#include "ov-raster/render/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "isolated.hpp"

namespace ov::raster {
namespace {

TEST(Diagnostics, ProbeSettings) {
  EXPECT_EQ(parse_probe_row("12"), (ProbeRow{12, INT32_MIN, INT32_MAX}));
  EXPECT_EQ(parse_probe_row("12:100-140"), (ProbeRow{12, 100, 140}));
  EXPECT_EQ(parse_probe_row("12 : 3 - 9"), (ProbeRow{12, 3, 9}));
  EXPECT_EQ(parse_probe_row("+12:0-9-5:junk"), (ProbeRow{12, 0, 9})) << "further pieces";
  // A range needs both ends, and one bad piece refuses the whole setting instead of falling back
  // to all columns.
  for (const char* refused : {"12:100", "x", "", "12:a-9", "12:3-"})
    EXPECT_FALSE(parse_probe_row(refused).has_value()) << refused;
  EXPECT_EQ(parse_probe_pixel(" 7 , 8 "), (std::array<std::int32_t, 2>{7, 8}));
  EXPECT_FALSE(parse_probe_pixel("7").has_value());
  EXPECT_FALSE(parse_probe_pixel("7,y").has_value());

  const auto row = parse_probe_row("12:100-140");
  // Both column bounds are inclusive. A row setting doesn't switch off the pixel test: with no
  // pixel given, (415, 250) matches as well, while a given pixel replaces that default.
  EXPECT_TRUE(probe_matches(row, std::nullopt, 120, 12));
  EXPECT_FALSE(probe_matches(row, std::nullopt, 141, 12));
  EXPECT_TRUE(probe_matches(row, std::nullopt, 415, 250));  // the default pixel still counts
  EXPECT_TRUE(probe_matches(std::nullopt, std::array<std::int32_t, 2>{7, 8}, 7, 8));
  EXPECT_FALSE(probe_matches(std::nullopt, std::array<std::int32_t, 2>{7, 8}, 415, 250));
}

TEST(Diagnostics, ProbeIsReadOncePerProcess) {
  EXPECT_ISOLATED([] {
    ::setenv("OV_KELVO_PIX_AT", "7", 1);
    std::string failure;
    // "7" lacks its second coordinate, so the default applies. This first call also fixes the
    // setting, and the later change has no effect.
    if (!probe_pixel(415, 250)) failure += "malformed value falls back to (415, 250); ";
    ::setenv("OV_KELVO_PIX_AT", "1,2", 1);
    if (probe_pixel(1, 2)) failure += "the setting moved; ";
    return failure;
  });
}

TEST(Diagnostics, ShortestFloats) {
  // Whole numbers keep a ".0", and exponents appear below 0.0001 and from 1e16 up, with at least
  // two digits.
  EXPECT_EQ(shortest_float(1.0f), "1.0");
  EXPECT_EQ(shortest_float(0.1f), "0.1");
  EXPECT_EQ(shortest_float(-2.5f), "-2.5");
  EXPECT_EQ(shortest_float(0.0001f), "0.0001");
  EXPECT_EQ(shortest_float(0.00001f), "1.0e-05");
  EXPECT_EQ(shortest_float(1e16f), "1.0e+16");
  EXPECT_EQ(shortest_vector({1, 0.5f, 0}), "[1.0, 0.5, 0.0]");
}

TEST(Diagnostics, LinesThatCannotBeWrittenAreDropped) {
  EXPECT_ISOLATED([] {
    // Standard error closed, then a pipe without a reader: nothing stops the process.
    ::signal(SIGPIPE, SIG_IGN);
    ::close(2);
    write_diagnostic_line("CAND (1,2) i=0\n");
    // Descriptor 2 is free at this point, so pipe() may hand it out as the read end. Closing
    // fds[0] before the dup2 keeps that from clashing with the write end put there.
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe");
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    write_diagnostic_line("CAND (1,2) i=0\n");
    ::setenv("OV_KELVO_TREE_DEBUG", "1", 1);
    report_tree_refusal("tree_root out of range");
    return std::string();
  });
}

TEST(Diagnostics, RefusalReportedOnceAndOnlyWhenAsked) {
  EXPECT_ISOLATED([] {
    ::unsetenv("OV_KELVO_TREE_DEBUG");
    std::string failure;
    // A call without the switch must not use up the single report, or "second" would stay silent.
    if (report_tree_refusal("first")) failure += "reported without the switch; ";
    ::setenv("OV_KELVO_TREE_DEBUG", "", 1);
    // An empty value counts as set here, unlike for the tree dump below.
    if (!report_tree_refusal("second")) failure += "not reported with the switch; ";
    if (report_tree_refusal("third")) failure += "reported twice; ";
    return failure;
  });
}

// A file that can't be opened reads as "", the same as an empty one.
std::string read_file(const std::filesystem::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

TEST(Diagnostics, TreeDumpFileIsPrivateAndNeverFollowsALink) {
  EXPECT_ISOLATED([] {
    // The process id keeps parallel runs out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("ov-raster-dump-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "target";
    const auto link = dir / "link";
    const auto file = dir / "dump.txt";
    { std::ofstream(target) << "keep"; }
    std::filesystem::create_symlink(target, link);
    ::setenv("OV_KELVO_TREE_DUMP", "", 1);
    write_tree_dump_line("dropped");  // empty value: no dump
    ::setenv("OV_KELVO_TREE_DUMP", link.c_str(), 1);
    write_tree_dump_line("dropped too");  // a link is never followed
    ::setenv("OV_KELVO_TREE_DUMP", file.c_str(), 1);
    // The dump setting is read anew for each line, unlike the probe's. Lines are appended, and the
    // newline is added by the writer.
    write_tree_dump_line("L 1 2 3 0");
    write_tree_dump_line("R 1 2 0");
    std::string failure;
    if (read_file(target) != "keep") failure += "the link's target changed; ";
    if (read_file(file) != "L 1 2 3 0\nR 1 2 0\n") failure += "dump: " + read_file(file);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) failure += "mode; ";
    // Cleaned up by hand before returning, because the child leaves through _Exit.
    std::filesystem::remove_all(dir);
    return failure;
  });
}

}  // namespace
}  // namespace ov::raster
