// Depth spans: the pieces of a prepared object's surface that one image row crosses, each with
// its depth at both ends and at its first covered column, its per-column depth step and its
// facing. The row jobs of the renderer and the metal-mass estimate ask every prepared object of
// a row for its spans and append them, object after object, to the row's lists.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/snapshot.hpp"

namespace ov::raster {

inline constexpr std::int32_t kNoFirstColumn = INT32_MAX;
inline constexpr std::int32_t kNoEndColumn = INT32_MIN;
inline constexpr std::size_t kAttributeCount = 14;

// One span of one surface on one row. End A and end B are not ordered by column: for a
// triangle, end A lies on the edge ending at the triangle's second vertex; for a polygon, end A
// is the left crossing. The span covers columns first_column <= c < end_column (end_column is
// not clipped to the image width); a span covering no column has kNoFirstColumn, kNoEndColumn
// and zero depths.
struct RowSpan {
  float x_min = 0;
  float x_max = 0;
  std::int32_t source_index = -1;
  std::uint32_t material_index = 0;
  float depth_a = 0;
  float x_a = 0;
  float y_a = 0;
  float depth_b = 0;
  float x_b = 0;
  float y_b = 0;
  float depth_first = 0;
  float depth_step = 0;
  std::int32_t first_column = kNoFirstColumn;
  std::int32_t end_column = kNoEndColumn;
  std::int16_t facing = 1;

  bool covers(std::int32_t column) const { return first_column <= column && column < end_column; }
};

// The colours (red, green, blue, 0 to 1) at end A and end B; only in vertex-colour shading.
using SpanEndVectors = std::array<Colour, 2>;

using AttributeArray = std::array<float, kAttributeCount>;

// u, v, position, normal, tangent, bitangent in that order.
AttributeArray attribute_array(const VertexAttributes& a);

// The running state of a span's material shading along the current row. The rasteriser leaves it
// not started; shading moves it column by column.
struct SpanInterpolationState {
  enum class Tag : std::uint8_t { interpolating = 0, constant = 1, not_started = 2 };
  Tag tag = Tag::not_started;
  std::int32_t column = 0;
  float depth = 0;
  float depth_step = 0;
  float row = 0;
  float row_step = 0;
  AttributeArray values;  // zero, or unset until shading starts the state (Unset)
  AttributeArray steps;

  SpanInterpolationState() : values{}, steps{} {}
  struct Unset {};
  explicit SpanInterpolationState(Unset) {}
};

struct TriangleRowWalk;

// The per-span record of material shading: the vertex attributes at both ends and, with pixel
// diagnostics, the colour lit from each end's normal (zero otherwise).
// A triangle span's two end attributes are worked out when shading first reads them (most spans
// of a row are never seen): read them through span_attributes_at_ends.
// The fields a deferred record is made with (deferred, the colours, the state's head) come first,
// so that making one touches two cache lines of the record rather than three.
struct SpanAttributes {
  // What a deferred triangle span needs to fill attributes_a and attributes_b.
  struct Deferred {
    const PreparedObject* object = nullptr;  // null: the attributes are filled
    std::uint32_t triangle = 0;
    std::array<std::uint8_t, 4> points{};  // edge A from, to; edge B from, to
    std::array<std::int32_t, 2> first_rows{};
    std::int32_t row = 0;
    // False: first_rows are still to be worked out from the triangle (a record made from a
    // walk entry, whose triangle is not read unless the record's ends are).
    bool first_rows_known = true;
    // The row walk's entry of the triangle, which keeps its normals (null: none).
    TriangleRowWalk* walk = nullptr;
    std::uint32_t walk_entry = 0;
  } deferred;
  Colour colour_a{};
  Colour colour_b{};
  SpanInterpolationState state;
  AttributeArray attributes_a;
  AttributeArray attributes_b;

