// The in-memory model of a VidirUVO JCD document, shared by the reader and the writer.
//
// Byte format (all little-endian): the 16-byte signature "SILKIDEASIGN0100"; then either '#'
// alone (the bare form, 17 bytes) or top-level objects, each led by ':' or '%', and a terminator
// '#' or 0xFF that is the last byte. An encoded object is a u32 type id, the common header
// (u32 state, 16-word facet_frame, u32 flags, 16-word placement, i32 name length, name bytes)
// and the fields of its kind, in the order of the structs below.
//
// Every 32-bit word that holds an f32 is kept as its bit pattern: the reader and writer copy
// bytes, never values, so NaN payloads and -0.0 survive a round trip. Everything is owned;
// nothing refers back into the bytes a document was read from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ov::jcd {

inline constexpr std::string_view kSignature = "SILKIDEASIGN0100";

// Marker and terminator bytes.
inline constexpr std::uint8_t kMarkerColon = ':';    // leads an object (the only member marker)
inline constexpr std::uint8_t kMarkerPercent = '%';  // leads a top-level object; ends a group
inline constexpr std::uint8_t kTerminatorHash = '#';
inline constexpr std::uint8_t kTerminatorFF = 0xFF;

using Bytes = std::vector<std::uint8_t>;
// Sixteen 32-bit words: a 4x4 matrix of f32 bit patterns, element (r, c) at index 4r + c.
using Matrix = std::array<std::uint32_t, 16>;

// The header every object carries.
struct JcdObjectHeader {
  // Low 16 bits: visibility state (0 and 1 shown; bit 1 hidden; bit 15 marks the base member of
  // a subtraction group). High 16 bits: layer index 0 to 19.
  std::uint32_t state = 0;
  Matrix facet_frame{};  // only Facets use it: effective placement is placement x facet_frame
  std::uint32_t flags = 0;
  Matrix placement{};
  Bytes name;  // raw bytes, any values (zero bytes included), at most 100,000,000

  bool operator==(const JcdObjectHeader&) const = default;
};

// A point of a Curve, Surface or Facet: x, y, z as f32 and a fourth word carried unchanged.
struct JcdPoint {
  float x;
  float y;
  float z;
  std::uint32_t w;
};
static_assert(sizeof(JcdPoint) == 16);

// A Block point.
struct Point3f {
  float x;
  float y;
  float z;
};
static_assert(sizeof(Point3f) == 12);

// Points compare by bit pattern, so that a NaN equals itself and -0.0 differs from 0.0.
bool operator==(const JcdPoint& a, const JcdPoint& b);
bool operator==(const Point3f& a, const Point3f& b);

// A curve object: control points, end and closure flags, and a subdivision count.
struct Curve {
  static constexpr std::uint32_t kTypeId = 2;
  JcdObjectHeader header;
  std::vector<JcdPoint> points;
  std::uint32_t start_flag = 0;
  std::uint32_t end_flag = 0;
  std::uint32_t closed = 0;
  std::uint32_t subdivision = 0;
  std::uint16_t curve_flags = 0;

  bool operator==(const Curve&) const = default;
};

// One record of a Surface's parameter groups. The reader sets pair_count to pairs.size(); the
// writer writes pair_count as stored, so whoever builds a group keeps the two equal.
struct ParameterGroup {
  struct Pair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const Pair&) const = default;
  };
  std::int32_t pair_count = 0;
  std::uint32_t group_word = 0;
  std::vector<Pair> pairs;

  bool operator==(const ParameterGroup&) const = default;
};

// A surface object: a control grid with per-direction flags. Point (r, c) of the control grid is
// points[r * columns + c]; the format itself does not check that rows x columns equals the number
// of points.
struct Surface {
  static constexpr std::uint32_t kTypeId = 3;
  JcdObjectHeader header;
  std::vector<JcdPoint> points;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t row_start_flag = 0;
  std::uint32_t row_end_flag = 0;
  std::uint32_t row_closed = 0;
  std::int32_t row_subdivision = 0;
  std::uint32_t row_spare = 0;
  std::uint32_t column_start_flag = 0;
  std::uint32_t column_end_flag = 0;
  std::uint32_t column_closed = 0;
  std::int32_t column_subdivision = 0;
  std::uint32_t column_spare = 0;
  std::int32_t orientation = 0;
  std::uint16_t surface_flags = 0;
  std::vector<ParameterGroup> parameter_groups;
  std::int32_t groups_end = -1;  // always negative: it ends the parameter groups

