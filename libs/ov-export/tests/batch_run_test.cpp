#include "ov-export/batch/batch_run.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "exporter_test_support.hpp"
#include "ov-export/job/json.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Keeps every event the run sends.
class RecordingSink final : public ProgressSink {
 public:
  explicit RecordingSink(std::vector<ProgressEvent>& events) : events_(events) {}
  void emit(ProgressEvent event) override { events_.push_back(std::move(event)); }

 private:
  std::vector<ProgressEvent>& events_;
};

struct Fixture {
  ScratchFolder scratch;
  std::vector<ProgressEvent> events;
  ExportSettings settings;
  BatchStages stages;
  core::CancelFlag cancel;

  Fixture() {
    settings.output = scratch.path() / "out";
    settings.formats = {true, false, false, false, false, false};
    const sample::SampleOptions tiny{.stones = 1, .shank_triangles = 96};
    EXPECT_TRUE(sample::write_sample_ring(tiny, scratch.path() / "a.jcd"));
    EXPECT_TRUE(sample::write_sample_ring(tiny, scratch.path() / "b.jcd"));
    // A stand-in geometry: four bytes where the STL would be.
    stages.exchange_geometry = [](const ExchangeGeometryRequest& r) {
      std::ofstream(r.request.mesh_stl) << "mesh";
      return std::expected<void, std::string>();
    };
  }

  std::expected<void, std::string> run(std::vector<fs::path> inputs) {
    return run_batch_export(
        std::move(inputs), settings, cancel,
        [&](const ProgressLog&, ProgressClock::Instant) {
          return std::make_unique<RecordingSink>(events);
        },
        stages);
  }

  fs::path run_folder() const { return fs::directory_iterator(scratch.path() / "out")->path(); }

  std::vector<FileResult> results() const {
    std::vector<FileResult> out;
    for (const auto& e : events)
      if (const auto* r = std::get_if<ProgressEvent::Result>(&e.value)) out.push_back(r->result);
    return out;
  }

  const ProgressEvent::Finished* finished() const {
    return events.empty() ? nullptr : std::get_if<ProgressEvent::Finished>(&events.back().value);
  }
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BatchRun, DocumentsCollapseAndSortBeforeTheyAreNumbered) {
  EXPECT_EQ(collect_input_documents({"b.jcd", "/c/a.jcd", "a.jcd", "/c/b.jcd"}, "/c"),
            (std::vector<fs::path>{"/c/a.jcd", "/c/b.jcd"}));
}

TEST(BatchRun, SpellingsOfOnePathAreOneDocument) {
  const struct {
    std::vector<fs::path> inputs;
    std::vector<fs::path> documents;
  } cases[] = {
      {{"F/a.jcd", "F//a.jcd", "F/./a.jcd"}, {"/c/F/a.jcd"}},
      {{"/c/F/a.jcd", "F/a.jcd", "./F/a.jcd"}, {"/c/F/a.jcd"}},
      {{"F/x/../a.jcd", "/c//F/a.jcd"}, {"/c/F/a.jcd"}},
      {{"a.jcd", "../c/a.jcd", "b.jcd"}, {"/c/a.jcd", "/c/b.jcd"}},
      {{"F/b.jcd", "F/./a.jcd"}, {"/c/F/a.jcd", "/c/F/b.jcd"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_input_documents(c.inputs, "/c"), c.documents) << c.inputs.front();
    EXPECT_EQ(collect_input_documents(c.inputs, "/c/./"), c.documents) << c.inputs.front();
  }
}

TEST(BatchRun, AFileGivenTwiceByTwoSpellingsIsExportedOnce) {
  Fixture fx;
  const fs::path& f = fx.scratch.path();
  ASSERT_TRUE(fx.run({f / "a.jcd", f / "." / "a.jcd", fs::path(f.string() + "//a.jcd")}));
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].source, f / "a.jcd");
  EXPECT_EQ(names_in(fx.run_folder()),
            (std::vector<std::string>{"0001-a.stl", "export-report.json", "progress.jsonl"}));
}

