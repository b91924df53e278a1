/*
 * Encodes the object model as JCD bytes in two passes. The first adds up the exact size of an
 * object tree; the second fills a buffer of that size through a write pointer that has no bounds
 * check. The size functions and the write functions thus describe one layout twice, and a field
 * added to one must be added to the other. Both passes walk nested groups with a vector in place
 * of recursion, so deep nesting does not use up the call stack.
 */
#include "orvacad-jcd/writer.hpp"

#include <bit>
#include <cstring>

#include "ov-core/first_touch.hpp"

namespace ov::jcd {

static_assert(std::endian::native == std::endian::little,
              "lists are copied straight into the little-endian bytes");

namespace {

// Counts elements as they lie in memory, so an element type must have the file's layout without
// padding. Out::list copies the same bytes.
template <typename T>
std::size_t list_bytes(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

// Bytes of one object without its group members (a group counts its head and its end byte; each
// member adds its ':' and its own encoding).
std::size_t own_size(const JcdObject& object) {
  // 4 for the type id; the 140 are state 4, two matrices of 64, flags 4 and name length 4.
  const std::size_t header = 4 + 140 + object.header().name.size();
  struct Size {
    std::size_t operator()(const Curve& c) const { return 4 + list_bytes(c.points) + 16 + 2; }
    std::size_t operator()(const Surface& s) const {
      std::size_t n = 4 + list_bytes(s.points) + 13 * 4 + 2 + 4;
      for (const ParameterGroup& g : s.parameter_groups) n += 8 + list_bytes(g.pairs);
      return n;
    }
    std::size_t operator()(const Facet& f) const {
      return 4 + list_bytes(f.points) + 4 + list_bytes(f.polygon_sizes) +
             list_bytes(f.polygon_indices);
    }
    std::size_t operator()(const Block& b) const {
      return 64 + 4 + 28 + list_bytes(b.segments) + list_bytes(b.block_points);
    }
    std::size_t operator()(const Group& g) const { return 64 + 2 + g.members.size() + 1; }
    std::size_t operator()(const Axis&) const { return 4; }
    std::size_t operator()(const Ref&) const { return 64 + 4; }
  };
  return header + std::visit(Size{}, object.kind);
}

std::size_t encoded_size(const JcdObject& object) {
  std::size_t total = 0;
  // Only a sum is wanted, so the visiting order is free here, while write_object has to keep file
  // order.
  std::vector<const JcdObject*> pending{&object};
  while (!pending.empty()) {
    const JcdObject* o = pending.back();
    pending.pop_back();
    total += own_size(*o);
    if (const auto* g = std::get_if<Group>(&o->kind)) {
      for (const JcdObject& m : g->members) pending.push_back(&m);
    }
  }
  return total;
}

// Writes into a buffer already sized to hold everything.
class Out {
 public:
  explicit Out(std::uint8_t* p) : p_(p) {}

  void u8(std::uint8_t v) { *p_++ = v; }
  void u16(std::uint16_t v) { raw(&v, 2); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void i32(std::int32_t v) { raw(&v, 4); }
  void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }
  template <std::size_t N>
  void words(const std::array<std::uint32_t, N>& w) {
    raw(w.data(), 4 * N);
  }
  template <typename T>
  void list(const std::vector<T>& v) {
    raw(v.data(), v.size() * sizeof(T));
  }
  std::uint8_t* position() const { return p_; }

 private:
  void raw(const void* src, std::size_t n) {
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (n > 0) std::memcpy(p_, src, n);
    p_ += n;
  }
  std::uint8_t* p_;
};

void write_header(Out& out, std::uint32_t type_id, const JcdObjectHeader& h) {
  out.u32(type_id);
  out.u32(h.state);
  out.words(h.facet_frame);
  out.u32(h.flags);
  out.words(h.placement);
  out.count(h.name.size());
  out.list(h.name);
}

void write_points(Out& out, const std::vector<JcdPoint>& points) {
  out.count(points.size());
  out.list(points);
}

// Everything of one object except group members and the group's end byte.
struct WriteOwn {
  Out& out;

  void operator()(const Curve& c) const {
    write_header(out, Curve::kTypeId, c.header);
    write_points(out, c.points);
    out.u32(c.start_flag);
    out.u32(c.end_flag);
    out.u32(c.closed);
    out.u32(c.subdivision);
    out.u16(c.curve_flags);
  }
  void operator()(const Surface& s) const {
    write_header(out, Surface::kTypeId, s.header);
    write_points(out, s.points);
    // These are the 13 * 4 bytes in own_size. The casts give the braced list a single element
    // type, which the range-for needs, and keep the bits, so -1 goes out as 0xffffffff.
    for (const std::uint32_t w :
         {s.rows, s.columns, s.row_start_flag, s.row_end_flag, s.row_closed,
          static_cast<std::uint32_t>(s.row_subdivision), s.row_spare, s.column_start_flag,
          s.column_end_flag, s.column_closed, static_cast<std::uint32_t>(s.column_subdivision),
          s.column_spare, static_cast<std::uint32_t>(s.orientation)}) {
      out.u32(w);
    }
    out.u16(s.surface_flags);
    for (const ParameterGroup& g : s.parameter_groups) {
      // The stored pair_count is written, not pairs.size(), so the two must agree for the bytes to
      // read back.
      out.i32(g.pair_count);
      out.u32(g.group_word);
      out.list(g.pairs);
    }
    out.i32(s.groups_end);
  }
  void operator()(const Facet& f) const {
    write_header(out, Facet::kTypeId, f.header);
    write_points(out, f.points);
    out.count(f.polygon_sizes.size());
    out.list(f.polygon_sizes);
    // No count goes before the indices; polygon sizes 3, 0 and 2 stand for five of them.
    out.list(f.polygon_indices);
  }
  void operator()(const Block& b) const {
    write_header(out, Block::kTypeId, b.header);
    out.words(b.aux_matrix);
    // Written as stored, so it must equal the number of segments, whose point counts must in turn
    // add up to the number of block_points.
    out.u32(b.segment_count);
    out.words(b.block_params);
    out.list(b.segments);
    out.list(b.block_points);
  }
  void operator()(const Group& g) const {
    write_header(out, Group::kTypeId, g.header);
    out.words(g.aux_matrix);
    out.u16(g.group_kind);
  }
  void operator()(const Axis& a) const {
    write_header(out, Axis::kTypeId, a.header);
    out.u32(a.axis_value);
  }
  void operator()(const Ref& r) const {
    write_header(out, Ref::kTypeId, r.header);
    out.words(r.transform);
    out.u32(r.target);
  }
};

// Writes an object's own bytes, then looks for what follows: the next member of the innermost open
// group or, if none is left, that group's end byte. A group holding an axis and an empty group
// gives group, ':', axis, ':', inner group, inner end byte, outer end byte.
void write_object(Out& out, const JcdObject& object) {
  // Groups whose members are being written, with the index of the next member.
  struct Open {
    const Group* group;
    std::size_t next;
  };
  std::vector<Open> open;
  const JcdObject* current = &object;
  for (;;) {
    std::visit(WriteOwn{out}, current->kind);
    if (const auto* g = std::get_if<Group>(&current->kind)) open.push_back({g, 0});
    current = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next < top.group->members.size()) {
        out.u8(kMarkerColon);
        // The index moves on before the member is written, so the search later resumes at the next
        // sibling.
        current = &top.group->members[top.next++];
        break;
      }
      out.u8(top.group->end_marker);
      open.pop_back();
    }
    if (current == nullptr) return;
  }
}

}  // namespace

