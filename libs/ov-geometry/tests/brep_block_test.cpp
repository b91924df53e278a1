/*
 * Tests the binary QBREP001 form of a B-rep record: exact round trips, the refusal message for
 * each broken rule, and the order in which those rules are met. Most cases write a valid record,
 * patch bytes at known offsets and read the result back. The offsets follow one layout: 8 bytes of
 * magic, the tolerance, a u32 face count, then the faces with their counts, knots, surface values
 * and trim loops. Changing the layout or a fixture therefore means recomputing the numbers here.
 */
#include "ov-geometry/brep_block.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "brep_fixtures.hpp"

namespace ov::geometry {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* kTruncated = "B-rep block truncated";
constexpr const char* kCountRange = "B-rep block count out of range";
constexpr const char* kBudget = "B-rep block value budget exceeded";

// Folds both outcomes into one string, so that a case table can expect "ok" or an exact refusal.
std::string message_of(const Bytes& bytes) {
  const auto r = brep::read_qbrep(bytes);
  return r ? "ok" : r.error().message;
}

// A refused write is recorded as a test failure and gives an empty block, so the caller goes on
// instead of reading a missing value.
Bytes written(const Brep& b) {
  auto bytes = brep::write_qbrep(b);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return bytes.value_or(Bytes{});
}

// Stores the low byte first whatever the host order: 4097 becomes 01 10 00 00. The checked access
// throws if the offset runs past the block.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = std::uint8_t(v >> (8 * i));
}

void put_f64(Bytes& bytes, std::size_t at, double d) {
  std::memcpy(&bytes[at], &d, 8);  // the test machine is little-endian
}

// A record of two faces, one with two holes, holding awkward f64 bit patterns.
Brep awkward() {
  Brep b = fixtures::one_face();
  b.tolerance = 1.0 / 3.0;
  b.faces[0].reversed = true;
  // Negative zero and the smallest subnormal would be lost by code that compares by value or
  // flushes tiny numbers.
  b.faces[0].surface.controls[0] = {-0.0, 5e-324, -1e12};
  b.faces[0].surface.weights = {0.1, 1e-310, 1e12, 3};
  b.faces[0].outer_loop = {{-0.0, 0.0}, {1, 1.0 / 7.0}, {1, 1}, {0.1, 0.9}};
  b.faces[0].inner_loops = {{{0.2, 0.3}, {0.3, 0.3}, {0.25, 0.4}},
                            {{0.6, 0.5}, {0.7, 0.5}, {0.65, 0.6}}};
  BrepFace second = fixtures::face(fixtures::flat_patch({1, 2, 3}, {0, 1, 0}, {0, 0, 1}, 2.5),
                                   fixtures::square(0.5, 2));
  // Starts the u domain below zero; the trim square from 0.5 to 2 still lies inside it.
  second.surface.u_knots = {-1, -1, 2.5, 2.5};
  b.faces.push_back(second);
  return b;
}

