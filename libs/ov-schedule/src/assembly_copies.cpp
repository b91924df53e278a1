/*
 * Finds jewellery groups that repeat an earlier group under another rigid placement, so that a
 * schedule can leave the repeats out. identify decodes each eligible object and turns a group into
 * a CopySignature: a byte key compared exactly, and numbers in the group's own frame compared
 * within kCopyTolerance. The candidates are kept in snapshot order and go to find_copies, which
 * keeps the earlier of two equals and returns the index of the later one. A group that cannot be
 * compared is passed over and so never reported as a copy, while a cancelled, over-budget or
 * undecodable run returns an error.
 */
#include "ov-schedule/assembly_copies.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "ov-api/group_state.hpp"
#include "ov-api/snapshot.hpp"
#include "ov-api/staging.hpp"
#include "ov-schedule/failure.hpp"
#include "ov-schedule/object_walk.hpp"

namespace ov::schedule::assembly_copies {
namespace {

constexpr std::uint64_t kKiB64 = 65536;
constexpr std::uint16_t kComparedSubtype = 2;

// Writes the word as eight bytes, lowest first, whatever the byte order of the host: 258 becomes
// 02 01 and six zero bytes. The fixed width keeps neighbouring fields from running into each other
// in the key.
void append_word(CopySignature& s, std::uint64_t word) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  s.key.append(bytes, 8);
}
// The cast sign-extends, so -1 becomes eight FF bytes and stays distinct from 4294967295 stored as
// an unsigned word.
void append_signed(CopySignature& s, std::int64_t value) {
  append_word(s, static_cast<std::uint64_t>(value));
}

// Each word is the bit pattern of a 32-bit float, so 0x3F800000 becomes 1.0. NaN and infinity come
// through unchanged, which is why callers test for finite values.
Placement placement_of(const jcd::Matrix& words) {
  Placement m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<double>(std::bit_cast<float>(words[i]));
  return m;
}

double dot3(double a0, double a1, double a2, double b0, double b1, double b2) {
  return a0 * b0 + a1 * b1 + a2 * b2;
}

// The tolerance is absolute, not relative to the size of the numbers. A NaN on either side makes
// the comparison false, so it matches nothing, not even itself.
bool within(double a, double b) { return std::fabs(a - b) <= kCopyTolerance; }

bool values_match(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!within(a[i], b[i])) return false;
  return true;
}

bool placements_match(const Placement& a, const Placement& b) {
  for (std::size_t i = 0; i < 16; ++i)
    if (!within(a[i], b[i])) return false;
  return true;
}

// Only p is tested for gems here, because find_copies has already tested s. Keys must agree byte
// for byte, and the slower tolerant comparison of the values runs last.
bool signatures_match(const CopySignature& s, const CopySignature& p) {
  return p.holds_gems && p.holds_unmarked == s.holds_unmarked && p.key == s.key &&
         values_match(p.values, s.values);
}

bool metal_only(const CopySignature& s) { return s.holds_unmarked && !s.holds_gems; }

// A group of gems alone is a copy of another only when the metal moved with it: a metal-only
// group t at p's placement and another metal-only group u at s's placement equal to t.
bool metal_moved_with(std::span<const CopyCandidate> all, const CopyCandidate& s,
                      const CopyCandidate& p) {
  // Both loops run over all candidates, not just those before s, so the metal groups may stand
  // anywhere in the document order.
  for (const CopyCandidate& t : all) {
    if (!metal_only(t.signature) || !placements_match(t.placement, p.placement)) continue;
    for (const CopyCandidate& u : all) {
      // The index test stops one metal group from serving as both t and u, which could otherwise
      // happen when s and p have the same placement.
      if (u.index == t.index || !metal_only(u.signature) ||
          !placements_match(u.placement, s.placement) || u.signature.key != t.signature.key ||
          !values_match(u.signature.values, t.signature.values))
        continue;
      return true;
    }
  }
  return false;
}

// The length goes in front of the bytes, so a name cannot blend with the fields after it. As the
// name is part of the exact key, groups that differ only in a name are not copies.
void append_name(CopySignature& s, const jcd::JcdObjectHeader& header) {
  append_word(s, header.flags);
  append_word(s, header.name.size());
  s.key.append(reinterpret_cast<const char*>(header.name.data()), header.name.size());
}

}  // namespace

