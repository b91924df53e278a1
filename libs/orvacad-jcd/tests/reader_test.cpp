/*
 * Tests the JCD reader on hand-made bytes, on generated nests and directly through a cursor.
 * Refused input is checked by the exact text or value of its error, accepted input by its fields
 * and by writing it back to the same bytes. A replaced global allocator records the largest
 * request during one read, to show that a huge declared count is refused before memory is taken
 * for it. Deep nesting runs on a thread with a small stack, so that recursion per level would be
 * likely to show.
 */
#include "orvacad-jcd/reader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "jcd_samples.hpp"
#include "orvacad-jcd/writer.hpp"

using namespace ov::jcd;
using jcd_samples::ByteBuilder;

// Largest single allocation made while `g_track` is set. The replacement pairs malloc with free
// on purpose, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> g_track{false};
// Reset this before setting g_track, or a peak from an earlier measurement remains.
static std::atomic<std::size_t> g_largest{0};

void* operator new(std::size_t n) {
  if (g_track.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load();
    // Raises the maximum without a lock. If the stored value is 100, n is 300 and another thread
    // stores 200 first, the exchange fails, loads 200 into seen and tries again. The loop ends
    // once the stored value is at least n.
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc may return null for zero bytes, but operator new has to return a non-null pointer or
  // throw, so a zero request becomes one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced too, so that memory from the malloc above goes back through free
// whichever form the compiler calls.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string read_error(const Bytes& bytes) {
  const auto doc = read_jcd_document(bytes);
  // A document read without error gives a text that matches no expected message, so a missing
  // refusal fails the comparison.
  if (doc) return "accepted";
  return doc.error().message();
}

// A document: signature, ':' and the given object bytes, then '#'.
Bytes one_object(const ByteBuilder& object) {
  ByteBuilder b;
  b.signature().u8(':');
  b.bytes.insert(b.bytes.end(), object.bytes.begin(), object.bytes.end());
  return b.u8('#').bytes;
}

TEST(JcdReader, RefusalsCarryTheirExactText) {
  // The signature and ':' take 17 bytes, the header 144 and the axis value 4, so '#' stands at
  // offset 165. The two variants below remove or replace that byte.
  const Bytes axis = one_object(ByteBuilder().header(90).u32(0));
  Bytes no_terminator = axis;
  no_terminator.pop_back();  // 165 bytes: the object ends exactly at the end
  Bytes bad_follow = axis;
  bad_follow.back() = 'x';
  Bytes ff_then_more = ByteBuilder().signature().u8(0xFF).u8(0).bytes;
  // Type id and state fill offsets 17 to 24, which leaves two bytes at offset 25 where a four-byte
  // word is due.
  Bytes cut_header = ByteBuilder().signature().u8(':').u32(2).u32(0).u16(0).bytes;

  // The cases also fix the order of checks. An unknown type id is reported even though the bytes
  // end right after it, and 100000001 points are an invalid count, not one that exceeds the file.
  // Two points of 16 bytes need 32, so 31 remaining bytes are just too few. The group cases fail
  // at offset 227, which is 17 + 144 for the start, 64 for the matrix and 2 for group_kind. The
  // segment count is unsigned, so 0x80000000 is printed as 2147483648 and not as a negative
  // number.
  const struct {
    const char* name;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "JCD preamble requires 17 bytes, found 0"},
      {"16 bytes", ByteBuilder().signature().bytes, "JCD preamble requires 17 bytes, found 16"},
      {"wrong signature", ByteBuilder().text("SILKIDEASIGN0101").u8('#').bytes,
       "invalid JCD signature"},
      {"bare plus one", ByteBuilder().signature().u8('#').u8(0).bytes,
       "1 trailing bytes after JCD terminator"},
      {"0xFF plus one", ff_then_more, "1 trailing bytes after JCD terminator"},
      {"marker A", ByteBuilder().signature().u8('A').bytes, "invalid JCD marker 0x41 at offset 16"},
      {"colon alone", ByteBuilder().signature().u8(':').bytes,
       "JCD truncated at offset 17: need 4, remaining 0"},
      {"type 6", ByteBuilder().signature().u8(':').u32(6).bytes, "unknown JCD type id 6"},
      {"type 33", ByteBuilder().signature().u8(':').u32(33).bytes, "unknown JCD type id 33"},
      {"header cut mid-word", cut_header, "JCD truncated at offset 25: need 4, remaining 2"},
      {"no terminator", no_terminator, "JCD truncated at offset 165: need 1, remaining 0"},
      {"bad byte after object", bad_follow, "invalid JCD marker 0x78 at offset 165"},
      {"name -5", one_object(ByteBuilder().u32(90).words(0, 34).i32(-5)),
       "invalid JCD object name count -5"},
      {"name beyond file", one_object(ByteBuilder().u32(90).words(0, 34).i32(3)),
       "invalid JCD object name exceeds file count 3"},
      {"points -1", one_object(ByteBuilder().header(2).i32(-1)),
       "invalid JCD point array count -1"},
      {"points 100000001", one_object(ByteBuilder().header(2).i32(100'000'001).words(0, 64)),
       "invalid JCD point array count 100000001"},
      {"points 2 in 31 bytes",
       ByteBuilder().signature().u8(':').header(4).i32(2).words(0, 7).u16(0).u8(0).bytes,
       "invalid JCD point array exceeds file count 2"},
      {"pairs beyond file",
       one_object(ByteBuilder().header(3).i32(0).words(0, 13).u16(0).i32(1).u32(0)),
       "invalid JCD type3 parameter pairs exceeds file count 1"},
      {"polygons beyond file", one_object(ByteBuilder().header(4).i32(0).i32(2)),
       "invalid JCD polygon sizes exceeds file count 2"},
      {"polygon size -3", one_object(ByteBuilder().header(4).i32(0).i32(2).i32(1).i32(-3)),
       "invalid JCD polygon size count -3"},
      {"indices beyond file", one_object(ByteBuilder().header(4).i32(0).i32(1).i32(3).u32(0)),
       "invalid JCD polygon indices exceeds file count 3"},
      {"segments 2^31",
       one_object(ByteBuilder().header(5).words(0, 16).u32(0x80000000u).words(0, 7)),
       "invalid JCD type5 segments count 2147483648"},
      {"segment points -1",
       one_object(ByteBuilder().header(5).words(0, 16).u32(1).words(0, 7).i32(-1).u32(0)),
       "invalid JCD type5 segment point count count -1"},
      {"block points beyond file",
       one_object(ByteBuilder().header(5).words(0, 16).u32(1).words(0, 7).i32(1).u32(0)),
       "invalid JCD type5 points exceeds file count 1"},
      {"'#' inside a group", one_object(ByteBuilder().header(32).words(0, 16).u16(4).u8('#')),
       "invalid JCD marker 0x23 at offset 227"},
      {"group without end", ByteBuilder().signature().u8(':').header(32).words(0, 16).u16(4).bytes,
       "JCD truncated at offset 227: need 1, remaining 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.message) << c.name;
}

TEST(JcdReader, DiagnosticForms) {
  const struct {
    Bytes bytes;
    std::string debug;
  } cases[] = {
      {ByteBuilder().signature().u8(':').bytes, "Truncated { pos: 17, need: 4, remaining: 0 }"},
      {ByteBuilder().signature().bytes, "TooShort { actual: 16 }"},
      {ByteBuilder().signature().u8('A').bytes, "InvalidMarker { marker: 65, pos: 16 }"},
      {ByteBuilder().signature().u8(':').u32(6).bytes, "UnknownType(6)"},
      {one_object(ByteBuilder().header(2).i32(-1)),
       "InvalidCount { label: \"point array\", count: -1 }"},
      {ByteBuilder().signature().u8('#').u8(0).bytes, "Trailing { count: 1 }"},
  };
  for (const auto& c : cases) {
    const auto doc = read_jcd_document(c.bytes);
    // Stops here on an accepted document, because error() below needs a refused one.
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().debug(), c.debug);
  }
  // These two errors are built by hand, so only their text is under test, not the reading that
  // would lead to them.
  EXPECT_EQ(JcdError{JcdError::UnsupportedTerminator{0xab}}.message(),
            "unsupported JCD preamble terminator 0xab");
  EXPECT_EQ(JcdError{JcdError::TooDeep{}}.debug(), "TooDeep");
}

TEST(JcdReader, BareFormAndEmptyListDiffer) {
  const auto bare = read_jcd_document(ByteBuilder().signature().u8('#').bytes);
  ASSERT_TRUE(bare);
  // A lone '#' leaves the list unset, whereas 0xFF with no entries gives a list that is set but
  // empty.
  EXPECT_FALSE(bare->objects.has_value());

  const auto empty = read_jcd_document(ByteBuilder().signature().u8(0xFF).bytes);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->objects.has_value());
  EXPECT_TRUE(empty->objects->empty());
  EXPECT_EQ(empty->terminator, 0xFF);
}