TEST(BatchRun, EachDocumentAndFormatBecomesOneResultAndTheReportEndsTheRun) {
  Fixture fx;
  ASSERT_TRUE(fx.run({fx.scratch.path() / "b.jcd", fx.scratch.path() / "a.jcd"}));
  const fs::path run = fx.run_folder();
  EXPECT_EQ(names_in(run), (std::vector<std::string>{"0001-a.stl", "0002-b.stl",
                                                     "export-report.json", "progress.jsonl"}));
  EXPECT_EQ(testing::read_all(run / "0001-a.stl"), "mesh");
  const auto* started = std::get_if<ProgressEvent::Started>(&fx.events.front().value);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->total, 2u);
  std::vector<std::string> stages;
  for (const auto& e : fx.events)
    if (const auto* s = std::get_if<ProgressEvent::Stage>(&e.value)) stages.push_back(s->stage);
  EXPECT_EQ(stages,
            (std::vector<std::string>{
                "加载 " + (fx.scratch.path() / "a.jcd").string(), "去除文字", "a.jcd · STL",
                "加载 " + (fx.scratch.path() / "b.jcd").string(), "去除文字", "b.jcd · STL"}));
  // Beside its text, each step says whose it is: the document's place and file, the format.
  std::vector<std::tuple<std::optional<std::uint64_t>, std::string, std::optional<ExportFormat>>>
      subjects;
  for (const auto& e : fx.events)
    if (const auto* s = std::get_if<ProgressEvent::Stage>(&e.value))
      subjects.emplace_back(s->document, s->file, s->format);
  using Subject = decltype(subjects)::value_type;
  EXPECT_EQ(subjects, (std::vector<Subject>{{0, "a.jcd", std::nullopt},
                                            {0, "a.jcd", std::nullopt},
                                            {0, "a.jcd", ExportFormat::Stl},
                                            {1, "b.jcd", std::nullopt},
                                            {1, "b.jcd", std::nullopt},
                                            {1, "b.jcd", ExportFormat::Stl}}));
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, "成功");
  EXPECT_EQ(results[0].outputs, std::vector<fs::path>{run / "0001-a.stl"});
  EXPECT_EQ(results[0].source_sha256.size(), 64u);
  ASSERT_NE(fx.finished(), nullptr);
  EXPECT_FALSE(fx.finished()->cancelled);
  EXPECT_EQ(fx.finished()->report, run / "export-report.json");
}

TEST(BatchRun, AWorkFolderOfManyFilesIsRemovedWhole) {
  Fixture fx;
  // An exchange folder of a package's size: many small files, a hidden lock beside each, a
  // folder and a link inside it.
  fx.stages.exchange_geometry = [](const ExchangeGeometryRequest& r) {
    const fs::path folder = r.request.mesh_stl.parent_path() / "exchange";
    fs::create_directories(folder / "inner");
    for (int i = 0; i < 600; ++i) {
      std::ofstream(folder / fmt::format("part-{:04}.mesh64", i)) << "mesh";
      std::ofstream(folder / fmt::format(".part-{:04}.mesh64.ov-write.lock", i));
    }
    std::ofstream(folder / "inner" / "deep.txt") << "deep";
    fs::create_symlink(folder / "inner", folder / "link");
    std::ofstream(r.request.mesh_stl) << "mesh";
    return std::expected<void, std::string>();
  };
  ASSERT_TRUE(fx.run({fx.scratch.path() / "a.jcd"}));
  const fs::path run = fx.run_folder();
  EXPECT_EQ(names_in(run),
            (std::vector<std::string>{"0001-a.stl", "export-report.json", "progress.jsonl"}));
  EXPECT_EQ(testing::read_all(run / "0001-a.stl"), "mesh");
}

TEST(BatchRun, CancelDuringAFormatEndsTheRunWithAReport) {
  Fixture fx;
  fx.stages.side_by_side = 1;  // the stand-in cancels from whichever document runs it
  fx.stages.exchange_geometry = [&](const ExchangeGeometryRequest&) {
    fx.cancel.cancel();
    return std::expected<void, std::string>(std::unexpected("已取消"));
  };
  ASSERT_TRUE(fx.run({fx.scratch.path() / "a.jcd", fx.scratch.path() / "b.jcd"}));
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 1u);  // the second document never starts
  EXPECT_EQ(results[0].status, "已取消");
  EXPECT_EQ(results[0].error, "已取消");
  ASSERT_NE(fx.finished(), nullptr);
  EXPECT_TRUE(fx.finished()->cancelled);
  EXPECT_EQ(names_in(fx.run_folder()),
            (std::vector<std::string>{"export-report.json", "progress.jsonl"}));
}

