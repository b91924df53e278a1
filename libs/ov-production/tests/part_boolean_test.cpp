// Booleans over exchange parts against a recording backend: batching, relabelled cutter keys,
// the paths for one part and for parts without keys, partition, cutter selection, composition
// and the intersection capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "ov-production/evaluation/independent_union.hpp"
#include "ov-production/evaluation/part_boolean.hpp"
#include "ov-production/evaluation/part_box.hpp"
#include "ov-production/evaluation/part_composition.hpp"
#include "ov-production/evaluation/part_difference.hpp"
#include "ov-production/evaluation/production_tree.hpp"
#include "ov-solid/panic_guard.hpp"
#include "production_fixtures.hpp"

namespace ov::production {
namespace {

using kernel::BooleanOp;
using solid::AttributedOperand;
using solid::SolidError;
using solid::SolidMesh;
using test::Box;
using test::box_mesh;
using test::source_part;

// Records every call; a Boolean returns its accumulator, or an empty operand from call
// number `empty_from` + 1 on; grouped unions answer `grouped`; checks refuse meshes of
// `refused_triangles` with `refusal`.
class RecordingBackend : public PartBackend {
 public:
  // One recorded backend call. Plain meshes are stored as operands with an empty key list, so
  // keyed and plain calls can be compared through the same fields.
  struct Call {
    std::string kind;
    BooleanOp op = BooleanOp::Union;
    std::vector<AttributedOperand> operands;
  };
  // Mutable because the overridden backend methods are const and still have to append here.
  // Checks, grouped attempts and Booleans share the one list, so its order is the order in which
  // the code under test reached the backend.
  mutable std::vector<Call> calls;
  // Compared with calls.size() after the current call has been recorded, so checks and grouped
  // attempts count towards it as well as Booleans. With 0 the very first Boolean comes back empty;
  // SIZE_MAX cannot be exceeded, so the default leaves results alone.
  std::size_t empty_from = SIZE_MAX;
  bool grouped = false;
  // Meshes are picked by triangle count: 12 picks a whole test box, 2 picks a box cut down to two
  // triangles. The default matches no mesh, so nothing is refused unless a test sets this.
  std::size_t refused_triangles = SIZE_MAX;
  std::string refusal = "solid backend rejected geometry: Not Manifold";

  // The attempt is recorded before the answer is chosen, so a declined grouping still shows up in
  // calls. An empty optional means declined, not failed: the caller then goes on to fold the
  // operands itself.
  std::expected<std::optional<AttributedOperand>, SolidError> grouped_union(
      solid::ReferenceSolidCache&, const std::vector<AttributedOperand>& operands) const override {
    calls.push_back({"grouped", BooleanOp::Union, operands});
    if (!grouped) return std::nullopt;
    return operands.front();
  }
  // Handing back the first operand keeps its mesh and its keys matched in length, so the running
  // result of a fold stays a valid operand for the next batch without any geometry being computed.
  std::expected<AttributedOperand, SolidError> boolean(
      solid::ReferenceSolidCache&, BooleanOp op,
      const std::vector<AttributedOperand>& operands) const override {
    calls.push_back({"boolean", op, operands});
    if (calls.size() > empty_from) return AttributedOperand{};
    return operands.front();
  }
  std::expected<void, SolidError> check(solid::ReferenceSolidCache&,
                                        const AttributedOperand& operand) const override {
    calls.push_back({"check", BooleanOp::Union, {operand}});
    if (operand.triangles.size() == refused_triangles) return solid::solid_failure(refusal);
    return {};
  }
  std::expected<void, SolidError> check_plain(solid::ReferenceSolidCache&,
                                              const SolidMesh& mesh) const override {
    calls.push_back({"check_plain", BooleanOp::Union, {{mesh.positions, mesh.triangles, {}}}});
    if (mesh.triangles.size() == refused_triangles) return solid::solid_failure(refusal);
    return {};
  }
  // Counterpart of boolean for meshes without keys. It is recorded under its own kind, which is
  // how a test tells which of the two folds ran.
  std::expected<SolidMesh, SolidError> plain_boolean(
      solid::ReferenceSolidCache&, BooleanOp op,
      const std::vector<SolidMesh>& meshes) const override {
    std::vector<AttributedOperand> operands;
    for (const auto& m : meshes) operands.push_back({m.positions, m.triangles, {}});
    calls.push_back({"plain", op, operands});
    if (calls.size() > empty_from) return SolidMesh{};
    return meshes.front();
  }

