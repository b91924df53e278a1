/*
 * Tests SHA-256 against known digests and against itself by different routes: one-shot, streamed,
 * block by block, from a file, and portable against extension code. The random inputs come from
 * fixed seeds, so a failure repeats. The file tests work in a temporary directory made and removed
 * by their fixture.
 */
#include "ov-core/hash.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "sha256_compress.hpp"

namespace hash = ov::core::hash;

namespace {

// Views the characters without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The same length and seed give the same bytes on each run.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The last message is 56 bytes long, the shortest tail that needs a second padding block.
TEST(Sha256, StandardVectors) {
  const struct {
    std::string_view message;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash::digest_hex(hash::sha256(bytes_of(c.message))), c.digest) << c.message;
  }
}

// An empty buffer without storage (a null data pointer) hashes like any empty message.
TEST(Sha256, EmptyBufferWithoutStorage) {
  const std::vector<std::uint8_t> none;
  const auto empty = hash::sha256(bytes_of(""));
  EXPECT_EQ(hash::sha256(std::span<const std::uint8_t>()), empty);
  hash::Sha256Stream s;
  ASSERT_TRUE(s.update(none));
  ASSERT_TRUE(s.update(std::span<const std::uint8_t>()));
  EXPECT_EQ(s.finish(), empty);
  // An empty read behind an unfinished tail.
  hash::Sha256Stream t;
  // The three held bytes must survive the empty update that follows.
  ASSERT_TRUE(t.update(bytes_of("abc")));
  ASSERT_TRUE(t.update(none));
  EXPECT_EQ(t.finish(), hash::sha256(bytes_of("abc")));
}

// Lengths around the one-block/two-block padding boundary, fed in every split into two and three
// reads; the streamed digest must equal the one-shot digest.
TEST(Sha256, StreamingEqualsOneShotForEverySplit) {
  // 55 is the longest input padded within one block, 56 and 63 need two, and 64 and 65 cross into
  // a whole block with a tail of 0 or 1 byte.
  for (const std::size_t n : {55u, 56u, 63u, 64u, 65u}) {
    const auto data = random_bytes(n, static_cast<unsigned>(n));
    const auto expected = hash::sha256(data);
    const std::span<const std::uint8_t> all(data);
    for (std::size_t i = 0; i <= n; ++i) {
      // Starting j at i and letting both reach n includes empty first, middle and last reads.
      for (std::size_t j = i; j <= n; ++j) {
        hash::Sha256Stream s;
        ASSERT_TRUE(s.update(all.subspan(0, i)));
        ASSERT_TRUE(s.update(all.subspan(i, j - i)));
        ASSERT_TRUE(s.update(all.subspan(j)));
        ASSERT_EQ(s.finish(), expected) << n << " split at " << i << ", " << j;
      }
    }
  }
}

// Driving compress_block by hand, as file hashers outside this module do, gives the same digest.
TEST(Sha256, CompressBlockDrivesTheSameDigest) {
  const auto data = random_bytes(3 * 64, 7);
  hash::Sha256 sha;
  for (int b = 0; b < 3; ++b) {
    hash::Sha256::compress_block(sha.state, std::span(data).subspan(64 * b, 64));
  }
  // The data ends on a block boundary, so the padding is a block of its own: 0x80, zeros, then the
  // length in bits, big-endian in the last 8 bytes.
  std::uint8_t pad[64] = {0x80};
  pad[62] = 0x06;  // 192 bytes = 1536 bits = 0x0600
  hash::Sha256::compress_block(sha.state, pad);
  const auto expected = hash::sha256(data);
  for (int i = 0; i < 8; ++i) {
    // The digest stores each state word most significant byte first, so it is put together again
    // that way for comparison.
    const std::uint32_t word = (std::uint32_t{expected[4 * i]} << 24) |
                               (std::uint32_t{expected[4 * i + 1]} << 16) |
                               (std::uint32_t{expected[4 * i + 2]} << 8) | expected[4 * i + 3];
    EXPECT_EQ(sha.state[i], word);
  }
}

TEST(Sha256DeathTest, ShortBlockIsFatal) {
  hash::Sha256 sha;
  // One byte short of a block, the nearest size that must be refused.
  const std::uint8_t block[63] = {};
  EXPECT_DEATH(hash::Sha256::compress_block(sha.state, block), "shorter than 64 bytes");
}

TEST(Sha256, PortableAndExtensionPathsAgree) {
  // The extension code would hit unsupported instructions on such a CPU, so the test is skipped
  // before calling it.
  if (!hash::detail::sha_extensions_available()) GTEST_SKIP() << "no SHA extensions";
  // More than one block also checks that the state carries over from block to block inside a
  // single call.
  for (const std::size_t blocks : {1u, 2u, 17u}) {
    const auto data = random_bytes(64 * blocks, static_cast<unsigned>(blocks));
    auto a = hash::Sha256::kInitial;
    auto b = hash::Sha256::kInitial;
    hash::detail::compress_blocks_portable(a, data.data(), blocks);
    hash::detail::compress_blocks_sha_ext(b, data.data(), blocks);
    EXPECT_EQ(a, b) << blocks;
  }
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("ov-hash-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Sha256File, DigestOfFileSpanningSeveralReads) {
  // Three full 64 KiB buffers and 17 bytes, so the read loop runs several times and ends with a
  // partial block.
  const auto data = random_bytes(3 * 65536 + 17, 3);
  const auto path = dir_ / "data.bin";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is hashed.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const auto got = hash::sha256_file(path);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, hash::digest_hex(hash::sha256(data)));
}

TEST_F(Sha256File, FailuresAreErrorsNotDigests) {
  const auto missing = hash::sha256_file(dir_ / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  // Comparing with std::errc works because the error carries the errno value in the generic
  // category.
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().text, "No such file or directory");

  // A directory can be opened for reading, so it is the file type check that refuses it, with a
  // text but no system error code.
  const auto folder = hash::sha256_file(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text, "not a regular file");
}

}  // namespace
