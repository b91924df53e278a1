/*
 * Reads, writes and expands Block payloads, which come in two little-endian layouts told apart by
 * their leading tag. check_block_payload picks the decoder, which tests counts, budgets and
 * coordinates and returns a view whose spans point into the caller's bytes. prepare_block_payload
 * then turns that view into points and triangles that own their storage: BKR1 is copied as it
 * stands, while BKR2 is padded, transformed and has its caps triangulated from section rings.
 * encode_block_payload writes BKR1 and runs the decoder over its own output before returning it.
 */
#include "ov-raster/snapshot/block_payload.hpp"

#include <algorithm>
#include <cmath>

#include "le_bytes.hpp"
#include "ov-geometry/curve.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/surface_sampling.hpp"

namespace ov::raster {
namespace {

// Sizes are in bytes and follow from 32-bit words: a BKR2 header is 8 words plus a 64-byte matrix,
// its surface head is 12 words and its section head 6. A triangle is three points of 12 bytes.
constexpr std::uint64_t kBkr1HeaderBytes = 32;
constexpr std::uint64_t kBkr1SurfaceHeadBytes = 32;
constexpr std::uint64_t kBkr2HeaderBytes = 96;
constexpr std::uint64_t kBkr2SurfaceHeadBytes = 48;
constexpr std::uint64_t kBkr2SectionHeadBytes = 24;
constexpr std::uint64_t kTriangleBytes = 36;
constexpr std::uint64_t kMaxSections = 200'000;
constexpr std::uint64_t kMaxSectionPoints = 4'000'000;
constexpr std::uint64_t kMaxSubdivisions = 4096;
// The contour triangulation refuses more points than this in one call; rings that would pass
// it are never sampled.
constexpr std::uint64_t kMaxCapRingPoints = 1'000'000;

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Reads whole floats and ignores a tail shorter than 4 bytes; the callers pass lengths that are
// multiples of 4.
bool finite_points(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    if (!std::isfinite(le::f32(bytes.data() + i))) return false;
  }
  return true;
}

// The next `count` points of a payload at `at`, all inside it and finite; `at` moves past them.
std::optional<std::span<const std::uint8_t>> take_points(std::span<const std::uint8_t> payload,
                                                         std::uint64_t& at, std::uint64_t count) {
  // The range test has to come before subspan, whose behaviour is undefined past the end. On
  // failure `at` is left where it was.
  if (!le::fits(at, 12 * count, payload.size())) return std::nullopt;
  const auto points = payload.subspan(at, 12 * count);
  if (!finite_points(points)) return std::nullopt;
  at += 12 * count;
  return points;
}

// Tests the start address, not the length; both decoders refuse a payload that starts off a 4-byte
// boundary.
bool aligned4(std::span<const std::uint8_t> bytes) {
  return reinterpret_cast<std::uintptr_t>(bytes.data()) % 4 == 0;
}

// (o + 1)(t + 1) of a surface that passed the padded budget (which keeps it below 1,000,000).
std::uint64_t sample_count(std::uint64_t pu, std::uint64_t pv, std::uint64_t su, std::uint64_t sv) {
  // Each axis has p - 3 spans of at least one step, plus the closing sample. For pu 6, pv 5, su 4,
  // sv 0 this is (3 * 4 + 1) * (2 * 1 + 1) = 39. Counts below 4 would wrap the unsigned
  // subtraction, so the budget check must run first.
  return ((pu - 3) * std::max<std::uint64_t>(su, 1) + 1) *
         ((pv - 3) * std::max<std::uint64_t>(sv, 1) + 1);
}

// Running totals of one payload against its per-payload limits.
struct PayloadTotals {
  std::uint64_t samples = 0;
  std::uint64_t points = 0;
  // Adds before comparing and does not roll back, so a false result means the whole payload has to
  // be abandoned.
  bool add_samples(std::uint64_t n) {
    samples += n;
    return samples <= kMaxBlockSamples;
  }
  bool add_points(std::uint64_t n) {
    points += n;
    return points <= kMaxBlockPoints;
  }
};

std::vector<Point3f> load_points(std::span<const std::uint8_t> bytes) {
  std::vector<Point3f> points(bytes.size() / 12);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = le::point(bytes.data() + 12 * i);
  return points;
}

std::vector<Triangle3f> load_triangles(std::span<const std::uint8_t> bytes) {
  std::vector<Triangle3f> triangles(bytes.size() / kTriangleBytes);
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const std::uint8_t* at = bytes.data() + kTriangleBytes * i;
    triangles[i] = {le::point(at), le::point(at + 12), le::point(at + 24)};
  }
  return triangles;
}

