/*
 * Runs the SHA-256 compression over consecutive 64-byte blocks and updates the state in place.
 * compress_blocks picks the SHA-extension version when the CPU reports what it needs, otherwise
 * the portable one; both must give identical states. Neither pads nor counts bytes, which is left
 * to the caller. A count of zero reads no block and leaves the state as it was.
 */
#include "sha256_compress.hpp"

#include <cpuid.h>
#include <immintrin.h>

namespace ov::core::hash::detail {
namespace {

// The round constants: round t adds entry t. The extension path loads them four at a time, so
// order matters to both versions.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

void compress_blocks_portable(State& state, const std::uint8_t* blocks, std::size_t count) {
  // The message schedule: 16 big-endian words from the block, then 48 derived from words 16, 15, 7
  // and 2 places back.
  std::uint32_t w[64];
  for (std::size_t b = 0; b < count; ++b, blocks += 64) {
    for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Named bb because b is the block counter.
    std::uint32_t a = state[0], bb = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t big1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + big1 + ch + kRound[t] + w[t];
      const std::uint32_t big0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
      const std::uint32_t t2 = big0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    // Adding the working variables to the state from before the block chains it to the next one.
    state[0] += a;
    state[1] += bb;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// The SHA extensions keep the state as two registers, (a, b, e, f) and (c, d, g, h), and run two
// rounds per instruction; the message schedule advances four words per group.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_blocks_sha_ext(State& state,
                                                                         const std::uint8_t* blocks,
                                                                         std::size_t count) {
  // Reverses the bytes within each 32-bit lane, since the message words are big-endian and the
  // load is little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // From the lowest lane up, tmp becomes b, a, d, c and efgh becomes h, g, f, e. The align and
  // blend below then give f, e, b, a and h, g, d, c, the lane order the round instruction expects.
  __m128i tmp =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(tmp, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, tmp, 0xF0);

  for (std::size_t b = 0; b < count; ++b, blocks += 64) {
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
    // A ring of the last 16 schedule words, four per register; group j replaces group j - 4.
    __m128i w[4];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      __m128i group;
      if (j < 4) {
        group = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j)),
                                 byte_swap);
      } else {
        group = _mm_sha256msg1_epu32(w[j & 3], w[(j + 1) & 3]);
        // The align picks the words 7 places back: for j = 4 it takes words 9 to 12 out of words 8
        // to 15.
        group = _mm_add_epi32(group, _mm_alignr_epi8(w[(j + 3) & 3], w[(j + 2) & 3], 4));
        group = _mm_sha256msg2_epu32(group, w[(j + 3) & 3]);
      }
      w[j & 3] = group;
      __m128i msg =
          _mm_add_epi32(group, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * j])));
      // Each instruction does two rounds with the low two words of msg and returns the new (a, b,
      // e, f); the old one is by then the new (c, d, g, h). So the two variables swap roles here
      // and swap back in the second call.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      // Moves the upper two words down for the second pair of rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }

  // Undoes the lane order from the start, giving a, b, c, d and e, f, g, h for storing.
  tmp = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  const __m128i abcd = _mm_blend_epi16(tmp, cdgh, 0xF0);
  const __m128i efgh_out = _mm_alignr_epi8(cdgh, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), efgh_out);
}

bool sha_extensions_available() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Read before the next query, which overwrites the same registers.
  const bool ssse3 = (c >> 9) & 1u;
  const bool sse41 = (c >> 19) & 1u;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b >> 29) & 1u;
  return ssse3 && sse41 && sha;
}

void compress_blocks(State& state, const std::uint8_t* blocks, std::size_t count) {
  // The initialisation of a function-local static is thread-safe, so concurrent first calls still
  // query the CPU once.
  static const bool use_sha_ext = sha_extensions_available();
  if (use_sha_ext) {
    compress_blocks_sha_ext(state, blocks, count);
  } else {
    compress_blocks_portable(state, blocks, count);
  }
}

}  // namespace ov::core::hash::detail
