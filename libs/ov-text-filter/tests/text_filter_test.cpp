/*
 * Checks how glyph outlines are recognised and how lettering is taken out of a document. The
 * helpers build blocks from point lists, and digest tests compare the outline digests of variants
 * of one shape. The walk tests write objects to a scratch file, open it in a session, classify it
 * and then compare the report, the root states and the serialised bytes. A catalogue extended with
 * the test outline decides which blocks count as text, while a plain square stays ambiguous and a
 * block with segment word 4 is a model. The last tests cover the JSON marks that settle single
 * paths by hand.
 */
#include "ov-text-filter/text_filter.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-api/object_edits.hpp"
#include "ov-api/staging.hpp"

namespace ov::text_filter {
namespace {

namespace tf = text_filter;
using jcd::Point3f;

struct Contour {
  std::vector<Point3f> points;
};

// Flattens the contours into one block: each contour adds one segment holding its point count and
// `word`, and its points go to the end of the shared point list. Segment order must therefore
// match point order. The three axes fill the first three block parameters, the first two being the
// in-plane ones.
jcd::Block block(const std::vector<Contour>& contours,
                 std::array<std::uint32_t, 3> axes = {0, 1, 2}, std::uint32_t word = 0,
                 std::uint32_t state = 0) {
  jcd::Block b;
  b.header.state = state;
  for (const auto& c : contours) {
    b.segments.push_back({static_cast<std::int32_t>(c.points.size()), word});
    b.block_points.insert(b.block_points.end(), c.points.begin(), c.points.end());
  }
  b.segment_count = static_cast<std::uint32_t>(b.segments.size());
  b.block_params = {axes[0], axes[1], axes[2], 0, 0, 0, 0};
  return b;
}

// A glyph-like outline in the XY plane at z = 3: an irregular hexagon with a triangular hole.
const Contour kOuter{{{0, 0, 3}, {6, 0, 3}, {8, 4, 3}, {6, 10, 3}, {1, 9, 3}, {-1, 4, 3}}};
const Contour kHole{{{2, 2, 3}, {4, 2, 3}, {3, 5, 3}}};

// Scales x and y about the origin, then shifts them; z is kept, so the outline stays in its plane.
// With scale 2 and no shift, (6, 10, 3) becomes (12, 20, 3).
Contour map(const Contour& c, float scale, float dx, float dy) {
  Contour out;
  for (const auto& p : c.points) out.points.push_back({p.x * scale + dx, p.y * scale + dy, p.z});
  return out;
}

// Keeps the same ring but begins it at point `by`, which must not exceed the number of points.
// Rotating kOuter by 3 makes (6, 10, 3) the first point.
Contour rotate_start(Contour c, std::size_t by) {
  std::rotate(c.points.begin(), c.points.begin() + static_cast<std::ptrdiff_t>(by), c.points.end());
  return c;
}

Contour reversed(Contour c) {
  std::reverse(c.points.begin(), c.points.end());
  return c;
}

// A block without a digest gives "none", so two such blocks would compare equal; callers that need
// a real digest have to check for that.
std::string digest_of(const jcd::Block& b) { return tf::glyph_digest(b).value_or("none"); }

TEST(TextFilterDigest, InvariantUnderPlacementStartDirectionRepeatsAndContourOrder) {
  const std::string base = digest_of(block({kOuter, kHole}));
  // Rules out "none" as the base, which would let a variant without a digest pass as the same
  // shape.
  ASSERT_EQ(base.size(), 64u);
  Contour repeated_first = kOuter;
  repeated_first.points.push_back(kOuter.points.front());
  Contour doubled = kOuter;
  // Inserts a copy of point 2 in front of itself, giving two equal neighbours in the middle of the
  // ring.
  doubled.points.insert(doubled.points.begin() + 2, kOuter.points[2]);
  struct Case {
    const char* name;
    jcd::Block block;
    bool same;
  };
  // Reversing the direction of a contour keeps the digest, but exchanging the in-plane axes
  // mirrors the shape and must change it. Without that last case, a digest that ignored everything
  // would pass.
  const Case cases[] = {
      {"moved", block({map(kOuter, 1, 40, -7), map(kHole, 1, 40, -7)}), true},
      {"scaled", block({map(kOuter, 2, 0, 0), map(kHole, 2, 0, 0)}), true},
      {"other start", block({rotate_start(kOuter, 3), rotate_start(kHole, 1)}), true},
      {"reversed", block({reversed(kOuter), reversed(kHole)}), true},
      {"first point repeated", block({repeated_first, kHole}), true},
      {"point doubled", block({doubled, kHole}), true},
      {"contours swapped", block({kHole, kOuter}), true},
      {"in-plane axes swapped", block({kOuter, kHole}, {1, 0, 2}), false},
  };
  // Compares equality with the expected flag, so a variant that wrongly matches fails just like
  // one that wrongly differs.
  for (const auto& c : cases) EXPECT_EQ(digest_of(c.block) == base, c.same) << c.name;
}

TEST(TextFilterDigest, UnitSquareSerialisesToOneRingAndIsAmbiguous) {
  const Contour square{{{5, 5, 0}, {6, 5, 0}, {6, 6, 0}, {5, 6, 0}}};
  const std::uint32_t count = 4;
  const std::int32_t counts[] = {4};
  const auto bytes = tf::outline_bytes(square.points, counts, 0, 1, 2);
  ASSERT_TRUE(bytes);
  std::vector<std::uint8_t> expected;
  // Appends a value as four bytes, lowest first: 10000 (0x2710) becomes 0x10, 0x27, 0, 0.
  auto put = [&](std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) expected.push_back(static_cast<std::uint8_t>(v >> s));
  };
  put(count);
  // The square's corner (5, 5) moves to the origin and its side of 1 is stretched to 10000. The
  // ring starts at (0, 0) and goes on to (0, 10000), the opposite direction to the input, so start
  // and direction are normalised as well. One count and eight coordinates make 36 bytes.
  for (std::int32_t v : {0, 0, 0, 10000, 10000, 10000, 10000, 0})
    put(static_cast<std::uint32_t>(v));
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(tf::classify_object(block({square})), GlyphClass::AmbiguousGlyph);
}

TEST(TextFilterDigest, ShapesThatAreNotOutlinesAreModel) {
  const float inf = std::numeric_limits<float>::infinity();
  Contour off_plane = kOuter;
  // Moves one point 2e-5 out of the plane, which is too far; the end of this test shows that 5e-6
  // is still accepted.
  off_plane.points[3].z += 2e-5f;
  Contour infinite = kOuter;
  infinite.points[1].x = inf;
  const Contour two{{{0, 0, 0}, {1, 1, 0}}};
  const Contour coincident{{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}};
  Contour many;
  // Steps of 1e-4 radians keep the points finite and in one plane, so that this contour differs
  // from a valid outline by its 100,001 points and not by its shape.
  for (int i = 0; i < 100'001; ++i)
    many.points.push_back(
        {std::cos(static_cast<float>(i) * 1e-4f), std::sin(static_cast<float>(i) * 1e-4f), 0});
  // In order: too few points, a segment word of 4, too many points, an infinite coordinate, a
  // point off the plane, no extent at all, and axis 0 named twice. Each one must give no digest
  // and therefore the class Model.
  const jcd::Block cases[] = {block({two}),
                              block({kOuter}, {0, 1, 2}, 4),
                              block({many}),
                              block({infinite}),
                              block({off_plane}),
                              block({coincident}),
                              block({kOuter}, {0, 0, 2})};
  for (const auto& b : cases) {
    EXPECT_FALSE(tf::glyph_digest(b));
    EXPECT_EQ(tf::classify_object(b), GlyphClass::Model);
  }
  Contour near_plane = kOuter;
  near_plane.points[3].z += 5e-6f;
  EXPECT_EQ(digest_of(block({near_plane})), digest_of(block({kOuter})));
}

TEST(TextFilterCatalogue, BuiltInCatalogueParsesWithItsAmbiguousShapes) {
  const auto& catalogue = tf::glyph_catalogue();
  std::size_t ambiguous = 0;
  for (const auto& [digest, cls] : catalogue) {
    EXPECT_EQ(digest.size(), 64u);
    if (cls == GlyphClass::AmbiguousGlyph) ++ambiguous;
  }
  EXPECT_EQ(ambiguous, 5u);
  EXPECT_GT(catalogue.size(), 60u);
  // Both calls must return the same object, so a reference to the catalogue can be kept and a
  // second call makes no second copy.
  EXPECT_EQ(&catalogue, &tf::glyph_catalogue());
  // A malformed entry fails the whole parse instead of being skipped.
  EXPECT_FALSE(tf::parse_glyph_catalogue(R"({"glyphs": {"ab": {"ambiguous": 1}}})"));
  EXPECT_FALSE(tf::parse_glyph_catalogue("{"));
}

// --- the document walk ---------------------------------------------------------------------

const Contour kSquare{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};

// The built-in catalogue plus the test outline as a glyph that is text on its own.
tf::GlyphCatalogue catalogue_with_glyph() {
  // Works on a copy, so the shared built-in catalogue is left as it is for other tests.
  tf::GlyphCatalogue c = tf::glyph_catalogue();
  c.emplace(digest_of(block({kOuter, kHole})), GlyphClass::TextGlyph);
  return c;
}

// The shift does not alter the digest, so glyphs placed side by side all find the entry added by
// catalogue_with_glyph.
jcd::JcdObject glyph(float dx = 0) { return block({map(kOuter, 1, dx, 0), map(kHole, 1, dx, 0)}); }
jcd::JcdObject square(std::uint32_t state = 0) { return block({kSquare}, {0, 1, 2}, 0, state); }
// The outline alone would have a digest; the segment word 4 is what makes this block a model.
jcd::JcdObject model_block() { return block({kOuter}, {0, 1, 2}, 4); }

// Holds a document written to a scratch folder and opened in a session. Members are destroyed in
// reverse order, so the session ends before the folder it was loaded from.
struct Opened {
  session::test::ScratchFolder folder;
  session::Session session;
  Opened(std::vector<jcd::JcdObject> objects) {
    EXPECT_TRUE(session.open_document(folder.write("m.jcd", session::test::jcd_bytes(std::move(objects)))));
  }
  // Returns copies of the live root objects, so a test can inspect them without touching the
  // document.
  std::vector<jcd::JcdObject> roots() {
    std::vector<jcd::JcdObject> out;
    auto live = api::collect_live_objects(session.current_document()->document);
    for (auto& o : *live) out.push_back(o.entry.object);
    return out;
  }
  jcd::Bytes bytes() { return *api::document_to_jcd(session.current_document()->document); }
  // Without marks no path is passed on. Otherwise the text is written to a file first, so the
  // reading of marks is exercised too. The document key is fixed as "key", and marks have to be
  // listed under that name to apply.
  std::expected<TextRemovalReport, std::string> classify(
      const std::optional<std::string>& marks = std::nullopt) {
    std::optional<std::filesystem::path> path;
    if (marks) path = folder.write("marks.json", *marks);
    return tf::classify_model_text(session, path, "key", catalogue_with_glyph());
  }
};

using Paths = std::vector<std::string>;

// The square at 1 stands between two glyphs and goes with them. The square at 4 is cut off from
// them by the model at 3, so it is left in place and reported as unresolved.
TEST(TextFilterWalk, GlyphsAreRemovedAndAnAmbiguousSquareDependsOnItsNeighbours) {
  Opened doc({glyph(), square(0x30000), glyph(20), model_block(), square()});
  const std::uint64_t before = doc.session.current_document()->content_revision;
  const auto report = doc.classify();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->removed_paths, (Paths{"0", "1", "2"}));
  EXPECT_EQ(report->unresolved_paths, (Paths{"4"}));
  EXPECT_TRUE(report->confirmed_geometry_paths.empty());
  const auto roots = doc.roots();
  // Removed roots are hidden rather than erased, which keeps the count at five and the root
  // indexes in the paths valid.
  ASSERT_EQ(roots.size(), 5u);
  EXPECT_EQ(roots[1].header().state, 0x30002u);  // hidden, on its layer
  EXPECT_EQ(roots[3].header().state, 0u);
  EXPECT_GT(doc.session.current_document()->content_revision, before);
}

// The model splits the row into two runs, each with one glyph and one square. A single glyph is
// not enough to settle the square beside it, so both squares stay unresolved.
TEST(TextFilterWalk, TwoGlyphsSeparatedByAModelObjectFlagNothing) {
  Opened doc({glyph(), square(), model_block(), square(), glyph(30)});
  const auto report = doc.classify();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->unresolved_paths, (Paths{"1", "3"}));
}