  // Operand counts of the folding calls alone, keyed or plain; grouped attempts and checks are
  // left out. From the second batch on, a count includes the running result as one operand.
  std::vector<std::size_t> boolean_sizes() const {
    std::vector<std::size_t> out;
    for (const auto& c : calls)
      if (c.kind == "boolean" || c.kind == "plain") out.push_back(c.operands.size());
    return out;
  }
};

// Unit boxes whose sources run from 1 to n. With a step of 0.5 each box overlaps the next one, and
// box i + 2 starts on the plane where box i ends.
std::vector<ExchangePart> boxes_along_x(std::size_t n, double step) {
  std::vector<ExchangePart> parts;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * step;
    parts.push_back(source_part(box_mesh({x, 0, 0, x + 1, 1, 1}), i + 1));
  }
  return parts;
}

TEST(PartBoolean, FoldsAtMostThirtyTwoOperandsPerCall) {
  // The first batch takes up to 32 parts; each later one takes the running result and up to 31
  // more. So 63 parts make 32 + 31, recorded as 32 and 32, and 64 leave one part over, which adds
  // a last call of 2 operands.
  const struct {
    std::size_t parts;
    std::vector<std::size_t> calls;
  } cases[] = {{2, {2}}, {32, {32}}, {33, {32, 2}}, {63, {32, 32}}, {64, {32, 32, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts);
    RecordingBackend backend;
    solid::ReferenceSolidCache cache;
    const auto parts = boxes_along_x(c.parts, 0.5);
    ASSERT_TRUE(face_provenance::boolean_items(BooleanOp::Union, parts, cache, false, backend));
    EXPECT_EQ(backend.boolean_sizes(), c.calls);
    // Without keys somewhere the plain fold batches the same way.
    auto plain = parts;
    // One part without keys among many is enough to send the whole fold down the plain path, and
    // the result then has no keys at all, not keys for some of its faces.
    plain.back().provenance.face_sources = nullptr;
    RecordingBackend plain_backend;
    auto result =
        face_provenance::boolean_items(BooleanOp::Union, plain, cache, false, plain_backend);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->face_sources, nullptr);
    EXPECT_EQ(plain_backend.boolean_sizes(), c.calls);
    EXPECT_EQ(plain_backend.calls.front().kind, "plain");
  }
}

TEST(PartBoolean, StopsAtAnEmptyAccumulator) {
  for (const bool keyed : {true, false}) {
    RecordingBackend backend;
    // Forty parts would normally need a second batch of 9 operands. Nothing can be cut from an
    // empty result, so the fold has to end after the first call, and the sizes below show 32
    // alone.
    backend.empty_from = 0;  // the first call already empties it
    solid::ReferenceSolidCache cache;
    auto parts = boxes_along_x(40, 0.5);
    // Taking the keys from one part moves the same list to the plain fold, which has to stop early
    // in the same way.
    if (!keyed) parts[3].provenance.face_sources = nullptr;
    auto result =
        face_provenance::boolean_items(BooleanOp::Difference, parts, cache, true, backend);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->mesh.triangles.empty());
    EXPECT_EQ(backend.boolean_sizes(), std::vector<std::size_t>{32});
  }
}

TEST(PartBoolean, GroupedUnionIsTriedFirstForUnionsOnly) {
  solid::ReferenceSolidCache cache;
  const auto parts = boxes_along_x(40, 0.5);
  RecordingBackend taken;
  // The backend accepts the grouping, so its answer is the final result and no batch may follow:
  // one call in all, although 40 parts exceed a single batch.
  taken.grouped = true;
  ASSERT_TRUE(face_provenance::boolean_items(BooleanOp::Union, parts, cache, true, taken));
  ASSERT_EQ(taken.calls.size(), 1u);
  EXPECT_EQ(taken.calls[0].kind, "grouped");

  // By default the recorder declines. The union then falls back to the batched fold, 32 parts
  // first and then the running result with the remaining 8, which gives 9.
  RecordingBackend declined;
  ASSERT_TRUE(face_provenance::boolean_items(BooleanOp::Union, parts, cache, true, declined));
  EXPECT_EQ(declined.calls.front().kind, "grouped");
  EXPECT_EQ(declined.boolean_sizes(), (std::vector<std::size_t>{32, 9}));

  RecordingBackend difference;
  // The backend would accept a grouping here and the caller permits one, yet a difference must go
  // straight to the Booleans, since its first operand has a different role from the others.
  difference.grouped = true;
  ASSERT_TRUE(
      face_provenance::boolean_items(BooleanOp::Difference, parts, cache, true, difference));
  EXPECT_EQ(difference.calls.front().kind, "boolean");
}

