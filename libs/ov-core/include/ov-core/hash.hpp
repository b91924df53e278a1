// SHA-256 (FIPS 180-4): one-shot digests, the streaming procedure that file hashers follow, and
// the digest of a whole file.
//
// The compression runs on the CPU's SHA extensions when present and on portable code otherwise;
// both give the same digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace ov::core::hash {

// A digest: the eight state words, each big-endian, in order.
using Digest = std::array<std::uint8_t, 32>;

// The running state of a digest.
struct Sha256 {
  // The eight SHA-256 initial hash values, in the standard's order.
  static constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u,
                                                            0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                                                            0x1f83d9abu, 0x5be0cd19u};

  std::array<std::uint32_t, 8> state = kInitial;

  // Applies the compression function to `state` with the first 64 bytes of `block`.
  // A block shorter than 64 bytes is a programming error: the program stops with a message.
  static void compress_block(std::array<std::uint32_t, 8>& state,
                             std::span<const std::uint8_t> block);
};

// Digest of the whole buffer (empty allowed). Cannot fail.
Digest sha256(std::span<const std::uint8_t> bytes);

// The digest as 64 lowercase hexadecimal digits.
std::string digest_hex(const Digest& digest);

// The streaming procedure: feed the input in pieces of any size, then finish.
// Whole blocks are compressed straight from the caller's buffer; only a tail of 0 to 63 bytes is
// kept between calls, so any input is hashed in constant memory. Splitting the input differently
// never changes the digest.
class Sha256Stream {
 public:
  // Adds bytes. Returns false, adding nothing, when the 64-bit total length would overflow
  // (callers report "SHA input length overflow").
  bool update(std::span<const std::uint8_t> bytes);
  // Pads (0x80, zeros, the bit length big-endian) and returns the digest. The stream must not be
  // used afterwards.
  Digest finish();
  // Bytes added so far.
  std::uint64_t total_length() const { return total_; }

 private:
  Sha256 sha_;
  std::array<std::uint8_t, 64> tail_{};
  std::size_t tail_len_ = 0;
  std::uint64_t total_ = 0;
};

// Why a file could not be hashed: the operating-system error (if any) and its display text.
struct FileHashError {
  std::error_code code;  // empty for the length overflow
  std::string text;      // e.g. "No such file or directory", "SHA input length overflow"
};

// Digest of a regular file as 64 lowercase hexadecimal digits, streamed through a 64 KiB buffer.
// Interrupted reads are retried; an open, stat or read failure returns that error's text, and a
// path that is not a regular file returns "not a regular file". A failure is never a digest.
std::expected<std::string, FileHashError> sha256_file(const std::filesystem::path& path);

}  // namespace ov::core::hash
