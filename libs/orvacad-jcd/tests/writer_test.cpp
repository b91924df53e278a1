#include "orvacad-jcd/writer.hpp"

#include <gtest/gtest.h>

#include "jcd_samples.hpp"
#include "orvacad-jcd/reader.hpp"

using namespace ov::jcd;
using namespace jcd_samples;

namespace {

// The documents every round-trip check runs on: every kind, odd f32 bit patterns, names with zero
// bytes, both groups_end extremes, both markers and terminators, empty members, deep nesting.
std::vector<std::pair<std::string, JcdDocument>> sample_documents() {
  std::vector<std::pair<std::string, JcdDocument>> docs;
  docs.emplace_back("bare", JcdDocument{});
  docs.emplace_back("empty list 0xFF", document_of({}, 0xFF));
  docs.emplace_back("curve", document_of({{sample_curve(), ':'}}, '#'));
  docs.emplace_back("surface end -1", document_of({{sample_surface(-1), '%'}}, 0xFF));
  docs.emplace_back(
      "surface end min",
      document_of({{sample_surface(std::numeric_limits<std::int32_t>::min()), ':'}}, '#'));
  docs.emplace_back("facet", document_of({{sample_facet(), ':'}}, '#'));
  docs.emplace_back("empty facet", document_of({{Facet{}, ':'}}, '#'));
  docs.emplace_back("block", document_of({{sample_block(), '%'}}, '#'));
  docs.emplace_back("axis and ref", document_of({{sample_axis(), ':'}, {sample_ref(), '%'}}, 0xFF));
  docs.emplace_back("empty group", document_of({{Group{}, ':'}}, '#'));
  {
    Group outer = sample_group('%');
    outer.members.push_back(sample_group(0xFF));
    outer.members.push_back(sample_block());
    outer.members.push_back(sample_surface(-7));
    outer.members.push_back(sample_facet());
    docs.emplace_back("nested groups",
                      document_of({{std::move(outer), '%'}, {sample_curve(), ':'}}, '#'));
  }
  docs.emplace_back("nesting 1024", document_of({{nested_groups(1024), ':'}}, '#'));
  return docs;
}

// Written bytes read back to the same document and write again to the same bytes.
TEST(JcdWriter, EveryDocumentRoundTrips) {
  for (const auto& [name, doc] : sample_documents()) {
    const Bytes bytes = write_jcd_document(doc);
    const auto back = read_jcd_document(bytes);
    ASSERT_TRUE(back) << name << ": " << back.error().message();
    EXPECT_EQ(*back, doc) << name;
    EXPECT_EQ(write_jcd_document(*back), bytes) << name;
  }
}

TEST(JcdWriter, SmallestEncodings) {
  const struct {
    JcdObject object;
    std::size_t size;
  } cases[] = {{Curve{}, 166}, {Surface{}, 206}, {Facet{}, 152}, {Block{}, 240},
               {Group{}, 211}, {Axis{}, 148},    {Ref{}, 212}};
  for (const auto& c : cases) {
    Bytes out = {0xAB};  // appends after what the buffer holds
    encode_jcd_object(c.object, out);
    EXPECT_EQ(out.size(), 1 + c.size) << c.object.type_id();
    EXPECT_EQ(out[1], c.object.type_id());
    EXPECT_EQ(encoded_jcd_object_size(c.object), c.size) << c.object.type_id();
  }
  for (const auto& [name, doc] : sample_documents()) {
    if (!doc.objects) continue;
    for (const JcdEntry& entry : *doc.objects) {
      Bytes out;
      encode_jcd_object(entry.object, out);
      EXPECT_EQ(encoded_jcd_object_size(entry.object), out.size()) << name;
    }
  }
}

TEST(JcdWriter, BareAndEmptyForms) {
  const Bytes bare = write_jcd_document(JcdDocument{});
  EXPECT_EQ(bare, ByteBuilder().signature().u8('#').bytes);
  // An empty list with '#' writes the same 17 bytes, which read back as the bare form.
  EXPECT_EQ(write_jcd_document(document_of({}, '#')), bare);
  EXPECT_FALSE(read_jcd_document(bare)->objects.has_value());
}

// Stored counts and end marks are written as held, not recomputed from the lists.
TEST(JcdWriter, StoredCountsAreWrittenAsHeld) {
  Block b;
  b.segment_count = 5;  // breaks the rule on purpose: no segments follow
  Bytes out;
  encode_jcd_object(b, out);
  std::uint32_t written;
  std::memcpy(&written, out.data() + 144 + 64, 4);
  EXPECT_EQ(written, 5u);

  Surface s;
  s.groups_end = -123;
  s.parameter_groups = {{9, 1, {{1, 1}}}};
  out.clear();
  encode_jcd_object(s, out);
  std::int32_t pair_count, end;
  std::memcpy(&pair_count, out.data() + 148 + 13 * 4 + 2, 4);
  std::memcpy(&end, out.data() + out.size() - 4, 4);
  EXPECT_EQ(pair_count, 9);
  EXPECT_EQ(end, -123);
}

}  // namespace
