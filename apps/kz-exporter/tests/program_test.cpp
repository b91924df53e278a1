// The built kz-exporter, started as a user starts it: exit codes, the exact standard output and
// error lines, and what a run leaves in its output folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/json.hpp"
#include "ov-core/hash.hpp"
#include "sample-model/sample_model.hpp"

// Both spawning helpers build the child's environment from this, so a setenv or unsetenv in a test
// reaches the next program started.
extern char** environ;

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The exit code stays -1 when the program could not be started at all, which no test expects.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs the program in `folder` with standard output and error captured in files.
Outcome run(const fs::path& folder, const std::vector<std::string>& args) {
  // Capture files sit in the scratch folder itself, so they have to be gone again before a test
  // lists that folder.
  const fs::path out = folder / ".stdout", err = folder / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added: the capture files are opened before the child
  // changes folder, and relative arguments are then resolved in the scratch folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> all{KZ_EXPORTER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers borrow the strings' own buffers, so `all` must not grow or change from here until
  // the spawn is done.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  // posix_spawn returns its error number instead of setting errno; anything but 0 means there is
  // no child to wait for.
  if (posix_spawn(&pid, KZ_EXPORTER_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal is folded into the exit code as a shell does it: SIGTERM, number 15, gives 143.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = testing::read_all(out);
  outcome.err = testing::read_all(err);
  // Without this, checks such as "the folder is empty" would find the captures instead of what the
  // program left.
  fs::remove(out);
  fs::remove(err);
  return outcome;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // Directory iteration has no defined order; sorting lets the tests compare against exact lists.
  std::sort(names.begin(), names.end());
  return names;
}

// All cases share one scratch folder that must be empty after each run, so the first command line
// that creates something is the one reported.
TEST(Program, FailingCommandLinesPrintOneErrorLineAndCreateNothing) {
  ScratchFolder scratch;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--batch", "--fast"}, "未知参数 --fast"},
      {{"--batch"}, "没有选中的模型文件"},
      {{"--batch", "--formats", "STL", "a.jcd"}, "未知格式 STL"},
      {{"--batch", "--size", "800X600"}, "尺寸使用 WxH"},
      {{"--batch", "--out=x"}, "未知参数 --out=x"},
      {{"--batch", "--error", "a\"b"}, "未知参数 --error"},
      {{"--audit-stl"}, "--audit-stl 缺 JCD 文件"},
      {{"--audit-stl", "a.jcd"}, "--audit-stl 缺结果 JSON 路径"},
      {{"--batch", "--out", "o", "bad\xff.jcd"}, "参数或路径不是有效的 UTF-8 文本：bad\\\\xff.jcd"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome o = run(scratch.path(), args);
    EXPECT_EQ(o.exit_code, 1) << args.back();
    // The table holds messages as they look inside the quotes. The byte FF cannot occur in UTF-8,
    // so the message spells it \xff, and the quoting then doubles that backslash.
    EXPECT_EQ(o.err, "Error: \"" + message + "\"\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(names_in(scratch.path()).empty()) << args.back();
  }
  // The quoted form escapes a line feed and a quote inside the message.
  EXPECT_EQ(run(scratch.path(), {"--batch", "--x\n\"y"}).err, "Error: \"未知参数 --x\\n\\\"y\"\n");
}

TEST(Program, ConsoleModesAnswerOnStandardOutput) {
  ScratchFolder scratch;
  // The extra argument after --selftest is ignored and does not turn the run into an error.
  const Outcome selftest = run(scratch.path(), {"--selftest", "extra"});
  EXPECT_EQ(selftest.exit_code, 0);
  EXPECT_EQ(selftest.out,
            "KZ selftest ok: one view per PDF page, fitted cameras, standalone resources\n");
  EXPECT_EQ(selftest.err, "");
  // No model named is a valid request here and answers with an empty array, whereas --batch
  // without a model fails.
  const Outcome audit = run(scratch.path(), {"--audit-text"});
  EXPECT_EQ(audit.exit_code, 0);
  EXPECT_EQ(audit.out, "[]\n");
  // Help is given even behind --batch, where a missing model would otherwise be the error.
  for (const auto& help : {std::vector<std::string>{"--help"}, {"--batch", "--help"}}) {
    const Outcome o = run(scratch.path(), help);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("--csg-strategy"), std::string::npos);
    EXPECT_NE(o.out.find("--audit-stl"), std::string::npos);
  }
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

TEST(Program, TextAuditReportsTheLetteringOfEachModelOrOneError) {
  ScratchFolder scratch;
  ASSERT_TRUE(
      sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, scratch.path() / "ring.jcd"));
  const std::string sha = core::hash::sha256_file(scratch.path() / "ring.jcd").value();
  // Two spellings of one file give two entries with the same hash, each with its source as typed.
  // The batch mode, in contrast, merges repeated files.
  const Outcome audit = run(scratch.path(), {"--audit-text", "ring.jcd", "./ring.jcd"});
  ASSERT_EQ(audit.exit_code, 0) << audit.err;
  EXPECT_EQ(audit.err, "");
  ASSERT_TRUE(audit.out.ends_with("]\n")) << audit.out;
  const auto json = parse_json(audit.out);
  ASSERT_TRUE(json) << json.error();
  // Compared as whole values below, so an additional key or path in the program's answer fails the
  // test too.
  const Json text{{"confirmed_geometry_paths", Json::array()},
                  {"removed_paths", Json::array({"3", "4"})},
                  {"unresolved_paths", Json::array()}};
  EXPECT_EQ(*json,
            (Json::array({Json{{"sha256", sha}, {"source", "ring.jcd"}, {"text", text}},
                          Json{{"sha256", sha}, {"source", "./ring.jcd"}, {"text", text}}})));

  // The valid first model leaves no trace on standard output: the answer is printed for all models
  // or for none.
  const Outcome missing = run(scratch.path(), {"--audit-text", "ring.jcd", "missing.jcd"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: \"No such file or directory (os error 2)\"\n");
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"ring.jcd"});
}

// Outcomes depend on the machine. The program runs once without and once with the software switch;
// the first run may go either way, the second has to succeed unless there is no OpenGL context.
TEST(Program, GpuAuditRendersTheSampleRingHeadless) {
  ScratchFolder scratch;
  ASSERT_TRUE(
      sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, scratch.path() / "ring.jcd"));
  const std::vector<std::string> args = {"--audit-gpu", "ring.jcd", "report.json", "."};
  // Without the switch a software adapter is refused at the adapter step.
  ::unsetenv("KZ_GPU_ALLOW_SOFTWARE");
  const Outcome refused = run(scratch.path(), args);
  // A machine with a hardware adapter may pass even without the switch, so a failure is allowed
  // here but not demanded. If it fails, no report may have been written.
  if (refused.exit_code != 0) {
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_FALSE(fs::exists(scratch.path() / "report.json"));
  }
  ::setenv("KZ_GPU_ALLOW_SOFTWARE", "1", 1);
  const Outcome audit = run(scratch.path(), args);
  ::unsetenv("KZ_GPU_ALLOW_SOFTWARE");
  // An error that mentions the context means this machine cannot render headless at all, so the
  // test is skipped instead of failed. The switch is already unset by then and cannot leak into
  // later tests.
  if (audit.exit_code != 0 && audit.err.find("context") != std::string::npos) {
    GTEST_SKIP() << "no headless OpenGL 4.5 context: " << audit.err;
  }
  // The exact refusal is demanded only if the first run failed for some reason other than the
  // context.
  if (refused.exit_code != 0 && refused.err.find("context") == std::string::npos) {
    EXPECT_EQ(refused.err, "Error: \"当前图形适配器为软件设备\"\n");
  }
  ASSERT_EQ(audit.exit_code, 0) << audit.err;
  EXPECT_EQ(audit.out, "");
  const std::string report = testing::read_all(scratch.path() / "report.json");
  std::size_t rendered = 0;
  // The search resumes one character after the last hit, so every occurrence is counted once.
  for (auto at = report.find("\"gpu\": true"); at != std::string::npos;
       at = report.find("\"gpu\": true", at + 1)) {
    ++rendered;
  }
  EXPECT_EQ(rendered, 7u) << report;
  // The space before the 0 and the comma after it limit the match to the value zero; 10 or 120
  // would not match.
  EXPECT_EQ(report.find("\"painted_pixels\": 0,"), std::string::npos) << report;
}