// A marked root keeps its place: the upper half of its state stays, the lower half becomes 2, and
// its members are dropped. A marked member inside a group is erased from the group, which leaves
// root 2 with one member.
TEST(TextFilterWalk, MarkedRootStaysHiddenAndAMarkedGroupIsEmptied) {
  Opened doc({session::test::group({model_block(), model_block()}, 0x20000), model_block(),
              session::test::group({model_block(), square()})});
  const auto report =
      doc.classify(R"({"documents": {"key": {"text": ["0", "2/1"], "geometry": ["1"]}}})");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->removed_paths, (Paths{"0", "2/1"}));
  EXPECT_EQ(report->confirmed_geometry_paths, (Paths{"1"}));
  const auto roots = doc.roots();
  EXPECT_EQ(roots[0].header().state, 0x20002u);
  EXPECT_TRUE(std::get<jcd::Group>(roots[0].kind).members.empty());
  EXPECT_EQ(std::get<jcd::Group>(roots[2].kind).members.size(), 1u);
}

// With group_kind 4, losing the first member takes the whole group away. The report names just the
// member that caused it, 0/0, and the square at 0/1 is not listed as unresolved because it went
// with the group.
TEST(TextFilterWalk, RemovingTheBaseOfASubtractionRemovesTheGroupAndItsUnresolvedPaths) {
  jcd::Group difference = session::test::group({glyph(), square(), model_block()});
  difference.group_kind = 4;
  Opened doc({difference, model_block()});
  const auto report = doc.classify();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->removed_paths, (Paths{"0/0"}));
  EXPECT_TRUE(report->unresolved_paths.empty());
  EXPECT_EQ(doc.roots()[0].header().state & 0xFFFFu, 2u);
}