// Accepts a rotation plus a translation and nothing else, because append_frame_point inverts the
// placement by using its rows as they are. Scaling by 2 fails since a row's squared length becomes
// 4.
bool rigid_placement(const Placement& m) {
  // The translation in m[12] to m[14] is tested by none of the checks below, so this loop is what
  // keeps an infinite or NaN offset out.
  for (const double v : m)
    if (!std::isfinite(v)) return false;
  if (!(std::fabs(m[3]) <= kCopyTolerance && std::fabs(m[7]) <= kCopyTolerance &&
        std::fabs(m[11]) <= kCopyTolerance && std::fabs(m[15] - 1) <= kCopyTolerance))
    return false;
  const double r[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
  auto d = [&](int a, int b) { return dot3(r[a][0], r[a][1], r[a][2], r[b][0], r[b][1], r[b][2]); };
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(d(i, i) - 1) <= kCopyTolerance)) return false;
  if (!(std::fabs(d(0, 1)) <= kCopyTolerance && std::fabs(d(0, 2)) <= kCopyTolerance &&
        std::fabs(d(1, 2)) <= kCopyTolerance))
    return false;
  // A mirror such as diag(-1, 1, 1) has unit, perpendicular rows and passes the checks above, but
  // its determinant is -1, so it is rejected here.
  const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                     r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                     r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
  return std::fabs(det - 1) <= kCopyTolerance;
}

// Undoes the placement: subtract the origin, then project on the three rows, which is the inverse
// only for a rigid m. With an unrotated group at (10, 0, 0), the point (12, 1, 0) becomes (2, 1,
// 0), and a copy at (50, 0, 0) with its point at (52, 1, 0) gives the same values. A result that
// is not finite returns false and appends nothing.
bool append_frame_point(CopySignature& signature, const std::array<double, 3>& p,
                        const Placement& m) {
  const double q0 = p[0] - m[12], q1 = p[1] - m[13], q2 = p[2] - m[14];
  const double x = dot3(m[0], m[1], m[2], q0, q1, q2);
  const double y = dot3(m[4], m[5], m[6], q0, q1, q2);
  const double z = dot3(m[8], m[9], m[10], q0, q1, q2);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  signature.values.insert(signature.values.end(), {x, y, z});
  return true;
}

// The point count and each w go into the exact key, the coordinates into the tolerant values.
// After false or an error the signature is left half filled and must be dropped.
std::expected<bool, session::SessionError> append_signature_points(CopySignature& signature,
                                                          std::span<const jcd::JcdPoint> points,
                                                          const Placement& m,
                                                          const session::ProgressHandle& progress) {
  append_word(signature, points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Index 0 also meets this test, so any list that is not empty reports progress at least once,
    // and an error from set_stage ends the work.
    if (i % stone_schedule::kCancelStride == 0) {
      if (auto stage = progress.set_stage("正在核对首饰副本几何"); !stage)
        return std::unexpected(std::move(stage.error()));
    }
    const jcd::JcdPoint& p = points[i];
    append_word(signature, p.w);
    if (!append_frame_point(signature, {p.x, p.y, p.z}, m)) return false;
  }
  return true;
}

