// Persistent identities as a project file carries them: the converters from manifest texts that
// run after the manifest is read, and the one error every refused identity text gives.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-core/identity.hpp"
#include "ov-io/io_error.hpp"

namespace ov::io {

// InvalidData "persistent ID must be canonical lowercase hex with a nonzero namespace".
IoError persistent_id_io_error();

// The 49-character text form (32 + '-' + 16 lowercase hexadecimal digits).
std::string persistent_id_text(const ov::core::identity::PersistentId& id);

// Parses the texts in order; the first non-canonical one gives persistent_id_io_error.
std::expected<std::vector<ov::core::identity::PersistentId>, IoError> parse_persistent_ids(
    std::span<const std::string> texts);

// Parses a document namespace (32 lowercase hexadecimal digits, not all zero), else
// persistent_id_io_error.
std::expected<ov::core::identity::Uint128, IoError> parse_document_id(const std::string& text);

}  // namespace ov::io