// A null entry under the key counts as having no marks, not as an error. The result must be an
// empty report and identical bytes.
TEST(TextFilterWalk, NoMarksAndNoLetteringWritesEveryRootBack) {
  Opened doc({model_block(), session::test::group({model_block()})});
  const auto before = doc.bytes();
  const auto report = doc.classify(R"({"documents": {"key": null}})");
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, TextRemovalReport{});
  EXPECT_EQ(doc.bytes(), before);
}

// The document every root gives when walked one by one and written back whole: what a
// classification must leave, however much of the document it skips.
std::pair<jcd::Bytes, TextRemovalReport> walked_and_written_back(Opened& doc, MarkSets marks) {
  session::DocumentEntry& entry = *doc.session.current_document_mut();
  auto live = api::collect_live_objects(entry.document);
  std::vector<jcd::JcdObject> roots;
  for (auto& o : *live) roots.push_back(o.entry.object);
  // Flags are worked out for all roots together, since the class of an ambiguous one depends on
  // its neighbours.
  const auto flags = tf::classify_children(roots, catalogue_with_glyph());
  TextRemovalReport report;
  std::vector<std::pair<std::uint64_t, jcd::JcdObject>> pairs;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    // The live index, not the position in the list, forms the path and addresses the object when
    // it is written back.
    const std::uint64_t index = (*live)[i].index;
    auto walked = tf::walk_objects(roots[i], std::to_string(index), flags[i], report, marks,
                                   catalogue_with_glyph());
    // An empty result means that the root itself is removed. It is rebuilt from the original with
    // the lower half of its state set to 2, so 0x20000 becomes 0x20002, and a group loses its
    // members.
    if (!walked) {
      walked = roots[i];
      walked->header().state = (walked->header().state & 0xFFFF0000u) | 2u;
      if (auto* group = std::get_if<jcd::Group>(&walked->kind)) group->members.clear();
    }
    pairs.emplace_back(index, std::move(*walked));
  }
  EXPECT_TRUE(api::apply_object_list(entry.edit_content(), std::move(pairs)));
  return {doc.bytes(), report};
}

