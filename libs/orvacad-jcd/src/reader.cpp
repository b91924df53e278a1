#include "orvacad-jcd/reader.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "ov-core/first_touch.hpp"
#include "ov-core/stop.hpp"

namespace ov::jcd {

static_assert(std::endian::native == std::endian::little,
              "lists are copied straight from the little-endian bytes");

namespace {

using Error = JcdError;

// The label of a counted thing, alone and with " exceeds file" appended.
struct CountLabel {
  std::string_view plain;
  std::string_view exceeds_file;
};
constexpr CountLabel kObjectName{"object name", "object name exceeds file"};
constexpr CountLabel kPointArray{"point array", "point array exceeds file"};
constexpr CountLabel kPairs{"type3 parameter pairs", "type3 parameter pairs exceeds file"};
constexpr CountLabel kPolygonSizes{"polygon sizes", "polygon sizes exceeds file"};
constexpr CountLabel kPolygonIndices{"polygon indices", "polygon indices exceeds file"};
constexpr CountLabel kSegments{"type5 segments", "type5 segments exceeds file"};
constexpr CountLabel kBlockPoints{"type5 points", "type5 points exceeds file"};
// Labels that only report a negative value.
constexpr std::string_view kPolygonSize = "polygon size";
constexpr std::string_view kSegmentPointCount = "type5 segment point count";

// The primitive reads. Each checks before it reads; the first failure is kept in `error` and
// every caller returns at once.
class Reader {
 public:
  explicit Reader(JcdCursor& cursor, bool outline_read = false)
      : outline(outline_read), data_(cursor.bytes.data()), size_(cursor.bytes.size()), cursor_(cursor) {}

  // An outline read leaves the lists of every Facet's mesh empty (their counts are still checked
  // and their bytes passed over).
  const bool outline;

  std::optional<Error> error;

  std::uint64_t pos() const { return cursor_.pos; }
  std::uint64_t remaining() const { return size_ - cursor_.pos; }
  bool at_end() const { return cursor_.pos == size_; }

  template <typename Variant>
  bool fail(Variant value) {
    error.emplace().value.template emplace<Variant>(std::move(value));
    return false;
  }

  // `count` consecutive 32-bit words. A short input reports the first word that does not fit.
  bool words(std::uint32_t* out, std::size_t count) {
    const std::uint64_t have = remaining();
    if (4 * std::uint64_t{count} > have) {
      const std::uint64_t whole = have / 4;
      return fail(Error::Truncated{pos() + 4 * whole, 4, have - 4 * whole});
    }
    std::memcpy(out, data_ + cursor_.pos, 4 * count);
    cursor_.pos += 4 * count;
    return true;
  }

  bool u32(std::uint32_t& out) { return words(&out, 1); }

  bool i32(std::int32_t& out) {
    std::uint32_t w;
    if (!words(&w, 1)) return false;
    out = static_cast<std::int32_t>(w);
    return true;
  }

  bool u16(std::uint16_t& out) {
    if (remaining() < 2) return fail(Error::Truncated{pos(), 2, remaining()});
    std::memcpy(&out, data_ + cursor_.pos, 2);
    cursor_.pos += 2;
    return true;
  }

  bool byte(std::uint8_t& out) {
    if (remaining() < 1) return fail(Error::Truncated{pos(), 1, remaining()});
    out = data_[cursor_.pos++];
    return true;
  }

  bool check_count(std::int64_t count, std::uint64_t element_size, const CountLabel& label) {
    if (static_cast<std::uint64_t>(count) > kMaxCount) {
      return fail(Error::InvalidCount{label.plain, count});
    }
    if (static_cast<std::uint64_t>(count) * element_size > remaining()) {
      return fail(Error::InvalidCount{label.exceeds_file, count});
    }
    return true;
  }

  // Copies `count` elements whose bytes check_count has already proven present.
  template <typename T>
  void list(std::vector<T>& out, std::uint64_t count) {
    core::resize_touched(out, count);
    if (count > 0) std::memcpy(out.data(), data_ + cursor_.pos, count * sizeof(T));
    cursor_.pos += count * sizeof(T);
  }

  // As `list` for a Facet's mesh lists: only passing over the elements in an outline read.
  template <typename T>
  void mesh_list(std::vector<T>& out, std::uint64_t count) {
    if (outline) {
      cursor_.pos += count * sizeof(T);
      return;
    }
    list(out, count);
  }

