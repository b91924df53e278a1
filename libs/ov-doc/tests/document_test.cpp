/*
 * Checks the default layers, the decoding of the state word, object snapshots and the order of
 * member paths. Most tests compare against literal values; the snapshot test also edits the live
 * object afterwards and compares again.
 */
#include "ov-doc/document.hpp"

#include <gtest/gtest.h>

using namespace ov::doc;

namespace {

TEST(DefaultLayers, NamesAndPalette) {
  const Layers layers = default_layers();
  for (std::size_t i = 0; i < kLayerCount; ++i) {
    const std::string expected = "Layer " + std::to_string(i + 1);
    EXPECT_EQ(layers[i].name, std::u16string(expected.begin(), expected.end()));
  }
  EXPECT_EQ(layers[8].name.size(), 7u);  // "Layer 9"
  EXPECT_EQ(layers[9].name.size(), 8u);  // "Layer 10"

  const struct {
    std::size_t layer;
    std::uint32_t red, green, blue;
  } colours[] = {{1, 159, 159, 223}, {4, 223, 159, 159}, {6, 0, 0, 175},     {11, 0, 0, 255},
                 {14, 255, 0, 0},    {16, 0, 255, 255},  {18, 255, 255, 95}, {20, 0, 0, 0}};
  for (const auto& c : colours) {
    // Layer numbers in the table count from 1. Red is the low byte, then green, then blue: layer 1
    // is 159, 159, 223, or 0x00DF9F9F.
    const std::uint32_t colour = layers[c.layer - 1].colour;
    EXPECT_EQ(colour & 0xFF, c.red) << c.layer;
    EXPECT_EQ((colour >> 8) & 0xFF, c.green) << c.layer;
    EXPECT_EQ((colour >> 16) & 0xFF, c.blue) << c.layer;
    EXPECT_EQ(colour >> 24, 0u) << c.layer;
  }
}

// Bit 15 of the state word marks a subtraction base; an object carrying it must stay live.
TEST(StagedState, LowSixteenBitsZeroExtended) {
  const struct {
    std::uint32_t word;
    std::int32_t staged;
  } cases[] = {{0x00000000u, 0},     {0x00050001u, 1},     {0x00130002u, 2},
               {0x00008000u, 32768}, {0xFFFFFF9Du, 65437}, {0x0000FFFFu, 65535}};
  for (const auto& c : cases) {
    DocumentObject o;
    o.slot_kind = 1;
    // The low half is not sign-extended: 0xFFFFFF9D gives 0xFF9D, which is 65437 and not -99.
    o.state = staged_state(c.word);
    EXPECT_EQ(o.state, c.staged) << std::hex << c.word;
    EXPECT_TRUE(o.is_live()) << std::hex << c.word;
  }
  DocumentObject deleted;
  deleted.slot_kind = 1;
  deleted.state = -9999;
  EXPECT_FALSE(deleted.is_live());
  // A default-constructed object must not count as live.
  DocumentObject unstaged;
  EXPECT_FALSE(unstaged.is_live());
}

TEST(SnapshotObject, DeepCopyUnaffectedByLaterEdits) {
  Document doc;
  DocumentObject o;
  o.derived = {7};
  o.payload = {1, 2, 3};
  o.removed_curve = 1;
  o.removed_curve_state = 0x00020002u;
  o.member_paths = {{}, {0, 2}};
  o.type_id = 32;
  o.state = 3;
  o.slot_kind = 1;
  o.flag = 5;
  doc.objects.push_back(o);

  const ObjectSnapshot snap = doc.snapshot_object(0);
  EXPECT_EQ(snap, (ObjectSnapshot{{1, 2, 3}, {}, 1, 0x00020002u, {{}, {0, 2}}, 3, 5}));
  EXPECT_TRUE(snap.extension.empty());

  DocumentObject& entry = doc.objects[0];
  // The edits touch the bytes, the extension, the path set and a scalar, so a snapshot sharing
  // storage with the object would differ below.
  entry.payload[0] = 9;
  entry.extension = {4};
  entry.member_paths.insert({1});
  entry.state = -1;
  EXPECT_EQ(snap, (ObjectSnapshot{{1, 2, 3}, {}, 1, 0x00020002u, {{}, {0, 2}}, 3, 5}));
}

TEST(SnapshotObjectDeathTest, IndexOutsideTheTableIsFatal) {
  Document doc;
  doc.objects.resize(2);
  EXPECT_DEATH(doc.snapshot_object(2), "outside the object table");
}

TEST(MemberPathSet, PrefixComesFirst) {
  // Paths compare element by element, so {0, 1, 9} precedes {0, 5} although it is longer: 1 < 5 at
  // the second element.
  const MemberPathSet paths = {{1}, {0, 5}, {}, {0}, {0, 1, 9}};
  const std::vector<MemberPath> ordered(paths.begin(), paths.end());
  EXPECT_EQ(ordered, (std::vector<MemberPath>{{}, {0}, {0, 1, 9}, {0, 5}, {1}}));
}

}  // namespace
