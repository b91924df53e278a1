// How the export of one document in one format ended, and why it failed, as closed sets of
// values; the texts the run's report, log and console write are made from them in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ov::exporter {

// Status texts of a file result.
inline constexpr std::string_view kStatusSucceeded = "成功";
inline constexpr std::string_view kStatusFailed = "失败";
inline constexpr std::string_view kStatusCancelled = "已取消";
inline constexpr std::string_view kStatusPartial = "部分完成";

// The error text of work stopped by the run's cancel flag.
inline constexpr std::string_view kCancelledText = "已取消";
// A geometry format's export without the text-removed model.
inline constexpr std::string_view kNoTextFreeModelText = "没有去字模型";
// A stage ended by an exhausted allocation or a thread that could not start.
inline constexpr std::string_view kExportPanicPrefix = "导出计算异常：";

// Succeeded: every file committed; Partial: it failed, but some of its files are committed;
// Cancelled: it failed while the run was cancelled; Failed: it failed with nothing committed.
enum class ExportOutcome : std::uint8_t { Succeeded, Partial, Cancelled, Failed };

// The outcome of a format's export from whether it succeeded, whether any of its files are
// committed and whether the run is cancelled.
ExportOutcome export_outcome(bool succeeded, bool committed_any, bool cancelled);

// The status text of an outcome (kStatus…).
std::string_view outcome_text(ExportOutcome outcome);

// Why one format of one document failed. `detail` is the text of the stage that failed
// (Stage) or the exception's text (Panic); Cancelled and NoTextFreeModel need none.
struct ExportError {
  enum class Kind : std::uint8_t { Cancelled, NoTextFreeModel, Stage, Panic };
  Kind kind = Kind::Stage;
  std::string detail;

  static ExportError cancelled() { return {.kind = Kind::Cancelled, .detail = {}}; }
  // A stage's error text; the cancellation text is a cancellation.
  static ExportError stage(std::string text) {
    if (text == kCancelledText) return cancelled();
    return {.kind = Kind::Stage, .detail = std::move(text)};
  }

  friend bool operator==(const ExportError&, const ExportError&) = default;
};

// The text of an error as the report and the console write it: kCancelledText,
// kNoTextFreeModelText, the stage's text, or kExportPanicPrefix + the exception's text.
std::string export_error_text(const ExportError& error);

}  // namespace ov::exporter
