/*
 * Issues textual ids and maps object ids to indices and back. Instance and document ids are
 * formatted from a number, which next_identity can supply from one process-wide counter, while
 * object ids come from the object's index. The generated texts pass through validate_id, the same
 * check that is open to outside callers.
 */
#include "ov-session/identity.hpp"

#include <atomic>

#include <fmt/format.h>

#include "ov-core/stop.hpp"

namespace ov::session {
namespace {

// The one identity counter of the process.
std::atomic<std::uint64_t> g_identity_counter{1};

bool id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

// An invalid text here would be a programming error, so it goes to value_or_stop instead of being
// returned to the caller.
std::string checked(std::string text) {
  return core::value_or_stop(validate_id(std::move(text)), "a generated id is always valid");
}

}  // namespace

std::expected<std::string, std::string> validate_id(std::string text) {
  bool valid = !text.empty() && text.size() <= 128;
  // The scan ends at the first bad byte, and an empty or overlong text skips it altogether.
  for (std::size_t i = 0; valid && i < text.size(); ++i)
    valid = id_byte(static_cast<unsigned char>(text[i]));
  if (!valid) return std::unexpected(std::string(kIdMessage));
  return text;
}

// fetch_add returns the value before the addition, so the first identity is 1 and concurrent
// callers get different numbers.
std::uint64_t next_identity() { return g_identity_counter.fetch_add(1); }

// Eight digits is a minimum width: 7 gives inst-00000007, and a longer number is written in full.
std::string instance_id_text(std::uint64_t number) {
  return checked(fmt::format("inst-{:08}", number));
}
std::string document_id_text(std::uint64_t number) {
  return checked(fmt::format("doc-{:08}", number));
}
std::string object_id_text(std::uint64_t index) { return checked(fmt::format("obj-{:04}", index)); }

DocumentId DocumentId::next() { return from_number(next_identity()); }
DocumentId DocumentId::from_number(std::uint64_t number) {
  return DocumentId(document_id_text(number));
}

void ObjectIdTable::rebuild(std::span<const std::size_t> indices) {
  by_id_.clear();
  by_index_.clear();
  for (const std::size_t index : indices) {
    std::string id = object_id_text(index);
    // The id is copied into this map first because the next line moves it away.
    by_id_.insert_or_assign(id, index);
    by_index_.insert_or_assign(index, std::move(id));
  }
}

std::optional<std::uint64_t> ObjectIdTable::index_of(std::string_view id) const {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return std::nullopt;
  return found->second;
}

// The pointer refers into the table, so it must not be kept across a rebuild.
const std::string* ObjectIdTable::id_of(std::uint64_t index) const {
  const auto found = by_index_.find(index);
  return found == by_index_.end() ? nullptr : &found->second;
}

}  // namespace ov::session