TEST(Program, BatchExportsEachDocumentOnceIntoItsRunFolder) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const sample::SampleOptions small{.stones = 2, .shank_triangles = 96};
  ASSERT_TRUE(sample::write_sample_ring(small, f / "a.jcd"));
  ASSERT_TRUE(sample::write_sample_ring(small, f / "b.jcd"));
  // Three arguments name two files, a.jcd once by full path and once relative, so two tasks
  // remain. Although b.jcd is given first, it gets number 0002.
  const Outcome o = run(
      f, {"--batch", "--out", "out", "--formats", "stl", "b.jcd", (f / "a.jcd").string(), "a.jcd"});
  ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
  const auto runs = names_in(f / "out");
  ASSERT_EQ(runs.size(), 1u);
  // The rest of the name is not fixed, so the tests find the run folder by listing the output
  // folder.
  EXPECT_TRUE(runs[0].starts_with("KZ-"));
  const fs::path run_folder = f / "out" / runs[0];
  EXPECT_EQ(names_in(run_folder),
            (std::vector<std::string>{"0001-a.stl", "0002-b.stl", "export-report.json",
                                      "progress.jsonl"}));
  // The printed path includes the scratch folder although --out was given as the relative "out".
  EXPECT_TRUE(o.out.starts_with("TASKS 2 OUTPUT " + run_folder.string() + "\n")) << o.out;
  EXPECT_TRUE(o.out.ends_with("REPORT " + (run_folder / "export-report.json").string() + "\n"));
  EXPECT_NE(o.out.find("成功 STL " + (f / "a.jcd").string() + " None\n"), std::string::npos);
  // A binary STL has an 80 byte header and a 4 byte triangle count, so more than 84 bytes means
  // that triangles follow.
  EXPECT_GT(fs::file_size(run_folder / "0001-a.stl"), 84u);
}

