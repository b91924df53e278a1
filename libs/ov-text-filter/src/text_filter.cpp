/*
 * Removes lettering from a document by hashing flat outlines into digests and looking them up in a
 * catalogue, with the paths in a mark file overriding that verdict. The document-level function
 * reads the marks, decodes the candidate roots as outlines, flags runs of neighbouring glyphs and
 * then walks each root recursively. The walk adds to one shared report and records which marks it
 * reached, while replacement objects collect in a list. The document is edited only at the end, in
 * one call, after every mark has proved to be reached, so an earlier failure leaves it untouched.
 */
#include "ov-text-filter/text_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvacad-jcd/reader.hpp"
#include "ov-api/error.hpp"
#include "ov-api/group_state.hpp"
#include "ov-api/object_edits.hpp"
#include "ov-api/staging.hpp"
#include "ov-core/hash.hpp"
#include "ov-core/stop.hpp"
#include "ov-doc/json/reader.hpp"
#include "ov-io/bounded_read.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::text_filter {
namespace {

// An absolute distance in the object's own coordinates, applied before any scaling and measured
// from the first point, so two other points may lie up to twice this far apart. The curve test and
// the digest both use it and so agree on what is flat.
constexpr float kPlaneTolerance = 1e-5f;
constexpr double kGrid = 10000.0;

// Anything other than 0 or 1 reads z, so axis numbers that come from a file must be range-checked
// first, as outline_bytes does.
float axis_value(const jcd::Point3f& p, std::uint32_t axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// Converting NaN or an out-of-range double to an integer is undefined behaviour, so those values
// are dealt with before the cast. Both limits are exactly representable as double.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

using Ring = std::vector<GlyphPoint>;

// The start of the lexicographically least rotation (two-candidate scan, linear time).
std::size_t least_rotation(const Ring& ring) {
  const std::size_t n = ring.size();
  std::size_t i = 0, j = 1, k = 0;
  // i and j are two competing start positions and k is how many points they have matched so far.
  // If k reaches n, both starts give the same rotation. For the ring (5,0), (0,0), (0,5), i loses
  // at once and moves to 1, j is pushed to 2, then j loses and reaches 3, which leaves start 1.
  while (i < n && j < n && k < n) {
    const GlyphPoint& a = ring[(i + k) % n];
    const GlyphPoint& b = ring[(j + k) % n];
    if (a == b) {
      ++k;
      continue;
    }
    if (a > b) {
      // Start i lost at offset k after k equal points, so each start from i to i + k is beaten by
      // the matching start from j. All k + 1 of them can be skipped, which keeps the scan linear.
      i += k + 1;
    } else {
      j += k + 1;
    }
    // The candidates must differ. Two equal ones would match to the end and stop the scan before
    // the remaining starts were tried.
    if (i == j) ++j;
    k = 0;
  }
  // A candidate that ran past the end has lost, so the smaller index is the surviving one.
  return std::min(i, j);
}

// Requires start to be no greater than the ring's size; least_rotation gives an index inside any
// ring that is not empty.
Ring rotated(const Ring& ring, std::size_t start) {
  Ring out;
  out.reserve(ring.size());
  out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(start), ring.end());
  out.insert(out.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

// The smaller of the least rotations of the ring and of its reverse.
Ring canonical_ring(Ring ring) {
  Ring forward = rotated(ring, least_rotation(ring));
  // The forward form is already a separate copy, so reversing in place does not disturb it.
  // Because the smaller of the two is taken, an outline drawn clockwise and the same one drawn
  // anticlockwise end up identical.
  std::reverse(ring.begin(), ring.end());
  Ring backward = rotated(ring, least_rotation(ring));
  return std::min(forward, backward);
}

// Writes the least significant byte first whatever the machine's own byte order, so 258 becomes 02
// 01 00 00. The digest hashes these bytes, so changing the order would make every catalogue lookup
// miss.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

const jcd::Group* as_group(const jcd::JcdObject& node) {
  return std::get_if<jcd::Group>(&node.kind);
}

// Marks are matched against this text exactly, and the index is written without leading zeros. A
// mark spelled "12/03" therefore never matches member 3 of root 12.
std::string child_path(const std::string& parent, std::size_t index) {
  return parent + "/" + std::to_string(index);
}

// --- text marks ---------------------------------------------------------------------------

std::optional<std::string> take_paths(doc::json::Value* list,
                                      std::unordered_set<std::string>& out) {
  // A missing member and one that is not an array give the same error. Returns the error text, or
  // nothing on success. After a failure the paths taken so far remain in the output set, so the
  // caller must discard it.
  auto* array = list == nullptr ? nullptr : std::get_if<doc::json::Array>(&list->storage);
  if (array == nullptr) return std::string(text_filter::kMarkArraysText);
  for (auto& element : array->elements()) {
    const auto* text = std::get_if<std::string>(&element.storage);
    if (text == nullptr) return std::string(text_filter::kMarkPathTypeText);
    if (!text_filter::valid_object_path(*text))
      return std::string(text_filter::kMarkPathInvalidText);
    out.insert(*text);
  }
  return std::nullopt;
}

// Scans all members rather than stopping at the first match, so that the last duplicate wins. The
// pointer leads into the parsed tree and is valid only while that tree lives.
doc::json::Value* mutable_member(doc::json::Object& object, std::string_view key) {
  doc::json::Value* found = nullptr;
  for (auto& [name, value] : object.members)
    if (name == key) found = &value;  // a repeated key keeps its last value
  return found;
}

}  // namespace

// Both axes are divided by the same scale, so proportions survive: an outline 4 wide and 2 high
// fills 0..10000 by 0..5000. The scale must be positive, which outline_bytes checks before
// calling.
std::vector<GlyphPoint> quantize_glyph_points(std::span<const jcd::Point3f> points, std::uint32_t u,
                                              std::uint32_t v, double origin_u, double origin_v,
                                              double scale) {
  std::vector<GlyphPoint> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    // Widened to double before the subtraction to avoid float rounding. With origin 1 and scale 2,
    // the coordinate 1.5 becomes 0.5 / 2 * 10000 = 2500.
    const double x = std::round((static_cast<double>(axis_value(p, u)) - origin_u) / scale * kGrid);
    const double y = std::round((static_cast<double>(axis_value(p, v)) - origin_v) / scale * kGrid);
    out.emplace_back(saturate_i32(x), saturate_i32(y));
  }
  return out;
}

jcd::JcdObject clone_object_node(const jcd::JcdObject& node) { return node; }

// The flag is false at the start and after each slash, so "/12", "12//3" and "12/" are all
// refused. Only the spelling is checked: leading zeros and indices that do not exist pass here and
// come out later as unused marks.
bool valid_object_path(std::string_view path) {
  if (path.empty()) return false;
  bool segment_started = false;
  for (const char c : path) {
    if (c == '/') {
      if (!segment_started) return false;
      segment_started = false;
    } else if (c >= '0' && c <= '9') {
      segment_started = true;
    } else {
      return false;
    }
  }
  return segment_started;
}

std::expected<MarkSets, std::string> parse_text_marks(std::string_view json, std::string_view key) {
  auto parsed = doc::json::parse(json);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  MarkSets marks;
  auto* root = std::get_if<doc::json::Object>(&parsed->storage);
  if (root == nullptr) return marks;
  auto* documents_value = mutable_member(*root, "documents");
  auto* documents = documents_value == nullptr
                        ? nullptr
                        : std::get_if<doc::json::Object>(&documents_value->storage);
  if (documents == nullptr) return marks;
  auto* entry_value = mutable_member(*documents, key);
  // No entry means the document has no marks, which is not an error. An entry that is present but
  // is neither null nor an object is refused below.
  if (entry_value == nullptr || std::holds_alternative<doc::json::Null>(entry_value->storage))
    return marks;
  auto* entry = std::get_if<doc::json::Object>(&entry_value->storage);
  if (entry == nullptr) return std::unexpected(std::string(kMarkArraysText));
  if (auto failed = take_paths(mutable_member(*entry, "text"), marks.text))
    return std::unexpected(*failed);
  if (auto failed = take_paths(mutable_member(*entry, "geometry"), marks.geometry))
    return std::unexpected(*failed);
  // Compares identical paths only. Text on "3" with geometry on "3/1" passes here, but the walk
  // stops at the marked "3" and never reaches "3/1", so the pair is refused later as an unused
  // mark.
  for (const auto& path : marks.text)
    if (marks.geometry.contains(path)) return std::unexpected(std::string(kMarkBothText));
  return marks;
}

std::expected<MarkSets, std::string> read_text_marks(const std::filesystem::path& path,
                                                     std::string_view key) {
  auto bytes = io::read_bounded(path, kTextMarkFileLimit);
  if (!bytes) {
    const auto& error = bytes.error();
    // An error carrying an operating system code is worded by the platform; any other error uses
    // its own text.
    return std::unexpected(error.os_error != 0 ? platform::io_error_text(std::error_code(
                                                     error.os_error, std::system_category()))
                                               : error.text());
  }
  // The view points into the local buffer. That is sound because the returned sets own their
  // strings.
  return parse_text_marks(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), key);
}

