/*
 * Hashes a stream of integers into 64 bits under two key words. Writes gather bytes in a small
 * buffer and mix each full 8-byte word into the state; finish folds in the leftover bytes and the
 * length, and changes the state, so it comes once, after the last write.
 */
#pragma once
// SipHash-1-3 over a byte stream (one compression round per word, three finalisation rounds).

#include <bit>
#include <cstdint>
#include <cstring>

namespace ov::solid {

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write_u64(std::uint64_t v) { write(&v, 8); }
  void write_u32(std::uint32_t v) { write(&v, 4); }

  std::uint64_t finish() {
    // Only the low byte of the length survives the shift, so 260 bytes count as 4; the lower seven
    // bytes take the 0 to 7 still pending.
    std::uint64_t b = static_cast<std::uint64_t>(length_) << 56;
    for (unsigned i = 0; i < tail_len_; ++i) b |= static_cast<std::uint64_t>(tail_[i]) << (8 * i);
    v3_ ^= b;
    round();
    v0_ ^= b;
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  // Integers are fed in native byte order, so another order would give other hashes.
  static_assert(std::endian::native == std::endian::little);

  void write(const void* data, unsigned n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += n;
    for (unsigned i = 0; i < n; ++i) {
      tail_[tail_len_++] = bytes[i];
      if (tail_len_ == 8) {
        std::uint64_t m;
        std::memcpy(&m, tail_, 8);
        v3_ ^= m;
        round();
        v0_ ^= m;
        tail_len_ = 0;
      }
    }
  }

  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  unsigned char tail_[8] = {};
  unsigned tail_len_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace ov::solid
