// Block payloads of the raster snapshot: a Block drawn as uniform bicubic B-spline sides closed
// by flat caps, carried in one of two layouts told apart by their first four bytes.
//
// "BKR1" (written by this system): a 32-byte header (tag, version 1, total length, surface
// count 1..100000, near and far cap triangle counts with near + far <= 2,000,000, depth axis
// 0..2, a zero word); per surface a 32-byte head (pu, pv, su, sv, u closed 0/1, v closed 0/1,
// pu x pv, a zero word) and its padded control points, already in scene space; then the near
// and far cap triangles, 36 bytes each.
//
// "BKR2" (accepted only): a 96-byte header (tag, version 1, length 96..512 MiB, surface count,
// an even section count 1..200000, depth axis, two zero words, a finite row-major transform);
// per surface a 48-byte head (u and v count 2..1024, su, sv <= 4096, the four end flags, the two
// closed flags, orientation, u x v) and its unpadded controls; per section a 24-byte head (point
// count 3..4,000,000, two carried words, a non-zero closed marker, subdivisions <= 4096, a zero
// word) and its points: even sections outline the near cap, odd ones the far cap.
//
// Every count of a payload is bounded before anything that depends on it is allocated: at most
// 512 MiB, 100,000 surfaces, 4,000,000 control points and 4,000,000 samples per payload, the
// padded surface budget per surface and 2,000,000 cap triangles.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-geometry/contour_triangulation.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::raster {

using geometry::Mat4;
using geometry::Point3f;
using geometry::Triangle3f;

inline constexpr std::uint32_t kBkr1Tag = 0x31524B42;  // "BKR1"
inline constexpr std::uint32_t kBkr2Tag = 0x32524B42;  // "BKR2"
inline constexpr std::uint64_t kMaxBlockPayloadBytes = 536'870'912;
inline constexpr std::uint64_t kMaxBlockSurfaces = 100'000;
inline constexpr std::uint64_t kMaxBlockCapTriangles = 2'000'000;
inline constexpr std::uint64_t kMaxBlockPoints = 4'000'000;
inline constexpr std::uint64_t kMaxBlockSamples = 4'000'000;

// One Block side: its padded control grid (pu x pv points, row after row) and sampling.
struct BlockSurface {
  std::vector<Point3f> points;
  std::uint64_t pu = 0;
  std::uint64_t pv = 0;
  std::uint64_t su = 0;
  std::uint64_t sv = 0;
  std::uint8_t u_closed = 0;
  std::uint8_t v_closed = 0;
  bool operator==(const BlockSurface&) const = default;
};

// What encode_block_payload writes.
struct BlockPayloadInput {
  std::vector<BlockSurface> surfaces;
  std::vector<Triangle3f> near_caps;
  std::vector<Triangle3f> far_caps;
  std::uint64_t depth_axis = 0;  // the Block's third axis, 0..2
};

// A payload turned into owned geometry, whichever layout it came in.
struct PreparedBlock {
  std::vector<BlockSurface> surfaces;
  std::vector<Triangle3f> near_caps;
  std::vector<Triangle3f> far_caps;
  std::uint64_t depth_axis = 0;
};

enum class BlockPayloadError : std::uint8_t {
  Counts,         // "invalid Block payload counts or depth axis"
  PaddedSurface,  // "invalid Block padded surface"
  SizeLimit,      // "Block payload exceeds size limit"
  Coordinates,    // "invalid Block payload coordinates or resource limits"
};
std::string_view message(BlockPayloadError error);

// The sampling budget of one padded surface (pu, pv at least 4): su and sv at most 4096 and
// ((pu - 3) max(su, 1) + 3)((pv - 3) max(sv, 1) + 3) <= 1,000,000 without overflow. Block sides
// and the surface objects of a snapshot are both sampled within it.
bool surface_sampling_budget_ok(std::uint64_t pu, std::uint64_t pv, std::uint64_t su,
                                std::uint64_t sv);