TEST(Program, BatchExportsTheDocumentImageJpgAndPdf) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const sample::SampleOptions small{.stones = 2, .shank_triangles = 96};
  ASSERT_TRUE(sample::write_sample_ring(small, f / "ring.jcd"));
  const Outcome o = run(f, {"--batch", "--out", "out", "--formats", "bmp,jpg,pdf", "--size",
                            "1200x600", "--aa", "2", "--pdf-dpi", "150", "ring.jcd"});
  ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
  const auto runs = names_in(f / "out");
  ASSERT_EQ(runs.size(), 1u);
  const fs::path run_folder = f / "out" / runs[0];
  EXPECT_EQ(names_in(run_folder),
            (std::vector<std::string>{"0001-ring.bmp", "0001-ring.jpg", "0001-ring.pdf",
                                      "export-report.json", "progress.jsonl"}));
  const std::string bmp = testing::read_all(run_folder / "0001-ring.bmp");
  // A 54 byte header and three bytes per pixel. A row takes 3600 bytes, already a multiple of
  // four, so BMP row padding adds nothing and the file has 2160054 bytes.
  ASSERT_EQ(bmp.size(), 54u + 1200 * 600 * 3);
  // Width and height are little-endian 32-bit numbers from offset 18: B0 04 is 0x04B0, 1200, and
  // 58 02 is 0x0258, 600. The explicit length keeps the zero bytes in the string.
  EXPECT_EQ(bmp.substr(18, 8), std::string("\xB0\x04\0\0\x58\x02\0\0", 8));
  // Lines in (30, 40, 55) on the background (245, 245, 245).
  EXPECT_NE(bmp.find("\x37\x28\x1E", 54), std::string::npos);
  // BMP stores blue, green, red, which is why the line colour (30, 40, 55) is searched as 37 28
  // 1E. A positive height puts the bottom row first, so offset 54 is the bottom left pixel.
  EXPECT_EQ(bmp.substr(54, 3), "\xF5\xF5\xF5");
  const std::string report = testing::read_all(run_folder / "export-report.json");
  EXPECT_NE(report.find("\"material_list\": false"), std::string::npos) << report;
  std::vector<std::string> kinds;
  for (std::size_t at = 0; (at = report.find("\"kind\": \"", at)) != std::string::npos;) {
    // Nine characters is the length of the searched text, so `at` now stands on the value's first
    // letter and the value runs to the next quote.
    at += 9;
    kinds.push_back(report.substr(at, report.find('"', at) - at));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"vector", "vector", "vector", "image"}));

  // With the material list: the stone table becomes the last page.
  const Outcome listed = run(f, {"--batch", "--out", "listed", "--formats", "pdf", "--pdf-dpi",
                                 "150", "--pdf-material-list", "ring.jcd"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err << listed.out;
  // at(0) throws if no run folder was made, which ends the test as a failure instead of reading
  // past an empty list.
  const fs::path listed_run = f / "listed" / names_in(f / "listed").at(0);
  EXPECT_NE(testing::read_all(listed_run / "export-report.json").find("\"material_list\": true"),
            std::string::npos);
}

// GoZ with an STL of another mesh mode in the same run: the STL's own package is not GoZ's, and
// the GoZ package is the one a GoZ-only run writes.
TEST(Program, GozBesideAnStlOfItsOwnMeshModeIsTheGozOnlyPackage) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, f / "ring.jcd"));
  // Exports the ring into an output folder of its own and gives the path of its GoZ package, or an
  // empty path unless exactly one run folder exists. ASSERT macros cannot be used in a function
  // that returns a value, so the callers assert on the path.
  const auto package_of = [&](const std::string& name, std::vector<std::string> formats) {
    const fs::path out = f / name;
    std::vector<std::string> args{"--batch", "--out", out.string(), "--formats"};
    args.insert(args.end(), formats.begin(), formats.end());
    args.push_back("ring.jcd");
    const Outcome o = run(f, args);
    EXPECT_EQ(o.exit_code, 0) << o.err << o.out;
    const auto runs = names_in(out);
    return runs.size() == 1 ? out / runs[0] / "0001-ring-GoZ" : fs::path();
  };
  const fs::path alone = package_of("alone", {"goz"});
  // The list is appended right after --formats: its first entry is that option's value, and the
  // others are further options.
  const fs::path beside = package_of("beside", {"stl,goz", "--stl-mesh-mode", "native"});
  ASSERT_FALSE(alone.empty());
  ASSERT_FALSE(beside.empty());
  for (const char* file : {"model.GoZ", "manifest.json", "files.txt"})
    EXPECT_EQ(testing::read_all(beside / file), testing::read_all(alone / file)) << file;
}