// The perspective divide can turn finite input into infinities or NaN, so callers test the points
// again with all_finite afterwards.
void move_points(std::vector<Point3f>& points, const Mat4& transform) {
  for (Point3f& p : points) p = geometry::transform::transform_point_with_perspective(transform, p);
}

bool all_finite(std::span<const Point3f> points) {
  return std::all_of(points.begin(), points.end(), finite);
}

std::optional<BlockSurface> prepare_bkr2_surface(const Bkr2Surface& s, const Mat4& transform) {
  geometry::SurfacePlan plan;
  plan.rows = s.u_count;
  plan.columns = s.v_count;
  plan.row_start_flag = s.u_start;
  plan.row_end_flag = s.u_end;
  plan.row_closed = s.u_closed;
  plan.column_start_flag = s.v_start;
  plan.column_end_flag = s.v_end;
  plan.column_closed = s.v_closed;
  const std::vector<Point3f> controls = load_points(s.points);
  // The stored controls are padded first and the transform is applied to the padded grid, so the
  // added points are moved along with the rest.
  auto padded = geometry::surface_sampling::try_padded_grid(plan, controls);
  if (!padded) return std::nullopt;
  BlockSurface out;
  out.pu = padded_count(s.u_count, s.u_start, s.u_end, s.u_closed);
  out.pv = padded_count(s.v_count, s.v_start, s.v_end, s.v_closed);
  out.su = s.su;
  out.sv = s.sv;
  out.u_closed = s.u_closed != 0 ? 1 : 0;
  out.v_closed = s.v_closed != 0 ? 1 : 0;
  out.points = std::move(*padded);
  move_points(out.points, transform);
  // The product test confirms that padded_count and try_padded_grid agree on the grid shape;
  // without it, row and column indexing could run past the points.
  if (!padded_surface_budget_ok(out.pu, out.pv, out.su, out.sv) ||
      out.pu * out.pv != out.points.size() || !all_finite(out.points)) {
    return std::nullopt;
  }
  return out;
}

// The number of ring points a section yields, known before it is sampled.
std::uint64_t ring_points(const Bkr2Section& s) {
  const std::uint64_t n = s.point_count;
  // Widened to 64 bits because the limits allow 4096 * 4,000,000, which does not fit in 32. Five
  // points give 41 ring points with 8 subdivisions and 6 with none.
  return s.subdivisions != 0 ? std::uint64_t{s.subdivisions} * n + 1 : n + 1;
}

std::optional<std::vector<Point3f>> prepare_bkr2_ring(const Bkr2Section& s, bool far,
                                                      const Mat4& transform) {
  const std::vector<Point3f> points = load_points(s.points);
  // The final 1 asks for closed padding; decode_bkr2_payload has already refused sections whose
  // closed word is 0.
  std::vector<Point3f> padded = geometry::curve::pad_controls(points, 0, 0, 1);
  move_points(padded, transform);
  if (!all_finite(padded)) return std::nullopt;
  std::vector<Point3f> ring;
  if (s.subdivisions != 0) {
    ring = geometry::curve_sampling::knot_points(
        geometry::curve_sampling::sample_padded(padded, s.subdivisions));
  } else {
    if (padded.size() < 2) return std::nullopt;
    // Without subdivision the ring is the control points themselves. Closed padding adds three
    // entries, so dropping the first and last leaves the n + 1 that ring_points counts. The size
    // test above keeps this iterator range valid.
    ring.assign(padded.begin() + 1, padded.end() - 1);
  }
  // Far rings are turned round so that their winding is opposite to the stored order; near rings
  // keep theirs.
  if (far) std::reverse(ring.begin(), ring.end());
  // Four is the smallest closed ring: three corners and the point that closes it. Sampling may
  // also overflow, hence the second finite test.
  if (ring.size() < 4 || !all_finite(ring)) return std::nullopt;
  return ring;
}