std::optional<std::vector<std::uint8_t>> outline_bytes(std::span<const jcd::Point3f> points,
                                                       std::span<const std::int32_t> contour_counts,
                                                       std::uint32_t u, std::uint32_t v,
                                                       std::uint32_t n) {
  if (contour_counts.empty()) return std::nullopt;
  for (const std::int32_t count : contour_counts)
    if (count < 3) return std::nullopt;
  if (points.size() > kMaxGlyphPoints) return std::nullopt;
  for (const auto& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
  // Must come before the first axis_value call, which would quietly read z for an axis above 2.
  // Distinct values within 0..2 are necessarily a permutation.
  if (u > 2 || v > 2 || n > 2 || u == v || u == n || v == n) return std::nullopt;
  if (points.empty()) return std::nullopt;
  const float plane = axis_value(points.front(), n);
  // Written as a negated comparison so that a difference which is not a number would be refused as
  // well.
  for (const auto& p : points)
    if (!(std::fabs(axis_value(p, n) - plane) <= kPlaneTolerance)) return std::nullopt;
  // The bounding box spans all contours together, so an inner contour keeps its size and place
  // relative to the outer one. Normalising each ring alone would lose that.
  double min_u = std::numeric_limits<double>::infinity(), max_u = -min_u;
  double min_v = min_u, max_v = -min_u;
  for (const auto& p : points) {
    const double a = axis_value(p, u), b = axis_value(p, v);
    min_u = std::min(min_u, a);
    max_u = std::max(max_u, a);
    min_v = std::min(min_v, b);
    max_v = std::max(max_v, b);
  }
  const double scale = std::max(max_u - min_u, max_v - min_v);
  // Zero when all the points coincide in the plane, which would make the quantising step divide by
  // zero.
  if (!(scale > 0)) return std::nullopt;

  std::vector<Ring> rings;
  rings.reserve(contour_counts.size());
  std::size_t at = 0;
  for (const std::int32_t count : contour_counts) {
    const auto size = static_cast<std::size_t>(count);
    // The offset never exceeds the number of points, so the subtraction cannot wrap. This also
    // stops subspan from being asked for more points than remain.
    if (size > points.size() - at) return std::nullopt;
    Ring quantized = quantize_glyph_points(points.subspan(at, size), u, v, min_u, min_v, scale);
    at += size;
    Ring ring;
    ring.reserve(quantized.size());
    // Rounding to the grid can put neighbours in the same cell, and a file may repeat points.
    // Dropping consecutive repeats keeps such extra points out of the digest: A A B C A becomes A
    // B C A here.
    for (const auto& q : quantized)
      if (ring.empty() || ring.back() != q) ring.push_back(q);
    // Removes an explicit closing point, so that A B C A and A B C give the same ring.
    if (ring.size() >= 2 && ring.front() == ring.back()) ring.pop_back();
    if (ring.size() < 3) return std::nullopt;
    rings.push_back(canonical_ring(std::move(ring)));
  }
  // Points that no contour claims make the outline invalid instead of being ignored.
  if (at != points.size()) return std::nullopt;
  // Sorting the finished rings makes the result independent of the order in which the contours
  // were stored.
  std::sort(rings.begin(), rings.end());

  std::vector<std::uint8_t> bytes;
  for (const auto& ring : rings) {
    // The leading count marks where each ring ends, so different splits of the same points cannot
    // give the same bytes. A ring of three points takes 4 + 3 * 8 = 28 bytes.
    put_u32(bytes, static_cast<std::uint32_t>(ring.size()));
    for (const auto& [x, y] : ring) {
      put_u32(bytes, static_cast<std::uint32_t>(x));
      put_u32(bytes, static_cast<std::uint32_t>(y));
    }
  }
  return bytes;
}

std::optional<std::string> outline_digest(std::span<const jcd::Point3f> points,
                                          std::span<const std::int32_t> contour_counts,
                                          std::uint32_t u, std::uint32_t v, std::uint32_t n) {
  auto bytes = outline_bytes(points, contour_counts, u, v, n);
  if (!bytes) return std::nullopt;
  return core::hash::digest_hex(core::hash::sha256(*bytes));
}

std::optional<std::string> glyph_digest(const jcd::JcdObject& node) {
  const auto* block = std::get_if<jcd::Block>(&node.kind);
  if (block == nullptr || block->segments.empty()) return std::nullopt;
  std::vector<std::int32_t> counts;
  counts.reserve(block->segments.size());
  for (const auto& segment : block->segments) {
    // One segment that is not a polyline, or has fewer than 3 points, rules out the whole Block.
    // Skipping it would hash a different outline.
    if (segment.point_count < 3 || segment.segment_word != 0) return std::nullopt;
    counts.push_back(segment.point_count);
  }
  // The Block supplies its own axes in the order u, v, normal. They are passed on unchecked
  // because outline_bytes refuses values that are not a permutation.
  const auto& axes = block->block_params;
  return outline_digest(block->block_points, counts, axes[0], axes[1], axes[2]);
}

std::optional<GlyphCatalogue> parse_glyph_catalogue(std::string_view json) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line turns
  // into an empty result.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto glyphs = parsed.find("glyphs");
  if (glyphs == parsed.end() || !glyphs->is_object()) return std::nullopt;
  GlyphCatalogue catalogue;
  catalogue.reserve(glyphs->size());
  for (const auto& [digest, entry] : glyphs->items()) {
    // A single malformed entry rejects the whole catalogue, so a partly loaded one is never used.
    if (!entry.is_object()) return std::nullopt;
    const auto ambiguous = entry.find("ambiguous");
    if (ambiguous == entry.end() || !ambiguous->is_boolean()) return std::nullopt;
    catalogue.emplace(digest,
                      ambiguous->get<bool>() ? GlyphClass::AmbiguousGlyph : GlyphClass::TextGlyph);
  }
  return catalogue;
}