std::size_t encoded_jcd_object_size(const JcdObject& object) { return encoded_size(object); }

void encode_jcd_object(const JcdObject& object, Bytes& out) {
  const std::size_t start = out.size();
  const std::size_t size = encoded_size(object);
  if (size >= core::kFirstTouchBytes) {
    // Reserving first fixes the storage, so the resize below keeps the buffer whose pages were
    // touched.
    out.reserve(start + size);
    core::touch_pages(out.data() + start, size);
  }
  out.resize(start + size);
  Out writer(out.data() + start);
  write_object(writer, object);
}

Bytes write_jcd_document(const JcdDocument& document) {
  std::size_t total = 16 + 1;
  if (document.objects) {
    for (const JcdEntry& e : *document.objects) total += 1 + encoded_size(e.object);
  }
  Bytes bytes(total);
  Out out(bytes.data());
  for (const char ch : kSignature) out.u8(static_cast<std::uint8_t>(ch));
  // Without a list the last byte is '#' whatever document.terminator holds. An empty list takes
  // the path below and writes the stored byte.
  if (!document.objects) {
    out.u8(kTerminatorHash);
    return bytes;
  }
  for (const JcdEntry& e : *document.objects) {
    out.u8(e.marker);
    write_object(out, e.object);
  }
  out.u8(document.terminator);
  return bytes;
}

}  // namespace ov::jcd