std::optional<PreparedBlock> prepare_bkr2(const Bkr2View& view, const core::CancelFlag* cancel) {
  PreparedBlock block;
  block.depth_axis = view.depth_axis;
  block.surfaces.reserve(view.surfaces.size());
  for (const Bkr2Surface& s : view.surfaces) {
    auto surface = prepare_bkr2_surface(s, view.transform);
    if (!surface) return std::nullopt;
    block.surfaces.push_back(std::move(*surface));
  }
  // Sections alternate: even indices belong to the near cap, odd ones to the far cap. Both totals
  // are checked before any ring is sampled, so an oversized payload costs no sampling work.
  std::array<std::uint64_t, 2> ring_totals{};
  for (std::size_t i = 0; i < view.sections.size(); ++i) {
    ring_totals[i % 2] += ring_points(view.sections[i]);
    if (ring_totals[i % 2] > kMaxCapRingPoints) return std::nullopt;
  }
  std::vector<std::vector<Point3f>> near_rings;
  std::vector<std::vector<Point3f>> far_rings;
  for (std::size_t i = 0; i < view.sections.size(); ++i) {
    const bool far = i % 2 == 1;
    auto ring = prepare_bkr2_ring(view.sections[i], far, view.transform);
    if (!ring) return std::nullopt;
    (far ? far_rings : near_rings).push_back(std::move(*ring));
  }
  // All rings of one side go in together, as a single set of contours. A failure for whatever
  // reason becomes nullopt, so a caller that must recognise cancellation has to look at the flag
  // itself.
  auto near = geometry::contour_triangulation::triangulate_contours(near_rings, cancel);
  if (!near) return std::nullopt;
  auto far = geometry::contour_triangulation::triangulate_contours(far_rings, cancel);
  if (!far) return std::nullopt;
  block.near_caps = std::move(near->triangles);
  block.far_caps = std::move(far->triangles);
  return block;
}

// Cannot report failure because the decoder has already checked everything it reads. BKR1 points
// are stored padded and the layout has no matrix, so they are copied without being moved.
PreparedBlock prepare_bkr1(const Bkr1View& view) {
  PreparedBlock block;
  block.depth_axis = view.depth_axis;
  block.surfaces.reserve(view.surfaces.size());
  for (const Bkr1SurfaceView& s : view.surfaces) {
    // This is positional initialisation: the values must stay in the order in which BlockSurface
    // declares its fields.
    block.surfaces.push_back(
        {load_points(s.points), s.pu, s.pv, s.su, s.sv, s.u_closed, s.v_closed});
  }
  block.near_caps = load_triangles(view.near_caps);
  block.far_caps = load_triangles(view.far_caps);
  return block;
}

}  // namespace

std::string_view message(BlockPayloadError error) {
  switch (error) {
    case BlockPayloadError::Counts:
      return "invalid Block payload counts or depth axis";
    case BlockPayloadError::PaddedSurface:
      return "invalid Block padded surface";
    case BlockPayloadError::SizeLimit:
      return "Block payload exceeds size limit";
    case BlockPayloadError::Coordinates:
      return "invalid Block payload coordinates or resource limits";
  }
  // Reached for a value outside the enumerators, which a cast can produce.
  return "invalid Block payload";
}

bool surface_sampling_budget_ok(std::uint64_t pu, std::uint64_t pv, std::uint64_t su,
                                std::uint64_t sv) {
  // Must come first: counts below 4 would wrap in the subtractions that follow.
  if (pu < 4 || pv < 4 || su > kMaxSubdivisions || sv > kMaxSubdivisions) return false;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint64_t samples = 0;
  // Budgets rows + 3 by columns + 3, slightly more than sample_count yields. With pu = pv = 103, 8
  // subdivisions give 803 * 803 = 644,809 and pass, while 10 give 1003 * 1003 = 1,006,009 and
  // fail.
  if (__builtin_mul_overflow(pu - 3, std::max<std::uint64_t>(su, 1), &rows) ||
      __builtin_mul_overflow(pv - 3, std::max<std::uint64_t>(sv, 1), &columns) ||
      __builtin_mul_overflow(rows + 3, columns + 3, &samples)) {
    return false;
  }
  return samples <= 1'000'000;
}

