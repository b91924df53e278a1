#include "sample-model/sample_model.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/writer.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::sample {
namespace {

#include "lettering_outlines.inc"

// The ring stands in the XZ plane around the Y axis (the finger's axis), its top at +Z: the
// front view looks at it along the finger, the top view down onto the bezel.
constexpr double kEdgeRadius = 0.5;          // the band's rounded edges
constexpr std::uint32_t kBandCorners = 32;   // controls of each band contour
constexpr std::uint32_t kRoundCorners = 16;  // controls of the bezel's and the seats' circles
constexpr std::uint32_t kCurveSubdivision = 4;
// The bezel: a tube standing on the band's top, its lip above the centre stone's girdle.
constexpr double kBezelOuter = 2.4, kBezelInner = 1.8;
constexpr double kBezelBottom = 10.2, kBezelTop = 12.6;
// The centre seat: a recess in the bezel's lip, its floor below the girdle.
constexpr double kCentreSeatRadius = 2.03, kCentreSeatFloor = 12.3, kCentreSeatTop = 13.0;
constexpr double kCentreGirdle = 12.46;
// A pavé seat: a hole of 0.42 stone diameters, 0.55 diameters deep below the band's surface and
// rising 0.3 mm above it; the girdle 0.05 diameters above the surface, so that the pavilion
// rests on the hole's rim.
constexpr double kSeatRadius = 0.42, kSeatDepth = 0.55, kSeatRise = 0.3, kGirdleRise = 0.05;
constexpr double kPaveGap = 0.2;     // between the bezel and the first pavé stone, mm
constexpr double kPavePitch = 1.15;  // stone diameters from one pavé stone to the next
constexpr double kPaveReach = 150.0 / 180.0 * std::numbers::pi;  // from the top, each side
constexpr std::uint32_t kRoundStoneSlot = 0;  // first blank of the built-in gem library
constexpr std::uint32_t kSmoothFacet = 0x20000u;
constexpr std::uint32_t kHiddenState = 2;
constexpr std::uint32_t kFlatEnds = 0, kRoundEnds = 1;
constexpr std::uint16_t kSubtractiveGroup = 4;  // a base member, then its subtractors

using Row = std::array<float, 16>;

jcd::Matrix words(const Row& m) {
  jcd::Matrix out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = std::bit_cast<std::uint32_t>(m[i]);
  return out;
}

constexpr Row kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

jcd::JcdObjectHeader header(const std::string& name, std::uint32_t state, std::uint32_t flags) {
  jcd::JcdObjectHeader h;
  h.state = state;
  h.flags = flags;
  h.facet_frame = words(kIdentity);
  h.placement = words(kIdentity);
  h.name.assign(name.begin(), name.end());
  return h;
}

// ---- the dense Facet shank of the benchmarks ----

std::uint64_t tube_segments(std::uint64_t triangles) { return triangles < 100'000 ? 16 : 32; }

std::uint64_t ring_count(std::uint64_t triangles) {
  const std::uint64_t segments = tube_segments(triangles);
  const std::uint64_t per_ring = 2 * segments;
  return std::max<std::uint64_t>(3, (triangles + per_ring - 1) / per_ring);
}

// A torus of elliptic cross-section filling the band's radii and width, two triangles per quad,
// faces wound outward.
jcd::Facet dense_shank(std::uint64_t triangles) {
  const double centre = (kBandInnerRadius + kBandOuterRadius) / 2;
  const double depth = (kBandOuterRadius - kBandInnerRadius) / 2;
  const std::uint64_t rings = ring_count(triangles);
  const std::uint64_t segments = tube_segments(triangles);
  jcd::Facet f;
  f.header = header(kMetalName, 0, kSmoothFacet);
  f.points.reserve(rings * segments);
  for (std::uint64_t i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(rings);
    for (std::uint64_t j = 0; j < segments; ++j) {
      const double v =
          2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(segments);
      const double r = centre + depth * std::cos(v);
      f.points.push_back({static_cast<float>(r * std::cos(u)),
                          static_cast<float>(-kBandHalfWidth * std::sin(v)),
                          static_cast<float>(r * std::sin(u)), 0});
    }
  }
  f.polygon_sizes.assign(2 * rings * segments, 3);
  f.polygon_indices.reserve(6 * rings * segments);
  auto at = [&](std::uint64_t i, std::uint64_t j) {
    return static_cast<std::uint32_t>((i % rings) * segments + (j % segments));
  };
  for (std::uint64_t i = 0; i < rings; ++i) {
    for (std::uint64_t j = 0; j < segments; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      f.polygon_indices.insert(f.polygon_indices.end(), {a, b, c, a, c, d});
    }
  }
  return f;
}

// ---- Blocks of round contours ----

// One closed contour: a circle of `radius` mm drawn by `corners` controls, anticlockwise or
// clockwise in the plane of the Block's first two axes.
struct Circle {
  double radius;
  std::uint32_t corners;
  bool clockwise;
};

// A Block of circles (an outer circle first, then holes running the other way) in the plane of
// `axes[0]` and `axes[1]`, swept along `axes[2]` by `thickness` (along -Y when that axis is Y),
// both ends in `end_style` with `radius`, placed by `placement`.
jcd::Block round_block(const std::string& name, std::uint32_t flags,
                       std::array<std::uint32_t, 3> axes, std::span<const Circle> circles,
                       std::uint32_t end_style, double thickness, double radius,
                       const Row& placement) {
  jcd::Block b;
  b.header = header(name, 0, flags);
  b.aux_matrix = words(placement);
  for (const Circle& c : circles) {
    // A closed uniform cubic B-spline over a regular polygon runs inside its corners: at the
    // knots by (4 + 2 cos(2π/n)) / 6, and within 1e-4 of that between them.
    const double step = 2 * std::numbers::pi / c.corners;
    const double corner = c.radius * 6 / (4 + 2 * std::cos(step));
    for (std::uint32_t k = 0; k < c.corners; ++k) {
      const double a = step * (c.clockwise ? c.corners - k : k);
      float p[3] = {0, 0, 0};
      p[axes[0]] = static_cast<float>(corner * std::cos(a));
      p[axes[1]] = static_cast<float>(corner * std::sin(a));
      b.block_points.push_back({p[0], p[1], p[2]});
    }
    b.segments.push_back({static_cast<std::int32_t>(c.corners), kCurveSubdivision});
  }
  b.segment_count = static_cast<std::uint32_t>(b.segments.size());
  b.block_params = {axes[0],
                    axes[1],
                    axes[2],
                    end_style,
                    end_style,
                    std::bit_cast<std::uint32_t>(static_cast<float>(thickness)),
                    std::bit_cast<std::uint32_t>(static_cast<float>(radius))};
  return b;
}

constexpr std::array<std::uint32_t, 3> kFlat = {0, 1, 2};   // drawn in XY, swept up along Z
constexpr std::array<std::uint32_t, 3> kFront = {0, 2, 1};  // drawn in XZ, swept towards -Y

Row translation(double x, double y, double z) {
  return {1,
          0,
          0,
          0,
          0,
          1,
          0,
          0,
          0,
          0,
          1,
          0,
          static_cast<float>(x),
          static_cast<float>(y),
          static_cast<float>(z),
          1};
}

// The band: its end outlines lie inside the finished radii by the edge radius, which the
// rounded ends add back (the outer contour's offset runs outward, the hole's inward).
jcd::Block band() {
  const Circle circles[] = {{kBandOuterRadius - kEdgeRadius, kBandCorners, false},
                            {kBandInnerRadius + kEdgeRadius, kBandCorners, true}};
  return round_block(kMetalName, 0, kFront, circles, kRoundEnds, 2 * (kBandHalfWidth - kEdgeRadius),
                     kEdgeRadius, translation(0, kBandHalfWidth, 0));
}

// The bezel: a tube swept up from the band's top to its lip.
jcd::Block bezel() {
  const Circle circles[] = {{kBezelOuter, kRoundCorners, false},
                            {kBezelInner, kRoundCorners, true}};
  return round_block(kMetalName, 0, kFlat, circles, kFlatEnds, kBezelTop - kBezelBottom, 0,
                     translation(0, 0, kBezelBottom));
}

jcd::Block centre_seat() {
  const Circle circle[] = {{kCentreSeatRadius, kRoundCorners, false}};
  return round_block("seat-1", kCutterFlag, kFlat, circle, kFlatEnds,
                     kCentreSeatTop - kCentreSeatFloor, 0, translation(0, 0, kCentreSeatFloor));
}

// ---- stones and their seats ----

jcd::Ref stone(const Row& placement) {
  jcd::Ref r;
  r.header = header(kStoneName, 0, kGemFlag);
  r.transform = words(placement);
  r.target = kRoundStoneSlot;
  return r;
}

// Where a pavé stone sits: the angle of its radius about Y (from +X towards +Z), its offset
// across the band (along Y) and its diameter.
struct PaveSpot {
  double angle;
  double across;
  double size;
};

// The pavé runs from the bezel down both shoulders, right and left in turn, in one row, or in
// two rows across the width once the stones are many; it spreads up to 150° from the top each
// side, smaller stones when many must fit.
std::vector<PaveSpot> pave_spots(std::uint64_t pave) {
  std::vector<PaveSpot> out;
  if (pave == 0) return out;
  const bool two_rows = pave > 40;
  const std::uint64_t per_row = two_rows ? (pave + 1) / 2 : pave;
  const std::uint64_t per_side = (per_row + 1) / 2;
  const double start = (kBezelOuter + kPaveGap) / kBandOuterRadius;
  const double pitch = std::min(kPavePitch * kPaveStoneMaxMm / kBandOuterRadius,
                                (kPaveReach - start) / static_cast<double>(per_side));
  const double size = std::clamp(pitch * kBandOuterRadius / kPavePitch, 0.2, kPaveStoneMaxMm);
  for (std::uint64_t i = 0; i < pave; ++i) {
    const std::uint64_t slot = two_rows ? i / 2 : i;
    const double from_top = start + (static_cast<double>(slot / 2) + 0.5) * pitch;
    const double angle = std::numbers::pi / 2 + (slot % 2 == 0 ? -from_top : from_top);
    const double across = two_rows ? (i % 2 == 0 ? 0.45 : -0.45) * kBandHalfWidth : 0.0;
    out.push_back({angle, across, size});
  }
  return out;
}

// The frame of a pavé spot scaled by `scale`, its origin `radius` mm from the axis: local X
// along the band, local Y across it, local Z (a stone's table normal) outward. A proper
// rotation.
Row pave_frame(const PaveSpot& spot, double scale, double radius) {
  const float c = static_cast<float>(std::cos(spot.angle));
  const float n = static_cast<float>(std::sin(spot.angle));
  const float s = static_cast<float>(scale);
  const float r = static_cast<float>(radius);
  return {-n * s, 0,     c * s, 0,     0, -s,    0,
          0,      c * s, 0,     n * s, 0, r * c, static_cast<float>(spot.across),
          r * n,  1};
}

std::vector<jcd::Ref> stones(std::span<const PaveSpot> pave) {
  std::vector<jcd::Ref> out;
  const auto s0 = static_cast<float>(kCentreStoneMm);
  // Upright: the table's normal up (+Z).
  out.push_back(
      stone({s0, 0, 0, 0, 0, s0, 0, 0, 0, 0, s0, 0, 0, 0, static_cast<float>(kCentreGirdle), 1}));
  for (const PaveSpot& spot : pave)
    out.push_back(stone(pave_frame(spot, spot.size, kBandOuterRadius + kGirdleRise * spot.size)));
  return out;
}

// The centre's recess, then one hole per pavé stone along the stone's own axis.
std::vector<jcd::Block> seats(std::span<const PaveSpot> pave) {
  std::vector<jcd::Block> out;
  out.push_back(centre_seat());
  std::uint64_t number = 2;
  for (const PaveSpot& spot : pave) {
    const Circle circle[] = {{kSeatRadius * spot.size, kRoundCorners, false}};
    const double depth = kSeatDepth * spot.size;
    out.push_back(round_block("seat-" + std::to_string(number++), kCutterFlag, kFlat, circle,
                              kFlatEnds, depth + kSeatRise, 0,
                              pave_frame(spot, 1, kBandOuterRadius - depth)));
  }
  return out;
}

// `base` less `cutters`: a Boolean Group of subtype 4 whose subtractors stay unshown, so a
// native export keeps the base alone and an evaluated one cuts the seats. Without cutters the
// base itself.
jcd::JcdObject cut_by(const char* name, jcd::JcdObject base, std::vector<jcd::JcdObject> cutters) {
  if (cutters.empty()) return base;
  jcd::Group g;
  g.header = header(name, 0, 0);
  g.aux_matrix = words(kIdentity);
  g.group_kind = kSubtractiveGroup;
  g.members.push_back(std::move(base));
  for (auto& c : cutters) g.members.push_back(std::move(c));
  return jcd::JcdObject(std::move(g));
}

// ---- lettering ----

// One letter of the inner lettering: the outline on the 0..10000 grid, `height` mm tall across
// the band, its left edge at `left`, drawn in XY and swept up from just inside the inner wall at
// the ring's bottom, so that it rises from the wall towards the finger, readable from the ring's
// centre.
constexpr double kLetteringHeight = 1.2;
constexpr double kLetteringDepth = 0.25;
constexpr double kLetteringSunk = 0.05;  // how far the letters start inside the wall

jcd::Block letter(const char* name, std::span<const std::int32_t> counts,
                  std::span<const std::int32_t> grid, double left) {
  jcd::Block b;
  b.header = header(name, 0, 0);
  b.aux_matrix = words(translation(0, 0, -(kBandInnerRadius + kLetteringSunk)));
  const double unit = kLetteringHeight / 10000.0;
  for (std::size_t i = 0; i + 1 < grid.size(); i += 2)
    b.block_points.push_back({static_cast<float>(left + grid[i] * unit),
                              static_cast<float>(grid[i + 1] * unit - kLetteringHeight / 2), 0.0f});
  for (const std::int32_t count : counts) b.segments.push_back({count, 0});  // straight edges
  b.segment_count = static_cast<std::uint32_t>(b.segments.size());
  b.block_params = {kFlat[0],  kFlat[1],
                    kFlat[2],  kFlatEnds,
                    kFlatEnds, std::bit_cast<std::uint32_t>(static_cast<float>(kLetteringDepth)),
                    0};
  return b;
}

// "KZ" in DejaVu Sans capitals: the lettering a geometry export removes.
std::vector<jcd::Block> lettering() {
  return {letter("lettering-K", kLetterKCounts, kLetterKPoints, -1.3),
          letter("lettering-Z", kLetterZCounts, kLetterZPoints, 0.1)};
}

// A small closed cube inside the ring, hidden: exports and schedules must leave it out.
jcd::Facet hidden_helper() {
  jcd::Facet f;
  f.header = header("hidden-helper", kHiddenState, 0);
  const float h = 0.5f;
  f.points = {{-h, -h, -h, 0}, {h, -h, -h, 0}, {h, h, -h, 0}, {-h, h, -h, 0},
              {-h, -h, h, 0},  {h, -h, h, 0},  {h, h, h, 0},  {-h, h, h, 0}};
  f.polygon_sizes = {4, 4, 4, 4, 4, 4};
  f.polygon_indices = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  return f;
}

}  // namespace

std::uint64_t shank_triangle_count(const SampleOptions& options) {
  if (!options.shank_triangles) return 0;
  return 2 * ring_count(*options.shank_triangles) * tube_segments(*options.shank_triangles);
}

std::optional<std::string> options_problem(const SampleOptions& options) {
  if (options.stones > kMaxStones) return "--stones 须在 0..100000";
  if (options.shank_triangles && (*options.shank_triangles < kMinShankTriangles ||
                                  *options.shank_triangles > kMaxShankTriangles))
    return "--shank-triangles 须在 96..20000000";
  return std::nullopt;
}

jcd::JcdDocument build_sample_ring(const SampleOptions& options) {
  const std::vector<PaveSpot> pave =
      options.stones > 0 ? pave_spots(options.stones - 1) : std::vector<PaveSpot>{};
  std::vector<jcd::Block> cuts = seats(pave);
  std::vector<jcd::JcdObject> centre_cut, pave_cuts;
  if (options.stones > 0) centre_cut.emplace_back(std::move(cuts.front()));
  for (std::size_t i = 1; i < cuts.size(); ++i) pave_cuts.emplace_back(std::move(cuts[i]));
  jcd::JcdObject shank = options.shank_triangles
                             ? jcd::JcdObject(dense_shank(*options.shank_triangles))
                             : jcd::JcdObject(band());
  std::vector<jcd::JcdEntry> entries;
  entries.push_back(
      {cut_by(kMetalName, std::move(shank), std::move(pave_cuts)), jcd::kMarkerColon});
  entries.push_back({cut_by(kMetalName, bezel(), std::move(centre_cut)), jcd::kMarkerColon});
  if (options.stones > 0)
    for (auto& r : stones(pave)) entries.push_back({std::move(r), jcd::kMarkerColon});
  if (options.lettering)
    for (auto& l : lettering()) entries.push_back({std::move(l), jcd::kMarkerColon});
  entries.push_back({hidden_helper(), jcd::kMarkerColon});
  jcd::JcdDocument document;
  document.objects = std::move(entries);
  document.terminator = jcd::kTerminatorHash;
  return document;
}

std::expected<void, std::string> write_sample_ring(const SampleOptions& options,
                                                   const std::filesystem::path& target) {
  if (auto problem = options_problem(options)) return std::unexpected(*problem);
  const jcd::Bytes bytes = jcd::write_jcd_document(build_sample_ring(options));
  auto temp = io::create_temp_sibling(target);
  if (!temp) return std::unexpected(temp.error().text());
  if (auto written = temp->write(bytes); !written) return std::unexpected(written.error().text());
  if (auto committed = std::move(*temp).commit(target); !committed)
    return std::unexpected(committed.error().text());
  return {};
}

}  // namespace ov::sample
