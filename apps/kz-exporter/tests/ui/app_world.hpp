// The outside world of an ExporterApp in tests: a settable clock, a data folder, a preview
// worker whose requests the test reads and answers, a dialog starter that counts and an export
// thread starter that keeps the jobs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchFolder;

struct World {
  ScratchFolder scratch;
  std::map<std::string, std::string> env;
  AppClock::time_point now = AppClock::time_point{} + 1h;
  std::shared_ptr<std::optional<PreviewWorkerEnds>> worker =
      std::make_shared<std::optional<PreviewWorkerEnds>>();
  std::shared_ptr<std::vector<std::optional<fs::path>>> dialogs =
      std::make_shared<std::vector<std::optional<fs::path>>>();
  std::shared_ptr<std::vector<core::Sender<DialogMessage>>> dialog_senders =
      std::make_shared<std::vector<core::Sender<DialogMessage>>>();
  // Export jobs handed to the thread starter, kept (with their senders) until the test ends them.
  std::shared_ptr<std::vector<ExportJob>> jobs = std::make_shared<std::vector<ExportJob>>();
  std::vector<std::vector<fs::path>> exported;
  int marks = 0;
  // GUI textures: the name of each registered handle (handle = index + 1) and the released ones.
  std::shared_ptr<std::vector<std::string>> textures = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<TextureId>> released = std::make_shared<std::vector<TextureId>>();

  World() { env["LOCALAPPDATA"] = (scratch.path() / "local").string(); }

  fs::path data_folder() const { return scratch.path() / "local" / "orvacad-data"; }

  AppContext context() {
    AppContext c;
    c.environment = [this](const char* name) -> const char* {
      const auto found = env.find(name);
      return found == env.end() ? nullptr : found->second.c_str();
    };
    c.clock = [this] { return now; };
    c.cpu_worker_limit = [] { return std::uint64_t{3}; };
    c.note_user_input = [this] { ++marks; };
    c.executable_folder = scratch.path();
    c.start_preview_worker = [w = worker](PreviewWorkerEnds ends) { w->emplace(std::move(ends)); };
    c.start_open_dialog = [d = dialogs, s = dialog_senders](core::Sender<DialogMessage> sender,
                                                            std::optional<fs::path> folder) {
      d->push_back(std::move(folder));
      s->push_back(std::move(sender));
    };
    c.start_export_thread = [j = jobs](ExportJob job) { j->push_back(std::move(job)); };
    c.register_texture = [t = textures](std::string_view name, std::array<std::uint32_t, 2>,
                                        std::vector<std::uint8_t>) {
      t->emplace_back(name);
      return static_cast<TextureId>(t->size());
    };
    c.release_texture = [r = released](TextureId id) { r->push_back(id); };
    return c;
  }

  std::unique_ptr<ExporterApp> make(std::vector<std::string> args = {}) {
    return std::make_unique<ExporterApp>(context(), std::move(args));
  }

  std::vector<PreviewRequest> requests() {
    std::vector<PreviewRequest> taken;
    while (auto r = (*worker)->requests.try_recv()) taken.push_back(std::move(*r));
    return taken;
  }

  fs::path model(const std::string& name) const { return scratch.write(name, "model"); }

  // Ends every started job's thread without a message, remembering the paths it had.
  void end_jobs() {
    for (auto& job : *jobs) exported.push_back(job.paths);
    jobs->clear();
  }
};

// A stone schedule of one entry per cut name: 3 stones of 2.0 mm and 0.03 ct each.
[[maybe_unused]] schedule::StoneSchedule schedule_of(std::vector<std::string> cuts) {
  schedule::StoneSchedule schedule;
  for (auto& cut : cuts) {
    schedule::StoneScheduleEntry entry;
    entry.cut_name = std::move(cut);
    entry.diameter_mm = 2.0;
    entry.count = 3;
    entry.carat_each = 0.03;
    schedule.entries.push_back(entry);
    schedule.total_counted += 3;
  }
  return schedule;
}

}  // namespace
}  // namespace ov::exporter