bool padded_surface_budget_ok(std::uint64_t pu, std::uint64_t pv, std::uint64_t su,
                              std::uint64_t sv) {
  // The upper bound is 1024 controls plus the three that closed padding adds.
  if (pu < 4 || pu > 1027 || pv < 4 || pv > 1027) return false;
  if (!surface_sampling_budget_ok(pu, pv, su, sv)) return false;
  // Applies when both directions are subdivided and caps the patches at 250,000. A 503 by 503 grid
  // has 500 * 500 patches and just passes; 504 by 504 has 251,001 and fails.
  if (su != 0 && sv != 0 && (pu - 3) * (pv - 3) * 16 > 4'000'000) return false;
  return true;
}

// Closing an axis adds one point before and two after, whatever the end flags say; on an open axis
// each zero flag adds one at its end. Five points become 8 when closed, 7 when open with both
// flags 0, and stay 5 with both set.
std::uint64_t padded_count(std::uint64_t count, std::uint32_t start_flag, std::uint32_t end_flag,
                           std::uint32_t closed) {
  const std::uint64_t before = (closed != 0 || start_flag == 0) ? 1 : 0;
  const std::uint64_t after = closed != 0 ? 2 : (end_flag == 0 ? 1 : 0);
  return count + before + after;
}

std::expected<std::vector<std::uint8_t>, BlockPayloadError> encode_block_payload(
    const BlockPayloadInput& input) {
  const std::uint64_t caps = std::uint64_t{input.near_caps.size()} + input.far_caps.size();
  if (input.depth_axis > 2 || input.surfaces.empty() || input.surfaces.size() > kMaxBlockSurfaces ||
      caps > kMaxBlockCapTriangles) {
    return std::unexpected(BlockPayloadError::Counts);
  }
  // The full length is worked out and limited before the buffer is allocated, and it is tested
  // after each surface so the sum stays small.
  std::uint64_t length = kBkr1HeaderBytes;
  for (const BlockSurface& s : input.surfaces) {
    std::uint64_t count = 0;
    if (!padded_surface_budget_ok(s.pu, s.pv, s.su, s.sv) ||
        __builtin_mul_overflow(s.pu, s.pv, &count) || count != s.points.size()) {
      return std::unexpected(BlockPayloadError::PaddedSurface);
    }
    length += kBkr1SurfaceHeadBytes + 12 * count;
    if (length > kMaxBlockPayloadBytes) return std::unexpected(BlockPayloadError::SizeLimit);
  }
  length += kTriangleBytes * caps;
  if (length > kMaxBlockPayloadBytes) return std::unexpected(BlockPayloadError::SizeLimit);

  std::vector<std::uint8_t> bytes(length);
  std::uint8_t* at = bytes.data();
  // The word order is fixed by decode_bkr1_payload: word 4, the near cap count, is read back at
  // byte 16. The last word must be 0 or decoding refuses the payload.
  const std::uint32_t header[8] = {kBkr1Tag,
                                   1,
                                   static_cast<std::uint32_t>(length),
                                   static_cast<std::uint32_t>(input.surfaces.size()),
                                   static_cast<std::uint32_t>(input.near_caps.size()),
                                   static_cast<std::uint32_t>(input.far_caps.size()),
                                   static_cast<std::uint32_t>(input.depth_axis),
                                   0};
  at = le::put_words(at, header);
  for (const BlockSurface& s : input.surfaces) {
    const std::uint32_t head[8] = {static_cast<std::uint32_t>(s.pu),
                                   static_cast<std::uint32_t>(s.pv),
                                   static_cast<std::uint32_t>(s.su),
                                   static_cast<std::uint32_t>(s.sv),
                                   s.u_closed != 0 ? 1u : 0u,
                                   s.v_closed != 0 ? 1u : 0u,
                                   static_cast<std::uint32_t>(s.points.size()),
                                   0};
    at = le::put_words(at, head);
    le::put_points(at, s.points);
    at += 12 * s.points.size();
  }
  // Near triangles must precede far ones, because the decoder splits the tail by the near count
  // alone.
  for (const auto* list : {&input.near_caps, &input.far_caps}) {
    for (const Triangle3f& t : *list) {
      const Point3f corners[3] = {t.a, t.b, t.c};
      le::put_points(at, corners);
      at += kTriangleBytes;
    }
  }
  // Decoding the result catches what the loops above do not test: non-finite coordinates and the
  // sample and point totals across all surfaces. Either one is reported as Coordinates.
  if (!decode_bkr1_payload(bytes)) return std::unexpected(BlockPayloadError::Coordinates);
  return bytes;
}