// The events of a run without its progress heartbeats (their count depends on the clock) and
// with the run folder and times left out: what one run must share with another.
std::vector<std::string> event_lines(const std::vector<ProgressEvent>& events,
                                     const std::string& scratch) {
  std::vector<std::string> lines;
  for (const ProgressEvent& e : events) {
    if (const auto* stage = std::get_if<ProgressEvent::Stage>(&e.value)) {
      std::string text = stage->stage;
      if (const auto at = text.find(scratch); at != std::string::npos)
        text.replace(at, scratch.size(), "<scratch>");
      lines.push_back(fmt::format("stage {}", text));
    } else if (const auto* r = std::get_if<ProgressEvent::Result>(&e.value)) {
      std::vector<std::string> outputs;
      for (const auto& o : r->result.outputs) outputs.push_back(o.filename().string());
      lines.push_back(fmt::format("result {} {} {} {}", r->result.source.filename().string(),
                                  r->result.status, fmt::join(outputs, ","),
                                  r->result.error.value_or("")));
    } else if (std::holds_alternative<ProgressEvent::Finished>(e.value)) {
      lines.push_back("finished");
    } else if (std::holds_alternative<ProgressEvent::Started>(e.value)) {
      lines.push_back("started");
    }
  }
  return lines;
}

TEST(BatchRun, DocumentsSideBySideReportAsOneAfterTheOther) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::vector<std::string>> files;
  for (const std::size_t side : {std::size_t{1}, std::size_t{4}}) {
    Fixture fx;
    std::vector<fs::path> inputs;
    for (int i = 0; i < 9; ++i) {
      inputs.push_back(fx.scratch.path() / fmt::format("d{}.jcd", i));
      fs::copy_file(fx.scratch.path() / (i % 2 == 0 ? "a.jcd" : "b.jcd"), inputs.back());
    }
    // One document fails its geometry, one is not a document at all.
    std::ofstream(inputs[5]) << "not a document";
    fx.stages.side_by_side = side;
    fx.stages.exchange_geometry = [](const ExchangeGeometryRequest& r) {
      if (r.document.source.filename() == "d3.jcd")
        return std::expected<void, std::string>(std::unexpected(std::string("stand-in")));
      std::ofstream(r.request.mesh_stl) << r.document.source.filename().string();
      return std::expected<void, std::string>();
    };
    ASSERT_TRUE(fx.run(inputs));
    lines.push_back(event_lines(fx.events, fx.scratch.path().string()));
    files.push_back(names_in(fx.run_folder()));
    EXPECT_EQ(testing::read_all(fx.run_folder() / "0008-d7.stl"), "d7.jcd");
    const auto report = read_json_file(fx.run_folder() / "export-report.json");
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ((*report)["results"].size(), 9u);
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(fs::path((*report)["results"][i]["source"].get<std::string>()), inputs[i]);
  }
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(files[0], files[1]);
}

TEST(BatchRun, ACancelDropsTheDocumentsExportedAheadOfTheirTurn) {
  Fixture fx;
  std::vector<fs::path> inputs{fx.scratch.path() / "a.jcd", fx.scratch.path() / "b.jcd"};
  for (int i = 0; i < 4; ++i) {
    inputs.push_back(fx.scratch.path() / fmt::format("c{}.jcd", i));
    fs::copy_file(fx.scratch.path() / "b.jcd", inputs.back());
  }
  fx.stages.side_by_side = 4;
  std::atomic<int> finished{0};
  fx.stages.exchange_geometry = [&](const ExchangeGeometryRequest& r) {
    if (r.document.source.filename() != "a.jcd") {
      std::ofstream(r.request.mesh_stl) << "mesh";
      ++finished;
      return std::expected<void, std::string>();
    }
    // The first document cancels once the ones after it have finished their geometry.
    while (finished.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fx.cancel.cancel();
    return std::expected<void, std::string>(std::unexpected("已取消"));
  };
  ASSERT_TRUE(fx.run(inputs));
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "已取消");
  ASSERT_NE(fx.finished(), nullptr);
  EXPECT_TRUE(fx.finished()->cancelled);
  EXPECT_EQ(names_in(fx.run_folder()),
            (std::vector<std::string>{"export-report.json", "progress.jsonl"}));
}

