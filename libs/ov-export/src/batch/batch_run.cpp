#include "ov-export/batch/batch_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/core.h>

#include "ov-export/job/activity.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/export_outcome.hpp"
#include "ov-export/batch/export_thread.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/io_error_text.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/output_names.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-export/job/run_report.hpp"
#include "ov-export/document/schedule_stage.hpp"
#include "ov-export/job/stale_temporaries.hpp"
#include "ov-core/utf8.hpp"
#include "ov-io/write_lock.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-platform/process_sample.hpp"

namespace ov::exporter {
namespace {

using Path = std::filesystem::path;

// A single, non-recursive create: an existing folder is an error.
std::optional<std::string> create_folder(const Path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return errno_text(errno);
  return std::nullopt;
}

// Removes a document's work folder, errors ignored (what is left is a stale temporary the next
// run clears). An exchange package leaves about two thousand small files in one folder: their
// names are read once and unlinked by a few threads side by side (each unlink waits for the
// file system to free the file's blocks), then whatever remains goes the ordinary way.
void remove_work_folder(const Path& work) {
  constexpr std::size_t kManyFiles = 256;
  constexpr std::size_t kThreads = 4;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(work, ignored)) {
    if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
    const int folder =
        ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(entry.path(), ignored))
      if (file.is_regular_file(ignored) && !file.is_symlink(ignored))
        names.push_back(file.path().filename().string());
    if (names.size() >= kManyFiles) {
      std::vector<std::jthread> threads;
      try {
        for (std::size_t t = 0; t < kThreads; ++t)
          threads.emplace_back([&, t] {
            for (std::size_t i = t; i < names.size(); i += kThreads)
              (void)::unlinkat(folder, names[i].c_str(), 0);
          });
      } catch (const std::system_error&) {
        // Fewer threads: the ones started still cover their share; the rest goes below.
      }
    }
    ::close(folder);
  }
  std::filesystem::remove_all(work, ignored);
}