// A face key has two 32-bit halves, and source_part puts the source in both. For a difference or
// an intersection the cutter's high half is replaced by the base source while the low half keeps
// the cutter's own, so source 9 cut into base 7 becomes 7 in the high half and 9 in the low half.
// A union has no cutters, so its keys stay as they are.
TEST(PartBoolean, CutterKeysTakeTheBaseSourceInTheirHighHalf) {
  solid::ReferenceSolidCache cache;
  ExchangePart base = source_part(box_mesh({0, 0, 0, 2, 2, 2}), 7);
  ExchangePart cutter = source_part(box_mesh({1, 1, 1, 3, 3, 3}), 9);
  base.provenance.primary_sources = {11, 7};  // the smallest base source counts
  const std::vector<ExchangePart> parts{base, cutter};
  for (const auto op : {BooleanOp::Difference, BooleanOp::Intersection, BooleanOp::Union}) {
    RecordingBackend backend;
    ASSERT_TRUE(face_provenance::boolean_items(op, parts, cache, false, backend));
    const auto& operands = backend.calls.at(0).operands;
    EXPECT_EQ(
        std::set<std::uint64_t>(operands[0].face_sources.begin(), operands[0].face_sources.end()),
        std::set<std::uint64_t>{0x0000'0007'0000'0007u});
    // Source 9 stays in both halves for a union; for the other two operations the high half turns
    // to 7, which is the smaller of the base's primary sources 7 and 11.
    const std::uint64_t cut =
        op == BooleanOp::Union ? 0x0000'0009'0000'0009u : 0x0000'0007'0000'0009u;
    EXPECT_EQ(
        std::set<std::uint64_t>(operands[1].face_sources.begin(), operands[1].face_sources.end()),
        std::set<std::uint64_t>{cut});
  }
  // Without a base source nothing is relabelled.
  base.provenance.primary_sources.clear();
  // The base's faces still carry source 7 at this point, and only its primary_sources set is
  // empty. That the cutter's keys stay untouched shows that the relabelling reads the set and not
  // the face keys.
  RecordingBackend backend;
  ASSERT_TRUE(face_provenance::boolean_items(
      BooleanOp::Difference, std::vector<ExchangePart>{base, cutter}, cache, false, backend));
  EXPECT_EQ(backend.calls.at(0).operands[1].face_sources.front(), 0x0000'0009'0000'0009u);
}

// Parts given up make the same calls with the same operands and give the same result as the
// parts lent, for every operation, with and without keys, grouped or not, and one part alone.
// A recorder whose keyed Booleans take their operands: the calls it records are the lent
// Booleans' calls, each batch handed over.
class TakingBackend final : public RecordingBackend {
 public:
  // Counts the hand-overs apart from calls, since the forwarded Boolean below is recorded there as
  // an ordinary one.
  mutable std::size_t taken = 0;
  std::expected<AttributedOperand, SolidError> boolean_taking(
      solid::ReferenceSolidCache& cache, BooleanOp op,
      std::vector<AttributedOperand> operands) const override {
    ++taken;
    // Moving the batch into a local makes this call its owner, as a backend that consumes its
    // operands would be. The Boolean then records copies, so the operands can still be compared
    // after the batch is gone.
    const std::vector<AttributedOperand> owned = std::move(operands);
    return boolean(cache, op, owned);
  }
};

// Runs one list through two recorders, one of which overrides boolean_taking. Equal calls show
// that handing a batch over changes neither its operands nor their order, and the counter shows
// that the overridden method was the one reached.
TEST(PartBoolean, KeyedBooleansHandTheirBatchesToTheBackend) {
  ExchangePart base = source_part(box_mesh({0, 0, 0, 2, 2, 2}), 7);
  base.provenance.primary_sources = {7};
  std::vector<ExchangePart> parts{base};
  // The temporary vector lives until the loop ends, so moving its elements out is fine. The base
  // stays in front, where a difference expects it, and the 40 boxes behind it bring the list to 41
  // parts.
  for (ExchangePart& part : boxes_along_x(40, 0.5)) parts.push_back(std::move(part));
  for (const auto op : {BooleanOp::Difference, BooleanOp::Union}) {
    SCOPED_TRACE(static_cast<int>(op));
    RecordingBackend lent_backend;
    TakingBackend taking_backend;
    solid::ReferenceSolidCache lent_cache, taking_cache;
    auto lent = face_provenance::boolean_items(op, parts, lent_cache, false, lent_backend);
    auto taken = face_provenance::boolean_items(op, parts, taking_cache, false, taking_backend);
    ASSERT_TRUE(lent);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->mesh, lent->mesh);
    // 41 operands: two batches of up to 32, each handed over.
    ASSERT_EQ(lent_backend.calls.size(), 2u);
    // Both batches must be handed over, the first with 32 parts and the second with the running
    // result and the 9 parts left.
    EXPECT_EQ(taking_backend.taken, 2u);
    ASSERT_EQ(taking_backend.calls.size(), lent_backend.calls.size());
    for (std::size_t c = 0; c < lent_backend.calls.size(); ++c) {
      EXPECT_EQ(taking_backend.calls[c].kind, "boolean");
      EXPECT_EQ(taking_backend.calls[c].operands, lent_backend.calls[c].operands);
    }
  }
}

// Through the real backend, the running result of a fold of more than 32 parts is read by the
// next batch only: that batch takes it from the cache, which keeps the parts and the last
// result; the result is the one of the same two Booleans made one after the other.
TEST(PartBoolean, AFoldsRunningResultGoesToItsNextBatch) {
  const std::vector<ExchangePart> parts = boxes_along_x(40, 0.5);
  solid::ReferenceSolidCache cache;
  auto result =
      face_provenance::boolean_items(BooleanOp::Union, parts, cache, false, solid_part_backend());
  ASSERT_TRUE(result) << result.error().message();
  // Forty parts and the final result make 41 entries. The running result of the first batch is
  // missing from the count because the second batch took it out of the cache.
  ASSERT_EQ(cache.entries().size(), 41u);
  EXPECT_EQ(cache.entries().back().operand.triangles, result->mesh.triangles);

  // The reference run makes the same two unions by hand in a cache of its own, so entries of the
  // fold above cannot be reused and influence the comparison.
  solid::ReferenceSolidCache kept;
  auto operands = attributed_operands(parts);
  ASSERT_TRUE(operands);
  std::vector<AttributedOperand> first(operands->begin(), operands->begin() + 32);
  auto running = solid::attributed_boolean(kept, BooleanOp::Union, first);
  ASSERT_TRUE(running);
  // The running result goes first and the remaining 8 parts follow in order, as in the fold.
  // Positions and triangles are compared exactly below, so the operand order has to be the same.
  std::vector<AttributedOperand> second{*running};
  second.insert(second.end(), operands->begin() + 32, operands->end());
  auto last = solid::attributed_boolean(kept, BooleanOp::Union, second);
  ASSERT_TRUE(last);
  // Here the running result was lent and not taken, so it stays in the cache: 40 parts, the
  // running result and the last result.
  EXPECT_EQ(kept.entries().size(), 42u);
  EXPECT_EQ(result->mesh.positions, last->positions);
  EXPECT_EQ(result->mesh.triangles, last->triangles);
  // The result stores its keys in a shared form while the solid operand holds one per triangle, so
  // they are expanded before they are compared.
  const auto keys = expand_face_sources(*result->face_sources, result->mesh.triangles.size());
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, last->face_sources);
}

// Compares boolean_items with boolean_taking_items over 24 combinations: four lists, three
// operations, grouped or not. A slip in the taking variant, such as using a part after it was
// moved from, would show as a difference in the recorded operands or in the result.
TEST(PartBoolean, PartsGivenUpMakeTheCallsOfPartsLent) {
  ExchangePart base = source_part(box_mesh({0, 0, 0, 2, 2, 2}), 7);
  base.provenance.primary_sources = {7};
  // The lists lead down different paths: a keyed pair with a cutter to relabel, a keyed fold of
  // two batches, a list that falls back to plain meshes because one part lacks keys, and one part
  // alone, which is checked and not combined.
  std::vector<std::vector<ExchangePart>> lists;
  lists.push_back({base, source_part(box_mesh({1, 1, 1, 3, 3, 3}), 9)});
  lists.push_back(boxes_along_x(40, 0.5));
  lists.push_back(boxes_along_x(5, 0.5));
  lists.back()[2].provenance.face_sources = nullptr;
  lists.push_back({base});
  for (std::size_t l = 0; l < lists.size(); ++l)
    for (const auto op : {BooleanOp::Difference, BooleanOp::Intersection, BooleanOp::Union})
      for (const bool grouped : {false, true}) {
        SCOPED_TRACE(::testing::Message() << l << " " << static_cast<int>(op) << " " << grouped);
        RecordingBackend lent_backend, taken_backend;
        // The same flag makes the backend accept groupings and, passed to the calls below, permits
        // the attempt. With true, the keyed unions of several parts can end in a grouped answer;
        // with false, the backend would decline.
        lent_backend.grouped = taken_backend.grouped = grouped;
        solid::ReferenceSolidCache lent_cache, taken_cache;
        auto lent = face_provenance::boolean_items(op, lists[l], lent_cache, grouped, lent_backend);
        auto taken = face_provenance::boolean_taking_items(op, lists[l], taken_cache, grouped,
                                                           taken_backend);
        ASSERT_TRUE(lent);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->mesh, lent->mesh);
        // Whether the result has keys must agree before they are read: for the list with a part
        // that lacks keys, the plain fold leaves the pointer null, and expanding it would
        // dereference null.
        ASSERT_EQ(taken->face_sources == nullptr, lent->face_sources == nullptr);
        if (lent->face_sources) {
          const auto a = expand_face_sources(*taken->face_sources, taken->mesh.triangles.size());
          const auto b = expand_face_sources(*lent->face_sources, lent->mesh.triangles.size());
          ASSERT_TRUE(a && b);
          EXPECT_EQ(*a, *b);
        }
        ASSERT_EQ(taken_backend.calls.size(), lent_backend.calls.size());
        for (std::size_t c = 0; c < lent_backend.calls.size(); ++c) {
          EXPECT_EQ(taken_backend.calls[c].kind, lent_backend.calls[c].kind);
          EXPECT_EQ(taken_backend.calls[c].op, lent_backend.calls[c].op);
          EXPECT_EQ(taken_backend.calls[c].operands, lent_backend.calls[c].operands);
        }
      }
  // Keys that do not match the triangles fail alike.
  std::vector<ExchangePart> bad = lists[0];
  // Two keys for a box of 12 triangles. Both variants have to notice this while they build the
  // operands, before the backend is reached, which is why the shared recorder must still be empty
  // at the end.
  bad[1].provenance.face_sources = FaceSources::compact({1, 2});
  solid::ReferenceSolidCache cache;
  RecordingBackend backend;
  auto lent = face_provenance::boolean_items(BooleanOp::Difference, bad, cache, true, backend);
  auto taken =
      face_provenance::boolean_taking_items(BooleanOp::Difference, bad, cache, true, backend);
  ASSERT_FALSE(lent);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), lent.error().message());
  EXPECT_TRUE(backend.calls.empty());
}