  // The 32-bit word `index` words ahead of the cursor (already proven present).
  std::int32_t word_ahead(std::uint64_t index) const {
    std::int32_t w;
    std::memcpy(&w, data_ + cursor_.pos + 4 * index, 4);
    return w;
  }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  JcdCursor& cursor_;
};

bool read_header(Reader& r, JcdObjectHeader& h) {
  // state, facet_frame, flags, placement and the name length are 35 consecutive words.
  std::uint32_t w[35];
  if (!r.words(w, 35)) return false;
  h.state = w[0];
  std::memcpy(h.facet_frame.data(), w + 1, 64);
  h.flags = w[17];
  std::memcpy(h.placement.data(), w + 18, 64);
  const auto length = static_cast<std::int32_t>(w[34]);
  if (length < 0) return r.fail(Error::InvalidCount{kObjectName.plain, length});
  if (!r.check_count(length, 1, kObjectName)) return false;
  r.list(h.name, static_cast<std::uint64_t>(length));
  return true;
}

// `mesh`: the points of a Facet, passed over in an outline read.
bool read_points(Reader& r, std::vector<JcdPoint>& points, bool mesh = false) {
  std::int32_t count;
  if (!r.i32(count) || !r.check_count(count, 16, kPointArray)) return false;
  if (mesh) {
    r.mesh_list(points, static_cast<std::uint64_t>(count));
  } else {
    r.list(points, static_cast<std::uint64_t>(count));
  }
  return true;
}

bool read_curve(Reader& r, Curve& c) {
  std::uint32_t w[4];
  if (!read_header(r, c.header) || !read_points(r, c.points) || !r.words(w, 4)) return false;
  c.start_flag = w[0];
  c.end_flag = w[1];
  c.closed = w[2];
  c.subdivision = w[3];
  return r.u16(c.curve_flags);
}

bool read_surface(Reader& r, Surface& s) {
  std::uint32_t w[13];
  if (!read_header(r, s.header) || !read_points(r, s.points) || !r.words(w, 13)) return false;
  s.rows = w[0];
  s.columns = w[1];
  s.row_start_flag = w[2];
  s.row_end_flag = w[3];
  s.row_closed = w[4];
  s.row_subdivision = static_cast<std::int32_t>(w[5]);
  s.row_spare = w[6];
  s.column_start_flag = w[7];
  s.column_end_flag = w[8];
  s.column_closed = w[9];
  s.column_subdivision = static_cast<std::int32_t>(w[10]);
  s.column_spare = w[11];
  s.orientation = static_cast<std::int32_t>(w[12]);
  if (!r.u16(s.surface_flags)) return false;
  for (;;) {
    std::int32_t pairs;
    if (!r.i32(pairs)) return false;
    if (pairs < 0) {
      s.groups_end = pairs;
      return true;
    }
    ParameterGroup& g = s.parameter_groups.emplace_back();
    g.pair_count = pairs;
    if (!r.u32(g.group_word) || !r.check_count(pairs, 8, kPairs)) return false;
    r.list(g.pairs, static_cast<std::uint64_t>(pairs));
  }
}

bool read_facet(Reader& r, Facet& f) {
  if (!read_header(r, f.header) || !read_points(r, f.points, true)) return false;
  std::int32_t polygons;
  if (!r.i32(polygons) || !r.check_count(polygons, 4, kPolygonSizes)) return false;
  std::int64_t corners = 0;
  if (r.outline) {
    for (std::int32_t i = 0; i < polygons; ++i) {
      const std::int32_t size = r.word_ahead(static_cast<std::uint64_t>(i));
      if (size < 0) return r.fail(Error::InvalidCount{kPolygonSize, size});
      corners += size;
    }
  }
  r.mesh_list(f.polygon_sizes, static_cast<std::uint64_t>(polygons));
  for (const std::int32_t size : f.polygon_sizes) {
    if (size < 0) return r.fail(Error::InvalidCount{kPolygonSize, size});
    corners += size;
  }
  if (!r.check_count(corners, 4, kPolygonIndices)) return false;
  r.mesh_list(f.polygon_indices, static_cast<std::uint64_t>(corners));
  return true;
}

bool read_block(Reader& r, Block& b) {
  std::uint32_t w[24];
  if (!read_header(r, b.header) || !r.words(w, 24)) return false;
  std::memcpy(b.aux_matrix.data(), w, 64);
  b.segment_count = w[16];
  std::memcpy(b.block_params.data(), w + 17, 28);
  if (!r.check_count(std::int64_t{b.segment_count}, 8, kSegments)) return false;
  r.list(b.segments, b.segment_count);
  std::int64_t points = 0;
  for (const BlockSegment& segment : b.segments) {
    if (segment.point_count < 0) {
      return r.fail(Error::InvalidCount{kSegmentPointCount, segment.point_count});
    }
    points += segment.point_count;
  }
  if (!r.check_count(points, 12, kBlockPoints)) return false;
  r.list(b.block_points, static_cast<std::uint64_t>(points));
  return true;
}

bool read_group_head(Reader& r, Group& g) {
  return read_header(r, g.header) && r.words(g.aux_matrix.data(), 16) && r.u16(g.group_kind);
}

bool read_axis(Reader& r, Axis& a) { return read_header(r, a.header) && r.u32(a.axis_value); }

bool read_ref(Reader& r, Ref& f) {
  return read_header(r, f.header) && r.words(f.transform.data(), 16) && r.u32(f.target);
}

// A non-group object after its type id, read in place.
bool read_leaf(Reader& r, std::uint32_t type_id, JcdObject& out) {
  switch (type_id) {
    case Curve::kTypeId:
      return read_curve(r, out.kind.emplace<Curve>());
    case Surface::kTypeId:
      return read_surface(r, out.kind.emplace<Surface>());
    case Facet::kTypeId:
      return read_facet(r, out.kind.emplace<Facet>());
    case Block::kTypeId:
      return read_block(r, out.kind.emplace<Block>());
    case Axis::kTypeId:
      return read_axis(r, out.kind.emplace<Axis>());
    case Ref::kTypeId:
      return read_ref(r, out.kind.emplace<Ref>());
    default:
      return r.fail(Error::UnknownType{type_id});
  }
}

// Parses one object at `depth` into `out`. Groups are kept on an explicit stack of the groups
// still reading members; a member is parsed straight into its place in the member list (the list
// of an open group only grows after its last member is complete, so the stack's pointers stay
// valid).
bool parse_into(Reader& r, std::uint32_t depth, JcdObject& out) {
  struct Open {
    Group* group;
    std::uint32_t depth;
  };
  std::vector<Open> open;
  JcdObject* target = &out;
  std::uint32_t target_depth = depth;
  for (;;) {
    if (target_depth > kMaxDepth) return r.fail(Error::TooDeep{});
    std::uint32_t type_id;
    if (!r.u32(type_id)) return false;
    if (type_id == Group::kTypeId) {
      Group& g = target->kind.emplace<Group>();
      if (!read_group_head(r, g)) return false;
      open.push_back({&g, target_depth});
    } else if (!read_leaf(r, type_id, *target)) {
      return false;
    }

    // Read member markers until a new member starts or the outermost object is complete.
    for (;;) {
      if (open.empty()) return true;
      const Open top = open.back();
      if (r.at_end()) return r.fail(Error::Truncated{r.pos(), 1, 0});
      const std::uint64_t marker_pos = r.pos();
      std::uint8_t b;
      r.byte(b);
      if (b == kMarkerColon) {
        target = &top.group->members.emplace_back();
        target_depth = top.depth + 1;
        break;
      }
      if (b != kMarkerPercent && b != kTerminatorFF) {
        return r.fail(Error::InvalidMarker{b, marker_pos});
      }
      top.group->end_marker = b;
      open.pop_back();
    }
  }
}

}  // namespace

std::expected<JcdObject, JcdError> parse_jcd_object(JcdCursor& cursor, std::uint32_t depth) {
  // Every read measures the bytes left from the cursor; a cursor past the end would make that
  // count wrap and the reads run off the buffer.
  core::require(cursor.pos <= cursor.bytes.size(), "JCD cursor beyond the end of its bytes");
  Reader r(cursor);
  JcdObject object;
  if (!parse_into(r, depth, object)) return std::unexpected(std::move(*r.error));
  return object;
}

namespace {

std::expected<JcdDocument, JcdError> read_document(std::span<const std::uint8_t> bytes, bool outline) {
  const std::uint64_t length = bytes.size();
  if (length <= 16) return std::unexpected(Error{Error::TooShort{length}});
  if (std::memcmp(bytes.data(), kSignature.data(), 16) != 0) {
    return std::unexpected(Error{Error::InvalidSignature{}});
  }
  JcdDocument document;
  if (bytes[16] == kTerminatorHash) {
    if (length != 17) return std::unexpected(Error{Error::Trailing{length - 17}});
    document.terminator = kTerminatorHash;
    return document;
  }

  std::vector<JcdEntry>& objects = document.objects.emplace();
  JcdCursor cursor{bytes, 17};
  Reader r(cursor, outline);
  std::uint8_t c = bytes[16];
  std::uint64_t c_pos = 16;
  for (;;) {
    if (c == kMarkerColon || c == kMarkerPercent) {
      JcdEntry& entry = objects.emplace_back();
      entry.marker = c;
      if (!parse_into(r, 1, entry.object)) return std::unexpected(std::move(*r.error));
      if (cursor.pos == length) return std::unexpected(Error{Error::Truncated{length, 1, 0}});
      c_pos = cursor.pos;
      c = bytes[cursor.pos++];
    } else if (c == kTerminatorHash || c == kTerminatorFF) {
      if (cursor.pos < length) return std::unexpected(Error{Error::Trailing{length - cursor.pos}});
      document.terminator = c;
      return document;
    } else {
      return std::unexpected(Error{Error::InvalidMarker{c, c_pos}});
    }
  }
}

}  // namespace

std::expected<JcdDocument, JcdError> read_jcd_document(std::span<const std::uint8_t> bytes) {
  return read_document(bytes, false);
}

std::expected<JcdDocument, JcdError> read_jcd_outline(std::span<const std::uint8_t> bytes) {
  return read_document(bytes, true);
}

}  // namespace ov::jcd
