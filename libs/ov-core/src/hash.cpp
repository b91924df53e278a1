/*
 * Computes SHA-256 digests of a buffer in memory, of a stream fed in pieces, and of a regular
 * file. The three share one path: whole 64-byte blocks go to detail::compress_blocks, the 0 to 63
 * bytes left over go to finish_tail, and state_digest turns the eight state words into bytes.
 * sha256_file reads the file through a Sha256Stream and returns lowercase hex.
 */
#include "ov-core/hash.hpp"

#include "ov-core/stop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sha256_compress.hpp"
#include "ov-core/unique_fd.hpp"

namespace ov::core::hash {
namespace {

// Writes the words most significant byte first, the byte order SHA-256 defines, whatever the
// machine's own order.
Digest state_digest(const std::array<std::uint32_t, 8>& state) {
  Digest out;
  for (int i = 0; i < 8; ++i) {
    out[4 * i + 0] = static_cast<std::uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
  }
  return out;
}

// Pads the tail (0 to 63 bytes) and compresses the one or two final blocks.
void finish_tail(std::array<std::uint32_t, 8>& state, const std::uint8_t* tail,
                 std::size_t tail_len, std::uint64_t total_len) {
  std::uint8_t last[128] = {};
  if (tail_len > 0) std::memcpy(last, tail, tail_len);  // an empty input may have no storage
  last[tail_len] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes after the tail: 55 + 9 = 64 fits one block,
  // while a tail of 56 needs a second.
  const std::size_t blocks = tail_len < 56 ? 1 : 2;
  const std::uint64_t bits = total_len * 8;  // modulo 2^64, as the standard's length field
  std::uint8_t* len = last + 64 * blocks - 8;
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  detail::compress_blocks(state, last, blocks);
}

FileHashError os_error(int err) {
  std::error_code code(err, std::generic_category());
  return FileHashError{code, code.message()};
}

}  // namespace

void Sha256::compress_block(std::array<std::uint32_t, 8>& state,
                            std::span<const std::uint8_t> block) {
  core::require(block.size() >= 64, "SHA-256 block shorter than 64 bytes");
  detail::compress_blocks(state, block.data(), 1);
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  auto state = Sha256::kInitial;
  const std::size_t whole = bytes.size() / 64;
  detail::compress_blocks(state, bytes.data(), whole);
  finish_tail(state, bytes.data() + 64 * whole, bytes.size() - 64 * whole, bytes.size());
  return state_digest(state);
}

std::string digest_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return out;
}

// False means the byte count would pass 2^64 - 1; the stream is then unchanged.
bool Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > UINT64_MAX - total_) return false;
  total_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  if (n == 0) return true;  // an empty read may come without storage
  // A partial block kept from earlier calls must be filled and compressed before new blocks, or
  // bytes would be hashed out of order. With 60 bytes held and 10 arriving, 4 complete the block
  // and 6 become the new tail.
  if (tail_len_ > 0) {
    const std::size_t take = std::min(n, 64 - tail_len_);
    std::memcpy(tail_.data() + tail_len_, p, take);
    tail_len_ += take;
    p += take;
    n -= take;
    if (tail_len_ < 64) return true;
    detail::compress_blocks(sha_.state, tail_.data(), 1);
    tail_len_ = 0;
  }
  const std::size_t whole = n / 64;
  detail::compress_blocks(sha_.state, p, whole);
  tail_len_ = n - 64 * whole;
  std::memcpy(tail_.data(), p + 64 * whole, tail_len_);
  return true;
}

// Pads into the running state itself, so a stream gives its digest once; a second call would
// compress the padding again.
Digest Sha256Stream::finish() {
  finish_tail(sha_.state, tail_.data(), tail_len_, total_);
  return state_digest(sha_.state);
}

std::expected<std::string, FileHashError> sha256_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file type is checked
  // below.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileHashError{{}, "not a regular file"});

  constexpr std::size_t kBufferSize = 64 * 1024;
  std::vector<std::uint8_t> buffer(kBufferSize);
  Sha256Stream stream;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered data, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    if (!stream.update({buffer.data(), static_cast<std::size_t>(got)})) {
      return std::unexpected(FileHashError{{}, "SHA input length overflow"});
    }
  }
  return digest_hex(stream.finish());
}

}  // namespace ov::core::hash
