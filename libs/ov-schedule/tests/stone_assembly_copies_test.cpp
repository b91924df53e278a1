/*
 * Checks that repeated pieces of jewellery are recognised and left out of a deduplicated stone
 * schedule. A Piece builds a group of metal and stone under one placement; copies_of saves the
 * groups to a JCD file, opens it and runs identify on the current document. The numbers returned
 * are the root positions of the later pieces, in the order in which they were passed. The last
 * test goes on with the document that copies_of left open, and follows the result through compute
 * and the memory budget shared by two collections.
 */
#include "ov-schedule/assembly_copies.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-schedule/collection.hpp"
#include "ov-schedule/compute.hpp"
#include "stone_fixtures.hpp"

namespace ov::schedule {
namespace {

using assembly_copies::identify;
using scene::testing::header;
using Copies = std::set<std::uint64_t>;

constexpr std::uint32_t kGem = 0x200;

// A placement turning by `degrees` about z, then moving by (x, y, 0), optionally scaled.
geometry::Mat4 turned(double degrees, float x, float y, float scale = 1) {
  // The scale multiplies cosine and sine alike, so any scale other than 1 makes the placement no
  // longer rigid.
  const auto c = static_cast<float>(std::cos(degrees * M_PI / 180) * scale);
  const auto s = static_cast<float>(std::sin(degrees * M_PI / 180) * scale);
  // Column by column: turned(90, 10, 0) maps (x, y) to (10 - y, x), so a cube at x 2..3, y 0..1
  // lands at x 9..10, y 2..3.
  return geometry::Mat4{{c, s, 0, 0, -s, c, 0, 0, 0, 0, scale, 0, x, y, 0, 1}};
}

jcd::Facet facet_of(const testing::Mesh& mesh, const geometry::Mat4& m, std::uint32_t flags) {
  return testing::facet_of({testing::placed(mesh.points, m), mesh.sizes, mesh.indices}, flags);
}

// A piece of jewellery: a metal body and a stone, placed by `m` with its group.
struct Piece {
  geometry::Mat4 m = geometry::Mat4::identity();
  bool metal = true;
  bool stone = true;
  float stone_shift = 0;  // mm along x, inside the piece
  std::string stone_name;
  std::uint32_t stone_state = 0;
  bool block = false;

  jcd::JcdObject group() const {
    std::vector<jcd::JcdObject> members;
    if (metal) members.push_back(facet_of(testing::cube(0), m, 0));
    if (stone) {
      testing::Mesh gem = testing::cube(2);
      // The shift is applied before the placement, so it runs along the piece's own x axis however
      // the piece is turned.
      for (auto& p : gem.points) p.x += stone_shift;
      jcd::Facet f = facet_of(gem, m, kGem);
      f.header.name.assign(stone_name.begin(), stone_name.end());
      f.header.state = stone_state;
      members.push_back(f);
    }
    if (block) members.push_back(scene::testing::square_block());
    jcd::JcdObject g = scene::testing::group(2, std::move(members));
    // The points have already been moved by m; the group's header records the same matrix beside
    // them.
    std::get<jcd::Group>(g.kind).header.placement = scene::testing::words(m);
    return g;
  }
};

Piece at(const geometry::Mat4& m, bool metal = true, bool stone = true) {
  Piece p;
  p.m = m;
  p.metal = metal;
  p.stone = stone;
  return p;
}

class AssemblyCopies : public ::testing::Test {
 protected:
  session::test::ScratchFolder folder_;
  session::Session session_;
  session::ProgressHandle progress_;

