/*
 * Renders a ProgressEvent in two forms: a JSON record with timing for the log, and a text line for
 * the console. Both visit the event's variant, so a new alternative needs an overload in each
 * visitor before the code compiles. The JSON side stores strings as they are and leaves UTF-8
 * repair to the writer, while the console side repairs and escapes text itself so that one event
 * stays on one line.
 */
#include "ov-export/job/progress_event.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ov-core/utf8.hpp"
#include "ov-doc/json/number_text.hpp"

namespace ov::exporter {
namespace {

std::string valid_text(std::string_view text) {
  if (core::utf8::is_valid(text)) return std::string(text);
  return core::utf8::lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Control characters and the invisible format characters that reorder or hide text.
bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// Works on the repaired copy throughout; offsets and lengths refer to valid, not to text, since a
// repair can change the size. With quotes false, quotation marks and backslashes pass through
// unchanged.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  const std::string valid = valid_text(text);
  std::size_t at = 0;
  while (at < valid.size()) {
    std::size_t length = 0;
    const char32_t c = core::utf8::decode(valid, at, length);
    if (quotes && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      // The short escapes must be tested before is_invisible, which also matches these characters
      // and would give them the longer form.
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == 0) {
      out.append("\\0");
    } else if (is_invisible(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(valid, at, length);
    }
    at += length;
  }
}

Json lossy_path(const std::filesystem::path& path) {
  return *path_to_json(path, PathText::Lossy);  // the lossy form never fails
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

// Unlike escape_controls, this escapes quotes and backslashes too, so a quotation mark inside the
// text cannot be taken for the closing one.
std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out.push_back('"');
  return out;
}

Json activity_snapshot_to_json(const ActivitySnapshot& s) {
  return Json{{"phase", s.phase}, {"detail", s.detail}, {"done", s.done}, {"total", s.total}};
}

Json progress_event_to_json(const ProgressEvent& event) {
  struct Visitor {
    Json operator()(const ProgressEvent::Started& e) const {
      // The output folder is left out here, although the console line for the same event shows it.
      return Json{{"event", "started"}, {"total", e.total}};
    }
    Json operator()(const ProgressEvent::Stage& e) const {
      return Json{{"event", "stage"}, {"stage", e.stage}};
    }
    Json operator()(const ProgressEvent::Progress& e) const {
      return Json{{"event", "progress"}, {"progress", activity_snapshot_to_json(e.progress)}};
    }
    Json operator()(const ProgressEvent::Result& e) const {
      // Dereferencing without a check is sound because path conversion, the one step that can fail
      // in file_result_to_json, succeeds in lossy mode.
      return Json{{"event", "result"}, {"result", *file_result_to_json(e.result, PathText::Lossy)}};
    }
    Json operator()(const ProgressEvent::Finished& e) const {
      return Json{
          {"event", "finished"}, {"cancelled", e.cancelled}, {"report", lossy_path(e.report)}};
    }
  };
  return std::visit(Visitor{}, event.value);
}

// Returns 0 if now lies before started. Otherwise whole seconds and the remaining nanoseconds are
// converted separately: 1.5 s becomes 1 plus 500000000 / 1e9.
double elapsed_seconds(ProgressClock::Instant started, ProgressClock::Instant now) {
  if (now < started) return 0.0;
  const auto span = now - started;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

// Reads steady_clock directly and not through a ProgressClock, so started must come from that same
// clock.
double seconds_since(ProgressClock::Instant started) {
  return elapsed_seconds(started, std::chrono::steady_clock::now());
}

std::uint64_t epoch_milliseconds(ProgressClock::WallTime wall) {
  const auto since = wall.time_since_epoch();
  // A time before the epoch is reported as 0, because casting a negative count to unsigned would
  // wrap to a huge number. Later times are cut to whole milliseconds.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Takes two readings of now because they serve different ends: the steady one measures the elapsed
// time, and the wall time dates the line.
Json progress_line_json(const ProgressEvent& event, ProgressClock::Instant started,
                        ProgressClock::Instant now, ProgressClock::WallTime wall) {
  return Json{{"details", progress_event_to_json(event)},
              {"elapsed_seconds", elapsed_seconds(started, now)},
              {"epoch_ms", epoch_milliseconds(wall)}};
}

std::string console_line(const ProgressEvent& event) {
  struct Visitor {
    std::string operator()(const ProgressEvent::Started& e) const {
      return fmt::format("TASKS {} OUTPUT {}\n", e.total, escape_controls(e.output.native()));
    }
    std::string operator()(const ProgressEvent::Stage& e) const {
      return fmt::format("STAGE {}\n", escape_controls(e.stage));
    }
    std::string operator()(const ProgressEvent::Progress& e) const {
      // Written straight from the declared fields, so not in key order.
      std::string out = "\tPROGRESS {\"phase\":";
      // write_string does the quoting here, so the fields get UTF-8 repair but not
      // escape_controls, whose backslashes would be escaped a second time.
      doc::json::write_string(out, valid_text(e.progress.phase));
      out.append(",\"detail\":");
      doc::json::write_string(out, valid_text(e.progress.detail));
      fmt::format_to(std::back_inserter(out), ",\"done\":{},\"total\":{}}}\n", e.progress.done,
                     e.progress.total);
      return out;
    }
    std::string operator()(const ProgressEvent::Result& e) const {
      const auto& r = e.result;
      return fmt::format("{} {} {} {}\n", escape_controls(r.status), escape_controls(r.format),
                         escape_controls(r.source.native()),
                         r.error ? "Some(" + quoted_form(*r.error) + ")" : std::string("None"));
    }
    std::string operator()(const ProgressEvent::Finished& e) const {
      return fmt::format("REPORT {}\n", escape_controls(e.report.native()));
    }
  };
  return std::visit(Visitor{}, event.value);
}

}  // namespace ov::exporter
