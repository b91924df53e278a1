// The staged document: a JCD document held as a table of one-object payloads, with the
// operations that decode, encode, list and write those payloads back, check object indices,
// keep the selection pruned and count the bytes one command may stage.
//
// A payload is a complete JCD document holding exactly one object: the signature, the object's
// marker byte, its encoding and '#'. Payloads are decoded only when an operation needs the
// object; the table holds bytes, not object trees.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"
#include "ov-api/group_state.hpp"
#include "ov-doc/document.hpp"

namespace ov::api {

using ov::doc::Document;
using ov::doc::DocumentObject;
using ov::doc::SelectedPoint;
using ov::jcd::Bytes;
using ov::jcd::JcdEntry;

// The most bytes one command may stage (payloads, selection entries, materialised objects).
inline constexpr std::uint64_t kStagedPayloadLimit = 536'870'912;
// Staged state of a Group without members: never live.
inline constexpr std::int32_t kEmptyGroupStagedState = -9999;

// A live object decoded from the table, with its index.
struct LiveObject {
  std::uint64_t index = 0;
  JcdEntry entry;
};

// Builds the document from JCD bytes: one entry per top-level object in file order (type id,
// staged state from the low 16 bits of the state word, -9999 for an empty Group, subtractor
// paths, payload), a new history, the default layers, and the selection read from the file:
// objects whose state is 1 or 3, and every control point with a non-zero mark word inside
// objects whose state is 0 to 3. The bare form gives an empty table with `bare` set. Fails with
// the reader's text, or with the staged-budget messages when the selection passes 512 MiB
// (16 bytes per object, 80 + 16 x path length per point).
ApiResult<Document> stage_jcd_document(std::span<const std::uint8_t> bytes);

// The one object of a payload with its marker; anything but exactly one object fails with
// "expected exactly one object", a reader error with its text.
ApiResult<JcdEntry> decode_object_payload(std::span<const std::uint8_t> payload);

// The payload of one object: signature, marker, encoding, '#'. Cannot fail.
Bytes encode_object_payload(const JcdEntry& entry);

// As encode_object_payload, then decoded and encoded again: the two byte strings must be equal,
// else "object payload does not round-trip". Returns the first bytes.
ApiResult<Bytes> encode_object_payload_checked(const JcdEntry& entry);

// The payload length of a live object; "object N is absent or deleted" otherwise.
ApiResult<std::uint64_t> object_payload_size(const Document& document, std::uint64_t index);

// The decoded live object; "object N is absent or deleted" otherwise.
ApiResult<JcdEntry> decode_live_object(const Document& document, std::uint64_t index);

// Indices of the live objects, ascending.
std::vector<std::uint64_t> live_object_indices(const Document& document);

// Every live object decoded, in table order; the first decode error ends it.
ApiResult<std::vector<LiveObject>> collect_live_objects(const Document& document);

// The live objects written back as one JCD document with the kept terminator; the bare form when
// the source was bare and nothing is live.
ApiResult<Bytes> document_to_jcd(const Document& document);

// Whether document_to_jcd gives exactly `bytes`, decided without decoding a payload: true when
// the signature, each live object's marker and encoded body in order, and the terminator spell
// `bytes` (a staged file that was already in written form). Object encodings delimit
// themselves, so such payloads decode to the objects read from `bytes` and write back to them.
// False otherwise (a bare document included), also where document_to_jcd might still agree.
bool payloads_spell(const Document& document, std::span<const std::uint8_t> bytes);

// In list order, each index must name a live object ("object N is absent or deleted") and appear
// once ("duplicate object index N"). The first failure is returned.
ApiResult<void> check_object_indices(const Document& document,
                                     std::span<const std::uint64_t> indices);

// Drops from the selection what no longer exists: objects that are not live or whose state is 4,
// and points whose object, path or point index no longer resolves. Each set that shrinks raises
// `selection_revision` by 1.
void refresh_live_index(Document& document);

// Keeps in the selection only objects and points of objects in `allowed`; raises
// `selection_revision` by 1 when either set lost an entry.
void prune_selection(Document& document, const ov::doc::SelectedObjects& allowed);

// Adds n to the counter: "staged payload size overflow" when the sum passes 64 bits, "command
// exceeds the 512 MiB staged payload limit" when it passes 536,870,912 (the sum stays stored).
ApiResult<void> add_staged_payload_bytes(std::uint64_t& counter, std::uint64_t n);

// "object N is absent or deleted".
ApiError absent_object(std::uint64_t index);

}  // namespace ov::api