std::optional<Bkr1View> decode_bkr1_payload(std::span<const std::uint8_t> payload) {
  const std::uint64_t length = payload.size();
  // The minimum length has to be established before the header words are read at fixed offsets.
  if (length < kBkr1HeaderBytes || length > kMaxBlockPayloadBytes || !aligned4(payload)) {
    return std::nullopt;
  }
  const std::uint8_t* p = payload.data();
  const std::uint64_t near = le::u32(p + 16);
  const std::uint64_t far = le::u32(p + 20);
  const std::uint32_t surfaces = le::u32(p + 12);
  // The recorded length must equal the span size, so trailing bytes are refused. The cap counts
  // are held in 64 bits, so their sum cannot wrap.
  if (le::u32(p) != kBkr1Tag || le::u32(p + 4) != 1 || le::u32(p + 8) != length ||
      le::u32(p + 28) != 0 || near + far > kMaxBlockCapTriangles || le::u32(p + 24) >= 3 ||
      surfaces < 1 || surfaces > kMaxBlockSurfaces) {
    return std::nullopt;
  }
  Bkr1View view;
  view.depth_axis = le::u32(p + 24);
  view.surfaces.reserve(surfaces);
  PayloadTotals totals;
  std::uint64_t at = kBkr1HeaderBytes;
  for (std::uint32_t i = 0; i < surfaces; ++i) {
    if (!le::fits(at, kBkr1SurfaceHeadBytes, length)) return std::nullopt;
    const std::uint8_t* h = p + at;
    Bkr1SurfaceView s;
    s.pu = le::u32(h);
    s.pv = le::u32(h + 4);
    s.su = le::u32(h + 8);
    s.sv = le::u32(h + 12);
    const std::uint32_t u_closed = le::u32(h + 16);
    const std::uint32_t v_closed = le::u32(h + 20);
    const std::uint64_t count = le::u32(h + 24);
    // Order matters here: the budget test rules out counts below 4 before sample_count subtracts 3
    // from them.
    if (le::u32(h + 28) != 0 || !padded_surface_budget_ok(s.pu, s.pv, s.su, s.sv) ||
        count != s.pu * s.pv || u_closed > 1 || v_closed > 1 ||
        !totals.add_samples(sample_count(s.pu, s.pv, s.su, s.sv)) || !totals.add_points(count)) {
      return std::nullopt;
    }
    at += kBkr1SurfaceHeadBytes;
    auto points = take_points(payload, at, count);
    if (!points) return std::nullopt;
    s.points = *points;
    s.u_closed = static_cast<std::uint8_t>(u_closed);
    s.v_closed = static_cast<std::uint8_t>(v_closed);
    view.surfaces.push_back(s);
  }
  // The cursor cannot be past the end at this point, so the subtraction does not wrap. The tail
  // must be exactly the two triangle lists, near first.
  if (length - at != kTriangleBytes * (near + far)) return std::nullopt;
  view.near_caps = payload.subspan(at, kTriangleBytes * near);
  view.far_caps = payload.subspan(at + kTriangleBytes * near, kTriangleBytes * far);
  if (!finite_points(payload.subspan(at))) return std::nullopt;
  return view;
}

