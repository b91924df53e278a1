// The QBREP001 block: the byte form of a Brep.
//
// Layout (integers unsigned little-endian, reals IEEE binary64 little-endian, no padding):
//   header   "QBREP001", tolerance f64, face count u32 (1..4096)
//   per face reversed u8 (0/1); u_count, v_count u32 (2..8192); u_degree, v_degree u32
//            (1..16), u_count·v_count <= 65,536; u knot count u32 (= u_count + u_degree + 1)
//            and the u knots; v knot count and v knots likewise; u_count·v_count weights; as
//            many controls (x, y, z); the outer loop (point count u32, 3..8192, then u, v per
//            point); the inner loop count u32 (0..128) and each inner loop as a loop.
//   nothing after the last face.
// Limits: at most 64 MiB (67,108,864 bytes) and at most 1,000,000 f64 values in all
// (a control counts three, a loop point two).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/brep.hpp"

namespace ov::geometry::brep {

// Reads a block in one forward pass, never past the slice and never fatally. Returns a record
// that has passed brep::validate, or the first failing rule's message:
//   "B-rep block exceeds 64 MiB"             the slice is longer than 67,108,864 bytes;
//   "B-rep block truncated"                  any field or array runs past the end (a slice
//                                            shorter than 8 bytes, or than the 20-byte header);
//   "not a QBREP001 block"                   wrong magic (checked once 8 bytes are present);
//   "B-rep block count out of range"         face count, control count, degree, knot count,
//                                            loop point count or inner loop count off its rule;
//   "invalid B-rep orientation byte"         reversed byte above 1;
//   "B-rep surface control budget exceeded"  u_count·v_count above 65,536;
//   "B-rep block value budget exceeded"      the f64 values would pass 1,000,000; an array is
//                                            charged before its bytes are looked for, so a
//                                            short block declaring too much reports the budget;
//   "B-rep block has trailing bytes"         bytes after the last face;
//   then any message of brep::validate, unchanged. Every array is allocated only after its
//   count, the value budget and the presence of its bytes are checked.
std::expected<Brep, GeometryError> read_qbrep(std::span<const std::uint8_t> bytes);

// The block of a record that passes brep::validate (else its message and no bytes). Counts
// written are the lengths of the record's lists. A record written and read back compares
// equal, every f64 bit for bit. A block above 64 MiB is refused with
// "B-rep block exceeds 64 MiB" (a valid record never reaches that size).
std::expected<std::vector<std::uint8_t>, GeometryError> write_qbrep(const Brep& brep);

}  // namespace ov::geometry::brep
