// Deflate in blocks on the task pool: the input is cut into blocks of kDeflateBlockBytes, each
// compressed on its own by libdeflate (whose slower levels find much shorter encodings than
// zlib's best) and left open on a byte boundary, so that the blocks joined are one zlib stream.
// A block does not refer back into the one before it, which costs a fraction of a percent at
// this block size. The bytes depend on the input and the level only, never on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ov::exporter {

inline constexpr std::size_t kDeflateBlockBytes = std::size_t{1} << 20;

// The zlib stream (RFC 1950) of `data` at libdeflate's `level` (0–12), each block checked by
// inflating it back. Fails when a compressor cannot be had (memory) or a block does not inflate
// to its input.
std::expected<std::vector<std::uint8_t>, std::string> deflate_in_blocks(
    std::span<const std::uint8_t> data, int level);

// An 8-bit RGB PNG of width × height pixels given as blue, green, red bytes, rows from the top
// without padding: each row filtered (none, sub, up or Paeth, whichever leaves the smallest sum
// of magnitudes) and the rows compressed with deflate_in_blocks at level 9. Fails for a zero or
// too large side, a pixel buffer of another length, or a zlib failure.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_in_blocks(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace ov::exporter