TEST(Program, BatchExportsGozMergedAndSplit) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, f / "ring.jcd"));
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split);
    const fs::path out = f / (split ? "split" : "merged");
    std::vector<std::string> args{"--batch", "--out", out.string(), "--formats", "goz", "ring.jcd"};
    // Inserted directly after --batch, so no option is separated from its value.
    if (split) args.insert(args.begin() + 1, "--goz-split");
    const Outcome o = run(f, args);
    ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
    const auto runs = names_in(out);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path package = out / runs[0] / "0001-ring-GoZ";
    auto manifest = read_json_file(package / "manifest.json");
    ASSERT_TRUE(manifest) << manifest.error() << o.out;
    EXPECT_EQ((*manifest)["schema"], "KZ-GOZ-1");
    EXPECT_EQ((*manifest)["split"], split);
    const Json& parts = (*manifest)["objects"];
    ASSERT_FALSE(parts.empty());
    // Rebuilds the expected files.txt from the manifest. Split, every part adds its own line;
    // merged, the parts share one file and only the first adds it, so three merged parts still
    // give the single line model.GoZ.
    std::string files;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Groups are numbered from 1 in manifest order, while the array index starts at 0.
      EXPECT_EQ(parts[i]["group"], i + 1);
      EXPECT_FALSE(parts[i].contains("mesh"));
      EXPECT_TRUE(parts[i]["name"].get<std::string>().starts_with("ring · "));
      const std::string file = parts[i]["file"];
      EXPECT_TRUE(fs::is_regular_file(package / file)) << file;
      if (split || i == 0) files += file + "\n";
    }
    EXPECT_EQ(testing::read_all(package / "files.txt"), files);
    if (!split) {
      EXPECT_EQ(files, "model.GoZ\n");
    }
    auto report = read_json_file(out / runs[0] / "export-report.json");
    ASSERT_TRUE(report);
    // One GoZ export of one document leaves one entry, whether split or merged.
    ASSERT_EQ((*report)["exchange_reports"].size(), 1u);
    const Json& entry = (*report)["exchange_reports"][0];
    EXPECT_EQ(entry["format"], "GoZ");
    EXPECT_EQ(entry["geometry"]["schema"], "KZ-GOZ-1");
    EXPECT_EQ(entry["source"], (f / "ring.jcd").string());
  }
}