// Has three outcomes: true for a complete signature, false for something that cannot be compared,
// and an error that must stop the run. The recursion hands the root group's m to every depth, so
// all values lie in one frame, and a mark on a group passes down to its members.
std::expected<bool, session::SessionError> append_signature(CopySignature& signature,
                                                   const jcd::JcdObject& object, const Placement& m,
                                                   bool inherited_mark, std::uint32_t depth,
                                                   const session::ProgressHandle& progress) {
  if (auto stage = progress.set_stage("正在核对首饰副本"); !stage)
    return std::unexpected(std::move(stage.error()));
  // Bounds the recursion; a group nested too deeply counts as not comparable instead of failing
  // the schedule.
  if (depth > kMaxSignatureDepth) return false;
  const bool marked = inherited_mark || stone_schedule::stone_marked(object);
  const jcd::JcdObjectHeader& header = object.header();
  append_name(signature, header);
  // A single block or axis at any depth makes the whole root group incomparable, since false is
  // passed straight up.
  if (std::holds_alternative<jcd::Block>(object.kind) ||
      std::holds_alternative<jcd::Axis>(object.kind))
    return false;
  // The upper 16 bits must match exactly, the lower ones only in whether any bit other than bit 0
  // is set. Low halves 0x0002 and 0x0004 both give 1, while 0x0001 and 0x0000 both give 0.
  append_word(signature, header.state & 0xFFFF0000u);
  append_word(signature, (header.state & 0xFFFEu) != 0 ? 1 : 0);

  const auto sign_geometry = [&](bool comparable) {
    if (comparable) (marked ? signature.holds_gems : signature.holds_unmarked) = true;
    return comparable;
  };
  if (const auto* curve = std::get_if<jcd::Curve>(&object.kind)) {
    append_word(signature, 2);
    append_word(signature, curve->curve_flags);
    for (const std::uint32_t w :
         {curve->start_flag, curve->end_flag, curve->closed, curve->subdivision})
      append_word(signature, w);
    // A curve must match like other geometry but sets neither flag, so a group of curves alone is
    // never reported as a copy.
    return append_signature_points(signature, curve->points, m, progress);
  }
  if (const auto* surface = std::get_if<jcd::Surface>(&object.kind)) {
    const jcd::Surface& s = *surface;
    append_word(signature, 3);
    append_word(signature, s.surface_flags);
    for (const std::uint32_t w : {s.rows, s.columns, s.row_start_flag, s.row_end_flag, s.row_closed,
                                  static_cast<std::uint32_t>(s.row_subdivision), s.row_spare,
                                  s.column_start_flag, s.column_end_flag, s.column_closed})
      append_word(signature, w);
    for (const std::int32_t w : {s.column_subdivision, static_cast<std::int32_t>(s.column_spare),
                                 s.orientation, s.groups_end})
      append_signed(signature, w);
    // Each list is preceded by its length, so that two different splits of the same words into
    // groups cannot yield the same key.
    append_word(signature, s.parameter_groups.size());
    for (const jcd::ParameterGroup& g : s.parameter_groups) {
      append_signed(signature, g.pair_count);
      append_word(signature, g.group_word);
      append_word(signature, g.pairs.size());
      for (const auto& pair : g.pairs) {
        append_word(signature, pair.first);
        append_word(signature, pair.second);
      }
    }
    auto points = append_signature_points(signature, s.points, m, progress);
    // Only an error leaves here; a false result goes on through sign_geometry, which then sets no
    // flag and returns it.
    if (!points) return points;
    return sign_geometry(*points);
  }
  if (const auto* facet = std::get_if<jcd::Facet>(&object.kind)) {
    append_word(signature, 4);
    append_word(signature, facet->polygon_sizes.size());
    for (const std::int32_t size : facet->polygon_sizes) append_signed(signature, size);
    append_word(signature, facet->polygon_indices.size());
    for (const std::uint32_t index : facet->polygon_indices) append_word(signature, index);
    auto points = append_signature_points(signature, facet->points, m, progress);
    if (!points) return points;
    return sign_geometry(*points);
  }
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    append_word(signature, jcd::Group::kTypeId);
    append_word(signature, group->group_kind);
    // Members are signed in stored order, so the same members in another order do not match.
    append_word(signature, group->members.size());
    for (const jcd::JcdObject& member : group->members) {
      auto comparable = append_signature(signature, member, m, marked, depth + 1, progress);
      if (!comparable || !*comparable) return comparable;
    }
    return true;
  }
  const auto& ref = std::get<jcd::Ref>(object.kind);
  append_word(signature, jcd::Ref::kTypeId);
  append_signed(signature, static_cast<std::int32_t>(ref.target));
  const Placement r = placement_of(ref.transform);
  for (const double v : r)
    if (!std::isfinite(v)) return false;
  // The rows at 0, 4 and 8 are the directions of the reference; their fourth components are
  // appended unrotated further down, after the origin.
  for (const std::size_t row : {0u, 4u, 8u}) {
    // A direction is rotated into the frame, not moved.
    signature.values.insert(signature.values.end(),
                            {dot3(m[0], m[1], m[2], r[row], r[row + 1], r[row + 2]),
                             dot3(m[4], m[5], m[6], r[row], r[row + 1], r[row + 2]),
                             dot3(m[8], m[9], m[10], r[row], r[row + 1], r[row + 2])});
  }
  if (!append_frame_point(signature, {r[12], r[13], r[14]}, m)) return false;
  signature.values.insert(signature.values.end(), {r[3], r[7], r[11], r[15]});
  // A library reference counts as a gem whether or not it is marked.
  signature.holds_gems = true;
  return true;
}

