#pragma once

#include <expected>
#include <span>
#include <string>

#include "orvacad-jcd/model.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::scene {

// load_gem_library with the writer that the bytes must survive given. The JCD writer gives back
// every document the reader accepts byte for byte, so only another writer can show the refusal.
using JcdDocumentWriter = jcd::Bytes (*)(const jcd::JcdDocument&);

std::expected<GemLibrary, std::string> load_gem_library_written(std::span<const std::uint8_t> bytes,
                                                                JcdDocumentWriter write);

}  // namespace ov::scene