// Hand-made bytes: the fields land where the format puts them, f32 words keep their bits, and a
// negative first group word is the Surface's groups_end.
TEST(JcdReader, FieldsOfHandMadeObjects) {
  ByteBuilder b;
  b.signature().u8('%');
  // A Surface with a two-byte name, 'n' and zero. The zero is added separately because a string
  // literal passed to text() would end before it.
  b.u32(3)
      .u32(0x00020001u)
      .words(0x7f800001u, 16)
      .u32(9)
      .words(0x80000000u, 16)
      .i32(2)
      .text("n")
      .u8(0);
  b.i32(1).u32(0x7fc00001u).u32(0x80000000u).u32(0).u32(0xdeadbeefu);
  // Each word holds its own position, so a field's expected value is its place in the order: rows
  // 1, column_spare 12, orientation 13.
  for (std::uint32_t w = 1; w <= 13; ++w) b.u32(w);
  b.u16(0x1234).i32(std::numeric_limits<std::int32_t>::min());
  // The Block's two segments declare 1 and 0 points, so exactly one block point follows, made of
  // three words rather than the four of a Surface point.
  b.u8(':').header(5).words(0, 16).u32(2).words(6, 7).i32(1).u32(70).i32(0).u32(71);
  b.words(0x80000000u, 3);
  b.u8(0xFF);
  const auto doc = read_jcd_document(b.bytes);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->objects->size(), 2u);
  const auto& first = (*doc->objects)[0];
  EXPECT_EQ(first.marker, '%');
  const auto& s = std::get<Surface>(first.object.kind);
  EXPECT_EQ(s.header.state, 0x00020001u);
  EXPECT_EQ(s.header.facet_frame[15], 0x7f800001u);
  EXPECT_EQ(s.header.flags, 9u);
  EXPECT_EQ(s.header.name, (Bytes{'n', 0}));
  // Compared as bits, because a NaN is unequal to itself as a float and -0.0 equals 0.0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.points[0].x), 0x7fc00001u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.points[0].y), 0x80000000u);
  EXPECT_EQ(s.points[0].w, 0xdeadbeefu);
  EXPECT_EQ(s.rows, 1u);
  EXPECT_EQ(s.column_spare, 12u);
  EXPECT_EQ(s.orientation, 13);
  EXPECT_EQ(s.surface_flags, 0x1234);
  EXPECT_TRUE(s.parameter_groups.empty());
  EXPECT_EQ(s.groups_end, std::numeric_limits<std::int32_t>::min());
  const auto& block = std::get<Block>((*doc->objects)[1].object.kind);
  EXPECT_EQ(block.segment_count, 2u);
  EXPECT_EQ(block.segments, (std::vector<BlockSegment>{{1, 70}, {0, 71}}));
  ASSERT_EQ(block.block_points.size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(block.block_points[0].z), 0x80000000u);
  EXPECT_EQ(doc->terminator, 0xFF);
  // Writing the document back also covers the fields that have no check of their own above.
  EXPECT_EQ(write_jcd_document(*doc), b.bytes);
}