std::optional<Bkr2View> decode_bkr2_payload(std::span<const std::uint8_t> payload) {
  const std::uint64_t length = payload.size();
  if (length < kBkr2HeaderBytes || length > kMaxBlockPayloadBytes || !aligned4(payload)) {
    return std::nullopt;
  }
  const std::uint8_t* p = payload.data();
  const std::uint32_t surfaces = le::u32(p + 12);
  const std::uint32_t sections = le::u32(p + 16);
  // The section count must be even because prepare_bkr2 reads sections as near and far pairs. The
  // 64 bytes from offset 32 are the matrix, which must be finite.
  if (le::u32(p) != kBkr2Tag || le::u32(p + 4) != 1 || le::u32(p + 8) != length ||
      le::u32(p + 24) != 0 || le::u32(p + 28) != 0 || le::u32(p + 20) > 2 || surfaces < 1 ||
      surfaces > kMaxBlockSurfaces || sections < 1 || sections > kMaxSections ||
      sections % 2 != 0 || !finite_points(payload.subspan(32, 64))) {
    return std::nullopt;
  }
  Bkr2View view;
  view.transform = le::mat4(p + 32);
  view.depth_axis = le::u32(p + 20);
  view.surfaces.reserve(surfaces);
  view.sections.reserve(sections);
  PayloadTotals totals;
  std::uint64_t at = kBkr2HeaderBytes;
  for (std::uint32_t i = 0; i < surfaces; ++i) {
    if (!le::fits(at, kBkr2SurfaceHeadBytes, length)) return std::nullopt;
    const std::uint8_t* h = p + at;
    Bkr2Surface s;
    s.u_count = le::u32(h);
    s.v_count = le::u32(h + 4);
    s.su = le::u32(h + 8);
    s.sv = le::u32(h + 12);
    s.u_start = le::u32(h + 16);
    s.v_start = le::u32(h + 20);
    s.u_end = le::u32(h + 24);
    s.v_end = le::u32(h + 28);
    s.u_closed = le::u32(h + 32);
    s.v_closed = le::u32(h + 36);
    s.orientation = le::u32(h + 40);
    const std::uint64_t count = le::u32(h + 44);
    if (s.u_count < 2 || s.u_count > 1024 || s.v_count < 2 || s.v_count > 1024 ||
        s.su > kMaxSubdivisions || s.sv > kMaxSubdivisions ||
        count != std::uint64_t{s.u_count} * s.v_count) {
      return std::nullopt;
    }
    // Budgets are judged on the padded size, since that is what preparation will build, while the
    // point total counts the points actually stored. Two controls with both end flags set stay at
    // 2 and are refused.
    const std::uint64_t pu = padded_count(s.u_count, s.u_start, s.u_end, s.u_closed);
    const std::uint64_t pv = padded_count(s.v_count, s.v_start, s.v_end, s.v_closed);
    if (!padded_surface_budget_ok(pu, pv, s.su, s.sv) ||
        !totals.add_samples(sample_count(pu, pv, s.su, s.sv)) || !totals.add_points(count)) {
      return std::nullopt;
    }
    at += kBkr2SurfaceHeadBytes;
    auto points = take_points(payload, at, count);
    if (!points) return std::nullopt;
    s.points = *points;
    view.surfaces.push_back(s);
  }
  for (std::uint32_t i = 0; i < sections; ++i) {
    if (!le::fits(at, kBkr2SectionHeadBytes, length)) return std::nullopt;
    const std::uint8_t* h = p + at;
    Bkr2Section s;
    s.point_count = le::u32(h);
    s.word_a = le::u32(h + 4);
    s.word_b = le::u32(h + 8);
    s.closed = le::u32(h + 12);
    s.subdivisions = le::u32(h + 16);
    // Open sections and those with fewer than three points cannot bound a cap. Section points draw
    // on the same point total as the surfaces.
    if (le::u32(h + 20) != 0 || s.point_count < 3 || s.point_count > kMaxSectionPoints ||
        s.closed == 0 || s.subdivisions > kMaxSubdivisions || !totals.add_points(s.point_count)) {
      return std::nullopt;
    }
    at += kBkr2SectionHeadBytes;
    auto points = take_points(payload, at, s.point_count);
    if (!points) return std::nullopt;
    s.points = *points;
    view.sections.push_back(s);
  }
  // Each byte must be accounted for; leftovers after the last section invalidate the payload.
  if (at != length) return std::nullopt;
  return view;
}

std::optional<BlockPayloadView> check_block_payload(std::span<const std::uint8_t> payload) {
  // The tag itself takes four bytes, so anything shorter cannot be identified.
  if (payload.size() < 4) return std::nullopt;
  const std::uint32_t tag = le::u32(payload.data());
  if (tag == kBkr1Tag) {
    if (auto v = decode_bkr1_payload(payload)) return BlockPayloadView{std::move(*v)};
  } else if (tag == kBkr2Tag) {
    if (auto v = decode_bkr2_payload(payload)) return BlockPayloadView{std::move(*v)};
  }
  return std::nullopt;
}

// The view is taken by value, but its spans still refer to the payload, which must stay alive
// until this returns. The result holds its own copies. The cancel flag is consulted on the BKR2
// path alone.
std::optional<PreparedBlock> prepare_block_payload(BlockPayloadView view,
                                                   const core::CancelFlag* cancel) {
  if (const auto* v1 = std::get_if<Bkr1View>(&view)) return prepare_bkr1(*v1);
  return prepare_bkr2(std::get<Bkr2View>(view), cancel);
}

}  // namespace ov::raster