TEST(Program, BatchExports3dmInMeshAndSourceModesAndStrictRefuses) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, f / "ring.jcd"));
  const struct {
    const char* geometry;
    const char* mesh_mode;
    // Whether a 3DM file is expected; the GoZ file requested beside it is made in every case.
    bool made;
  } cases[] = {{"mesh", "evaluated", true},
               {"mesh", "native", true},
               {"source", "evaluated", true},
               {"strict", "native", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.geometry) + " " + c.mesh_mode);
    // A folder per case, so each one finds exactly one run.
    const fs::path out = f / (std::string(c.geometry) + "-" + c.mesh_mode);
    const Outcome o =
        run(f, {"--batch", "--out", out.string(), "--formats", "3dm,goz", "--3dm-geometry",
                c.geometry, "--mesh-mode", c.mesh_mode, "ring.jcd"});
    // One refused format is enough for exit code 1, even though the other format succeeded.
    EXPECT_EQ(o.exit_code, c.made ? 0 : 1) << o.err << o.out;
    const auto runs = names_in(out);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path run_folder = out / runs[0];
    auto report = read_json_file(run_folder / "export-report.json");
    ASSERT_TRUE(report);
    const Json& entries = (*report)["exchange_reports"];
    if (!c.made) {
      EXPECT_FALSE(fs::exists(run_folder / "0001-ring.3dm"));
      EXPECT_NE(o.out.find("无法按“严格曲面”导出，未生成 3DM："), std::string::npos) << o.out;
      // The remaining entry shows that the refusal did not stop the rest of the document.
      ASSERT_EQ(entries.size(), 1u);  // GoZ still made
      continue;
    }
    EXPECT_GT(fs::file_size(run_folder / "0001-ring.3dm"), 0u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["format"], "3DM");
    EXPECT_EQ(entries[1]["format"], "GoZ");
    auto summary = read_json_file(run_folder / "0001-ring.3dm.json");
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["texture_issues"], Json::array());
    EXPECT_GT((*summary)["objects"].get<std::uint64_t>(), 0u);
    // The first writer must account for all objects in the summary.
    EXPECT_EQ((*summary)["writers"][0]["object_count"], (*summary)["objects"]);
    // The run report embeds the same summary that lies beside the 3DM file, so the two must be
    // equal as a whole.
    EXPECT_EQ(entries[0]["geometry"], *summary);
  }
}

TEST(Program, ACorruptDocumentFailsItsTaskAndTheRunStillReports) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  // The file exists and is named correctly, so the command line is accepted and the failure comes
  // from the task that reads it.
  scratch.write("bad.jcd", "SILKIDEASIGN0100:garbage");
  const Outcome o = run(f, {"--batch", "--out", "out", "--formats", "stl", "bad.jcd"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "Error: \"1 个导出任务失败，详见报告\"\n");
  // A failed task's line carries its message as Some("..."), where a successful one ends in None.
  EXPECT_NE(o.out.find("失败 STL " + (f / "bad.jcd").string() + " Some(\""), std::string::npos)
      << o.out;
  const auto runs = names_in(f / "out");
  ASSERT_EQ(runs.size(), 1u);
  // The failed task leaves no STL, but the report and the progress log are there as after a
  // successful run.
  EXPECT_EQ(names_in(f / "out" / runs[0]),
            (std::vector<std::string>{"export-report.json", "progress.jsonl"}));
}