// The padded surface budget shared by the writer and both readers: pu and pv in 4..1027, the
// sampling budget above and, when su and sv are both non-zero, (pu - 3)(pv - 3) 16 <= 4,000,000.
bool padded_surface_budget_ok(std::uint64_t pu, std::uint64_t pv, std::uint64_t su,
                              std::uint64_t sv);

// The padded count of `count` controls: one more before unless closed or the start flag is set,
// two more after when closed, else one more unless the end flag is set.
std::uint64_t padded_count(std::uint64_t count, std::uint32_t start_flag, std::uint32_t end_flag,
                           std::uint32_t closed);

// The "BKR1" bytes of `input`, decoded once more before they are returned, so that whatever the
// writer produces the reader accepts. The input is only read.
std::expected<std::vector<std::uint8_t>, BlockPayloadError> encode_block_payload(
    const BlockPayloadInput& input);

// Views borrow the payload bytes: points are 12-byte little-endian triples read in place.
struct Bkr1SurfaceView {
  std::span<const std::uint8_t> points;  // pu x pv x 12 bytes
  std::uint64_t pu = 0;
  std::uint64_t pv = 0;
  std::uint64_t su = 0;
  std::uint64_t sv = 0;
  std::uint8_t u_closed = 0;
  std::uint8_t v_closed = 0;
};

struct Bkr1View {
  std::vector<Bkr1SurfaceView> surfaces;
  std::span<const std::uint8_t> near_caps;  // 36 bytes per triangle
  std::span<const std::uint8_t> far_caps;
  std::uint64_t depth_axis = 0;
};

struct Bkr2Surface {
  std::span<const std::uint8_t> points;  // u x v x 12 bytes, unpadded
  std::uint32_t u_count = 0;
  std::uint32_t v_count = 0;
  std::uint32_t su = 0;
  std::uint32_t sv = 0;
  std::uint32_t u_start = 0;
  std::uint32_t v_start = 0;
  std::uint32_t u_end = 0;
  std::uint32_t v_end = 0;
  std::uint32_t u_closed = 0;
  std::uint32_t v_closed = 0;
  std::uint32_t orientation = 0;  // carried, not used
};

struct Bkr2Section {
  std::span<const std::uint8_t> points;  // point_count x 12 bytes
  std::uint32_t point_count = 0;
  std::uint32_t word_a = 0;  // carried, not used
  std::uint32_t word_b = 0;  // carried, not used
  std::uint32_t closed = 0;
  std::uint32_t subdivisions = 0;
};

struct Bkr2View {
  Mat4 transform;
  std::uint64_t depth_axis = 0;
  std::vector<Bkr2Surface> surfaces;
  std::vector<Bkr2Section> sections;
};

using BlockPayloadView = std::variant<Bkr1View, Bkr2View>;

// The decoders accept exactly the payloads described above (every coordinate finite, every
// length field equal to the payload length, nothing after the last record); nothing otherwise.
std::optional<Bkr1View> decode_bkr1_payload(std::span<const std::uint8_t> payload);
std::optional<Bkr2View> decode_bkr2_payload(std::span<const std::uint8_t> payload);

// The view of the decoder the first four bytes select; nothing when fewer than 4 bytes are
// given, the tag is neither, or that decoder refuses.
std::optional<BlockPayloadView> check_block_payload(std::span<const std::uint8_t> payload);

// Owned geometry of a view. "BKR1" always succeeds. "BKR2" pads each grid, moves it by the
// payload's transform (with its perspective term), samples each section as a closed curve into a
// cap ring (odd sections reversed) and triangulates the near and far rings; any failure, a
// non-finite point or a budget broken after padding gives nothing. `cancel` reaches the cap
// triangulation only.
std::optional<PreparedBlock> prepare_block_payload(BlockPayloadView view,
                                                   const core::CancelFlag* cancel = nullptr);

}  // namespace ov::raster