TEST(BrepBlock, OneFlatFaceIs309BytesAndReadsBack) {
  const Brep b = fixtures::one_face();
  const Bytes bytes = written(b);
  // The header takes 8 + 8 + 4 = 20 bytes. The face takes 289: 17 for the orientation, counts and
  // degrees, 36 for each knot vector, 128 for four weights and controls, 68 for the outer loop and
  // 4 for the inner count.
  ASSERT_EQ(bytes.size(), 309u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QBREP001");
  const auto back = brep::read_qbrep(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_TRUE(fixtures::same_bits(*back, b));
}

TEST(BrepBlock, RoundTripKeepsEveryBit) {
  const Brep b = awkward();
  const Bytes bytes = written(b);
  const auto back = brep::read_qbrep(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_TRUE(fixtures::same_bits(*back, b));
  EXPECT_EQ(written(*back), bytes);
}

TEST(BrepBlock, HeaderRules) {
  const Bytes good = written(fixtures::one_face());
  const auto prefix = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };
  // Ten bytes hold the whole magic but not the tolerance, so this case shows that a wrong magic is
  // reported before the truncation.
  Bytes wrong_magic = prefix(10);
  wrong_magic[7] = '2';
  // The count in these 20 bytes promises one face, and none follows.
  Bytes one_face_header = prefix(20);
  Bytes zero_faces = good;
  put_u32(zero_faces, 16, 0);
  Bytes many_faces = good;
  put_u32(many_faces, 16, 4097);
  Bytes trailing = good;
  trailing.push_back(0);
  // One byte above 64 MiB. The correct magic is copied in so that the size is what gets refused.
  Bytes huge(67'108'865, 0);
  std::memcpy(huge.data(), "QBREP001", 8);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"7 bytes", prefix(7), kTruncated},
      {"10 bytes, wrong magic", wrong_magic, "not a QBREP001 block"},
      {"12 bytes", prefix(12), kTruncated},
      {"19 bytes", prefix(19), kTruncated},
      {"header of one face only", one_face_header, kTruncated},
      {"no faces", zero_faces, kCountRange},
      {"4097 faces", many_faces, kCountRange},
      {"a byte after the last face", trailing, "B-rep block has trailing bytes"},
      {"over 64 MiB", huge, "B-rep block exceeds 64 MiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.bytes), c.expected) << c.name;
}

TEST(BrepBlock, FaceRules) {
  // Offsets in the 309-byte block of one flat face.
  constexpr std::size_t kReversed = 20, kUCount = 21, kVCount = 25, kUDegree = 29, kVDegree = 33,
                        kUKnotCount = 37, kVKnotCount = 73, kOuterCount = 237, kInnerCount = 305;
  const Bytes good = written(fixtures::one_face());
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    const char* expected;
  };
  // A knot vector must have count + degree + 1 entries, here 2 + 1 + 1 = 4, so both 5 and 3 are
  // refused. An inner count of 1 is allowed in itself, but the block ends right after it.
  const Case cases[] = {
      {"reversed byte 2", kReversed, 2, "invalid B-rep orientation byte"},
      {"u_count 1", kUCount, 1, kCountRange},
      {"v_count 8193", kVCount, 8193, kCountRange},
      {"u_degree 0", kUDegree, 0, kCountRange},
      {"v_degree 17", kVDegree, 17, kCountRange},
      {"u knot count one more", kUKnotCount, 5, kCountRange},
      {"v knot count one less", kVKnotCount, 3, kCountRange},
      {"outer loop of 2 points", kOuterCount, 2, kCountRange},
      {"129 inner loops", kInnerCount, 129, kCountRange},
      {"one inner loop missing", kInnerCount, 1, kTruncated},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    // The orientation is a single byte; a four-byte write would also overwrite part of u_count.
    if (c.at == kReversed) {
      bytes[c.at] = std::uint8_t(c.value);
    } else {
      put_u32(bytes, c.at, c.value);
    }
    EXPECT_EQ(message_of(bytes), c.expected) << c.name;
  }
  Bytes big = good;
  // 300 x 300 asks for 90,000 controls and fails the budget, while 256 x 256 asks for 65,536 and
  // passes it. With degree 1 the latter needs 258 knots, but the block still says 4.
  put_u32(big, kUCount, 300);
  put_u32(big, kVCount, 300);
  EXPECT_EQ(message_of(big), "B-rep surface control budget exceeded");
  put_u32(big, kUCount, 256);
  put_u32(big, kVCount, 256);
  EXPECT_EQ(message_of(big), kCountRange);  // passes the budget, then the knot count is wrong

  for (double tolerance : {2.0, std::numeric_limits<double>::quiet_NaN()}) {
    Bytes bytes = good;
    put_f64(bytes, 8, tolerance);
    EXPECT_EQ(message_of(bytes), "B-rep tolerance must be 0.000001..1 mm");
  }
  // The writer refuses the same tolerance with the same message, so an invalid record does not
  // become a block.
  Brep invalid = fixtures::one_face();
  invalid.tolerance = 2;
  ASSERT_FALSE(brep::write_qbrep(invalid).has_value());
  EXPECT_EQ(brep::write_qbrep(invalid).error().message, "B-rep tolerance must be 0.000001..1 mm");
}

// A valid record of exactly 1,000,000 values: three 256 x 256 faces (262,660 values each with
// a 4-point loop 262,668) and a last 200 x 256 face (205,260) whose loop has 3,368 points.
Brep million_values() {
  Brep b{{}, 0.01};
  // Builds a degree 1 surface over [0, nu - 1] x [0, nv - 1], starting from a flat patch to take
  // over its degrees.
  const auto grid = [](std::size_t nu, std::size_t nv) {
    NurbsSurface s = fixtures::flat_patch({}, {1, 0, 0}, {0, 1, 0});
    s.u_count = nu, s.v_count = nv;
    for (auto [knots, n] : {std::pair{&s.u_knots, nu}, std::pair{&s.v_knots, nv}}) {
      // Repeats the first and last knot: n = 4 gives 0, 0, 1, 2, 3, 3, which is n + 2 entries.
      knots->assign(n + 2, 0);
      for (std::size_t k = 1; k <= n; ++k) (*knots)[k] = double(k - 1);
      (*knots)[n + 1] = double(n - 1);
    }
    s.weights.assign(nu * nv, 1);
    s.controls.resize(nu * nv);
    for (std::size_t k = 0; k < s.controls.size(); ++k)
      s.controls[k] = {double(k % nu), double(k / nu), 0};
    return s;
  };
  for (int i = 0; i < 3; ++i)
    b.faces.push_back(fixtures::face(grid(256, 256), fixtures::square(0, 1)));
  // Adds 205,260 surface values and 2 x 3,368 = 6,736 loop values to the 788,004 of the first
  // three faces, which makes 1,000,000.
  b.faces.push_back(fixtures::face(grid(200, 256), fixtures::circle(3368, 1, 0.5)));
  return b;
}

TEST(BrepBlock, ValueBudgetIsOneMillionAndChargedBeforeTheBytes) {
  const Brep b = million_values();
  const Bytes bytes = written(b);
  const auto back = brep::read_qbrep(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_TRUE(fixtures::same_bits(*back, b));

  // One u knot more on the last face (degree 2): 1,000,001 values, met at its outer loop.
  const std::size_t last =
      bytes.size() - (21 + 8 * 202 + 4 + 8 * 258 + 32 * 51'200 + 4 + 16 * 3368 + 4);
  Bytes more = bytes;
  // Within a face, the u degree follows the orientation byte and the two counts (1 + 4 + 4), and
  // the u knot count follows both degrees. Raising the degree to 2 makes 200 + 2 + 1 = 203 knots
  // the correct count, so the count check does not stop the read early.
  put_u32(more, last + 9, 2);
  put_u32(more, last + 17, 203);
  // The added knot is 0 after a last knot of 199, which is not a valid order. The budget message
  // shows that the budget is charged before the knot values are judged.
  more.insert(more.begin() + std::ptrdiff_t(last + 21 + 8 * 202), 8, 0);
  EXPECT_EQ(message_of(more), kBudget);
  // Cut right after the loop's point count: the budget is still reported, not the truncation.
  const std::size_t loop_count_end = more.size() - 4 - 16 * 3368;
  EXPECT_EQ(message_of(Bytes(more.begin(), more.begin() + std::ptrdiff_t(loop_count_end))),
            kBudget);
  // One byte less cuts the point count itself, so there is no number to charge and the truncation
  // is reported.
  EXPECT_EQ(message_of(Bytes(more.begin(), more.begin() + std::ptrdiff_t(loop_count_end - 1))),
            kTruncated);
}

TEST(BrepBlock, ReadingIsTotalOnTruncationsAndCorruptions) {
  const Bytes good = written(awkward());
  for (std::size_t n = 0; n < good.size(); ++n) {
    ASSERT_EQ(message_of(Bytes(good.begin(), good.begin() + std::ptrdiff_t(n))), kTruncated) << n;
  }
  // Every single-byte corruption, then random multi-byte ones: each read is refused or gives a
  // record that writes back to exactly the bytes read.
  const auto consistent = [](const Bytes& bytes) {
    const auto r = brep::read_qbrep(bytes);
    // An accepted record must also be writable, since a refused write fails the test inside
    // written().
    return !r || written(*r) == bytes;
  };
  for (std::size_t at = 0; at < good.size(); ++at) {
    // XOR with a nonzero mask changes the byte whatever its value, so no trial repeats the good
    // block.
    for (const std::uint8_t mask :
         {std::uint8_t{0x01}, std::uint8_t{0x10}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes bytes = good;
      bytes[at] ^= mask;
      ASSERT_TRUE(consistent(bytes)) << at << " " << int(mask);
    }
  }
  // The fixed seed gives the same trials on each run, so a reported trial number can be replayed.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes bytes = good;
    for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = std::uint8_t(rng());
    // Drops 0, 1 or 2 bytes, which mixes truncation with the corruptions.
    bytes.resize(bytes.size() - rng() % 3);
    ASSERT_TRUE(consistent(bytes)) << trial;
  }
}

}  // namespace
}  // namespace ov::geometry