// Starts the program in `folder` with standard output and error on the given descriptors (which
// the caller closes), every signal unblocked and `TERM` set; gives its pid, or -1.
pid_t start(const fs::path& folder, const std::vector<std::string>& args, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 makes a copy without the close-on-exec flag. The caller's descriptors are opened with
  // that flag, so the child keeps the copies at 1 and 2 and loses the originals.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of its parent; a blocked SIGINT or SIGTERM would stay pending
  // and the stop test would wait in vain. The mask takes effect only with the flag set below.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> all{KZ_EXPORTER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // TERM is set first and an inherited one is left out, so the child sees exactly one value
  // wherever the tests run.
  std::vector<std::string> variables{"TERM=xterm"};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("TERM=")) variables.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only after the last string was added, since a growing vector moves its
  // strings.
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The pid is unspecified after a failed spawn, so it is set back to the value the callers test
  // for.
  if (posix_spawn(&pid, KZ_EXPORTER_PATH, &actions, &attributes, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Everything readable from `fd` until its writers are gone (a terminal's master answers EIO).
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // An interrupted read is not the end of the output and is repeated.
      continue;
    } else {
      return text;
    }
  }
}

// How the child ended: its exit code, or 128 + the signal that ended it.
int wait_for(pid_t pid) {
  int status = 0;
  // Repeats the wait after an interruption; otherwise `status` would still be 0 and look like a
  // clean exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Terminal cells of UTF-8 text as the status line counts them: two for each non-ASCII character.
std::size_t cells(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ++n;
    } else if (byte >= 0xC0) {
      // Only the lead byte of a character counts; continuation bytes, 80 to BF, add nothing. The
      // dot "·" is C2 B7 and gives 2 + 0 cells.
      n += 2;
    }
  }
  return n;
}