const GlyphCatalogue& glyph_catalogue() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const GlyphCatalogue catalogue = core::value_or_stop(
      parse_glyph_catalogue(glyph_catalogue_json()), "validated glyph catalogue");
  return catalogue;
}

GlyphClass classify_object(const jcd::JcdObject& node) {
  return classify_object(node, glyph_catalogue());
}

GlyphClass classify_object(const jcd::JcdObject& node, const GlyphCatalogue& catalogue) {
  if (const auto* curve = std::get_if<jcd::Curve>(&node.kind)) {
    // Only a closed Curve with the lowest flag bit set goes on to be hashed. The check for no
    // points also protects the front() calls below.
    if (curve->closed != 1 || (curve->curve_flags & 1u) == 0 || curve->points.empty())
      return GlyphClass::Model;
    std::vector<jcd::Point3f> points;
    points.reserve(curve->points.size());
    for (const auto& p : curve->points) points.push_back({p.x, p.y, p.z});
    // The clamp keeps the cast in range. A Curve that large is refused by outline_digest in any
    // case, being over the point limit.
    const std::int32_t count = curve->points.size() > static_cast<std::size_t>(INT32_MAX)
                                   ? INT32_MAX
                                   : static_cast<std::int32_t>(curve->points.size());
    // A Curve is not asked for its axes here, so each coordinate axis along which the points are
    // flat is tried as the normal. A straight line along an axis is flat in two directions but
    // collapses below three points or finds no match.
    for (std::uint32_t n = 0; n < 3; ++n) {
      const float plane = axis_value(points.front(), n);
      const bool flat = std::all_of(points.begin(), points.end(), [&](const jcd::Point3f& p) {
        return std::fabs(axis_value(p, n) - plane) <= kPlaneTolerance;
      });
      if (!flat) continue;
      // Picks the two remaining axes in ascending order: normal 0 gives 1 and 2, normal 1 gives 0
      // and 2, normal 2 gives 0 and 1.
      const std::uint32_t a = n == 0 ? 1 : 0;
      const std::uint32_t b = n == 2 ? 1 : 2;
      // Swapping the axes mirrors the outline, and canonical_ring does not undo that, so both
      // orders have to be looked up. The first digest found in the catalogue decides.
      for (const auto& [u, v] : {std::pair{a, b}, std::pair{b, a}}) {
        const auto digest = outline_digest(points, std::span(&count, 1), u, v, n);
        if (!digest) continue;
        if (const auto found = catalogue.find(*digest); found != catalogue.end())
          return found->second;
      }
    }
    static constexpr std::string_view kTextName = "Text";
    const auto& name = curve->header.name;
    // Reached only when no digest matched. The name must be exactly "Text", with nothing before or
    // after it.
    if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) == kTextName &&
        curve->start_flag == 0 && curve->end_flag == 0 && curve->subdivision == 0)
      return GlyphClass::Unresolved;
    return GlyphClass::Model;
  }
  const auto digest = glyph_digest(node);
  // Groups end here too, since they have no digest; the walk then looks at their members.
  if (!digest) return GlyphClass::Model;
  const auto found = catalogue.find(*digest);
  // A Block that hashes properly but is not in the catalogue is left undecided rather than taken
  // for model geometry.
  return found == catalogue.end() ? GlyphClass::Unresolved : found->second;
}