TEST(TextFilterWalk, ClassifyingLeavesWhatWalkingEveryRootAndWritingItBackLeaves) {
  jcd::Group difference = session::test::group({model_block(), glyph(), glyph(20)});
  difference.group_kind = 4;
  jcd::Group shown = session::test::group({session::test::curve(0x8000u), model_block()});
  shown.group_kind = 4;
  // A small mesh: the walk never looks into it, but a root handed on must carry it whole.
  const auto mesh = [] {
    jcd::Facet f;
    f.points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // Each size takes that many entries from the index list, so four triangles need exactly twelve
    // indices.
    f.polygon_sizes = {3, 3, 3, 3};
    f.polygon_indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    return f;
  };
  jcd::Group mesh_difference = session::test::group({mesh(), glyph(), model_block()});
  mesh_difference.group_kind = 4;
  struct Case {
    std::vector<jcd::JcdObject> objects;
    std::optional<std::string> marks;
  };
  const std::vector<Case> cases = {
      {{jcd::Facet{}, glyph(), glyph(20), jcd::Facet{}, square()}, std::nullopt},
      {{session::test::group({glyph(), square(0x30000), model_block()}, 0x20000), jcd::Facet{}},
       std::nullopt},
      {{difference, shown, session::test::group({session::test::group({glyph(), glyph(9)})})}, std::nullopt},
      {{jcd::Facet{}, session::test::curve(), model_block(), session::test::group({model_block(), square()})},
       R"({"documents": {"key": {"text": ["0", "3/1"], "geometry": ["1", "2"]}}})"},
      {{session::test::group({model_block()}, 0x10000), jcd::Facet{}, shown}, std::nullopt},
      // Meshes inside the roots the walk changes, hides, keeps or writes back.
      {{session::test::group({mesh(), glyph(), glyph(20)}), mesh(), square()}, std::nullopt},
      {{mesh_difference, session::test::group({session::test::group({mesh(), glyph(), glyph(9)})})},
       std::nullopt},
      {{mesh(), session::test::group({mesh(), square()}), session::test::group({mesh()})},
       R"({"documents": {"key": {"text": ["0", "1/1"], "geometry": ["2/0"]}}})"},
      {{session::test::group({mesh(), model_block()}), mesh()},
       R"({"documents": {"key": {"text": ["0"], "geometry": []}}})"},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    // Two separate documents are opened from the same objects, because both routes change the
    // document they work on.
    Opened classified(cases[c].objects);
    Opened reference(cases[c].objects);
    const auto report = classified.classify(cases[c].marks);
    ASSERT_TRUE(report) << c << ": " << report.error();
    MarkSets marks;
    // Parses the same JSON directly, so that the reference walk gets the marks the classified
    // document reads from its file.
    if (cases[c].marks) marks = *tf::parse_text_marks(*cases[c].marks, "key");
    const auto [bytes, expected] = walked_and_written_back(reference, std::move(marks));
    EXPECT_EQ(*report, expected) << c;
    EXPECT_EQ(classified.bytes(), bytes) << c;
  }
}