  // Everything zero.
  SpanAttributes() : attributes_a{}, attributes_b{} {}
  // The record of a deferred triangle span (most are never shaded), its `deferred` to be filled
  // by the rasteriser: the end attributes and the running values are left unset, written by
  // span_attributes_at_ends and by shading's start of the state before anything reads them.
  struct DeferredTag {};
  explicit SpanAttributes(DeferredTag) : state(SpanInterpolationState::Unset{}) {}
};

// Fills a deferred record's end attributes (the same values the rasteriser would have stored).
void span_attributes_at_ends(SpanAttributes& record);

// The normals at end A and end B of a record, the values span_attributes_at_ends gives them,
// worked out alone for a deferred record (which stays deferred).
std::array<Point3f, 2> span_normals_at_ends(SpanAttributes& record);

// One edge of a polygon crossed by the row, the working record of outline_row_spans.
struct EdgeCrossing {
  float column = 0;
  float depth = 0;
  AttributeArray attributes{};
  Colour colour{};
};

// A winning span of a triangle whose material reads no texture map, in material shading of the
// plain depth buffer: what lighting reads of it, taken straight from its walk entry, with the
// span's running normal (the state shading keeps in a full record's SpanAttributes).
struct PlainSpan {
  float x_a = 0;
  float x_b = 0;
  std::int32_t first_column = kNoFirstColumn;
  std::uint32_t material_index = 0;
  const PreparedObject* object = nullptr;
  TriangleRowWalk* walk = nullptr;
  std::uint32_t entry = 0;
  std::int32_t row = 0;
  SpanInterpolationState::Tag tag = SpanInterpolationState::Tag::not_started;
  std::int32_t column = 0;
  std::array<float, 3> normal{};
  std::array<float, 3> normal_step{};
};

// The lists of one row. The k-th end-vector record and the k-th attribute record belong to the
// k-th span whenever that kind of record is produced at all.
struct RowSpanLists {
  std::vector<RowSpan> spans;
  std::vector<SpanEndVectors> end_vectors;
  std::vector<SpanAttributes> attributes;
  std::vector<EdgeCrossing> crossings;  // scratch of the outline rasteriser
  std::vector<PlainSpan> plain;         // the plain depth buffer's untextured winners
  // Empties the lists, keeping their storage.
  void clear();
};

// The span's end colours interpolated to column x: t = (x - x_a) / (x_b - x_a), or 0 when the
// ends are less than 0.001 apart; zero when the row has no end colours for span `index`.
Colour end_colours_at(const RowSpanLists& lists, std::size_t index, float x);

// How triangle spans that cover no column are kept in vertex-colour shading without diagnostics:
// 0 keeps them, 1 and 2 drop them with their records.
inline constexpr std::uint8_t kKeepEmptySpans = 0;
// For the plain depth buffer (no render tree, no diagnostics): triangle spans that take no column
// there (none of the columns ceil(x_min) <= k < ceil(x_max) inside the image) are dropped with
// their records in every shading mode, since they can never be seen; the kept spans' depth_first
// and depth_step (read by the render tree alone) are left zero.
inline constexpr std::uint8_t kDropUnseenSpans = 3;

// The vertex-colour lighting of a normal: negated when z < -0.001, light = z / |n| (z itself for a
// length below 1e-5), clamped to 0..1; each channel min(1, colour x light).
Colour lit_colour(Point3f normal, const Colour& colour);

// What a row job keeps of one object's triangles from one row to the next: each crossed
// triangle's edge values (column and depth at both ends, and in material shading the normals)
// at the row last asked, so the next row adds one step instead of walking each edge again from
// its first row. The additions are the same, so are the values.
struct TriangleRowWalk {
  // Edge A from, to; edge B from, to: one byte each, lowest first.
  struct Points {
    std::uint32_t word;
    bool operator==(const Points&) const = default;
    std::array<std::uint8_t, 4> bytes() const {
      return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
              static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    }
  };
  struct Entry {
    Entry(std::uint32_t t, const Points& p, const std::array<float, 4>& v,
          const std::array<float, 4>& s, std::int32_t until)
        : values(v), steps(s), triangle(t), points(p), same_edges_until(until) {}
    alignas(16) std::array<float, 4> values;  // x_a, depth_a, x_b, depth_b
    std::array<float, 4> steps;
    std::uint32_t triangle;
    Points points;
    // The rows after the entry's and before this one cross the same two edges, past their
    // first rows: each of them steps the previous row's entry on without looking at the
    // triangle again.
    std::int32_t same_edges_until;
    // The row of the entry's normals (see Normals), INT32_MIN while they are not worked out.
    std::int32_t normals_row = INT32_MIN;
  };
  // The normals at end A and end B at the entry's normals_row: worked out when shading first
  // asks for them, then stepped on with the edges. Kept beside the entries, one per entry, and
  // written only for the entries that have them (most triangles of a row are never seen).
  struct Normals {
    std::array<Point3f, 2> normal;
    std::array<Point3f, 2> normal_step;
  };
  // One Normals per entry, the elements not written until an entry's normals are.
  struct NormalsBuffer {
    std::unique_ptr<Normals[]> data;
    std::size_t capacity = 0;
    // Room for entry `index`, keeping every element held so far.
    [[gnu::always_inline]] Normals& at_new(std::size_t index) {
      if (index >= capacity) [[unlikely]]
        grow(index);
      return data[index];
    }
    [[gnu::noinline]] void grow(std::size_t index) {
      const std::size_t grown =
          std::max<std::size_t>(2 * capacity, std::max<std::size_t>(index + 1, 256));
      std::unique_ptr<Normals[]> more(new Normals[grown]);
      if (capacity > 0) std::copy(data.get(), data.get() + capacity, more.get());
      data = std::move(more);
      capacity = grown;
    }
    Normals& operator[](std::size_t index) { return data[index]; }
    const Normals& operator[](std::size_t index) const { return data[index]; }
  };
  std::vector<Entry> previous;
  std::vector<Entry> current;
  NormalsBuffer previous_normals;
  NormalsBuffer current_normals;
  std::int32_t previous_row = INT32_MIN;  // the rows of the entries (INT32_MIN: none asked)
  std::int32_t current_row = INT32_MIN;