// Operands of parts of every size carry the keys expand_face_sources gives, one key or one per
// face, and a key list of the wrong length is refused with its text.
TEST(PartBoolean, OperandsOfLargePartsCarryTheExpandedKeys) {
  for (const std::size_t n : {std::size_t{12}, std::size_t{131'071}, std::size_t{131'072},
                              std::size_t{400'003}}) {
    SCOPED_TRACE(n);
    ExchangePart part = source_part(box_mesh({0, 0, 0, 1, 1, 1}), 5);
    // Repeats the first triangle until there are n of them; with 12 the box stays as it is. The
    // mesh is no longer a sensible solid, which does not matter here because only counts and
    // copied values are compared.
    part.mesh.triangles.resize(n, part.mesh.triangles.front());
    std::vector<std::uint64_t> keys(n);
    // Multiplying by a large odd constant spreads the keys, so neighbouring faces get different
    // ones even after the shift. A key written one face too early or too late would therefore be
    // noticed.
    for (std::size_t t = 0; t < n; ++t) keys[t] = (t * 0x9E3779B97F4A7C15ULL) >> 7;
    const std::vector<SharedFaceSources> forms{
        part.provenance.face_sources,
        std::make_shared<const FaceSources>(FaceSources::PerFace{keys})};
    for (const SharedFaceSources& form : forms) {
      part.provenance.face_sources = form;
      const auto expected = expand_face_sources(*form, n);
      ASSERT_TRUE(expected);
      const auto operand = attributed_operand(part);
      ASSERT_TRUE(operand);
      EXPECT_EQ(operand->face_sources, *expected);
      EXPECT_EQ(operand->triangles, part.mesh.triangles);
      EXPECT_EQ(operand->positions, part.mesh.positions);
    }
    // Now n - 1 keys face n triangles, so the last triangle would be left without a source. The
    // operand must be refused, not padded or cut short.
    keys.pop_back();
    part.provenance.face_sources = std::make_shared<const FaceSources>(FaceSources::PerFace{keys});
    const auto refused = attributed_operand(part);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              expand_face_sources(*part.provenance.face_sources, n).error().message());
  }
}

// With a single part there is nothing to combine, so the operation does not matter: the part is
// checked once and returned as it is.
TEST(PartBoolean, OnePartIsCheckedAndSharesItsKeys) {
  solid::ReferenceSolidCache cache;
  const std::vector<ExchangePart> one{source_part(box_mesh({0, 0, 0, 1, 1, 1}), 3)};
  RecordingBackend backend;
  auto result = face_provenance::boolean_items(BooleanOp::Difference, one, cache, true, backend);
  ASSERT_TRUE(result);
  // Compares the pointers, not the keys behind them: the result has to share the part's key list
  // and not hold an equal copy.
  EXPECT_EQ(result->face_sources, one[0].provenance.face_sources);
  EXPECT_EQ(result->mesh, one[0].mesh);
  ASSERT_EQ(backend.calls.size(), 1u);
  EXPECT_EQ(backend.calls[0].kind, "check");

  // The box has 12 triangles, so its check now fails. The backend's text must reach the caller
  // behind the export prefix, since a lone part gets no Boolean that could report the problem
  // later.
  backend.refused_triangles = 12;
  auto refused = face_provenance::boolean_items(BooleanOp::Union, one, cache, true, backend);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "command: 生产导出：solid backend rejected geometry: Not Manifold");

  // The backend still refuses 12 triangles at this point, yet the error expected is the one about
  // the key count. This fixes the order: keys are matched with the mesh before the backend is
  // asked.
  auto bad = one;
  bad[0].provenance.face_sources = FaceSources::compact({1, 2});
  auto mismatch = face_provenance::boolean_items(BooleanOp::Union, bad, cache, true, backend);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "command: 生产导出：成品逐面来源数量与几何不一致");
  // An empty list is no error; it gives an empty mesh.
  EXPECT_TRUE(face_provenance::boolean_items(BooleanOp::Union, {}, cache, true, backend)
                  ->mesh.triangles.empty());
}

