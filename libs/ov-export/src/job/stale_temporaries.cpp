#include "ov-export/job/stale_temporaries.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ov-io/write_lock.hpp"
#include "ov-platform/process_sample.hpp"
#include "ov-platform/system_status.hpp"

namespace ov::exporter {
namespace {

using Path = std::filesystem::path;

// Clock slack when a process's start is compared with a run's: the start is known to a clock
// tick, and the boot instant is derived from two clocks read one after the other.
constexpr std::uint64_t kSlackMs = 2000;

constexpr std::string_view kLockSuffix = ".ov-write.lock";

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool all_hex(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct RunName {
  std::uint64_t started_ms = 0;
  std::uint32_t pid = 0;
};

// "KZ-" + milliseconds + "-" + process id, both decimal.
std::optional<RunName> parse_run_name(std::string_view name) {
  if (!name.starts_with("KZ-")) return std::nullopt;
  name.remove_prefix(3);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto ms = parse_decimal(name.substr(0, dash));
  const auto pid = parse_decimal(name.substr(dash + 1));
  if (!ms || !pid || *pid == 0 || *pid > 0x7fffffffu) return std::nullopt;
  return RunName{*ms, static_cast<std::uint32_t>(*pid)};
}

// ".NAME.ov-<pid>-<n>" or the same with ".tmp" after it: a commit temporary of `pid`.
bool is_commit_temporary(std::string_view name, std::uint32_t pid) {
  if (name.ends_with(".tmp")) name.remove_suffix(4);
  const std::string marker = ".ov-" + std::to_string(pid) + "-";
  const std::size_t at = name.rfind(marker);
  if (at == std::string_view::npos || at < 2) return false;
  return parse_decimal(name.substr(at + marker.size())).has_value();
}

// ".NAME.tmp-" + 16 lowercase hexadecimal digits: a temporary sibling of a committed file.
bool is_temp_sibling(std::string_view name) {
  constexpr std::string_view kMarker = ".tmp-";
  const std::size_t at = name.rfind(kMarker);
  if (at == std::string_view::npos || at < 2) return false;
  const std::string_view digits = name.substr(at + kMarker.size());
  return digits.size() == 16 && all_hex(digits);
}

bool is_work_folder(std::string_view name) {
  return name.starts_with(".work-") && parse_decimal(name.substr(6)).has_value();
}

// Calls `visit` on each entry of `folder`; a folder that cannot be read, or stops being
// readable, ends the walk quietly.
template <class Visit>
void for_each_entry(const Path& folder, Visit visit) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    visit(*it);
  }
}

void clean_run_folder(const Path& folder, std::uint32_t pid) {
  for_each_entry(folder, [&](const std::filesystem::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".")) return;
    std::error_code ignored;
    const auto status = entry.symlink_status(ignored);
    if (std::filesystem::is_directory(status)) {
      if (is_work_folder(name)) std::filesystem::remove_all(entry.path(), ignored);
    } else if (std::filesystem::is_regular_file(status)) {
      if (name.ends_with(kLockSuffix) && name.size() > kLockSuffix.size() + 1) {
        const std::string target = name.substr(1, name.size() - 1 - kLockSuffix.size());
        io::remove_free_write_lock(folder / target);
      } else if (is_commit_temporary(name, pid) || is_temp_sibling(name)) {
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  });
}

}  // namespace

bool run_process_may_live(std::uint32_t pid, std::uint64_t run_started_ms) {
  const platform::ProcessQuery query = platform::query_process(pid);
  if (query.state == platform::ProcessState::ended) return false;
  if (query.state != platform::ProcessState::alive) return true;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::uint64_t since_boot = platform::tick_count_ms();
  if (now.count() < 0 || static_cast<std::uint64_t>(now.count()) < since_boot) return true;
  const std::uint64_t boot_ms = static_cast<std::uint64_t>(now.count()) - since_boot;
  const std::uint64_t process_started_ms = boot_ms + query.sample.creation_time / 10'000;
  return process_started_ms <= run_started_ms + kSlackMs;
}

void remove_stale_temporaries(const Path& output, std::uint32_t own_pid,
                              const RunLiveness& may_live) {
  for_each_entry(output, [&](const std::filesystem::directory_entry& entry) {
    const auto run = parse_run_name(entry.path().filename().string());
    if (!run || run->pid == own_pid) return;
    std::error_code ignored;
    if (!std::filesystem::is_directory(entry.symlink_status(ignored))) return;
    if (!may_live(run->pid, run->started_ms)) clean_run_folder(entry.path(), run->pid);
  });
}

}  // namespace ov::exporter