TEST(TextFilterMarks, RefusedMarksLeaveTheDocumentUnchanged) {
  struct Case {
    const char* marks;
    std::string_view error;
  };
  // The first five are refused for their form or for contradicting each other. The last four are
  // well formed but match nothing: root 0 is a block without members, group 1 has one member, root
  // 2 is a block too, and "01" is not the text of any root's path.
  const Case cases[] = {
      {R"({"documents": {"key": {"text": []}}})", tf::kMarkArraysText},
      {R"({"documents": {"key": 3}})", tf::kMarkArraysText},
      {R"({"documents": {"key": {"text": [1], "geometry": []}}})", tf::kMarkPathTypeText},
      {R"({"documents": {"key": {"text": ["3/"], "geometry": []}}})", tf::kMarkPathInvalidText},
      {R"({"documents": {"key": {"text": ["1"], "geometry": ["1"]}}})", tf::kMarkBothText},
      {R"({"documents": {"key": {"text": ["0", "0/0"], "geometry": []}}})", tf::kMarkUnusedText},
      {R"({"documents": {"key": {"text": ["1/5"], "geometry": []}}})", tf::kMarkUnusedText},
      {R"({"documents": {"key": {"text": ["2/0"], "geometry": []}}})", tf::kMarkUnusedText},
      {R"({"documents": {"key": {"text": ["01"], "geometry": []}}})", tf::kMarkUnusedText},
  };
  for (const auto& c : cases) {
    Opened doc({model_block(), session::test::group({model_block()}), model_block()});
    const auto before = doc.bytes();
    const auto revision = doc.session.current_document()->content_revision;
    const auto report = doc.classify(c.marks);
    ASSERT_FALSE(report) << c.marks;
    EXPECT_EQ(report.error(), c.error) << c.marks;
    // Even where one mark matches, as "0" does beside "0/0", nothing may be applied: both the
    // bytes and the revision must stay as they were.
    EXPECT_EQ(doc.bytes(), before);
    EXPECT_EQ(doc.session.current_document()->content_revision, revision);
  }
}