TEST(PartBoolean, PartitionKeepsOrderInBothLists) {
  solid::ReferenceSolidCache cache;
  RecordingBackend backend;
  backend.refused_triangles = 2;
  std::vector<ExchangePart> parts;
  for (std::uint64_t i = 0; i < 5; ++i) {
    SolidMesh m = box_mesh({0, 0, 0, 1, 1, 1});
    // Parts 1 and 3 are cut down to two triangles, the count refused above. Accepted and refused
    // parts thus alternate, and a partition that swaps or appends out of order would show.
    if (i % 2 == 1) m.triangles.resize(2);
    parts.push_back(source_part(m, i));
  }
  parts[4].provenance.face_sources = nullptr;  // checked as a plain mesh
  auto partition = partition_export_items(parts, cache, backend);
  ASSERT_TRUE(partition.has_value());
  auto& [accepted, refused] = *partition;
  ASSERT_EQ(accepted.size(), 3u);
  ASSERT_EQ(refused.size(), 2u);
  // The sources equal the indices in the input, so 0, 2, 4 on one side and 1, 3 on the other prove
  // that both lists keep the input order.
  EXPECT_EQ(*accepted[1].provenance.primary_sources.begin(), 2u);
  EXPECT_EQ(*accepted[2].provenance.primary_sources.begin(), 4u);
  EXPECT_EQ(*refused[0].provenance.primary_sources.begin(), 1u);
  EXPECT_EQ(*refused[1].provenance.primary_sources.begin(), 3u);
  // Part 4 is the last one checked and has no keys, so it must go through the plain check and
  // still be accepted like a keyed part.
  EXPECT_EQ(backend.calls.back().kind, "check_plain");
  EXPECT_TRUE(partition_export_items({}, cache, backend)->first.empty());
}

// The real backend checked one part at a time (the default check_each).
class OneByOneBackend final : public PartBackend {};

