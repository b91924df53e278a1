/*
 * Exercises the Block payload codec from input to bytes and back: encode_block_payload writes the
 * bytes, check_block_payload turns them into a view, and prepare_block_payload consumes the view
 * and yields surfaces and caps. Valid bytes of the first layout come from the encoder, those of
 * the second from Bkr2Builder. Most byte-level refusal tests start from such a valid payload and
 * change one thing, so the refusal can be traced to that change. A byte vector has to stay alive
 * until the view made from it has been prepared.
 */
#include "ov-raster/snapshot/block_payload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace ov::raster {
namespace {

// Points are stored row by row with pv points to a row. In a 4 x 5 grid index 7 becomes (7 % 5, 7
// / 5, 1) = (2, 1, 1). The count is exactly pu x pv and the coordinates are finite, so a refused
// grid fails for its sizes or for what the test changed afterwards.
BlockSurface grid(std::uint64_t pu, std::uint64_t pv, std::uint64_t su = 0, std::uint64_t sv = 0) {
  BlockSurface s;
  s.pu = pu;
  s.pv = pv;
  s.su = su;
  s.sv = sv;
  for (std::uint64_t i = 0; i < pu * pv; ++i) {
    s.points.push_back({static_cast<float>(i % pv), static_cast<float>(i / pv), 1.0f});
  }
  return s;
}

BlockPayloadInput one_surface(BlockSurface s) {
  BlockPayloadInput in;
  in.surfaces.push_back(std::move(s));
  return in;
}

// Overwrites four bytes in host byte order. The memcpy lets `at` be unaligned, but nothing checks
// the range: at + 4 must not exceed b.size().
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

TEST(BlockPayload, EncodesTheSmallestBlockAndReadsItBack) {
  BlockPayloadInput in = one_surface(grid(4, 4));
  in.near_caps.push_back({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  in.depth_axis = 2;
  auto bytes = encode_block_payload(in);
  ASSERT_TRUE(bytes);
  // 16 points of 12 bytes take 192 of the 256 bytes, which leaves 64 for everything ahead of them.
  // One cap triangle adds 3 x 12 = 36.
  EXPECT_EQ(bytes->size(), 256u + 36u);
  EXPECT_EQ(encode_block_payload(one_surface(grid(4, 4)))->size(), 256u);

  auto view = check_block_payload(*bytes);
  ASSERT_TRUE(view);
  auto block = prepare_block_payload(std::move(*view));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->surfaces, in.surfaces);
  EXPECT_EQ(block->near_caps, in.near_caps);
  EXPECT_TRUE(block->far_caps.empty());
  EXPECT_EQ(block->depth_axis, 2u);
}

TEST(BlockPayload, PaddedSurfaceBudget) {
  struct Case {
    std::uint64_t pu, pv, su, sv;
    bool ok;
  };
  // Neighbouring rows bracket a limit so that an off-by-one shows: pu 1027 passes and 1028 fails,
  // a subdivision of 4096 passes and 4097 fails. Of the last rows, 997 x 997 x 16 is 15,904,144
  // and (2 x 4096 + 3)^2 is 67,158,025, both far over, while 3,968,064 stays just under 4,000,000.
  const Case cases[] = {
      {1027, 4, 0, 0, true},     {1028, 4, 0, 0, false}, {3, 4, 0, 0, false},
      {4, 4, 4096, 0, true},     {4, 4, 4097, 0, false}, {4, 4, 0, 4097, false},
      {1000, 1000, 0, 0, true},   // 1000 x 1000 samples exactly, rule 4 skipped
      {1000, 1000, 1, 0, true},   // rule 4 needs both subdivisions
      {1000, 1000, 1, 1, false},  // 997 x 997 x 16 patches' worth is over 4,000,000
      {501, 501, 1, 1, true},     // 498 x 498 x 16 = 3,968,064
      {5, 5, 4096, 4096, false},  // (2 x 4096 + 3)^2 samples
  };
  for (const Case& c : cases) {
    EXPECT_EQ(padded_surface_budget_ok(c.pu, c.pv, c.su, c.sv), c.ok)
        << c.pu << " " << c.pv << " " << c.su << " " << c.sv;
  }
}

// Each case names the exact error as well as the refusal, because one payload can break several
// rules and callers see only the one reported.
TEST(BlockPayload, EncoderRefusals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    BlockPayloadInput input;
    BlockPayloadError error;
  };
  std::vector<Case> cases;
  cases.push_back({"no surfaces", {}, BlockPayloadError::Counts});
  {
    BlockPayloadInput in = one_surface(grid(4, 4));
    in.depth_axis = 3;
    cases.push_back({"depth axis 3", std::move(in), BlockPayloadError::Counts});
  }
  {
    BlockPayloadInput in;
    in.surfaces.resize(100'001, grid(4, 4));
    cases.push_back({"100,001 surfaces", std::move(in), BlockPayloadError::Counts});
  }
  {
    BlockPayloadInput in = one_surface(grid(4, 4));
    // Near and far caps add up to 2,000,001 triangles, and the near list alone is one past a
    // million.
    in.near_caps.resize(1'000'001);
    in.far_caps.resize(1'000'000);
    cases.push_back({"too many caps", std::move(in), BlockPayloadError::Counts});
  }
  {
    BlockPayloadInput in = one_surface(grid(4, 4));
    in.surfaces[0].points.pop_back();
    cases.push_back({"short grid", std::move(in), BlockPayloadError::PaddedSurface});
  }
  cases.push_back({"pu 3", one_surface(grid(3, 4)), BlockPayloadError::PaddedSurface});
  {
    BlockPayloadInput in = one_surface(grid(4, 4));
    in.surfaces[0].points[5].y = nan;
    cases.push_back({"NaN control", std::move(in), BlockPayloadError::Coordinates});
  }
  {
    BlockPayloadInput in = one_surface(grid(4, 4));
    in.far_caps.push_back({{0, 0, 0}, {1, 0, 0}, {0, nan, 0}});
    cases.push_back({"NaN cap", std::move(in), BlockPayloadError::Coordinates});
  }
  {
    // Surfaces each within budget, together over the 4,000,000-sample limit.
    BlockPayloadInput in;
    // A 4 x 4 grid has one patch each way. By the count in the budget table, 997 subdivisions give
    // 1 x 997 + 3 = 1000 samples a side, so 1,000,000 for a surface and 5,000,000 for the five.
    // The total is reported as Coordinates, not as PaddedSurface.
    in.surfaces.resize(5, grid(4, 4, 997, 997));
    cases.push_back({"cumulative samples", std::move(in), BlockPayloadError::Coordinates});
  }
  for (const Case& c : cases) {
    auto bytes = encode_block_payload(c.input);
    // ASSERT, because the next line reads error(), which has a meaning only when the encoder
    // refused.
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
  }
  EXPECT_EQ(message(BlockPayloadError::Counts), "invalid Block payload counts or depth axis");
  EXPECT_EQ(message(BlockPayloadError::Coordinates),
            "invalid Block payload coordinates or resource limits");
  EXPECT_EQ(message(BlockPayloadError::PaddedSurface), "invalid Block padded surface");
  EXPECT_EQ(message(BlockPayloadError::SizeLimit), "Block payload exceeds size limit");
}

TEST(BlockPayload, EveryTruncationAndLengthMismatchIsRefused) {
  BlockPayloadInput in = one_surface(grid(4, 5, 2, 3));
  in.near_caps.push_back({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  in.far_caps.push_back({{0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
  const std::vector<std::uint8_t> bytes = *encode_block_payload(in);
  // The length word at byte 8 still states the full size, so a cut of 12 bytes or more disagrees
  // with its own header, and a shorter one lacks that word. Cuts fall on word boundaries.
  for (std::size_t n = 0; n < bytes.size(); n += 4) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_FALSE(check_block_payload(cut)) << n;
  }
  // Here the buffer is whole and only the stated length is off. 36 is the size of one cap
  // triangle, so the wrong length could pass for a payload with one cap more or fewer.
  for (std::int64_t delta : {-36, -4, 4, 36}) {
    std::vector<std::uint8_t> wrong = bytes;
    put(wrong, 8, static_cast<std::uint32_t>(static_cast<std::int64_t>(bytes.size()) + delta));
    EXPECT_FALSE(check_block_payload(wrong)) << delta;
  }
  // Stated length and buffer agree this time, so the refusal has to come from comparing them with
  // the size that the counts call for.
  std::vector<std::uint8_t> trailing = bytes;
  trailing.resize(bytes.size() + 4);
  put(trailing, 8, static_cast<std::uint32_t>(trailing.size()));
  EXPECT_FALSE(check_block_payload(trailing));
  std::vector<std::uint8_t> other_tag = bytes;
  put(other_tag, 0, 0x33524B42);  // "BKR3"
  EXPECT_FALSE(check_block_payload(other_tag));
  std::vector<std::uint8_t> reserved = bytes;
  // Byte 28 is the last word of the 32-byte header.
  put(reserved, 28, 1);
  EXPECT_FALSE(check_block_payload(reserved));
  std::vector<std::uint8_t> closed_two = bytes;
  put(closed_two, 32 + 16, 2);
  EXPECT_FALSE(check_block_payload(closed_two));
}

// A "BKR2" payload with one 2 x 2 open surface and two square cap outlines.
struct Bkr2Builder {
  // build() clears and refills this, so a builder can be used again after its fields change.
  std::vector<std::uint8_t> bytes;
  // Outlines alternate between z = 0 and z = 1, so an even count gives both depths equally many.
  // An odd count is refused.
  std::uint32_t sections = 2;
  std::uint32_t closed_marker = 1;
  std::uint32_t subdivisions = 0;
  Mat4 transform = Mat4::identity();

  // Grows the buffer first, since put writes only into bytes that already exist.
  void word(std::uint32_t v) {
    bytes.resize(bytes.size() + 4);
    put(bytes, bytes.size() - 4, v);
  }
  // Copies the bit pattern, so an infinity set by a test reaches the payload unchanged.
  void f(float v) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    word(w);
  }
  void point(float x, float y, float z) {
    f(x);
    f(y);
    f(z);
  }
  // The length is patched in last because it depends on `sections`. Each one adds 6 words and 4
  // points, 24 + 48 = 72 bytes. The caller gets a copy.
  std::vector<std::uint8_t> build() {
    bytes.clear();
    word(kBkr2Tag);
    word(1);
    word(0);  // length, set below
    word(1);
    word(sections);
    word(2);
    word(0);
    word(0);
    for (float v : transform.m) f(v);
    // Surface: 2 x 2, every flag 0 (phantoms on all sides: padded 4 x 4).
    for (std::uint32_t v : {2u, 2u, 1u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 4u}) word(v);
    point(0, 0, 0);
    point(0, 1, 0);
    point(1, 0, 0);
    point(1, 1, 0);
    for (std::uint32_t s = 0; s < sections; ++s) {
      // 7 and 9 differ so that a reader swapping the two words is caught; the test below expects 7
      // in word_a.
      for (std::uint32_t v : {4u, 7u, 9u, closed_marker, subdivisions, 0u}) word(v);
      const float z = static_cast<float>(s % 2);
      point(0, 0, z);
      point(4, 0, z);
      point(4, 4, z);
      point(0, 4, z);
    }
    put(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
  }
};

TEST(BlockPayload, SecondLayoutIsReadPaddedMovedAndCapped) {
  Bkr2Builder b;
  b.transform[12] = 10;  // move x by 10
  const auto bytes = b.build();
  auto view = check_block_payload(bytes);
  ASSERT_TRUE(view);
  // The view keeps the layouts apart as a variant, while prepare returns the same kind of block
  // for both.
  ASSERT_TRUE(std::holds_alternative<Bkr2View>(*view));
  EXPECT_EQ(std::get<Bkr2View>(*view).sections[0].word_a, 7u);
  auto block = prepare_block_payload(std::move(*view));
  ASSERT_TRUE(block);
  ASSERT_EQ(block->surfaces.size(), 1u);
  EXPECT_EQ(block->surfaces[0].pu, 4u);
  EXPECT_EQ(block->surfaces[0].pv, 4u);
  EXPECT_EQ(block->surfaces[0].points.size(), 16u);
  // The inner padded point (1, 1) is control (0, 0) moved by the transform.
  EXPECT_EQ(block->surfaces[0].points[5], (Point3f{10, 0, 0}));
  // Each square ring of 4 points (padded to 7, ends dropped) has 5 points: 3 triangles.
  EXPECT_EQ(block->near_caps.size(), 3u);
  EXPECT_EQ(block->far_caps.size(), 3u);
  EXPECT_EQ(block->depth_axis, 2u);

  Bkr2Builder sampled;
  sampled.subdivisions = 2;
  const auto sampled_bytes = sampled.build();  // views borrow the bytes
  auto with_samples = check_block_payload(sampled_bytes);
  ASSERT_TRUE(with_samples);
  EXPECT_TRUE(prepare_block_payload(std::move(*with_samples)));
}

TEST(BlockPayload, SecondLayoutRefusals) {
  Bkr2Builder odd;
  odd.sections = 3;
  EXPECT_FALSE(check_block_payload(odd.build()));
  Bkr2Builder open;
  open.closed_marker = 0;
  EXPECT_FALSE(check_block_payload(open.build()));
  Bkr2Builder infinite;
  infinite.transform[0] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(check_block_payload(infinite.build()));
  Bkr2Builder fine;
  auto bytes = fine.build();
  bytes.resize(bytes.size() + 4);
  // With the length corrected, only the four surplus bytes are left to object to.
  put(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
  EXPECT_FALSE(check_block_payload(bytes));
  // Three bytes are too few even for the tag word.
  EXPECT_FALSE(check_block_payload(std::vector<std::uint8_t>{'B', 'K', 'R'}));
}

TEST(BlockPayload, RandomCorruptionsAreRefusedOrPreparedSafely) {
  BlockPayloadInput in = one_surface(grid(4, 5, 2, 3));
  in.near_caps.push_back({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  Bkr2Builder second;
  second.subdivisions = 3;
  const std::vector<std::vector<std::uint8_t>> valid{*encode_block_payload(in), second.build()};
  // The fixed seed repeats the same edits on every run, so a failure can be reproduced.
  std::mt19937 random(777);
  int accepted = 0;
  for (const auto& good : valid) {
    for (int round = 0; round < 2000; ++round) {
      std::vector<std::uint8_t> b = good;
      const int edits = 1 + static_cast<int>(random() % 3);
      // The right side of an assignment is evaluated first, so the new value is drawn before the
      // index. Two edits may hit the same byte.
      for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<std::uint8_t>(random());
      auto view = check_block_payload(b);
      if (!view) continue;
      ++accepted;
      // A view that passed the check may still be refused here. If a block does come out, its
      // point count and sample budget must hold whatever bytes were changed.
      if (auto block = prepare_block_payload(std::move(*view))) {
        for (const BlockSurface& s : block->surfaces) {
          EXPECT_EQ(s.points.size(), s.pu * s.pv);
          EXPECT_TRUE(padded_surface_budget_ok(s.pu, s.pv, s.su, s.sv));
        }
      }
    }
  }
  EXPECT_GT(accepted, 0);  // coordinate bytes change without breaking the layout
}

}  // namespace
}  // namespace ov::raster
