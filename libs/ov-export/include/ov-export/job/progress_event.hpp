// What an export run reports: the five progress events, the line each one adds to the run's
// progress.jsonl, and the short text line the batch command line prints for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/progress_clock.hpp"
#include "ov-export/job/record_json.hpp"

namespace ov::exporter {

// A copy of a running stage's progress. Equal when all four fields are equal byte for byte.
struct ActivitySnapshot {
  std::string phase;   // what the stage is doing now
  std::string detail;  // a further line
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  friend bool operator==(const ActivitySnapshot&, const ActivitySnapshot&) = default;
};

struct ProgressEvent {
  // First event of a run: the run folder and the number of tasks (documents x formats).
  struct Started {
    std::filesystem::path output;
    std::uint64_t total = 0;
  };
  // A new step of the run begins. `stage` is the text the log and the console write; the
  // steps of one document also say which one (its place in the run, from 0, and its file
  // name), and the export of one format says which format.
  struct Stage {
    std::string stage;
    std::optional<std::uint64_t> document = std::nullopt;
    std::string file = {};
    std::optional<ExportFormat> format = std::nullopt;
  };
  // Progress of the running stage.
  struct Progress {
    ActivitySnapshot progress;
  };
  // One document and format is finished.
  struct Result {
    FileResult result;
  };
  // Last event of a run, also after a cancellation.
  struct Finished {
    std::filesystem::path report;
    bool cancelled = false;
  };
  using Variant = std::variant<Started, Stage, Progress, Result, Finished>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ProgressEvent(T&& v)  // NOLINT
      : value(std::forward<T>(v)) {}

  Variant value;
};

// {"detail","done","phase","total"} of a snapshot.
Json activity_snapshot_to_json(const ActivitySnapshot& snapshot);

// The event object of the log line: "event" naming the variant and the variant's members. Paths
// that are not UTF-8 are written with U+FFFD replacements, so the line is always valid JSON.
Json progress_event_to_json(const ProgressEvent& event);

// Seconds from `started` to `now` (0 when now is earlier).
double elapsed_seconds(ProgressClock::Instant started, ProgressClock::Instant now);
// Seconds from `started` to now on the steady clock: the time a stage or a result took.
double seconds_since(ProgressClock::Instant started);
// Whole milliseconds since 1970-01-01 UTC (0 before it).
std::uint64_t epoch_milliseconds(ProgressClock::WallTime wall);

// The log line's value: {"details": event object, "elapsed_seconds", "epoch_ms"}.
Json progress_line_json(const ProgressEvent& event, ProgressClock::Instant started,
                        ProgressClock::Instant now, ProgressClock::WallTime wall);

// The batch console's line for an event, with its final line feed:
//   "TASKS {total} OUTPUT {run folder}", "STAGE {stage}",
//   "\tPROGRESS {"phase":…,"detail":…,"done":…,"total":…}" (members in that order),
//   "{status} {format} {source} {None | Some("error")}", "REPORT {report}".
// Paths and stage texts have their control characters escaped (escape_controls), so no text of
// a file name can start a new line or drive the terminal.
std::string console_line(const ProgressEvent& event);

// The text with control and invisible format characters escaped as in quoted_form, all else
// (quotes, backslashes, Chinese) unchanged; invalid UTF-8 becomes U+FFFD.
std::string escape_controls(std::string_view text);
// The quoted form of a text: "\"" + text + "\"" with '"' and '\\' escaped, \t \r \n \0 and
// other control or invisible format characters as \u{hex}.
std::string quoted_form(std::string_view text);

}  // namespace ov::exporter