TEST(BatchRun, ASourceEditedDuringTheExportCommitsNothing) {
  Fixture fx;
  const fs::path a = fx.scratch.path() / "a.jcd";
  fx.stages.exchange_geometry = [&](const ExchangeGeometryRequest& r) {
    std::ofstream(r.request.mesh_stl) << "mesh";
    std::ofstream(a, std::ios::app) << "edited";
    return std::expected<void, std::string>();
  };
  ASSERT_TRUE(fx.run({a}));
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "失败");
  EXPECT_EQ(results[0].error, "来源 JCD 已被外部修改，本次输出未提交");
  EXPECT_EQ(names_in(fx.run_folder()),
            (std::vector<std::string>{"export-report.json", "progress.jsonl"}));
}

TEST(BatchRun, AnInvalidDocumentViewStopsTheRunBeforeAnythingExists) {
  Fixture fx;
  FileImageSettings image;
  image.path = fx.scratch.path() / "b.jcd";
  image.view.view_index = 7;
  fx.settings.file_images.push_back(image);
  EXPECT_EQ(fx.run({fx.scratch.path() / "a.jcd", fx.scratch.path() / "b.jcd"}).error(),
            "图像当前预览视图无效");
  EXPECT_FALSE(fs::exists(fx.scratch.path() / "out"));
  EXPECT_TRUE(fx.events.empty());
}

TEST(BatchRun, AnImageEntryFindsItsDocumentWhateverTheSpelling) {
  Fixture fx;
  FileImageSettings image;
  image.path = fx.scratch.path() / "." / "b.jcd";
  image.view.view_index = 7;
  fx.settings.file_images.push_back(image);
  const auto outcome = fx.run({fs::path(fx.scratch.path().string() + "//b.jcd")});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "图像当前预览视图无效");
}

TEST(BatchRun, AMissingSourceFailsWithTheSystemErrorText) {
  Fixture fx;
  const fs::path missing = fx.scratch.path() / "missing.jcd";
  ASSERT_TRUE(fx.run({missing}));
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "失败");
  EXPECT_EQ(results[0].error, "No such file or directory (os error 2)");
  const auto report = read_json_file(fx.run_folder() / "export-report.json");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["results"][0]["error"], "No such file or directory (os error 2)");
}

TEST(BatchRun, TheTextStageTakesTheLoadedSessionOnlyWhenNoImageFormatReadsItLater) {
  struct Case {
    std::array<bool, kExportFormatCount> formats;
    bool spare;
  };
  const Case cases[] = {
      {{true, false, false, false, false, false}, true},
      {{true, false, true, true, false, false}, true},
      {{true, true, false, false, false, false}, false},
      {{true, false, false, false, false, true}, false},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.settings.formats = c.formats;
    fx.stages.exchange_geometry = [](const ExchangeGeometryRequest&) {
      return std::expected<void, std::string>(std::unexpected(std::string("stand-in")));
    };
    const TextStage open = fx.stages.remove_text;
    std::vector<bool> offered;
    fx.stages.remove_text = [&](const TextStageRequest& r) {
      offered.push_back(r.spare != nullptr);
      const bool spare = r.spare != nullptr;
      EXPECT_TRUE(!spare || r.spare == &r.loaded);
      auto removed = open(r);
      EXPECT_TRUE(!spare || r.loaded.value() == nullptr);  // taken over
      EXPECT_TRUE(removed.has_value());
      return removed;
    };
    ASSERT_TRUE(fx.run({fx.scratch.path() / "a.jcd"}));
    EXPECT_EQ(offered, std::vector<bool>{c.spare});
  }
}

TEST(BatchRun, AWorkFolderThatCannotBeCreatedEndsTheRunAfterItsReport) {
  Fixture fx;
  // The text stage occupies the second document's work folder name with a file.
  const TextStage open = fx.stages.remove_text;
  fx.stages.remove_text = [&](const TextStageRequest& r) {
    for (const auto& run : fs::directory_iterator(fx.scratch.path() / "out"))
      std::ofstream(run.path() / ".work-1");
    return open(r);
  };
  const auto outcome = fx.run({fx.scratch.path() / "a.jcd", fx.scratch.path() / "b.jcd"});
  EXPECT_EQ(outcome.error(), "File exists (os error 17)");
  EXPECT_EQ(fx.results().size(), 1u);
  EXPECT_EQ(fx.finished(), nullptr);
  EXPECT_TRUE(fs::exists(fx.run_folder() / "export-report.json"));
  EXPECT_TRUE(fs::exists(fx.run_folder() / "0001-a.stl"));
}

// What an exhausted allocation or a thread that cannot start throws out of a stage.
void throw_resource_failure(int which) {
  if (which == 0) throw std::bad_alloc();
  if (which == 1)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable");
}

