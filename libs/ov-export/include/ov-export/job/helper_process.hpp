// Running one helper program to its end on behalf of an export stage: no input, standard
// output and error drained on two threads that keep the last 64 KiB of each, the child and
// everything it starts ended on cancel or after an hour, and every failure one error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov-core/cancel.hpp"

namespace ov::exporter {

struct HelperCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // passed as their bytes, never re-encoded
  std::vector<std::pair<std::string, std::string>> environment_additions;
};

inline constexpr std::size_t kDrainReadSize = 8192;
inline constexpr std::size_t kDrainTailSize = 65536;

// Poll interval and time bound of a run (tests shorten the bound).
struct HelperTiming {
  std::chrono::milliseconds poll_interval{40};
  std::chrono::milliseconds time_bound{std::chrono::seconds(3600)};
};

// Nothing on exit code 0; otherwise "已取消" (cancelled before the start), "输出辅助程序无法启动："
// + the system text, "辅助输出已取消", "辅助输出超时", "辅助程序退出 exit code: N：" or
// "辅助程序退出 signal: N：" followed by the error tail (else the output tail), trimmed.
std::optional<std::string> run_helper_process(const HelperCommand& command,
                                              const core::CancelFlag& cancel,
                                              const HelperTiming& timing = {});

// "exit code: 2"; a code with bit 31 set reads in hexadecimal ("exit code: 0xc0000005").
std::string exit_status_text(std::uint32_t code);

}  // namespace ov::exporter