// The real backend checks many parts at once, their imports side by side: the same lists, cache
// entries, hits and kernel id order as the checks one by one.
TEST(PartBoolean, PartitionOfManyPartsChecksThemAsOneByOne) {
  std::vector<ExchangePart> parts;
  for (std::uint64_t i = 0; i < 12; ++i) {
    const double x = 2.0 * static_cast<double>(i);
    SolidMesh m = box_mesh({x, 0, 0, x + 1, 1, 1});
    if (i == 4 || i == 9) m.triangles.pop_back();  // open: refused
    // Sources fall from 20 to 9 while the parts go up. Ids handed out by position and ids handed
    // out by sorted source would come in different orders, so the comparison at the end can tell
    // them apart.
    parts.push_back(source_part(m, 20 - i));
  }
  // Two keys in one part: imported with an id per face.
  std::vector<std::uint64_t> keys(12, 5 * kSingleSourceKeyFactor);
  keys[0] = 6 * kSingleSourceKeyFactor;
  parts[6].provenance.face_sources = FaceSources::compact(std::move(keys));

  solid::ReferenceSolidCache serial;
  // Each way of checking gets its own cache, and both are prepared with the same part, so a later
  // difference can come only from the way the checks are run.
  solid::ReferenceSolidCache together;
  // One part is held already.
  for (solid::ReferenceSolidCache* c : {&serial, &together})
    ASSERT_TRUE(solid::check_attributed_reference(*c, *attributed_operand(parts[2])));
  const OneByOneBackend one_by_one;
  auto a = partition_export_items(parts, serial, one_by_one);
  auto b = partition_export_items(parts, together, solid_part_backend());
  ASSERT_TRUE(a && b);
  // Twelve parts less the two open ones, 4 and 9.
  ASSERT_EQ(a->first.size(), 10u);
  ASSERT_EQ(b->first.size(), a->first.size());
  ASSERT_EQ(b->second.size(), a->second.size());
  for (std::size_t i = 0; i < a->first.size(); ++i)
    EXPECT_EQ(b->first[i].provenance.primary_sources, a->first[i].provenance.primary_sources);
  for (std::size_t i = 0; i < a->second.size(); ++i)
    EXPECT_EQ(b->second[i].provenance.primary_sources, a->second[i].provenance.primary_sources);
  EXPECT_EQ(together.hits, serial.hits);
  ASSERT_EQ(together.entries().size(), serial.entries().size());
  for (std::size_t i = 0; i < serial.entries().size(); ++i)
    EXPECT_EQ(together.entries()[i].operand, serial.entries()[i].operand) << i;
  // The same sources, their ids in the same order.
  ASSERT_EQ(together.source_ids().size(), serial.source_ids().size());
  // The id comes first in the pair so that sorting puts the sources in the order of their ids.
  // Only the sources are compared afterwards: the id numbers themselves may differ between the two
  // caches.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> by_id_a, by_id_b;
  for (const auto& [source, id] : serial.source_ids()) by_id_a.emplace_back(id, source);
  for (const auto& [source, id] : together.source_ids()) by_id_b.emplace_back(id, source);
  std::sort(by_id_a.begin(), by_id_a.end());
  std::sort(by_id_b.begin(), by_id_b.end());
  for (std::size_t i = 0; i < by_id_a.size(); ++i)
    EXPECT_EQ(by_id_b[i].second, by_id_a[i].second) << i;
}

// The real backend's checks, except that the check of meshes with `failing_triangles` runs out
// of memory inside the solid guard, as an exhausted allocation in the kernel would.
class AllocationFailingBackend : public PartBackend {
 public:
  std::size_t failing_triangles = SIZE_MAX;

  std::expected<void, SolidError> check(solid::ReferenceSolidCache& cache,
                                        const AttributedOperand& operand) const override {
    // Other meshes take the real check, so the same backend can still give an honest verdict on an
    // open box.
    if (operand.triangles.size() != failing_triangles) return PartBackend::check(cache, operand);
    // The exception is thrown inside the guard, which turns it into an ordinary SolidError. The
    // partition thus meets a failed check that says nothing about the mesh.
    return solid::run_guarded([]() -> std::expected<void, SolidError> { throw std::bad_alloc(); });
  }
};

TEST(PartBoolean, PartitionSetsAsideOnlyMeshVerdictsAndFailsOnAResourceFailure) {
  solid::ReferenceSolidCache cache;
  AllocationFailingBackend backend;
  SolidMesh open = box_mesh({0, 0, 0, 1, 1, 1});
  // Two triangles fewer leave a box with a hole and 10 triangles. That is a fault of the mesh
  // itself, and it also keeps the box clear of the failing count of 12 set further down.
  open.triangles.pop_back();
  open.triangles.pop_back();
  const std::vector<ExchangePart> parts{source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1),
                                        source_part(open, 2)};
  auto partition = partition_export_items(parts, cache, backend);
  ASSERT_TRUE(partition.has_value()) << partition.error().message();
  ASSERT_EQ(partition->first.size(), 1u);
  ASSERT_EQ(partition->second.size(), 1u);  // the open box: a verdict on the mesh
  EXPECT_EQ(*partition->second[0].provenance.primary_sources.begin(), 2u);

  // Now the closed box is the one that fails. The override decides before it reaches the real
  // check, so the cache reused from the first run cannot answer in its place. The partition as a
  // whole must fail, because listing a good part as refused would blame its geometry for a lack of
  // memory.
  backend.failing_triangles = 12;
  const auto failed = partition_export_items(parts, cache, backend);
  ASSERT_FALSE(failed.has_value()) << "an exhausted allocation is no verdict";
  EXPECT_EQ(failed.error().message(),
            "command: 生产导出：solid backend panicked; source geometry was not changed");
}