TEST(BatchRun, AResourceFailureFailsItsDocumentAndTheReportIsStillWritten) {
  struct Case {
    int which;
    const char* error;
  };
  for (const Case& c : {Case{0, "导出计算异常：std::bad_alloc"},
                        Case{1, "导出计算异常：Resource temporarily unavailable"},
                        Case{2,
                             "导出计算异常：pthread_create has failed: Resource temporarily "
                             "unavailable"}}) {
    Fixture fx;
    fx.stages.exchange_geometry = [&](const ExchangeGeometryRequest& r) {
      if (r.document.source.filename() == "a.jcd") throw_resource_failure(c.which);
      std::ofstream(r.request.mesh_stl) << "mesh";
      return std::expected<void, std::string>();
    };
    ASSERT_TRUE(fx.run({fx.scratch.path() / "a.jcd", fx.scratch.path() / "b.jcd"})) << c.error;
    const auto results = fx.results();
    ASSERT_EQ(results.size(), 2u) << c.error;
    EXPECT_EQ(results[0].status, "失败");
    EXPECT_EQ(results[0].error, c.error);
    EXPECT_EQ(results[1].status, "成功");
    ASSERT_NE(fx.finished(), nullptr);
    EXPECT_EQ(names_in(fx.run_folder()),
              (std::vector<std::string>{"0002-b.stl", "export-report.json", "progress.jsonl"}));
  }
}

TEST(BatchRun, APoolThatCannotStartThreadsRunsOnTheCallingThread) {
  Fixture fx;
  fx.stages.start_thread = [](std::function<void()>) -> std::expected<std::jthread, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  std::size_t allowed = 0;
  fx.stages.exchange_geometry = [&](const ExchangeGeometryRequest& r) {
    allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    std::atomic<int> sum{0};
    tbb::parallel_for(0, 1000, [&](int i) { sum += i; });
    std::ofstream(r.request.mesh_stl) << sum.load();
    return std::expected<void, std::string>();
  };
  ASSERT_TRUE(fx.run({fx.scratch.path() / "a.jcd"}));
  EXPECT_EQ(allowed, 1u);
  const auto results = fx.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "成功");
  EXPECT_EQ(testing::read_all(fx.run_folder() / "0001-a.stl"), "499500");
}

// A run folder as a killed run leaves it: outputs, the log and its hidden temporaries.
void fill_run_folder(const fs::path& folder, pid_t pid) {
  fs::create_directories(folder / ".work-0" / "exchange");
  const std::vector<std::string> names{"0001-a.stl",
                                       "progress.jsonl",
                                       ".keep",
                                       ".0001-a.stl.ov-" + std::to_string(pid) + "-0",
                                       ".export-report.json.tmp-0123456789abcdef",
                                       ".0001-a.stl.ov-write.lock",
                                       ".work-0/exchange/mesh.stl"};
  for (const std::string& name : names) std::ofstream(folder / name) << "x";
}

TEST(BatchRun, ALaterRunRemovesTheTemporariesOfRunsWhoseProcessIsGone) {
  Fixture fx;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const fs::path killed = fx.settings.output / fmt::format("KZ-{}-{}", now, gone);
  // The parent of this test runs, and started before now: its run may still be going. The
  // same process cannot have named a run in 1970: that id was reused.
  const fs::path live = fx.settings.output / fmt::format("KZ-{}-{}", now, ::getppid());
  const fs::path reused = fx.settings.output / fmt::format("KZ-1000-{}", ::getppid());
  fill_run_folder(killed, gone);
  fill_run_folder(live, ::getppid());
  fill_run_folder(reused, ::getppid());
  // Another process's commit temporary is not the killed run's.
  const std::string foreign = ".0001-a.stl.ov-" + std::to_string(::getppid()) + "-0";
  std::ofstream(killed / foreign) << "x";
  const auto all = names_in(live);

  ASSERT_TRUE(fx.run({fx.scratch.path() / "a.jcd"}));
  const std::vector<std::string> kept{".keep", "0001-a.stl", "progress.jsonl"};
  EXPECT_EQ(names_in(killed),
            (std::vector<std::string>{foreign, ".keep", "0001-a.stl", "progress.jsonl"}));
  EXPECT_EQ(names_in(live), all);
  EXPECT_EQ(names_in(reused), kept);
}

}  // namespace
}  // namespace ov::exporter