// A 165-byte file whose Curve declares 100,000,000 points is refused before anything is
// allocated for them.
TEST(JcdReader, HugeCountIsRefusedWithoutAllocating) {
  // 16 signature bytes, a marker, a 144-byte header and the count make 165, so no point data
  // follows. The count itself is within the limit; it is refused because the file is too short for
  // it.
  const Bytes bytes = ByteBuilder().signature().u8(':').header(2).i32(100'000'000).bytes;
  ASSERT_EQ(bytes.size(), 165u);
  g_largest = 0;
  // Tracking covers the read alone, so that building the input and checking the results do not
  // count.
  g_track = true;
  const auto doc = read_jcd_document(bytes);
  g_track = false;
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "invalid JCD point array exceeds file count 100000000");
  // 100,000,000 points of 16 bytes would take 1.6 GB, while this bound still leaves room for small
  // allocations.
  EXPECT_LT(g_largest.load(), 4096u);
}

Bytes nested_document(std::uint32_t depth) {
  std::vector<JcdEntry> entries;
  entries.push_back({jcd_samples::nested_groups(depth), ':'});
  return write_jcd_document(jcd_samples::document_of(std::move(entries), '#'));
}

// Input and results of read_deep. The documents are borrowed and have to outlive the thread; the
// results are plain fields, to be read only after the join.
struct DeepRead {
  const Bytes* deep;
  const Bytes* too_deep;
  bool deep_round_trips = false;
  std::string too_deep_message;
};