  // Starts row r: the current entries become the previous ones.
  void begin_row(std::int32_t r) {
    std::swap(previous, current);
    std::swap(previous_normals, current_normals);
    current.clear();
    previous_row = current_row;
    current_row = r;
  }
};

// Appends one span per triangle of `object` that row `row` crosses (none outside the object's
// rows), with end vectors in shading mode 0 and attribute records in other modes or with
// diagnostics. `materials` must hold the object's material index. With `walk` (kept for this
// object alone, asked row after row) the edges are stepped on from the previous row.
void triangle_row_spans(const PreparedObject& object, std::int32_t row, std::uint32_t shading_mode,
                        std::int32_t last_column, std::uint8_t span_mode, RowSpanLists& out,
                        std::span<const PreparedMaterial> materials, bool pixel_diagnostics,
                        TriangleRowWalk* walk = nullptr);

// A span of the plain depth buffer (no render tree, no diagnostics) before its records are
// made: only the spans that win a pixel get them, from the walk entry they came from.
struct DepthSpan {
  float x_a;
  float depth_a;
  float x_b;
  float depth_b;
  std::uint32_t from;  // the columns from <= k < to it takes part in (from < to)
  std::uint32_t to;
  std::uint32_t object;  // the index of its prepared object
  std::uint32_t entry;   // its walk entry, or for an outline its span in the outline lists
  std::uint32_t winner;  // the index of its full records once made, UINT32_MAX before
};

// A row's depth spans. The storage is kept from row to row and not cleared: a span is written
// whole when it is added (the buffer also takes spans written ahead and kept or not).
// It also says whether every span takes part in at least one column and all its columns lie
// between its ends (as the depth pass needs to skip hidden spans, see depth_pass): spans written
// by triangle_row_depth_spans always do; push_back checks.
class DepthSpanList {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    columns_between_ends_ = true;
  }
  DepthSpan& operator[](std::size_t i) { return data_[i]; }
  const DepthSpan& operator[](std::size_t i) const { return data_[i]; }
  // Room for `more` spans past the end, whose slots from data() + size() may be written ahead.
  void reserve_more(std::size_t more) {
    if (size_ + more <= capacity_) return;
    const std::size_t grown =
        std::max<std::size_t>(2 * capacity_, std::max<std::size_t>(size_ + more, 1024));
    std::unique_ptr<DepthSpan[]> bigger(new DepthSpan[grown]);
    if (size_ > 0) std::copy(data_.get(), data_.get() + size_, bigger.get());
    data_ = std::move(bigger);
    capacity_ = grown;
  }
  DepthSpan* data() { return data_.get(); }
  // Keeps the first `n` spans written (n at most the room reserved).
  void set_size(std::size_t n) { size_ = n; }
  // Whether a span takes part in a column and its columns lie between its ends (false for NaN
  // ends). The columns are below 2^24, so exact in f32.
  static bool columns_between_ends(const DepthSpan& s) {
    return s.from < s.to && static_cast<float>(s.from) >= std::min(s.x_a, s.x_b) &&
           static_cast<float>(s.to - 1) <= std::max(s.x_a, s.x_b);
  }
  void push_back(const DepthSpan& s) {
    reserve_more(1);
    data_[size_++] = s;
    columns_between_ends_ &= columns_between_ends(s);
  }
  bool all_columns_between_ends() const { return columns_between_ends_; }