// The cases differ in nothing but the text of the refusal, so the text alone decides. Some share
// their beginning: a rejection ending in Not Manifold sets the part aside, while one ending in
// Result Too Large fails the partition, so the ending has to be read too.
TEST(PartBoolean, PartitionTellsVerdictsFromOtherFailures) {
  struct Case {
    const char* refusal;
    bool verdict;
  };
  for (const Case& c : {
           Case{"open reference Boolean operand: 10 triangles, 3 boundary edges", true},
           Case{"invalid reference Boolean operand", true},
           Case{"reference Boolean vertex index out of range", true},
           Case{"solid backend rejected geometry: Not Manifold", true},
           Case{"attributed reference import: Self-Intersecting Result", true},
           Case{"solid backend rejected geometry: Not Closed", true},
           Case{"solid backend panicked; source geometry was not changed", false},
           Case{"reference appearance Boolean cancelled", false},
           Case{"reference source ID capacity exceeded", false},
           Case{"reference source IDs differ from face count", false},
           Case{"solid backend rejected geometry: Result Too Large", false},
           Case{"attributed reference import: Cancelled", false},
       }) {
    solid::ReferenceSolidCache cache;
    RecordingBackend backend;
    // Matches the 12 triangles of the single box below, so its check returns the refusal of the
    // current case.
    backend.refused_triangles = 12;
    backend.refusal = c.refusal;
    const auto partition =
        partition_export_items({source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1)}, cache, backend);
    ASSERT_EQ(partition.has_value(), c.verdict) << c.refusal;
    if (c.verdict) {
      EXPECT_EQ(partition->second.size(), 1u) << c.refusal;
    } else {
      EXPECT_EQ(partition.error().message(), std::string("command: 生产导出：") + c.refusal);
    }
  }
}

TEST(PartBoolean, SubtractsOnlyCuttersWhoseBoxesMeetTheBase) {
  solid::ReferenceSolidCache cache;
  const ExchangePart base = source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1, "gold", 5);
  const std::vector<ExchangePart> cutters{
      source_part(box_mesh({5, 5, 5, 6, 6, 6}), 2, "far"),
      source_part(box_mesh({1, 0, 0, 2, 1, 1}), 3, "face"),  // meets on the plane x = 1
      source_part(box_mesh({0.5, 0.5, 0.5, 2, 2, 2}), 4, "inside")};
  const auto boxes = item_bounds(cutters);

  RecordingBackend backend;
  // The result has three outcomes: an error, a success without a part when nothing remains, and a
  // success with a part. Hence the double test on the next line.
  auto cut = subtract_overlapping_cutters(base, cutters, boxes, cache, backend);
  ASSERT_TRUE(cut && *cut);
  // Base, face and inside make three operands. A cutter that merely touches the base's box is
  // passed on, and the far one is left out.
  ASSERT_EQ(backend.boolean_sizes(), std::vector<std::size_t>{3});
  EXPECT_EQ(backend.calls[0].op, BooleanOp::Difference);
  EXPECT_EQ((*cut)->layer, 5u);
  // Source 2 is missing because the far cutter took no part in the cut. The cutters that did join
  // all_sources, but the primary source and the layer remain those of the base.
  EXPECT_EQ((*cut)->provenance.all_sources, (std::set<std::uint64_t>{1, 3, 4}));
  EXPECT_EQ((*cut)->provenance.primary_sources, std::set<std::uint64_t>{1});
  EXPECT_TRUE((*cut)->provenance.derived);

  // Fewer boxes than cutters: only the boxed cutters count; none meets the base.
  RecordingBackend untouched;
  // The one box passed belongs to the far cutter, so no cutter is left and the base comes back as
  // it was, without a call to the backend.
  auto kept =
      subtract_overlapping_cutters(base, cutters, std::span(boxes).first(1), cache, untouched);
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE(untouched.calls.empty());
  EXPECT_EQ((*kept)->mesh, base.mesh);
  EXPECT_EQ((*kept)->provenance.all_sources, base.provenance.all_sources);

  RecordingBackend emptied;
  emptied.empty_from = 0;
  // Both bases are emptied by their cut, and they are dropped from the list: the answer is an
  // empty list, neither an error nor parts without triangles.
  auto gone = evaluate_difference({base, base}, cutters, cache, false, nullptr, emptied);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
  // A base without a mesh gives a success that holds no part.
  auto nothing = subtract_overlapping_cutters(ExchangePart{}, {}, {}, cache, emptied);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