SubtreeClass classify_subtree(const jcd::JcdObject& node, const GlyphCatalogue& catalogue) {
  if (const auto* group = as_group(node); group != nullptr && !group->members.empty()) {
    SubtreeClass total{true, 0};
    for (const auto& m : group->members) {
      const SubtreeClass c = classify_subtree(m, catalogue);
      // One member that is not a glyph makes the whole Group count as none, and the texts counted
      // so far are dropped.
      if (!c.glyph_like) return {false, 0};
      total.text_count += c.text_count;
    }
    return total;
  }
  switch (classify_object(node, catalogue)) {
    case GlyphClass::TextGlyph:
      return {true, 1};
    case GlyphClass::AmbiguousGlyph:
      // An ambiguous glyph keeps a run going but adds nothing towards the two texts that a run
      // needs.
      return {true, 0};
    // Unresolved objects fall here as well, so an unknown outline breaks a run of glyphs.
    default:
      return {false, 0};
  }
}

namespace {

// What walking one object gave: removed, kept as it stands, or kept as a changed copy. Only a
// changed copy is ever built, so the objects the walk keeps untouched are never copied.
struct Walked {
  enum class Kind : std::uint8_t { Removed, Same, Changed };
  Kind kind = Kind::Same;
  std::optional<jcd::JcdObject> copy;  // set for Changed only