  bool operator==(const Surface&) const = default;
};

// A facet object: a polygon mesh. polygon_indices holds the corners of all polygons in order: its
// length is the sum of polygon_sizes.
struct Facet {
  static constexpr std::uint32_t kTypeId = 4;
  JcdObjectHeader header;
  std::vector<JcdPoint> points;
  std::vector<std::int32_t> polygon_sizes;
  std::vector<std::uint32_t> polygon_indices;

  bool operator==(const Facet&) const = default;
};

// One segment of a Block: how many Block points it owns and its segment word, both as stored.
struct BlockSegment {
  std::int32_t point_count = 0;
  std::uint32_t segment_word = 0;
  bool operator==(const BlockSegment&) const = default;
};

// A block object: profile segments and their points, placed by aux_matrix. segment_count is kept as
// read (equal to segments.size() for anything the reader produced); block_points holds one run of
// point_count points per segment, in segment order.
struct Block {
  static constexpr std::uint32_t kTypeId = 5;
  JcdObjectHeader header;
  Matrix aux_matrix{};
  std::uint32_t segment_count = 0;
  std::array<std::uint32_t, 7> block_params{};
  std::vector<BlockSegment> segments;
  std::vector<Point3f> block_points;

  bool operator==(const Block&) const = default;
};

struct JcdObject;

// A group object holding member objects. Members are written each led by ':'; the list ends with
// end_marker ('%' or 0xFF).
struct Group {
  static constexpr std::uint32_t kTypeId = 32;
  JcdObjectHeader header;
  Matrix aux_matrix{};
  std::uint16_t group_kind = 0;  // low byte 2, 3 or 4 selects how members combine
  std::vector<JcdObject> members;
  std::uint8_t end_marker = kMarkerPercent;

  bool operator==(const Group&) const;
};

// An axis object.
struct Axis {
  static constexpr std::uint32_t kTypeId = 90;
  JcdObjectHeader header;
  std::uint32_t axis_value = 0;

  bool operator==(const Axis&) const = default;
};

// A reference object: a library object placed by `transform`.
struct Ref {
  static constexpr std::uint32_t kTypeId = 99;
  JcdObjectHeader header;
  Matrix transform{};
  std::uint32_t target = 0;  // index into the gem or reference library

  bool operator==(const Ref&) const = default;
};

// One object of any kind. Destroying an object of any nesting depth uses a bounded amount of
// stack; copying and comparing recurse once per nesting level.
struct JcdObject {
  using Kind = std::variant<Curve, Surface, Facet, Block, Group, Axis, Ref>;
  Kind kind;

  JcdObject() = default;
  template <typename T>
  requires std::is_constructible_v<Kind, T&&> JcdObject(T&& value) : kind(std::forward<T>(value)) {}
  JcdObject(const JcdObject&) = default;
  JcdObject(JcdObject&&) noexcept = default;
  JcdObject& operator=(const JcdObject&) = default;
  JcdObject& operator=(JcdObject&&) noexcept = default;
  ~JcdObject();

  // The type id of the kind: Curve 2, Surface 3, Facet 4, Block 5, Group 32, Axis 90, Ref 99.
  std::uint32_t type_id() const;
  const JcdObjectHeader& header() const;
  JcdObjectHeader& header();

  bool operator==(const JcdObject&) const = default;
};

// A top-level object and the marker that led it (':' or '%').
struct JcdEntry {
  JcdObject object;
  std::uint8_t marker = kMarkerColon;

  bool operator==(const JcdEntry&) const = default;
};

// A whole document. `objects` is absent for the bare form (signature and '#'), which is told
// apart from an empty object list; `terminator` ('#' or 0xFF) is not used by the bare form.
struct JcdDocument {
  std::optional<std::vector<JcdEntry>> objects;
  std::uint8_t terminator = kTerminatorHash;

  bool operator==(const JcdDocument&) const = default;
};

}  // namespace ov::jcd