void* read_deep(void* arg) {
  auto* job = static_cast<DeepRead*>(arg);
  {
    const auto doc = read_jcd_document(*job->deep);
    // A refused document makes this false without being dereferenced.
    job->deep_round_trips = doc && write_jcd_document(*doc) == *job->deep;
  }  // the 1024-deep document is also dropped on this thread
  const auto refused = read_jcd_document(*job->too_deep);
  job->too_deep_message = refused ? "accepted" : refused.error().message();
  return nullptr;
}

// Nesting 1024 deep reads, writes and drops on a thread with a 512 KiB stack; one level more is
// refused with TooDeep.
TEST(JcdReader, NestingLimitOnASmallStack) {
  // Both documents are built and encoded on the test's own thread, so just reading, writing back
  // and dropping happen on the small stack. Depth counts the axis as well: 1024 means 1023 groups
  // around it.
  const Bytes deep = nested_document(1024);
  const Bytes too_deep = nested_document(1025);
  DeepRead job{&deep, &too_deep, false, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, read_deep, &job), 0);
  // Waits until read_deep has stored its results; without this the checks below would race with
  // it, and job could go out of scope while in use.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.deep_round_trips);
  EXPECT_EQ(job.too_deep_message, "JCD Type32 nesting exceeds 1024");
}

TEST(JcdReader, ParseObjectDepthRule) {
  const Bytes axis = ByteBuilder().header(90).u32(5).bytes;
  JcdCursor at_limit{axis, 0};
  // Depth is checked for an object of any kind: an axis, which holds no members, passes at 1024
  // and is refused at 1025.
  ASSERT_TRUE(parse_jcd_object(at_limit, 1024));
  // The cursor ends just behind the object, 148 bytes on, where a caller can look for the next
  // marker.
  EXPECT_EQ(at_limit.pos, axis.size());
  JcdCursor beyond{axis, 0};
  const auto refused = parse_jcd_object(beyond, 1025);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), JcdError{JcdError::TooDeep{}});
  EXPECT_EQ(beyond.pos, 0u);  // nothing read
}

// A cursor at the end is an ordinary short read; one past it stops the program rather than
// reading beyond the buffer.
TEST(JcdReaderDeathTest, CursorBeyondTheEndStops) {
  const Bytes axis = ByteBuilder().header(90).u32(5).bytes;
  JcdCursor at_end{axis, axis.size()};
  const auto refused = parse_jcd_object(at_end, 1);
  ASSERT_FALSE(refused);
  // The first read is the four-byte type id, so an empty rest is reported as need 4, remaining 0.
  EXPECT_EQ(refused.error(), (JcdError{JcdError::Truncated{axis.size(), 4, 0}}));
  JcdCursor beyond{axis, axis.size() + 1};
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the test
  // program itself goes on.
  EXPECT_DEATH((void)parse_jcd_object(beyond, 1), "JCD cursor beyond the end");
}

}  // namespace
