// The SHA-256 compression over runs of whole 64-byte blocks: a portable version, one on the CPU's
// SHA extensions, and the choice between them (made once per process from CPUID).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ov::core::hash::detail {

using State = std::array<std::uint32_t, 8>;

void compress_blocks_portable(State& state, const std::uint8_t* blocks, std::size_t count);
// Only valid when `sha_extensions_available()` is true.
void compress_blocks_sha_ext(State& state, const std::uint8_t* blocks, std::size_t count);
bool sha_extensions_available();

// Compresses `count` consecutive blocks with the fastest available path.
void compress_blocks(State& state, const std::uint8_t* blocks, std::size_t count);

}  // namespace ov::core::hash::detail