  static Walked removed() { return {Kind::Removed, std::nullopt}; }
  static Walked same() { return {Kind::Same, std::nullopt}; }
};

// A copy of a Group's own fields with the given members instead of its own.
jcd::JcdObject group_with_members(const jcd::Group& group, std::vector<jcd::JcdObject> members) {
  return jcd::JcdObject(jcd::Group{group.header, group.aux_matrix, group.group_kind,
                                   std::move(members), group.end_marker});
}

// Marks are consulted first, then the object's class, and only then its members. Paths are
// appended to the report as the recursion reaches them, and the node itself is never modified.
Walked walk(const jcd::JcdObject& node, const std::string& path, bool run_flag,
            TextRemovalReport& report, MarkSets& marks, const GlyphCatalogue& catalogue) {
  // A mark settles the whole subtree, because the walk returns without descending. Marks on
  // anything inside it are therefore never visited.
  if (marks.text.contains(path)) {
    marks.visited.insert(path);
    report.removed_paths.push_back(path);
    return Walked::removed();
  }
  if (marks.geometry.contains(path)) {
    marks.visited.insert(path);
    report.confirmed_geometry_paths.push_back(path);
    return Walked::same();
  }
  switch (classify_object(node, catalogue)) {
    case GlyphClass::TextGlyph:
      report.removed_paths.push_back(path);
      return Walked::removed();
    case GlyphClass::AmbiguousGlyph:
      if (run_flag) {
        report.removed_paths.push_back(path);
        return Walked::removed();
      }
      // A Curve that merely resembles an ambiguous glyph stays without being reported. A Block in
      // the same position is listed as unresolved.
      if (std::holds_alternative<jcd::Curve>(node.kind)) return Walked::same();
      report.unresolved_paths.push_back(path);
      break;
    case GlyphClass::Unresolved:
      report.unresolved_paths.push_back(path);
      break;
    case GlyphClass::Model:
      break;
  }
  const jcd::Group* group = as_group(node);
  if (group == nullptr) return Walked::same();

  // Remembers the length of the list so that the entries added by this Group's members can be
  // taken back if the whole Group goes.
  const std::size_t unresolved_before = report.unresolved_paths.size();
  const std::vector<bool> flags = classify_children(group->members, catalogue);
  const bool subtractive = api::group_subtype(*group) == api::kSubtractiveSubtype;
  // Each kept member with the state word it is written with.
  struct Kept {
    std::size_t index;
    Walked walked;
    std::uint32_t state;
  };
  std::vector<Kept> kept;
  bool changed = false;
  bool base_removed = false;
  for (std::size_t i = 0; i < group->members.size(); ++i) {
    const jcd::JcdObject& member = group->members[i];
    // A flag on the Group carries down to all its descendants, so an ambiguous glyph nested inside
    // a flagged run is removed even if its own siblings would not justify it.
    Walked walked =
        walk(member, child_path(path, i), run_flag || flags[i], report, marks, catalogue);
    if (walked.kind == Walked::Kind::Removed) {
      // Member 0 of a subtraction Group is its base. Without it there is nothing to subtract from,
      // so the whole Group is removed below, whatever else was kept.
      if (subtractive && i == 0) base_removed = true;
      changed = true;
      continue;
    }
    // The upper 16 bits of the state word hold the layer and the lower 16 the member's state. The
    // layer is carried over while the lower half is set afresh: a stored 0x00030002 with a new
    // state of 1 is written as 0x00030001.
    const std::uint32_t stored = member.header().state;
    std::uint32_t layer = stored >> 16;
    const jcd::Group* member_group = as_group(member);
    const bool empty_group = member_group != nullptr && member_group->members.empty();
    // The base of a subtraction Group loses its layer when its stored lower half is negative as a
    // signed 16-bit number, or when it is a Group without members.
    if (subtractive && i == 0 && (static_cast<std::int16_t>(stored & 0xFFFFu) < 0 || empty_group))
      layer = 0;
    // Asks with the member's original position in the unmodified Group, since positions shift once
    // members have been removed.
    const auto state = api::group_member_state(node, i);
    // The mask keeps a negative state from spilling into the layer bits. Without a state the lower
    // half is 0.
    const std::uint32_t low = static_cast<std::uint32_t>(state.value_or(0)) & 0xFFFFu;
    const std::uint32_t written = (layer << 16) | low;
    // A rewritten state word is enough to count as a change, so a Group can come back as a copy
    // even though no member was removed.
    if (walked.kind == Walked::Kind::Changed || written != stored) changed = true;
    kept.push_back({i, std::move(walked), written});
  }
  // A Group that had no members to begin with is removed here too. The Group's own path is not
  // added to the removed paths; only the members that were removed are listed.
  if (kept.empty() || base_removed) {
    // Undecided members disappear together with the Group, so nothing about them is left to
    // decide. Entries from before this Group stay in the list.
    report.unresolved_paths.resize(unresolved_before);
    return Walked::removed();
  }
  if (!changed) return Walked::same();
  std::vector<jcd::JcdObject> members;
  members.reserve(kept.size());
  for (Kept& k : kept) {
    // Changed copies are moved and untouched members are copied from the original by index, so the
    // order of the kept members is preserved.
    members.push_back(k.walked.kind == Walked::Kind::Changed ? std::move(*k.walked.copy)
                                                             : group->members[k.index]);
    members.back().header().state = k.state;
  }
  return {Walked::Kind::Changed, group_with_members(*group, std::move(members))};
}

// The root types the walk can change or remove without a mark: the outlines it recognises and
// the Groups that may hold them. Any other root is decoded only when a mark names it.
bool walk_candidate(std::uint32_t type_id) {
  return type_id == jcd::Curve::kTypeId || type_id == jcd::Block::kTypeId ||
         type_id == jcd::Group::kTypeId;
}

// Whether the object holds a subtraction Group: replacing such an object also re-applies the
// entry's shown-subtractor set, so it is always handed on even when the walk left it as it was.
bool holds_subtraction(const jcd::JcdObject& node) {
  const jcd::Group* group = as_group(node);
  if (group == nullptr) return false;
  if (api::group_subtype(*group) == api::kSubtractiveSubtype) return true;
  return std::any_of(group->members.begin(), group->members.end(), holds_subtraction);
}

// The base state words of the subtraction Groups inside `node`, Groups before their members.
void collect_base_states(jcd::JcdObject& node, std::vector<std::uint32_t*>& states) {
  // The collected pointers lead into the tree, so they are valid only as long as no member list is
  // resized.
  auto* group = std::get_if<jcd::Group>(&node.kind);
  if (group == nullptr) return;
  if (api::group_subtype(*group) == api::kSubtractiveSubtype && !group->members.empty())
    states.push_back(&group->members[0].header().state);
  for (jcd::JcdObject& member : group->members) collect_base_states(member, states);
}

// Whether writing back a root the walk left as it was would change it. Replacing re-applies the
// entry's shown-subtractor set, which rewrites only the base state words of subtraction Groups,
// so the set is applied here and every state word put back: when none moved (and the set
// applies without error) the payload encoded again is the one the entry holds, and writing it
// back would only cost a decode and an encode of the whole root (the shank of a ring).
bool shown_set_changes(jcd::JcdObject& root, const api::SubtractorPathSet& member_paths) {
  std::vector<std::uint32_t*> states;
  collect_base_states(root, states);
  std::vector<std::uint32_t> before;
  before.reserve(states.size());
  // Saved in the same order as the pointers, so index i means the same word in both lists.
  for (const std::uint32_t* state : states) before.push_back(*state);
  const bool applied =
      api::apply_subtractor_paths(root, api::carry_subtractor_paths(member_paths, root, root))
          .has_value();
  // A set that cannot be applied counts as a change, so the root is decoded whole and handed on to
  // apply_object_list.
  bool moved = !applied;
  for (std::size_t i = 0; i < states.size(); ++i) {
    // Every word is put back even after a difference has been found, so the loop must not stop
    // early.
    if (*states[i] != before[i]) moved = true;
    *states[i] = before[i];
  }
  return moved;
}

// Whether the object is or holds a Facet, whose mesh an outline leaves out.
bool holds_mesh(const jcd::JcdObject& node) {
  if (std::holds_alternative<jcd::Facet>(node.kind)) return true;
  const jcd::Group* group = as_group(node);
  return group != nullptr && std::any_of(group->members.begin(), group->members.end(), holds_mesh);
}

// A live root read as an outline, with the errors of decoding it whole.
std::expected<jcd::JcdObject, std::string> outline_of(const doc::Document& document,
                                                      std::uint64_t index) {
  const std::span<const std::uint8_t> payload = document.objects[index].payload;
  auto read = jcd::read_jcd_outline(payload);
  if (!read) return std::unexpected(api::from_jcd_error(read.error()).display());
  // A root's payload has to hold a single object; reading front() of an empty list would be
  // undefined.
  if (!read->objects || read->objects->size() != 1)
    return std::unexpected(api::invalid_data("expected exactly one object").display());
  return std::move(read->objects->front().object);
}

// One run flag per sibling, from each sibling's class (see classify_children).
template <typename ClassOf>
std::vector<bool> run_flags(std::size_t count, ClassOf class_of) {
  std::vector<bool> flags(count, false);
  std::size_t i = 0;
  while (i < count) {
    SubtreeClass c = class_of(i);
    if (!c.glyph_like) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::uint64_t texts = 0;
    while (i < count && c.glyph_like) {
      texts += c.text_count;
      ++i;
      // Guards against asking for a class past the last sibling. The class then held is stale, but
      // the loop condition on i ends the run.
      if (i < count) c = class_of(i);
    }
    // For text, ambiguous, text, model the run covers the first three and counts 2, so those three
    // are flagged. Text next to one ambiguous glyph counts only 1 and flags nothing. A Group
    // holding two texts reaches 2 by itself.
    if (texts >= 2)
      for (std::size_t k = start; k < i; ++k) flags[k] = true;
  }
  return flags;
}

}  // namespace

