// Test fixtures: a byte builder for hand-made JCD bytes and sample objects of every kind.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "orvacad-jcd/model.hpp"

namespace jcd_samples {

using ov::jcd::Bytes;

// Little-endian bytes written field by field, independent of the writer under test.
struct ByteBuilder {
  Bytes bytes;

  ByteBuilder& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ByteBuilder& u16(std::uint16_t v) {
    // Low byte first, so 0xBEEF becomes EF BE. u32 builds on this by sending its low half first.
    return u8(static_cast<std::uint8_t>(v & 0xFF)).u8(static_cast<std::uint8_t>(v >> 8));
  }
  ByteBuilder& u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v & 0xFFFF)).u16(static_cast<std::uint16_t>(v >> 16));
  }
  ByteBuilder& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  // Adds the characters alone, with no length and no closing zero; a name needs its count written
  // first.
  ByteBuilder& text(std::string_view s) {
    for (const char c : s) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  ByteBuilder& signature() { return text(ov::jcd::kSignature); }
  ByteBuilder& words(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) u32(v);
    return *this;
  }
  // type id and a header with an empty name; `state` and `fill` for the two matrices.
  ByteBuilder& header(std::uint32_t type_id, std::uint32_t state = 0, std::uint32_t fill = 0) {
    // Adds 144 bytes. After a 16-byte signature and a marker the first object's body therefore
    // starts at offset 161, which explains many offsets the tests expect.
    return u32(type_id).u32(state).words(fill, 16).u32(0).words(fill, 16).i32(0);
  }
};

inline float bits_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }

inline ov::jcd::JcdObjectHeader header_with(std::string_view name, std::uint32_t state) {
  ov::jcd::JcdObjectHeader h;
  h.state = state;
  // All 32 words differ, so a word that lands in the wrong slot or the wrong matrix shows up in a
  // comparison.
  for (int i = 0; i < 16; ++i) {
    h.facet_frame[i] = 0x3f800000u + static_cast<std::uint32_t>(i);
    h.placement[i] = 0x80000000u | static_cast<std::uint32_t>(i);  // -0.0 and tiny negatives
  }
  h.flags = 0x80201u;
  h.name.assign(name.begin(), name.end());
  return h;
}

// Points whose words are NaNs with payloads, -0.0, infinities and a set fourth word.
inline std::vector<ov::jcd::JcdPoint> odd_points() {
  // 0x7f800001 is a signaling NaN, which float arithmetic would turn into a quiet one, and
  // 0x00000001 is the smallest denormal, which flushing to zero would lose. Only copying the bits
  // preserves them.
  return {
      {bits_float(0x7fc00001u), bits_float(0x7f800001u), bits_float(0xffffffffu), 1u},
      {bits_float(0x80000000u), -1.5f, std::numeric_limits<float>::infinity(), 0xdeadbeefu},
      {0.0f, bits_float(0x00000001u), 3.25f, 0u},
  };
}

inline ov::jcd::Curve sample_curve() {
  ov::jcd::Curve c;
  // The explicit length 4 keeps the zero byte inside the name; built from the pointer alone, the
  // view would end after "a".
  c.header = header_with(std::string_view("a\0b\xff", 4), 0x00050001u);
  c.points = odd_points();
  c.start_flag = 1;
  c.end_flag = 0;
  // Neither 0 nor 1, so code that narrows the word to a bool changes the bytes.
  c.closed = 7;
  c.subdivision = 12;
  c.curve_flags = 0xBEEF;
  return c;
}

inline ov::jcd::Surface sample_surface(std::int32_t groups_end) {
  ov::jcd::Surface s;
  s.header = header_with("surface", 2);
  s.points = odd_points();
  s.rows = 1;
  s.columns = 3;
  s.row_subdivision = -4;
  s.column_subdivision = 9;
  s.row_spare = 0xAAAAAAAAu;
  s.column_spare = 0x55555555u;
  s.orientation = -1;
  s.surface_flags = 2;
  // Each pair_count matches its list. The second group has no pairs and takes just its two leading
  // words, 8 bytes.
  s.parameter_groups = {{2, 77u, {{1, 2}, {3, 4}}}, {0, 5u, {}}};
  s.groups_end = groups_end;
  return s;
}

inline ov::jcd::Facet sample_facet() {
  ov::jcd::Facet f;
  f.header = header_with("", 0x0013ff9du);  // subtraction-base bit pattern in the low half
  f.points = odd_points();
  // The sizes add up to the five indices below, with an empty polygon in the middle.
  f.polygon_sizes = {3, 0, 2};
  f.polygon_indices = {0, 1, 2, 2, 0};
  return f;
}

inline ov::jcd::Block sample_block() {
  ov::jcd::Block b;
  b.header = header_with("block", 1);
  b.aux_matrix.fill(0x7fc12345u);
  b.segment_count = 2;
  b.block_params = {0, 1, 2, 3, 4, 0x3f000000u, 0x40000000u};
  // Point counts 2 and 1 account for the three block_points below.
  b.segments = {{2, 10u}, {1, 11u}};
  b.block_points = {{1, 2, 3}, {bits_float(0x80000000u), 5, 6}, {7, 8, bits_float(0x7fa00000u)}};
  return b;
}

inline ov::jcd::Axis sample_axis() { return {header_with("axis", 0), 2u}; }

inline ov::jcd::Ref sample_ref() {
  ov::jcd::Ref r{header_with("ref", 3), {}, 41u};
  r.transform.fill(0xffc00000u);
  return r;
}

inline ov::jcd::Group sample_group(std::uint8_t end_marker) {
  ov::jcd::Group g;
  g.header = header_with("group", 0x0001ffffu);
  g.group_kind = 0x0104;
  // The empty group sits before the last member, so a walk has to close it and then carry on in
  // its parent.
  g.members = {sample_curve(), sample_axis(), ov::jcd::Group{}, sample_ref()};
  g.end_marker = end_marker;
  return g;
}

// Groups nested so that the innermost object has depth `depth` (the outermost has depth 1).
inline ov::jcd::JcdObject nested_groups(std::uint32_t depth) {
  ov::jcd::JcdObject inner = sample_axis();
  // Wraps from the inside out, depth - 1 times: depth 1 returns the bare axis, and depth 3 a group
  // around a group around the axis. Moving the inner object avoids copying the whole nest at each
  // step.
  for (std::uint32_t d = 1; d < depth; ++d) {
    ov::jcd::Group g;
    g.group_kind = static_cast<std::uint16_t>(d);
    g.end_marker = d % 2 ? ov::jcd::kMarkerPercent : ov::jcd::kTerminatorFF;
    g.members.push_back(std::move(inner));
    inner = std::move(g);
  }
  return inner;
}

inline ov::jcd::JcdDocument document_of(std::vector<ov::jcd::JcdEntry> entries,
                                        std::uint8_t terminator) {
  ov::jcd::JcdDocument d;
  // Sets the list even when entries is empty, so the form without a list cannot be built here.
  d.objects = std::move(entries);
  d.terminator = terminator;
  return d;
}

}  // namespace jcd_samples