// Grouping follows chains of meeting boxes, so parts 1 and 4 share a group through part 3 although
// they do not meet themselves. Parts 3 and 4 share just the plane x = 1.5, and touching is enough.
TEST(PartComposition, GroupsPartsWhoseBoxesChain) {
  solid::ReferenceSolidCache cache;
  // 0 and 2 far apart from each other; 1, 3, 4 a chain (1 meets 3, 3 meets 4, 1 misses 4).
  std::vector<ExchangePart> parts{source_part(box_mesh({100, 0, 0, 101, 1, 1}), 10),
                                  source_part(box_mesh({0, 0, 0, 1, 1, 1}), 11),
                                  source_part(box_mesh({-50, 0, 0, -49, 1, 1}), 12),
                                  source_part(box_mesh({0.5, 0, 0, 1.5, 1, 1}), 13),
                                  source_part(box_mesh({1.5, 0, 0, 2.5, 1, 1}), 14, "m", 3)};
  auto groups = overlap_groups(parts);
  ASSERT_TRUE(groups);
  // Indices rise inside a group, and the groups are ordered by their smallest index, so the
  // composed parts come out in a fixed order.
  EXPECT_EQ(*groups, (std::vector<std::vector<std::size_t>>{{0}, {1, 3, 4}, {2}}));

  RecordingBackend backend;
  auto composed = compose_overlapping_parts(parts, cache, false, nullptr, backend);
  ASSERT_TRUE(composed);
  ASSERT_EQ(composed->size(), 3u);
  // One union for the chain of three; the two parts that stand alone cause no Boolean.
  EXPECT_EQ(backend.boolean_sizes(), std::vector<std::size_t>{3});
  EXPECT_EQ((*composed)[1].provenance.primary_sources, (std::set<std::uint64_t>{11, 13, 14}));
  // Part 4 has layer 3, but the merged part takes the layer of the first part in its group.
  EXPECT_EQ((*composed)[1].layer, 0u);
  EXPECT_EQ((*composed)[2].provenance.primary_sources, std::set<std::uint64_t>{12});

  RecordingBackend single;
  auto one = compose_overlapping_parts({parts[0]}, cache, false, nullptr, single);
  ASSERT_TRUE(one);
  // A part that meets no other passes through without even a check.
  EXPECT_TRUE(single.calls.empty());
}

TEST(PartComposition, RefusesMoreThanEightMillionCandidatePairs) {
  // n parts on one x range test n (n - 1) / 2 pairs: 4000 -> 7,998,000, 4001 -> 8,002,000.
  std::vector<ExchangePart> parts(4000);
  // One point per part: all share x = 0, so every pair is a candidate, while the differing y
  // values keep the boxes apart. That gives 4000 groups of one, with nearly the full number of
  // pairs tested.
  for (std::size_t i = 0; i < parts.size(); ++i)
    parts[i].mesh.positions = {{0, static_cast<double>(i), 0}};
  auto fits = overlap_groups(parts);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 4000u);
  parts.push_back(parts.front());
  auto refused = overlap_groups(parts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "command: 生产导出：实体空间组合超过容量");
}

TEST(IndependentUnion, SizesWorkerGroupsAndTheirEstimate) {
  const ExchangePart part = source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1);
  // The bounds are 33 and 1024, both included. A group of 32 still fits in a single batch of the
  // ordinary fold.
  for (const auto& [count, worker] :
       {std::pair{32, false}, std::pair{33, true}, std::pair{1024, true}, std::pair{1025, false}}) {
    const std::vector<ExchangePart> group(static_cast<std::size_t>(count), part);
    EXPECT_EQ(independent_union::is_worker_group(group), worker) << count;
  }
  std::vector<ExchangePart> group(40, part);
  // Forty parts lie within the bounds, so the missing keys of one part are the sole reason for the
  // refusal.
  group[7].provenance.face_sources = nullptr;
  EXPECT_FALSE(independent_union::is_worker_group(group));

  // 40 parts, 10,000 positions and 20,000 triangles in all: 294,675,456 bytes, 281 MiB.
  for (std::size_t i = 0; i < group.size(); ++i) {
    group[i].mesh.positions.resize(250);
    group[i].mesh.triangles.resize(500);
  }
  const auto figures = independent_union::group_figures(group);
  EXPECT_EQ(figures.positions, 10'000u);
  EXPECT_EQ(figures.triangles, 20'000u);
  EXPECT_EQ(independent_union::group_estimate_bytes(figures), 294'675'456u);
  // The shift by 20 rounds down to whole MiB: 281 MiB are 294,649,856 bytes, and the 25,600 bytes
  // left over are dropped.
  EXPECT_EQ(independent_union::group_estimate_bytes(figures) >> 20, 281u);
  // Counts too large for 64 bits must give the highest value and not wrap round to a small one,
  // which would make a huge group look cheap. The two lines let one count at a time overflow.
  EXPECT_EQ(independent_union::group_estimate_bytes({std::uint64_t{1} << 58, 0}), UINT64_MAX);
  EXPECT_EQ(independent_union::group_estimate_bytes({0, UINT64_MAX / 1000}), UINT64_MAX);
}

// Answers every Boolean with its base, recording nothing.
class EchoBackend : public PartBackend {
 public:
  std::expected<AttributedOperand, SolidError> boolean(
      solid::ReferenceSolidCache&, BooleanOp,
      const std::vector<AttributedOperand>& operands) const override {
    return operands.front();
  }
};

TEST(PartIntersection, RefusesMoreThanFiftyThousandParts) {
  solid::ReferenceSolidCache cache;
  const SolidMesh tiny{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  const std::vector<ExchangePart> base{source_part(tiny, 1)};
  // One base against 50,000 parts gives one result per part, exactly the number still allowed; the
  // part added further down is the first one too many. All the triangles coincide, so no pair is
  // skipped for lying apart.
  std::vector<ExchangePart> parts(50'000, source_part(tiny, 2));
  const EchoBackend backend;
  auto fits = intersect_parts(base, parts, cache, backend);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 50'000u);
  EXPECT_EQ(fits->front().provenance.all_sources, (std::set<std::uint64_t>{1, 2}));
  parts.push_back(parts.front());
  auto refused = intersect_parts(base, parts, cache, backend);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "command: 生产导出：交集实体数量超过容量");
}

}  // namespace
}  // namespace ov::production