// A candidate is compared only with earlier ones that are not copies themselves, so each copy has
// a kept original. With one coordinate at 0, 0.8 and 1.6 tolerances in three groups, the second is
// a copy of the first, but the third is kept: it is too far from the first, and the second is no
// longer compared.
std::set<std::uint64_t> find_copies(std::span<const CopyCandidate> candidates) {
  std::set<std::uint64_t> copies;
  for (std::size_t si = 0; si < candidates.size(); ++si) {
    const CopyCandidate& s = candidates[si];
    if (!s.signature.holds_gems) continue;
    for (std::size_t pi = 0; pi < si; ++pi) {
      const CopyCandidate& p = candidates[pi];
      if (copies.contains(p.index) || !signatures_match(s.signature, p.signature)) continue;
      // A group with gems and unmarked geometry proves itself by its own match; a gems-only group
      // also needs its metal to have moved along.
      if (s.signature.holds_unmarked || metal_moved_with(candidates, s, p)) {
        copies.insert(s.index);
        break;
      }
    }
  }
  return copies;
}

std::expected<std::set<std::uint64_t>, session::SessionError> identify(
    const session::DocumentEntry& entry, bool include_hidden, const session::ProgressHandle& progress,
    ScheduleBudget& budget, const std::optional<views::SelectionScope>& scope) {
  const doc::Document& document = entry.document;
  const api::DocumentSnapshot snapshot = api::build_document_snapshot(
      document, document.history, document.selected_objects, document.layers, api::DisplayRecord{});
  const session::LayerState layers = entry.layer_state();
  std::vector<CopyCandidate> candidates;
  for (const api::SnapshotObjectRow& row : snapshot.rows) {
    if (row.deleted) continue;
    if (auto stage = progress.set_stage("正在识别首饰副本"); !stage)
      return std::unexpected(std::move(stage.error()));
    // The layer range is tested before layers is indexed. The rule has to agree with row_shown in
    // collection.cpp: if a hidden group could be the original here, its visible copy would be
    // removed and neither would be counted.
    if (!include_hidden && (row.hidden || row.layer < 0 || row.layer > 19 ||
                            layers[static_cast<std::size_t>(row.layer)] != 1))
      continue;
    if (row.index >= document.objects.size() || !document.objects[row.index].is_live())
      return std::unexpected(stone_schedule_error(api::absent_object(row.index)));
    const doc::DocumentObject& stored = document.objects[row.index];
    ScheduleBudget object_budget = budget.nested();
    // The charge comes before decoding and is eight times the payload plus 64 KiB, so 1000 bytes
    // cost 73536.
    if (auto charged = object_budget.charge(stone_schedule::saturating_add(
            stone_schedule::saturating_mul(stored.payload.size(), 8), kKiB64));
        !charged)
      return std::unexpected(stone_schedule::schedule_failure(charged.error()));
    auto decoded = api::decode_object_payload(stored.payload);
    if (!decoded) return std::unexpected(stone_schedule_error(decoded.error()));
    const jcd::JcdObject& object = decoded->object;
    const auto* group = std::get_if<jcd::Group>(&object.kind);
    if (group == nullptr || api::group_subtype(*group) != kComparedSubtype) continue;
    const Placement m = placement_of(group->header.placement);
    if (!rigid_placement(m)) continue;
    CopySignature signature;
    auto comparable = append_signature(signature, object, m, false, 0, progress);
    if (!comparable) return std::unexpected(std::move(comparable.error()));
    // Without any values only the key would be left to compare, as with an empty group, so such a
    // group is not a candidate.
    if (!*comparable || signature.values.empty()) continue;
    if (scope) {
      auto coverage = stone_scope::object_in_scope(*scope, object, entry.gem_library.get(),
                                                   geometry::Mat4::identity(), 0, progress);
      if (!coverage) return std::unexpected(std::move(coverage.error()));
      if (!coverage->has_geometry)
        return std::unexpected(views::scope_statistics_error("对象没有可统计几何"));
      // A group partly outside the scope is no candidate, so it can neither be removed nor serve
      // as the original of another.
      if (!coverage->all_inside) continue;
    }
    // The signature stays in memory until find_copies has run, so it is charged to the shared
    // budget, not the one for this object: 300 values and a 2000-byte key cost 4400.
    if (auto charged = budget.charge(stone_schedule::saturating_add(
            stone_schedule::saturating_mul(8, signature.values.size()), signature.key.size()));
        !charged)
      return std::unexpected(stone_schedule::schedule_failure(charged.error()));
    candidates.push_back({std::move(signature), row.index, m});
  }
  return find_copies(candidates);
}

}  // namespace ov::schedule::assembly_copies
