// The built kz-exporter, started as a user starts it: exit codes, the exact standard output and
// error lines, and what a run leaves in its output folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exporter_test_support.hpp"
#include "sample-model/sample_model.hpp"

extern char** environ;

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs the program in `folder` with standard output and error captured in files.
Outcome run(const fs::path& folder, const std::vector<std::string>& args) {
  const fs::path out = folder / ".stdout", err = folder / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> all{KZ_EXPORTER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, KZ_EXPORTER_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = testing::read_all(out);
  outcome.err = testing::read_all(err);
  fs::remove(out);
  fs::remove(err);
  return outcome;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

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
    EXPECT_EQ(o.err, "Error: \"" + message + "\"\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(names_in(scratch.path()).empty()) << args.back();
  }
  // The quoted form escapes a line feed and a quote inside the message.
  EXPECT_EQ(run(scratch.path(), {"--batch", "--x\n\"y"}).err, "Error: \"未知参数 --x\\n\\\"y\"\n");
}

TEST(Program, ConsoleModesAnswerOnStandardOutput) {
  ScratchFolder scratch;
  const Outcome selftest = run(scratch.path(), {"--selftest", "extra"});
  EXPECT_EQ(selftest.exit_code, 0);
  EXPECT_EQ(selftest.out,
            "KZ selftest ok: one view per PDF page, fitted cameras, standalone resources\n");
  EXPECT_EQ(selftest.err, "");
  const Outcome audit = run(scratch.path(), {"--audit-text"});
  EXPECT_EQ(audit.exit_code, 0);
  EXPECT_EQ(audit.out, "[]\n");
  for (const auto& help : {std::vector<std::string>{"--help"}, {"--batch", "--help"}}) {
    const Outcome o = run(scratch.path(), help);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("--csg-strategy"), std::string::npos);
    EXPECT_NE(o.out.find("--audit-stl"), std::string::npos);
  }
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

TEST(Program, BatchExportsEachDocumentOnceIntoItsRunFolder) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const sample::SampleOptions small{.stones = 2, .shank_triangles = 96};
  ASSERT_TRUE(sample::write_sample_ring(small, f / "a.jcd"));
  ASSERT_TRUE(sample::write_sample_ring(small, f / "b.jcd"));
  const Outcome o = run(
      f, {"--batch", "--out", "out", "--formats", "stl", "b.jcd", (f / "a.jcd").string(), "a.jcd"});
  ASSERT_EQ(o.exit_code, 0) << o.err << o.out;
  const auto runs = names_in(f / "out");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].starts_with("KZ-"));
  const fs::path run_folder = f / "out" / runs[0];
  EXPECT_EQ(names_in(run_folder),
            (std::vector<std::string>{"0001-a.stl", "0002-b.stl", "export-report.json",
                                      "progress.jsonl"}));
  EXPECT_TRUE(o.out.starts_with("TASKS 2 OUTPUT " + run_folder.string() + "\n")) << o.out;
  EXPECT_TRUE(o.out.ends_with("REPORT " + (run_folder / "export-report.json").string() + "\n"));
  EXPECT_NE(o.out.find("成功 STL " + (f / "a.jcd").string() + " None\n"), std::string::npos);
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
  ASSERT_EQ(bmp.size(), 54u + 1200 * 600 * 3);
  EXPECT_EQ(bmp.substr(18, 8), std::string("\xB0\x04\0\0\x58\x02\0\0", 8));
  // Lines in (30, 40, 55) on the background (245, 245, 245).
  EXPECT_NE(bmp.find("\x37\x28\x1E", 54), std::string::npos);
  EXPECT_EQ(bmp.substr(54, 3), "\xF5\xF5\xF5");
  const std::string report = testing::read_all(run_folder / "export-report.json");
  EXPECT_NE(report.find("\"material_list\": false"), std::string::npos) << report;
  std::vector<std::string> kinds;
  for (std::size_t at = 0; (at = report.find("\"kind\": \"", at)) != std::string::npos;) {
    at += 9;
    kinds.push_back(report.substr(at, report.find('"', at) - at));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"vector", "vector", "vector", "image"}));
}

TEST(Program, ACorruptDocumentFailsItsTaskAndTheRunStillReports) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  scratch.write("bad.jcd", "SILKIDEASIGN0100:garbage");
  const Outcome o = run(f, {"--batch", "--out", "out", "--formats", "stl", "bad.jcd"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "Error: \"1 个导出任务失败，详见报告\"\n");
  EXPECT_NE(o.out.find("失败 STL " + (f / "bad.jcd").string() + " Some(\""), std::string::npos)
      << o.out;
  const auto runs = names_in(f / "out");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(names_in(f / "out" / runs[0]),
            (std::vector<std::string>{"export-report.json", "progress.jsonl"}));
}

}  // namespace
}  // namespace ov::exporter
