/*
 * Gives schedule errors their common prefix and holds small helpers for cancellation and object
 * lookup. Both error builders go through one function, so API errors and plain texts come out in
 * the same form.
 */
#include "ov-schedule/failure.hpp"

#include <string>

#include "ov-api/staging.hpp"

namespace ov::schedule {
namespace {

session::SessionError prefixed(std::string_view prefix, std::string_view text) {
  std::string message(prefix);
  message += text;
  return session::SessionError::command(std::move(message));
}

}  // namespace

session::SessionError stone_schedule_error(const api::ApiError& error) {
  return prefixed(stone_schedule::kScheduleErrorPrefix, error.display());
}


namespace stone_schedule {

session::SessionError schedule_failure(std::string_view text) {
  return prefixed(kScheduleErrorPrefix, text);
}

// A null handle means that nobody can cancel, so the answer is false.
bool cancel_requested(const session::ProgressHandle* progress) {
  return progress != nullptr && progress->run_state() == session::RunState::CancelRequested;
}

// Overwrites each index with that object's payload size. It stops at the first error, when earlier
// elements already hold sizes, so the span must not be reused as indices.
std::expected<void, session::SessionError> live_objects_by_index(std::span<std::uint64_t> indices,
                                                        const doc::Document& document) {
  for (std::uint64_t& index : indices) {
    const auto size = api::object_payload_size(document, index);
    if (!size) return std::unexpected(stone_schedule_error(size.error()));
    index = *size;
  }
  return {};
}

}  // namespace stone_schedule
}  // namespace ov::schedule