std::vector<bool> classify_children(std::span<const jcd::JcdObject> siblings,
                                    const GlyphCatalogue& catalogue) {
  return run_flags(siblings.size(),
                   [&](std::size_t i) { return classify_subtree(siblings[i], catalogue); });
}

std::optional<jcd::JcdObject> walk_objects(const jcd::JcdObject& node, const std::string& path,
                                           bool run_flag, TextRemovalReport& report,
                                           MarkSets& marks, const GlyphCatalogue& catalogue) {
  Walked walked = walk(node, path, run_flag, report, marks, catalogue);
  switch (walked.kind) {
    case Walked::Kind::Removed:
      return std::nullopt;
    case Walked::Kind::Changed:
      return std::move(*walked.copy);
    case Walked::Kind::Same:
      break;
  }
  // An unchanged result carries no object, so the copy that the caller will own is made here.
  return clone_object_node(node);
}

std::expected<TextRemovalReport, std::string> classify_model_text(
    session::Session& session, const std::optional<std::filesystem::path>& text_marks,
    std::string_view key) {
  return classify_model_text(session, text_marks, key, glyph_catalogue());
}

std::expected<TextRemovalReport, std::string> classify_model_text(
    session::Session& session, const std::optional<std::filesystem::path>& text_marks, std::string_view key,
    const GlyphCatalogue& catalogue) {
  MarkSets marks;
  if (text_marks) {
    auto read = read_text_marks(*text_marks, key);
    if (!read) return std::unexpected(std::move(read.error()));
    marks = std::move(*read);
  }
  session::DocumentEntry* entry = session.current_document_mut();
  if (entry == nullptr) return std::unexpected(std::string(kNoModelText));
  // Roots are decoded only where the walk can act on them; any other root is neither decoded
  // nor written back (the shank of a ring is by far its largest object). They are read as
  // outlines first: the walk never looks into a Facet's mesh, so it decides the same on the
  // outline, and a root is decoded whole only when it is handed on with a mesh in it.
  const doc::Document& document = entry->document;
  const std::vector<std::uint64_t> indices = api::live_object_indices(document);
  // Runs parallel to the indices and to the flags below. An empty slot is a root that was not
  // decoded.
  std::vector<std::optional<jcd::JcdObject>> roots(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::string path = std::to_string(indices[i]);
    // A mark on a member such as "12/0" needs no test here, because only Groups have members and a
    // Group is always a candidate.
    if (!walk_candidate(document.objects[indices[i]].type_id) && !marks.text.contains(path) &&
        !marks.geometry.contains(path))
      continue;
    auto outline = outline_of(document, indices[i]);
    if (!outline) return std::unexpected(std::move(outline.error()));
    roots[i] = std::move(*outline);
  }
  // A root that was not decoded counts as not glyph-like, so it separates the glyphs on either
  // side of it into different runs.
  const std::vector<bool> flags = run_flags(roots.size(), [&](std::size_t i) {
    return roots[i] ? classify_subtree(*roots[i], catalogue) : SubtreeClass{};
  });

  TextRemovalReport report;
  std::vector<std::pair<std::uint64_t, jcd::JcdObject>> pairs;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots[i]) continue;
    const std::uint64_t index = indices[i];
    // Decodes only when called, so a root that can be settled on its outline never pays for the
    // full decode.
    const auto whole = [&]() -> std::expected<jcd::JcdObject, std::string> {
      auto decoded = api::decode_live_object(document, index);
      if (!decoded) return std::unexpected(decoded.error().display());
      return std::move(decoded->object);
    };
    Walked walked = walk(*roots[i], std::to_string(index), flags[i], report, marks, catalogue);
    switch (walked.kind) {
      case Walked::Kind::Same:
        if (holds_subtraction(*roots[i]) &&
            shown_set_changes(*roots[i], document.objects[index].member_paths)) {
          auto decoded = whole();
          if (!decoded) return std::unexpected(std::move(decoded.error()));
          pairs.emplace_back(index, std::move(*decoded));
        }
        continue;
      case Walked::Kind::Changed: {
        if (!holds_mesh(*walked.copy)) {
          pairs.emplace_back(index, std::move(*walked.copy));
          continue;
        }
        // The same walk over the whole root builds the copy with its meshes; what it reports
        // and visits the outline's walk has reported and visited already.
        auto decoded = whole();
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        // A throwaway report keeps each path from being listed twice. The visited marks are a set,
        // so inserting them again has no effect.
        TextRemovalReport again;
        Walked full = walk(*decoded, std::to_string(index), flags[i], again, marks, catalogue);
        core::require(full.kind == Walked::Kind::Changed,
                      "a root's walk decides alike on its outline and on the whole root");
        pairs.emplace_back(index, std::move(*full.copy));
        continue;
      }
      // Leaves the switch for the code below; the other cases continue with the next root.
      case Walked::Kind::Removed:
        break;
    }
    jcd::JcdObject hidden = std::move(*roots[i]);
    // A Group is about to be emptied, so its outline is enough. Any other root is written back
    // with its contents, and one with a mesh must be decoded whole or the mesh would be lost.
    if (!std::holds_alternative<jcd::Group>(hidden.kind) && holds_mesh(hidden)) {
      auto decoded = whole();
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      hidden = std::move(*decoded);
    }
    // Removed roots are hidden rather than deleted, which leaves the object table's indices, and
    // the paths built from them, as they were. Only the lower half is replaced: 0x00050001 becomes
    // 0x00050002, still on layer 5.
    hidden.header().state = (hidden.header().state & 0xFFFF0000u) | 2u;
    if (auto* group = std::get_if<jcd::Group>(&hidden.kind)) group->members.clear();
    pairs.emplace_back(index, std::move(hidden));
  }
  // Checked after all roots have been walked, when the visited set is complete, and before the
  // edit, so a mark that was never reached fails the call with the document unchanged.
  for (const auto* set : {&marks.text, &marks.geometry})
    for (const auto& path : *set)
      if (!marks.visited.contains(path)) return std::unexpected(std::string(kMarkUnusedText));
  // All replacements go in with a single call, and this is the first point at which the entry's
  // content is opened for editing.
  if (auto applied = api::apply_object_list(entry->edit_content(), std::move(pairs)); !applied)
    return std::unexpected(applied.error().display());
  return report;
}

}  // namespace ov::text_filter
