// Parses JCD bytes into a JcdDocument, or returns the first JcdError.
//
// One forward pass over a buffer the caller holds whole (read under the caller's own size
// limits). Every count is checked against 100,000,000 and against the bytes left before any
// storage is reserved for it, so a corrupt count never allocates more than the input justifies.
// Groups are parsed with an explicit stack: nesting 1024 deep needs no deep call stack.
// Everything the reader accepts is written back byte for byte by write_jcd_document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "orvacad-jcd/error.hpp"
#include "orvacad-jcd/model.hpp"

namespace ov::jcd {

// Deepest object depth: top-level objects have depth 1, each group member one more than its
// group.
inline constexpr std::uint32_t kMaxDepth = 1024;
// Largest count the format allows for names, points, polygons, indices, pairs and segments.
inline constexpr std::uint64_t kMaxCount = 100'000'000;

// A position in a byte buffer: the offset of the next unread byte.
struct JcdCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Reads a whole document. Check order: length 16 or less -> TooShort; signature ->
// InvalidSignature; '#' at offset 16 is the bare form (17 bytes exactly, else Trailing); then
// objects led by ':' or '%' until a terminator '#' or 0xFF, which must be the last byte
// (else Trailing); a missing byte after an object -> Truncated{length, 1, 0}; any other byte ->
// InvalidMarker. No partial document is ever returned.
std::expected<JcdDocument, JcdError> read_jcd_document(std::span<const std::uint8_t> bytes);

// As read_jcd_document, with the same checks and errors, but every Facet's mesh (its points,
// polygon sizes and polygon indices) is passed over and left empty; everything else is as
// read_jcd_document gives it. For walks over the structure, headers and outlines of a document
// whose meshes are large.
std::expected<JcdDocument, JcdError> read_jcd_outline(std::span<const std::uint8_t> bytes);

// Parses one encoded object (type id first) at `depth` and advances the cursor past it.
// A depth above 1024 fails with TooDeep before anything is read; group members are parsed at
// depth + 1. Unknown type ids fail with UnknownType; every short read with Truncated at the
// offset of the value that did not fit (need = its width, remaining = bytes left).
// A cursor beyond the end of its bytes is a broken precondition that stops the program.
std::expected<JcdObject, JcdError> parse_jcd_object(JcdCursor& cursor, std::uint32_t depth);

}  // namespace ov::jcd