TEST(Program, ATerminalGetsAStatusLineThatStandardOutputNeverSees) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, f / "a.jcd"));
  fs::copy_file(f / "a.jcd", f / "b.jcd");
  const std::vector<std::string> args{"--batch", "--out", "out",  "--formats",
                                      "stl",     "a.jcd", "b.jcd"};
  // The reference run: its standard error is a file, not a terminal, so no status line may appear
  // there.
  const Outcome plain = run(f, args);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");

  constexpr unsigned short kColumns = 48;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  // Narrow enough that the fitting of the status line to the terminal's width matters.
  size.ws_col = kColumns;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const fs::path out = f / ".stdout";
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out_fd, 0);
  const pid_t pid = start(f, args, out_fd, slave);
  ::close(out_fd);
  ::close(slave);
  ASSERT_GT(pid, 0);
  // This ends only because our own slave descriptor is closed: an open one would keep the terminal
  // alive and block the read. Draining comes before the wait, since a child stuck on a full
  // terminal would not exit.
  const std::string screen = drain(master);
  ::close(master);
  ASSERT_EQ(wait_for(pid), 0) << screen;
  const std::string console = testing::read_all(out);

  // Standard output is the console sink's alone: the same lines as without a terminal.
  EXPECT_EQ(console.find_first_of("\r\x1b"), std::string::npos) << console;
  auto lines_without_run_folder = [](std::string text) {
    std::string out_text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // Both lines name the run folder, which differs between the two runs. Six characters remain,
      // "TASKS " or "REPORT", so their presence and position are still compared.
      if (line.starts_with("TASKS ") || line.starts_with("REPORT ")) line = line.substr(0, 6);
      if (line.starts_with("\tPROGRESS ")) continue;  // how often progress is told may vary
      out_text += line + "\n";
    }
    return out_text;
  };
  EXPECT_EQ(lines_without_run_folder(console), lines_without_run_folder(plain.out));

  // Standard error holds only status lines, each cleared before the next output and at the end.
  constexpr std::string_view kClear = "\r\x1b[K";
  EXPECT_TRUE(screen.ends_with(kClear)) << screen;
  EXPECT_NE(screen.find("\r[1/2] a.jcd"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\r[2/2] b.jcd · STL"), std::string::npos) << screen;
  std::size_t drawn = 0;
  // Cuts the screen at carriage returns. "\r[1/2] a.jcd 1s\r\x1b[K" gives one drawn line and one
  // clear, which is skipped. `at` stops on the next carriage return, not behind it, so that one
  // opens the next piece.
  for (std::size_t at = 0; (at = screen.find('\r', at)) != std::string::npos;) {
    const std::size_t end = screen.find('\r', at + 1);
    const std::string_view line = std::string_view(screen).substr(
        at + 1, (end == std::string::npos ? screen.size() : end) - at - 1);
    at = end == std::string::npos ? screen.size() : end;
    if (line == "\x1b[K") continue;
    ++drawn;
    EXPECT_LT(cells(line), kColumns) << line;  // fitted to the terminal, the last cell kept free
    EXPECT_TRUE(line.starts_with("[")) << line;
    // A line ends with its seconds unless it was cut to fit. A cut line may stop at 46 cells
    // instead of 47, because a two-cell character does not fit into a single remaining cell.
    EXPECT_TRUE(line.ends_with("s") || cells(line) >= kColumns - 2) << line;
  }
  EXPECT_GE(drawn, 4u);
}

TEST(Program, AStopSignalCancelsTheBatchWhichStillWritesItsReport) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  // Far more documents than can finish before the signal, so a run that ignored it would show in
  // the number of results.
  constexpr int kDocuments = 200;
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, f / "m00.jcd"));
  std::vector<std::string> args{"--batch", "--out", "out", "--formats", "stl"};
  for (int i = 0; i < kDocuments; ++i) {
    // The width 02 is a minimum: names run from m00 over m99 to m199.
    const std::string name = fmt::format("m{:02}.jcd", i);
    if (i > 0) fs::copy_file(f / "m00.jcd", f / name);
    args.push_back(name);
  }
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    // Each signal gets a fresh output folder, so exactly one run folder is found afterwards.
    fs::remove_all(f / "out");
    int pipe_fds[2];
    // Close-on-exec leaves the child only its standard output copy of the write end, so the pipe
    // reports its end once the child is gone.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    // One page of pipe: while the test does not read, the run cannot get more than a few
    // documents further, so it is still under way when the signal comes.
    ASSERT_GT(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 0);
    const fs::path err = f / ".stderr";
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(err_fd, 0);
    const pid_t pid = start(f, args, pipe_fds[1], err_fd);
    ::close(pipe_fds[1]);
    ::close(err_fd);
    ASSERT_GT(pid, 0);
    // The signal goes once the first task has its result.
    std::string console;
    char buffer[4096];
    // The leading line feed ties the match to the start of a line, and the word itself means a
    // completed task.
    while (console.find("\n成功 STL ") == std::string::npos) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // The program ended before any result came; the assertion below then fails and prints what
      // was read.
      if (n <= 0) break;
      console.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(console.find("\n成功 STL "), std::string::npos) << console;
    ASSERT_EQ(::kill(pid, signal_number), 0);
    // Reading on empties the full pipe, so the blocked program can continue, notice the signal and
    // write its report. Waiting for it first would leave both sides stuck.
    console += drain(pipe_fds[0]);
    ::close(pipe_fds[0]);
    // The report is written, then the process ends by the signal it received.
    EXPECT_EQ(wait_for(pid), 128 + signal_number) << console << testing::read_all(err);
    EXPECT_EQ(testing::read_all(err), "");
    const auto runs = names_in(f / "out");
    ASSERT_EQ(runs.size(), 1u);
    const fs::path report = f / "out" / runs[0] / "export-report.json";
    EXPECT_TRUE(console.ends_with("REPORT " + report.string() + "\n")) << console;
    auto json = read_json_file(report);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ((*json)["cancelled"], true);
    std::size_t results = 0;
    // Counts result lines of any status, since the format name follows the status word in each.
    for (std::size_t at = 0; (at = console.find(" STL ", at)) != std::string::npos; ++at) ++results;
    EXPECT_GE(results, 1u);
    // Fewer results than documents shows that the signal cut the batch short.
    EXPECT_LT(results, static_cast<std::size_t>(kDocuments)) << console;
  }
}

}  // namespace
}  // namespace ov::exporter
