// How the stone schedule fails: every error is a SessionError::Command text behind one of two
// prefixes, and every long loop reads the operation's cancel request at fixed points.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "ov-api/error.hpp"
#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-doc/document.hpp"

namespace ov::schedule {

// "石单统计失败：" followed by the error's display text.
session::SessionError stone_schedule_error(const api::ApiError& error);

namespace stone_schedule {

// "石单统计失败：" followed by the text.
session::SessionError schedule_failure(std::string_view text);

// The message of a count or index that does not fit the integer type it is read as (a negative
// face size or corner index).
inline constexpr std::string_view kIntegerConversionText = "integer conversion out of range";

// The cancel request of a long loop: true when the operation's run state asks to stop. A loop
// reads it at its first step and then every kCancelStride steps; null never asks.
inline constexpr std::uint64_t kCancelStride = 1024;
bool cancel_requested(const session::ProgressHandle* progress);
inline bool cancel_requested(const session::ProgressHandle& progress) { return cancel_requested(&progress); }
// cancel_requested at step 0, 1024, 2048, ...
inline bool cancel_due(const session::ProgressHandle* progress, std::uint64_t step) {
  return step % kCancelStride == 0 && cancel_requested(progress);
}

// Replaces each object index by the byte length of that live object's staged payload, in place.
// An index that is absent or not live fails with "石单统计失败：object N is absent or deleted".
std::expected<void, session::SessionError> live_objects_by_index(std::span<std::uint64_t> indices,
                                                        const doc::Document& document);

}  // namespace stone_schedule
}  // namespace ov::schedule