TEST(TextFilterMarks, PathsAndFileReading) {
  // Leading zeros pass this check of form, although such a path later matches no object.
  for (const char* ok : {"0", "12/0/3", "07"}) EXPECT_TRUE(tf::valid_object_path(ok)) << ok;
  for (const char* bad : {"", "/1", "1//2", "1/a", "1/", " 1"})
    EXPECT_FALSE(tf::valid_object_path(bad)) << bad;
  // No entry for the key, or a container of another type, gives empty marks. This differs from an
  // entry that exists but is malformed, which is an error.
  for (const char* none : {"[]", R"({"documents": []})", R"({"documents": {}})", R"({})"}) {
    const auto marks = tf::parse_text_marks(none, "key");
    ASSERT_TRUE(marks) << none;
    EXPECT_TRUE(marks->text.empty() && marks->geometry.empty());
  }
  // The value is missing on the second line of the text, and the message has to name that line.
  const auto broken = tf::parse_text_marks("{\n  \"documents\": ,\n}", "key");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("line 2"), std::string::npos) << broken.error();

  session::test::ScratchFolder folder;
  // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so a
  // reader that opened it like a regular file would hang the test instead of returning an error.
  const auto fifo = folder.path() / "marks.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = tf::read_text_marks(fifo, "key");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  // A path that was given but does not exist is an error, not the same as having no marks.
  EXPECT_FALSE(tf::read_text_marks(folder.path() / "missing.json", "key"));
}

}  // namespace
}  // namespace ov::text_filter
