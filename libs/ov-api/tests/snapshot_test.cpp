/*
 * Checks the summary that build_document_snapshot makes of a document: a row for each staged
 * object, object counts, the layers, the display record and whether undo and redo are possible.
 * Documents are staged from JCD bytes, and some tests then change the staged entries or the
 * history position by hand to reach deleted, corrupt or undone states. A snapshot is a separate
 * value, so a new one has to be built after a change to the document.
 */
#include "ov-api/snapshot.hpp"

#include <gtest/gtest.h>

#include "api_fixtures.hpp"
#include "ov-api/editing/visibility.hpp"

namespace ov::api {
namespace {

using namespace ov::api::test;

// The name is stored as raw bytes, so a test can give one that is not valid UTF-8.
JcdObject named(JcdObject object, std::string_view name) {
  object.header().name.assign(name.begin(), name.end());
  return object;
}

// Passes the document's own history, selection and layers, which the builder takes as separate
// arguments.
DocumentSnapshot snapshot_of(const Document& document, DisplayRecord record = {}) {
  return build_document_snapshot(document, document.history, document.selected_objects,
                                 document.layers, record);
}

TEST(Snapshot, EmptyDocument) {
  Document document = stage_jcd_document(kBareForm).value();
  DisplayRecord record{};
  // Bytes 40 to 43 hold the display value with the lowest byte first: 78 56 34 12 reads as
  // 0x12345678.
  record[40] = 0x78;
  record[41] = 0x56;
  record[42] = 0x34;
  record[43] = 0x12;
  const DocumentSnapshot snapshot = snapshot_of(document, record);
  EXPECT_TRUE(snapshot.rows.empty());
  EXPECT_EQ(snapshot.object_count, 0u);
  EXPECT_EQ(snapshot.live_count, 0u);
  EXPECT_EQ(snapshot.layers, ov::doc::default_layers());
  EXPECT_EQ(snapshot.display_record, record);
  EXPECT_EQ(snapshot.display_value, 0x12345678u);
  EXPECT_FALSE(snapshot.can_undo);
  EXPECT_FALSE(snapshot.can_redo);
}

TEST(Snapshot, RowsDescribeEveryStagedObject) {
  std::vector<JcdObject> objects(8, JcdObject(curve()));
  // State 0x0005'0003 is layer 5 with a low half of 3, which means both selected and hidden. The
  // literal is split because "\xffb" would be read as a single hex escape.
  objects[1] = named(curve(0x0005'0003, {{0, 0, 0, 0}, {1, 1, 1, 0}}),
                     "a\xff"
                     "b");
  objects[2] = surface(4);
  objects[3] = curve(0x0002'0002);
  objects[4] = group(3, {curve(), curve()}, 0xFFFF'0000);  // layer half reads -1
  objects[7] = named(surface(), "  ring  ");
  Document document = stage_jcd_document(jcd_bytes(std::move(objects))).value();
  document.objects[5].state = -1;
  // The row must survive a payload that cannot be decoded: it keeps its place and still counts as
  // live, with a label taken from the entry's type and no name or counts.
  document.objects[6].payload.back() = 'x';  // corrupt payload
  document.objects[6].type_id = 7;
  document.objects[0].slot_kind = 0;
  // The payload is still a curve, so the label "Axis #000" shows that the type comes from the
  // entry.
  document.objects[0].type_id = 90;
  const DocumentSnapshot snapshot = snapshot_of(document);

  ASSERT_EQ(snapshot.rows.size(), 8u);
  EXPECT_EQ(snapshot.object_count, 8u);
  EXPECT_EQ(snapshot.live_count, 6u);  // not the unstaged 0, not the deleted 5
  EXPECT_EQ(snapshot.selected_count, 1u);
  struct Expected {
    const char* label;
    const char* name;
    std::int32_t layer;
    bool selected, hidden, deleted;
    std::uint64_t members, points;
  };
  const Expected expected[] = {
      {"Axis #000", "", 0, false, false, true, 0, 0},
      {"Curve #001",
       "a\xef\xbf\xbd"
       "b",
       5, true, true, false, 0, 2},
      {"Surface #002", "", 0, false, true, false, 0, 0},
      {"Curve #003", "", 2, false, true, false, 0, 0},
      {"Group #004", "", -1, false, false, false, 2, 0},
      {"Curve #005", "", 0, false, false, true, 0, 0},
      {"Type #006", "", 0, false, false, false, 0, 0},
      {"Surface #007", "ring", 0, false, false, false, 0, 0},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const SnapshotObjectRow& row = snapshot.rows[i];
    EXPECT_EQ(row.label, expected[i].label);
    EXPECT_EQ(row.name, expected[i].name) << i;
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.layer, expected[i].layer) << i;
    EXPECT_EQ(row.selected, expected[i].selected) << i;
    EXPECT_EQ(row.hidden, expected[i].hidden) << i;
    EXPECT_EQ(row.deleted, expected[i].deleted) << i;
    EXPECT_EQ(row.member_count, expected[i].members) << i;
    EXPECT_EQ(row.point_count, expected[i].points) << i;
  }
}

TEST(Snapshot, LabelsKeepEveryDigitAndNamesTrimUnicodeSpace) {
  std::vector<JcdObject> objects(1235, JcdObject(curve()));
  // The name has an ideographic space and a tab in front and a no-break space behind, which a trim
  // of ASCII space alone would leave partly in place. Index 1234 shows that three digits are a
  // minimum width, not a cut.
  objects[1234] = named(group(2, {}, 0), "\xe3\x80\x80\t\xe6\x88\x92\xe6\x8c\x87\xc2\xa0");
  Document document = stage_jcd_document(jcd_bytes(std::move(objects))).value();
  const DocumentSnapshot snapshot = snapshot_of(document);
  EXPECT_EQ(snapshot.rows[1234].label, "Group #1234");
  EXPECT_EQ(snapshot.rows[1234].name, "\xe6\x88\x92\xe6\x8c\x87");
  EXPECT_EQ(snapshot.rows[7].label, "Curve #007");
}

TEST(Snapshot, LenientDecodingReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes, text;
  };
  // A cut-off but so far valid sequence becomes one U+FFFD. Where the second byte can never follow
  // the first, as in C0 AF or ED A0 80, each byte is replaced separately.
  const Case cases[] = {
      {"\xe6\x88", "\xef\xbf\xbd"},  // truncated sequence: one U+FFFD
      {"\xe6\x88"
       "a",
       "\xef\xbf\xbd"
       "a"},                                                     // broken before a new character
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong form: two bytes
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf0\x9f\x92\x8e", "\xf0\x9f\x92\x8e"},                  // a four-byte character
  };
  for (const Case& c : cases) {
    std::vector<JcdObject> objects;
    objects.push_back(named(curve(), c.bytes));
    Document document = stage_jcd_document(jcd_bytes(std::move(objects))).value();
    EXPECT_EQ(snapshot_of(document).rows[0].name, c.text);
  }
}

TEST(Snapshot, UndoAndRedoFollowTheHistory) {
  Document document = stage_jcd_document(jcd_bytes({curve(), curve()})).value();
  // One visibility change records one step, which is what makes undo possible.
  ASSERT_EQ(set_objects_visibility(document, std::vector<std::uint64_t>{0}).value(), 1u);
  DocumentSnapshot snapshot = snapshot_of(document);
  EXPECT_TRUE(snapshot.can_undo);
  EXPECT_FALSE(snapshot.can_redo);
  // Only the position moves back. The step itself stays in the history, and that is what leaves a
  // redo available.
  document.history.current = 0;  // as after an undo
  snapshot = snapshot_of(document);
  EXPECT_FALSE(snapshot.can_undo);
  EXPECT_TRUE(snapshot.can_redo);
}

TEST(Snapshot, GroupNested1024DeepOnASmallStack) {
  const Bytes bytes = jcd_bytes({nested_groups(1023, curve())});
  run_on_small_stack([&] {
    const Document document = stage_jcd_document(bytes).value();
    const DocumentSnapshot snapshot = snapshot_of(document);
    ASSERT_EQ(snapshot.rows.size(), 1u);
    // Only direct members are counted: the outermost Group holds one, however deep the nesting
    // goes below it.
    EXPECT_EQ(snapshot.rows[0].member_count, 1u);
  });
}

}  // namespace
}  // namespace ov::api
