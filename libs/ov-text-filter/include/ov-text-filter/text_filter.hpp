// The text filter: finds the lettering of the current document (polyline outlines known as glyphs,
// or objects a text-mark file names), removes it from the document and reports what it removed,
// what it could not decide and what a mark kept as model geometry.
//
// Objects are named by paths: the root's index in the object table in decimal, then "/" and the
// 0-based member position for each Group level ("12", "12/0/3").
//
// Shape recognition normalises a planar polyline outline (its bounding box scaled uniformly to
// 0..10000, rings made independent of start point, direction and contour order) and hashes it
// into a glyph digest, which is looked up in the built-in glyph catalogue. The catalogue only
// knows the outlines it was generated from; a text-mark file is the dependable way to name
// lettering.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-session/session.hpp"

namespace ov::text_filter {

// What one classification of a document removed, left undecided and kept by a mark; each list
// in the order the walk produced it.
struct TextRemovalReport {
  std::vector<std::string> removed_paths;
  std::vector<std::string> unresolved_paths;
  std::vector<std::string> confirmed_geometry_paths;

  friend bool operator==(const TextRemovalReport&, const TextRemovalReport&) = default;
};

// The verdict on one object.
enum class GlyphClass : std::uint8_t {
  TextGlyph = 0,       // a catalogue glyph that is text on its own
  AmbiguousGlyph = 1,  // a catalogue glyph that is text only among other glyphs
  Unresolved = 2,      // glyph-shaped but unknown
  Model = 3,           // not glyph-shaped
};

// The marks of one document, and the marked paths the walk has reached.
struct MarkSets {
  std::unordered_set<std::string> text;
  std::unordered_set<std::string> geometry;
  std::unordered_set<std::string> visited;
};

// A quantised outline point.
using GlyphPoint = std::pair<std::int32_t, std::int32_t>;

// Each point's in-plane coordinates (axes `u`, `v`) mapped to the 0..10000 grid:
// round(((f64) p.u - origin_u) / scale * 10000), half away from zero, saturated to i32 (NaN 0).
std::vector<GlyphPoint> quantize_glyph_points(std::span<const jcd::Point3f> points, std::uint32_t u,
                                              std::uint32_t v, double origin_u, double origin_v,
                                              double scale);

// A deep copy of an object (Group members included).
jcd::JcdObject clone_object_node(const jcd::JcdObject& node);

// Largest text-mark file read.
inline constexpr std::uint64_t kTextMarkFileLimit = 64ull * 1024 * 1024;
// Most points an outline may have to be hashed.
inline constexpr std::size_t kMaxGlyphPoints = 100'000;

inline constexpr std::string_view kMarkArraysText = "文字标记须含 text 和 geometry 数组";
inline constexpr std::string_view kMarkPathTypeText = "文字标记路径须为字符串";
inline constexpr std::string_view kMarkPathInvalidText = "文字标记对象路径无效";
inline constexpr std::string_view kMarkBothText = "同一对象同时标为文字和模型";
inline constexpr std::string_view kMarkUnusedText =
    "文字标记含不存在、重复覆盖或已被父级标记的对象路径";
inline constexpr std::string_view kNoModelText = "没有模型";

// The digest map of the built-in catalogue: digest text to TextGlyph or AmbiguousGlyph.
using GlyphCatalogue = std::unordered_map<std::string, GlyphClass>;

// The built-in catalogue, parsed once per process on first use and shared read-only. A
// catalogue that does not parse is a defect of the program: it stops.
const GlyphCatalogue& glyph_catalogue();
// The built-in catalogue's JSON text.
std::string_view glyph_catalogue_json();
// Parses a catalogue text; none when it is not a catalogue ("glyphs" an object whose entries are
// objects with a bool "ambiguous").
std::optional<GlyphCatalogue> parse_glyph_catalogue(std::string_view json);

// The marks of document `key` in a text-mark file: read whole (at most kTextMarkFileLimit bytes,
// a regular file), parsed, and checked. No root object, no "documents" object or no entry (or a
// null one) gives empty sets. Errors: the I/O text, the JSON reader's text with its position, or
// the mark texts above.
std::expected<MarkSets, std::string> read_text_marks(const std::filesystem::path& path,
                                                     std::string_view key);
// The same checks on a text already read.
std::expected<MarkSets, std::string> parse_text_marks(std::string_view json, std::string_view key);
// True for one or more runs of ASCII digits separated by single "/".
bool valid_object_path(std::string_view path);

// The digest of a polyline outline given as contours (point counts) over `points`, with in-plane
// axes `u`, `v` and normal axis `n`; none when the outline cannot be normalised (fewer than 3
// points in a contour, too many points, a non-finite coordinate, axes that are no permutation, a
// point more than 1e-5 off the plane, zero extent, a ring collapsing below 3 points, counts that
// do not add up to the points).
std::optional<std::string> outline_digest(std::span<const jcd::Point3f> points,
                                          std::span<const std::int32_t> contour_counts,
                                          std::uint32_t u, std::uint32_t v, std::uint32_t n);
// The canonical serialised rings of such an outline (the bytes the digest hashes).
std::optional<std::vector<std::uint8_t>> outline_bytes(std::span<const jcd::Point3f> points,
                                                       std::span<const std::int32_t> contour_counts,
                                                       std::uint32_t u, std::uint32_t v,
                                                       std::uint32_t n);

// The glyph digest of a Block whose contours are all polylines (segment word 0); none for any
// other object or outline.
std::optional<std::string> glyph_digest(const jcd::JcdObject& node);

// The object's class against the built-in catalogue (closed flat Curves are tried in both axis
// orders; a closed Curve named "Text" is Unresolved).
GlyphClass classify_object(const jcd::JcdObject& node);
GlyphClass classify_object(const jcd::JcdObject& node, const GlyphCatalogue& catalogue);

struct SubtreeClass {
  bool glyph_like = false;
  std::uint64_t text_count = 0;
};
// A non-empty Group is glyph-like when every member is; other objects by their class.
SubtreeClass classify_subtree(const jcd::JcdObject& node, const GlyphCatalogue& catalogue);
// One run flag per sibling: set on every node of a maximal run of glyph-like siblings that holds
// 2 or more unambiguous glyphs.
std::vector<bool> classify_children(std::span<const jcd::JcdObject> siblings,
                                    const GlyphCatalogue& catalogue);

// Walks one object: the copy to keep, or none when it is removed. Records into `report` and
// `marks.visited`.
std::optional<jcd::JcdObject> walk_objects(const jcd::JcdObject& node, const std::string& path,
                                           bool run_flag, TextRemovalReport& report,
                                           MarkSets& marks, const GlyphCatalogue& catalogue);

// Classifies the current document of `session` with the marks of document `key` in the text-mark
// file (when given), removes its text objects (a removed root stays, hidden on its layer; a
// removed Group root is emptied) as one edit, and returns the report. On any failure the
// document is unchanged.
std::expected<TextRemovalReport, std::string> classify_model_text(
    session::Session& session, const std::optional<std::filesystem::path>& text_marks, std::string_view key);
std::expected<TextRemovalReport, std::string> classify_model_text(
    session::Session& session, const std::optional<std::filesystem::path>& text_marks, std::string_view key,
    const GlyphCatalogue& catalogue);

}  // namespace ov::text_filter