std::string display_text(const Path& path) {
  const std::string& bytes = path.native();
  return core::utf8::lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Whether an image entry belongs to the document: the document path is already in its lexically
// normal form, the entry's path may be spelled another way.
bool names_document(const FileImageSettings& entry, const Path& document) {
  return entry.path.lexically_normal() == document;
}

// The document's copy of the settings with its image entry applied.
ExportSettings document_settings(const ExportSettings& settings, const Path& document) {
  ExportSettings copy = settings.clone();
  const auto entry =
      std::find_if(copy.file_images.begin(), copy.file_images.end(),
                   [&](const FileImageSettings& f) { return names_document(f, document); });
  if (entry != copy.file_images.end()) {
    copy.bmp_preview = entry->view;
    copy.background = entry->background;
  }
  return copy;
}

// The document's entry of the window's image settings, or none.
const FileImageSettings* document_image_settings(const ExportSettings& settings,
                                                 const Path& document) {
  for (const FileImageSettings& f : settings.file_images)
    if (names_document(f, document)) return &f;
  return nullptr;
}

// The schedule slot of a run that computed no stone schedule.
constexpr const char* kNoMaterialListText = "未请求物料清单";

std::uint64_t selected_formats(const ExportSettings& s) {
  return static_cast<std::uint64_t>(std::count(s.formats.begin(), s.formats.end(), true));
}

bool geometry_selected(const ExportSettings& s) {
  return s.has(ExportFormat::Stl) || s.has(ExportFormat::ThreeDm) || s.has(ExportFormat::GoZ);
}

// The failures of the data-parallel pool's thread start ("pthread_create has failed: ..."),
// which it reports as a plain runtime error.
constexpr std::string_view kPoolThreadStartFailure = "pthread_create has failed";

// Runs one stage of a document. An exhausted allocation or a thread that could not start
// becomes the stage's error text, so it fails that document, not the process; any other
// exception is a broken promise of our own and ends the run as before.
template <class Body>
auto contained(Body&& body) -> std::invoke_result_t<Body&> {
  using Result = std::invoke_result_t<Body&>;
  const auto failed = [](const std::exception& e) {
    ExportError panic{.kind = ExportError::Kind::Panic, .detail = e.what()};
    if constexpr (std::is_same_v<typename Result::error_type, ExportError>) {
      return Result(std::unexpect, std::move(panic));
    } else {
      return Result(std::unexpect, export_error_text(panic));
    }
  };
  try {
    return body();
  } catch (const std::bad_alloc& e) {
    return failed(e);
  } catch (const std::system_error& e) {
    return failed(e);
  } catch (const std::runtime_error& e) {
    if (!std::string_view(e.what()).starts_with(kPoolThreadStartFailure)) throw;
    return failed(e);
  }
}

// The state of a running batch after its folder and log exist.
struct Run {
  const core::CancelFlag& cancel;
  const BatchStages& stages;
  ExportSettings settings;
  Path run_folder;
  ProgressSink& sink;
  RunReportLists lists;
  std::vector<FileResult> results;
  std::uint64_t expected_tasks = 0;

  // Writes the report and, for a run that completes, sends the finished event.
  std::expected<void, std::string> finish(bool completed = true) {
    const bool cancelled = cancel.is_cancelled();
    auto report = export_report_json({settings, cancelled, expected_tasks, lists.image_reports,
                                      lists.mesh_reports, lists.exchange_reports,
                                      lists.material_diagnostics, lists.text_reports, results});
    if (!report) return std::unexpected(std::move(report.error()));
    auto written = write_export_report(*report, run_folder);
    if (!written) return std::unexpected(std::move(written.error()));
    if (completed) sink.emit(ProgressEvent::Finished{*written, cancelled});
    return {};
  }

  // The lock files its commits left are removed, so the run folder holds nothing but the
  // outputs, the log and the report; a lock another writer holds stays with its holder.
  void drop_commit_locks(std::size_t format, const std::string& stem) const {
    for (const auto& name : output_candidate_names(format, stem))
      io::remove_free_write_lock(run_folder / name);
  }

  // Loads, strips and exports one document; an error ends the whole run.
  std::optional<std::string> document(std::size_t index, const Path& path) {
    const ExportSettings doc = document_settings(settings, path);
    const std::string file = display_text(path.filename());
    sink.emit(ProgressEvent::Stage{
        .stage = "加载 " + display_text(path), .document = index, .file = file});
    std::string sha;
    SessionResult loaded = contained([&] {
      return run_load_stage(path, doc.resource_root, doc.material_directory, cancel, sink, sha);
    });
    if (loaded) {
      if (auto changed = ensure_source_unchanged(path, sha, source_stamp(loaded)))
        loaded = std::unexpected(*changed);
    }
    const FileImageSettings* file_image = document_image_settings(doc, path);
    std::expected<schedule::StoneTable, std::string> stone_schedule =
        std::unexpected(std::string(kNoMaterialListText));
    if (doc.has(ExportFormat::Pdf) && doc.pdf_include_material_list) {
      if (!loaded) {
        stone_schedule = std::unexpected(loaded.error());
      } else {
        stone_schedule = contained([&] {
          return run_schedule_stage(cancel, sink,
                                    {**loaded, file_image, sha, path, lists.material_diagnostics});
        });
      }
    }
    std::optional<SessionResult> text_removed;
    if (geometry_selected(doc)) {
      sink.emit(ProgressEvent::Stage{.stage = "去除文字", .document = index, .file = file});
      const bool images =
          doc.has(ExportFormat::Bmp) || doc.has(ExportFormat::Pdf) || doc.has(ExportFormat::Jpg);
      text_removed = contained([&] {
        return stages.remove_text(
            {cancel, sink, loaded, path, doc, sha, lists.text_reports, images ? nullptr : &loaded});
      });
    }
    const std::string stem = output_stem(index, path);
    const Path work = run_folder / fmt::format(".work-{}", index);
    if (auto failed = create_folder(work)) return failed;
    ExchangeState shared_exchange;
    ExchangeState stl_exchange;
    const bool separate_stl = doc.stl_mesh_mode != doc.mesh_mode;
    const bool packaged = doc.has(ExportFormat::ThreeDm) || doc.has(ExportFormat::GoZ);
    std::optional<Path> composite;
    const RunContext run_context{
        .cancel = cancel, .sink = sink, .run_folder = run_folder, .reports = lists};
    const DocumentContext document_context{.source = path,
                                           .source_sha256 = sha,
                                           .output_stem = stem,
                                           .loaded = loaded,
                                           .text_removed = text_removed,
                                           .work_folder = work,
                                           .settings = doc,
                                           .file_image = file_image,
                                           .stone_schedule = &stone_schedule,
                                           .composite = &composite};
    for (std::size_t f = 0; f < kExportFormatCount; ++f) {
      const auto format = static_cast<ExportFormat>(f);
      if (!doc.has(format)) continue;
      if (cancel.is_cancelled()) break;
      const bool stl = format == ExportFormat::Stl;
      const bool own_folder = stl && separate_stl;
      const Path exchange_folder = work / (own_folder ? "stl-exchange" : "exchange");
      const Path mesh_stl = (packaged ? exchange_folder : work) / "mesh.stl";
      const auto start = std::chrono::steady_clock::now();
      sink.emit(ProgressEvent::Stage{.stage = file + " · " + format_label(format),
                                     .document = index,
                                     .file = file,
                                     .format = format});
      const FormatRequest request{
          .format = format,
          .exchange = own_folder ? stl_exchange : shared_exchange,
          .exchange_folder = exchange_folder,
          .mesh_stl = mesh_stl,
          .native_mesh = (stl ? doc.stl_mesh_mode : doc.mesh_mode) == MeshMode::Native};
      auto outputs = contained([&] {
        return run_document_export(run_context, document_context, request,
                                   stages.exchange_geometry);
      });
      drop_commit_locks(f, stem);
      FileResult result;
      result.source = path;
      result.source_sha256 = sha;
      result.format = format_label(format);
      if (outputs) {
        result.outputs = std::move(*outputs);
      } else {
        result.outputs = output_file_names(f, run_folder, stem);
        result.error = export_error_text(outputs.error());
      }
      result.status = outcome_text(
          export_outcome(outputs.has_value(), !result.outputs.empty(), cancel.is_cancelled()));
      result.seconds = seconds_since(start);
      sink.emit(ProgressEvent::Result{result});
      results.push_back(std::move(result));
    }
    // A gozwright run started ahead for a format that never committed it ends before its
    // folder goes.
    shared_exchange.goz_ahead.reset();
    stl_exchange.goz_ahead.reset();
    remove_work_folder(work);
    return std::nullopt;
  }
};

// A document's events, kept until the run hands them on in document order.
class HeldEvents final : public ProgressSink {
 public:
  void emit(ProgressEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<ProgressEvent> take() {
    std::lock_guard lock(mutex_);
    return std::move(events_);
  }

 private:
  std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

// Documents at most this large are small enough to be exported side by side.
constexpr std::uintmax_t kSideBySideBytes = 4u << 20;
constexpr std::size_t kMostSideBySide = 8;

bool small_document(const Path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size <= kSideBySideBytes;
}

// A document exported on its own thread ahead of its turn: its own run (the report lists and
// results it adds to) sending into held events.
struct Ahead {
  Ahead(const Run& whole, std::size_t document)
      : run{whole.cancel,
            whole.stages,
            whole.settings.clone(),
            whole.run_folder,
            events,
            {},
            {},
            0},
        index(document) {}
  HeldEvents events;
  Run run;
  std::size_t index;
  bool started = false;
  std::optional<std::string> failed;
  std::exception_ptr thrown;
  std::jthread thread;  // joined before anything above is read
};

// Drops documents exported ahead of a turn they never get (the run ends before it): once
// their threads end, the outputs they committed are removed, as if they had never started.
void discard(std::deque<std::unique_ptr<Ahead>>& ahead) {
  for (const std::unique_ptr<Ahead>& doc : ahead) {
    doc->thread.join();
    std::error_code ignored;
    for (const FileResult& result : doc->run.results)
      for (const Path& output : result.outputs) std::filesystem::remove_all(output, ignored);
  }
  ahead.clear();
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

SessionResult remove_model_text(const TextStageRequest& r) {
  return run_text_removal_stage(
      r.cancel, r.sink,
      {r.loaded, r.source, r.settings.resource_root, r.settings.material_directory,
       r.settings.text_marks, r.source_sha256, r.text_reports, r.spare});
}

std::vector<Path> collect_input_documents(const std::vector<Path>& inputs,
                                          const Path& current_folder) {
  std::unordered_set<std::string> seen;
  std::vector<Path> documents;
  for (const auto& input : inputs) {
    // Spellings of one path ("F/a.jcd", "F//a.jcd", "F/./a.jcd") are one document.
    Path absolute = (input.is_absolute() ? input : current_folder / input).lexically_normal();
    if (seen.insert(absolute.native()).second) documents.push_back(std::move(absolute));
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

std::expected<void, std::string> run_batch_export(std::vector<Path> inputs, ExportSettings settings,
                                                  const core::CancelFlag& cancel,
                                                  const SinkFactory& make_sink,
                                                  const BatchStages& stages) {
  if (auto invalid = settings.validate(inputs.size())) return std::unexpected(*invalid);
  std::error_code error;
  const Path current = std::filesystem::current_path(error);
  if (error) return std::unexpected(platform::io_error_text(error));
  if (settings.output.is_relative()) settings.output = current / settings.output;
  const std::vector<Path> documents = collect_input_documents(inputs, current);
  // Every document's view is checked before anything exists, so a bad one cannot end a
  // half-done run without its report.
  for (const auto& document : documents) {
    std::string problem;
    if (!effective_image_views(document_settings(settings, document), &problem))
      return std::unexpected(problem);
  }
  std::filesystem::create_directories(settings.output, error);
  if (error) return std::unexpected(platform::io_error_text(error));
  remove_stale_temporaries(settings.output, platform::current_process_id());
  const auto epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (epoch.count() < 0) return std::unexpected(std::string("system time before Unix epoch"));
  const Path run_folder = settings.output / fmt::format("KZ-{}-{}", epoch.count(), ::getpid());
  if (auto failed = create_folder(run_folder)) return std::unexpected(*failed);
  auto log = ProgressLog::create(run_folder / "progress.jsonl");
  if (!log) return std::unexpected("无法创建运行日志：" + log.error());
  const auto sink = make_sink(*log, system_progress_clock().now());
  const WorkerPoolCap pool_cap(stages.start_thread);
  Run run{cancel, stages, std::move(settings), run_folder, *sink, {}, {}, 0};
  run.expected_tasks = documents.size() * selected_formats(run.settings);
  sink->emit(ProgressEvent::Started{run_folder, run.expected_tasks});
  // Small documents are exported side by side, each on its own thread into its own events and
  // report lists; the run hands them on in document order, so the log, the console and the
  // report read as they do when one document follows the other. A document that is not small
  // is exported on this thread once the ones before it are handed on. A cancel seen when a
  // document's turn comes ends the run there, as it would before that document started: the
  // documents exported ahead of it are dropped with their outputs.
  // Left to the run, only STL runs go side by side: the image formats already keep the raster
  // pool busy and hold far more memory per document, 3DM and GoZ run helper programs.
  const bool stl_only = selected_formats(run.settings) == 1 && run.settings.has(ExportFormat::Stl);
  std::size_t side = stages.side_by_side != 0 ? stages.side_by_side
                     : stl_only ? std::clamp<std::size_t>(pool_cap.limit() / 4, 1, kMostSideBySide)
                                : 1;
  std::deque<std::unique_ptr<Ahead>> ahead;
  std::size_t next = 0;  // the next document that may start ahead
  for (std::size_t i = 0; i < documents.size(); ++i) {
    next = std::max(next, i);
    while (side > 1 && ahead.size() < side && next < documents.size() && !cancel.is_cancelled() &&
           small_document(documents[next])) {
      auto doc = std::make_unique<Ahead>(run, next);
      try {
        doc->thread = std::jthread([d = doc.get(), &path = documents[next]] {
          if (d->run.cancel.is_cancelled()) return;
          d->started = true;
          try {
            d->failed = d->run.document(d->index, path);
          } catch (...) {
            d->thrown = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        side = 1;  // no thread to spare: the rest follow one another here
        break;
      }
      ahead.push_back(std::move(doc));
      ++next;
    }
    if (cancel.is_cancelled()) break;
    std::optional<std::string> failed;
    if (!ahead.empty() && ahead.front()->index == i) {
      const std::unique_ptr<Ahead> doc = std::move(ahead.front());
      ahead.pop_front();
      doc->thread.join();
      if (!doc->started) break;
      if (doc->thrown) {
        discard(ahead);
        std::rethrow_exception(doc->thrown);
      }
      for (ProgressEvent& event : doc->events.take()) sink->emit(std::move(event));
      RunReportLists& lists = doc->run.lists;
      append(run.lists.image_reports, lists.image_reports);
      append(run.lists.mesh_reports, lists.mesh_reports);
      append(run.lists.exchange_reports, lists.exchange_reports);
      append(run.lists.material_diagnostics, lists.material_diagnostics);
      append(run.lists.text_reports, lists.text_reports);
      append(run.results, doc->run.results);
      failed = std::move(doc->failed);
    } else {
      failed = run.document(i, documents[i]);
    }
    if (failed) {
      // The run cannot go on, but the work done so far keeps its report.
      discard(ahead);
      (void)run.finish(false);
      return std::unexpected(*failed);
    }
  }
  discard(ahead);
  return run.finish();
}

}  // namespace ov::exporter
