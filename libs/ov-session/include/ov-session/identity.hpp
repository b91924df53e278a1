// Generated identities of the application layer: session instance ids, document ids and object
// ids, the one validation rule they all pass, and the object-id table of an open document.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::session {

// The refusal of validate_id.
inline constexpr std::string_view kIdMessage =
    "ID must contain 1..128 ASCII letters, digits, dot, underscore, colon or hyphen";

// The text when it is 1 to 128 bytes, each an ASCII letter or digit, '.', '_', ':' or '-'
// (every byte of a multi-byte character is refused); else kIdMessage.
std::expected<std::string, std::string> validate_id(std::string text);

// The next value of the process-wide identity counter (first value 1). Session instance ids and
// document ids both draw from it, so no two of them ever share a number within a process.
std::uint64_t next_identity();

// "inst-{:08}", "doc-{:08}" and "obj-{:04}": zero-padded to a minimum width, wider numbers keep
// every digit. Each passes validate_id.
std::string instance_id_text(std::uint64_t number);
std::string document_id_text(std::uint64_t number);
std::string object_id_text(std::uint64_t index);

// The text identity of an open document ("doc-00000002"); ordered by the bytes of its text.
class DocumentId {
 public:
  // A fresh id from the identity counter.
  static DocumentId next();
  // The id of a given counter value.
  static DocumentId from_number(std::uint64_t number);

  const std::string& text() const { return text_; }

  friend auto operator<=>(const DocumentId&, const DocumentId&) = default;
  friend bool operator==(const DocumentId&, const DocumentId&) = default;

 private:
  explicit DocumentId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Generated object ids of one document and the object indices they stand for, kept in step.
class ObjectIdTable {
 public:
  // Replaces both maps: "obj-{:04}" of every listed index, in list order.
  void rebuild(std::span<const std::size_t> indices);

  std::optional<std::uint64_t> index_of(std::string_view id) const;
  const std::string* id_of(std::uint64_t index) const;
  const std::map<std::string, std::uint64_t, std::less<>>& by_id() const { return by_id_; }
  const std::map<std::uint64_t, std::string>& by_index() const { return by_index_; }

 private:
  std::map<std::string, std::uint64_t, std::less<>> by_id_;
  std::map<std::uint64_t, std::string> by_index_;
};

}  // namespace ov::session