  Copies copies_of(std::vector<Piece> pieces, bool include_hidden = false,
                   const std::optional<views::SelectionScope>& scope = std::nullopt) {
    std::vector<jcd::JcdObject> objects;
    for (const Piece& p : pieces) objects.push_back(p.group());
    // Each call writes the same file again and opens it, so the current document is the one from
    // the latest call.
    const auto path = folder_.write("copies.jcd", session::test::jcd_bytes(std::move(objects)));
    EXPECT_TRUE(session_.open_document(path));
    testing::Budget budget;
    auto copies =
        identify(*session_.current_document(), include_hidden, progress_, budget.budget, scope);
    // A failed identify returns an empty set below, which would equal an expected Copies{}; this
    // check is what tells the two apart.
    EXPECT_TRUE(copies) << copies.error().message();
    return copies ? *copies : Copies{};
  }
};

TEST_F(AssemblyCopies, LaterEqualPiecesAreCopies) {
  const Piece left;
  const Piece right = at(turned(90, 10, 0));
  const Piece third = at(turned(-30, 0, 25));
  // The earlier piece stays the original, and the later one is reported by its position, 1.
  EXPECT_EQ(copies_of({left, right}), (Copies{1}));
  // The third is matched against the first, as the second is a copy already.
  EXPECT_EQ(copies_of({left, right, third}), (Copies{1, 2}));
  // Even 0.1 % of scaling is enough to make it a different piece.
  EXPECT_EQ(copies_of({left, at(turned(90, 10, 0, 1.001f))}), Copies{});  // not rigid

  // A stone 2e-5 mm off makes the pieces differ; 5e-6 mm does not.
  Piece off = at(turned(0, 10, 0));
  off.stone_shift = 2e-5f;
  EXPECT_EQ(copies_of({left, off}), Copies{});
  off.stone_shift = 5e-6f;
  EXPECT_EQ(copies_of({left, off}), (Copies{1}));

  Piece renamed = right;
  renamed.stone_name = "ruby";
  Piece hidden = right;
  hidden.stone_state = 2;
  Piece layered = right;
  layered.stone_state = 0x10000;
  Piece blocky = right;
  blocky.block = true;
  // Each of these differs from the left piece in one property of its stone: name, hidden state or
  // layer. Including hidden stones does not make them equal.
  for (const Piece& other : {renamed, hidden, layered}) {
    EXPECT_EQ(copies_of({left, other}), Copies{});
    EXPECT_EQ(copies_of({left, other}, true), Copies{});
  }
  Piece blocky_left = left;
  blocky_left.block = true;
  // Both pieces hold the same kinds of members here, and a Block among them still prevents a
  // match.
  EXPECT_EQ(copies_of({blocky_left, blocky}), Copies{});
  // Metal alone is never a copy.
  Piece metal = at(left.m, true, false);
  Piece metal_right = at(right.m, true, false);
  EXPECT_EQ(copies_of({metal, metal_right}), Copies{});
}

TEST_F(AssemblyCopies, GemOnlyGroupsNeedTheirMetalMoved) {
  const Piece gems = at(geometry::Mat4::identity(), false, true);
  const Piece gems_right = at(turned(90, 10, 0), false, true);
  const Piece metal = at(geometry::Mat4::identity(), true, false);
  const Piece metal_right = at(turned(90, 10, 0), true, false);
  // The roots are metal 0, gems 1, metal 2, gems 3. The gems at 3 count as a copy because the
  // metal moved along with them; the metal at 2 is not listed itself.
  EXPECT_EQ(copies_of({metal, gems, metal_right, gems_right}), (Copies{3}));
  // The gems have moved but no metal has moved with them, so they are stones of their own.
  EXPECT_EQ(copies_of({metal, gems, gems_right}), Copies{});
  EXPECT_EQ(copies_of({gems, gems_right}), Copies{});
}

TEST_F(AssemblyCopies, ScopesAndTheDeduplicatedSchedule) {
  const Piece left;
  const Piece right = at(turned(90, 10, 0));
  views::SelectionScope scope = testing::top_view(-1, -1, 9.5f, 4);  // the right piece reaches x = 10
  // A piece that reaches beyond the scope takes no part in the comparison, which leaves the left
  // one without a partner.
  EXPECT_EQ(copies_of({left, right}, false, scope), Copies{});
  scope.x1 = 20;
  EXPECT_EQ(copies_of({left, right}, false, scope), (Copies{1}));

  // Called for its side effect: it leaves the document with both pieces open for the schedule
  // below.
  copies_of({left, right});
  auto schedule = stone_schedule::compute(*session_.current_document(),
                                          stone_schedule::HiddenStones::Skip, progress_);
  ASSERT_TRUE(schedule) << schedule.error().message();
  EXPECT_EQ(schedule->assembly_copies_removed, 1u);
  ASSERT_EQ(schedule->deduplicated.size(), 1u);
  const StoneSchedule& dedup = schedule->deduplicated[0];
  // Two equal pieces hold one stone each, so dropping one of them halves the count.
  EXPECT_EQ(dedup.total_counted * 2, schedule->total_counted);
  // The deduplicated schedule holds no further one inside it, and the number of removed copies
  // stands on the outer schedule.
  EXPECT_TRUE(dedup.deduplicated.empty());
  EXPECT_EQ(dedup.assembly_copies_removed, 0u);

  // The deduplicated collection is charged on top of the first: collections leave their
  // charges on the computation's budget.
  testing::Budget shared;
  const session::DocumentEntry& entry = *session_.current_document();
  // The empty set leaves out no root, while {1} in the second collection leaves out the copy.
  ASSERT_TRUE(stone_schedule::collect(entry, false, progress_, shared.budget, {}, std::nullopt));
  const std::uint64_t first = shared.budget.charged;
  EXPECT_GT(first, 65536u);
  ASSERT_TRUE(stone_schedule::collect(entry, false, progress_, shared.budget, {1}, std::nullopt));
  // Leaving out one root does not lower the charge, so the second collection adds at least as much
  // as the first.
  EXPECT_GE(shared.budget.charged, 2 * first);
  // What was charged must equal what the coordinator's reservation holds, or the budget would
  // drift from the memory set aside.
  EXPECT_EQ(shared.budget.reservation->reserved(), shared.budget.charged);
}

}  // namespace
}  // namespace ov::schedule