 private:
  std::unique_ptr<DepthSpan[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool columns_between_ends_ = true;
};

// The depth spans of triangle_row_spans with kDropUnseenSpans and no diagnostics, in the same
// order and with the same ends, each naming `object_index` and its entry of `walk` (which must
// be kept for this object alone and asked row after row, like triangle_row_spans' walk); spans
// whose columns inside the image are none are left out as well. `width` is the image width.
// A kept span's columns ceil(x_min) <= k < ceil(x_max) lie between its ends.
void triangle_row_depth_spans(const PreparedObject& object, std::uint32_t object_index,
                              std::int32_t row, std::uint32_t shading_mode, std::uint32_t width,
                              TriangleRowWalk& walk, DepthSpanList& out);

// Appends to `out` the span (and its end vectors in shading mode 0, or its deferred attribute
// record otherwise) that triangle_row_spans with kDropUnseenSpans and no diagnostics gives the
// triangle of entry `entry` of `walk` on row `row`.
void append_walked_span(const PreparedObject& object, TriangleRowWalk& walk, std::uint32_t entry,
                        std::int32_t row, std::uint32_t shading_mode, std::int32_t last_column,
                        RowSpanLists& out);

// Appends to `out` the PlainSpan of the span append_walked_span would give entry `entry` of
// `walk` on row `row` (material shading): the same ends and first column.
void append_plain_span(const PreparedObject& object, TriangleRowWalk& walk, std::uint32_t entry,
                       std::int32_t row, std::int32_t last_column, std::vector<PlainSpan>& out);

// The normals at end A and end B of a PlainSpan, the values span_normals_at_ends gives the
// record append_walked_span makes for the same entry (worked out once, then kept by the walk).
// (Most winning spans find them kept: that path is inline, the walk out of line.)
std::array<Point3f, 2> walked_plain_span_normals(const PlainSpan& span);
inline std::array<Point3f, 2> plain_span_normals_at_ends(const PlainSpan& span) {
  const TriangleRowWalk& walk = *span.walk;
  if (walk.current[span.entry].normals_row == span.row)
    return walk.current_normals[span.entry].normal;
  return walked_plain_span_normals(span);
}

// Appends one span per pair of crossings of each polygon outline with row `row`, crossings sorted
// by column (stable) and paired in order; a last unpaired crossing is dropped.
void outline_row_spans(const PreparedObject& object, std::int32_t row, std::uint32_t shading_mode,
                       std::int32_t last_column, RowSpanLists& out,
                       std::span<const PreparedMaterial> materials, bool pixel_diagnostics);

// std::ceil(double{x}) for the column tests of a span: the integer part taken through i32 below
// 2^23 in magnitude (above, an f32 is whole already). Only the sign of a zero result can differ
// (+0 for x in (-1, 0)), which no comparison and no conversion to an integer sees.
// Written as selections rather than branches (the spans' ends fall either way at random); t + 1
// is exact in f32 below 2^23.
inline double span_column_ceil(float x) {
  const bool small = std::fabs(x) < 8388608.0f;
  const float inside = small ? x : 0.0f;
  const auto t = static_cast<float>(static_cast<std::int32_t>(inside));
  const float up = t < inside ? 1.0f : 0.0f;
  return small ? double{t + up} : double{x};
}

// The covered columns of ends x_min <= x_max: trunc(x + 0.9999) of each end in double, saturated
// to i32 (NaN 0); none when the end is negative, equal to the first, or the first lies past
// `last_column`; otherwise the first raised to 0 and the end unclipped.
struct CoveredColumns {
  std::int32_t first = kNoFirstColumn;
  std::int32_t end = kNoEndColumn;
  bool empty() const { return first == kNoFirstColumn; }
};
inline CoveredColumns covered_columns(float x_min, float x_max, std::int32_t last_column) {
  // The saturating conversion of trunc(v), which is that of v itself: the limits are whole
  // numbers, and the conversion truncates.
  const auto column = [](double v) {
    if (std::isnan(v)) return std::int32_t{0};
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
  };
  // Ends below 2^23 in magnitude are neither NaN nor near the limits: converted directly.
  const bool near = std::fabs(x_min) < 8388608.0f && std::fabs(x_max) < 8388608.0f;
  const std::int32_t first = near ? static_cast<std::int32_t>(double{x_min} + 0.9999)
                                  : column(double{x_min} + 0.9999);
  const std::int32_t end = near ? static_cast<std::int32_t>(double{x_max} + 0.9999)
                                : column(double{x_max} + 0.9999);
  if (end < 0 || first == end || first > last_column) return {};
  return {std::max(first, 0), end};
}

// append_plain_span for the DepthSpan of an entry (whose ends are the entry's): the same
// PlainSpan, without reading the entry again.
inline void append_plain_span(const PreparedObject& object, TriangleRowWalk& walk,
                              const DepthSpan& depth_span, std::int32_t row,
                              std::int32_t last_column, std::vector<PlainSpan>& out) {
  const float xa = depth_span.x_a;
  const float xb = depth_span.x_b;
  const CoveredColumns cols = covered_columns(std::min(xa, xb), std::max(xa, xb), last_column);
  PlainSpan& span = out.emplace_back();
  span.x_a = xa;
  span.x_b = xb;
  span.first_column = cols.empty() ? kNoFirstColumn : cols.first;
  span.material_index = object.material_index;
  span.object = &object;
  span.walk = &walk;
  span.entry = depth_span.entry;
  span.row = row;
}

}  // namespace ov::raster
