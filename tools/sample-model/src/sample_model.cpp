#include "sample-model/sample_model.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "orvacad-jcd/writer.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::sample {
namespace {

#include "lettering_outlines.inc"

// The ring lies in the XY plane around the Z axis (the finger's axis); its top is at +Y.
constexpr double kShankRadius = 9.5;     // centre line of the tube, mm
constexpr double kShankDepth = 1.0;      // radial half-thickness of the tube
constexpr double kShankHalfWidth = 1.5;  // half-width along Z
constexpr float kBezelRadius = 2.8f;     // control polygon of the bezel's round contour
constexpr float kBezelHeight = 2.0f;
constexpr float kCentreStoneScale = 4.0f;
constexpr std::uint32_t kRoundStoneSlot = 0;  // first blank of the built-in gem library
constexpr std::uint32_t kSmoothFacet = 0x20000u;
constexpr std::uint32_t kHiddenState = 2;

using Row = std::array<float, 16>;

jcd::Matrix words(const Row& m) {
  jcd::Matrix out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = std::bit_cast<std::uint32_t>(m[i]);
  return out;
}

constexpr Row kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

jcd::JcdObjectHeader header(const char* name, std::uint32_t state, std::uint32_t flags) {
  jcd::JcdObjectHeader h;
  h.state = state;
  h.flags = flags;
  h.facet_frame = words(kIdentity);
  h.placement = words(kIdentity);
  for (const char* c = name; *c != '\0'; ++c) h.name.push_back(static_cast<std::uint8_t>(*c));
  return h;
}

std::uint64_t tube_segments(std::uint64_t triangles) { return triangles < 100'000 ? 16 : 32; }

std::uint64_t ring_count(std::uint64_t triangles) {
  const std::uint64_t segments = tube_segments(triangles);
  const std::uint64_t per_ring = 2 * segments;
  return std::max<std::uint64_t>(3, (triangles + per_ring - 1) / per_ring);
}

// A torus of elliptic cross-section, two triangles per quad, faces wound outward.
jcd::Facet shank(std::uint64_t triangles) {
  const std::uint64_t rings = ring_count(triangles);
  const std::uint64_t segments = tube_segments(triangles);
  jcd::Facet f;
  f.header = header("shank", 0, kSmoothFacet);
  f.points.reserve(rings * segments);
  for (std::uint64_t i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(rings);
    for (std::uint64_t j = 0; j < segments; ++j) {
      const double v =
          2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(segments);
      const double r = kShankRadius + kShankDepth * std::cos(v);
      f.points.push_back({static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                          static_cast<float>(kShankHalfWidth * std::sin(v)), 0});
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

// A round seat on top of the shank: one closed contour in the XZ plane swept up along Y.
jcd::Block bezel() {
  jcd::Block b;
  b.header = header("bezel", 0, 0);
  const float base = static_cast<float>(kShankRadius + kShankDepth) - 0.2f;
  b.aux_matrix = words({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, base, 0, 1});
  constexpr std::uint32_t kCorners = 8;
  for (std::uint32_t k = 0; k < kCorners; ++k) {
    const double a = 2 * std::numbers::pi * k / kCorners;
    b.block_points.push_back({static_cast<float>(kBezelRadius * std::cos(a)), 0.0f,
                              static_cast<float>(kBezelRadius * std::sin(a))});
  }
  b.segments = {{static_cast<std::int32_t>(kCorners), 4}};
  b.segment_count = 1;
  // Contour in X and Z, swept along Y; both ends flat.
  b.block_params = {0, 2, 1, 0, 0, std::bit_cast<std::uint32_t>(kBezelHeight), 0};
  return b;
}

jcd::Ref stone(std::uint64_t number, const Row& placement) {
  jcd::Ref r;
  const std::string name = "stone-" + std::to_string(number);
  r.header = header(name.c_str(), 0, 0);
  r.transform = words(placement);
  r.target = kRoundStoneSlot;
  return r;
}

// The centre stone sits on the bezel; the pavé runs along the rest of the shank, table
// outward, in two rows across the width once the stones are many.
std::vector<jcd::Ref> stones(std::uint64_t count) {
  std::vector<jcd::Ref> out;
  if (count == 0) return out;
  const float top = static_cast<float>(kShankRadius + kShankDepth) - 0.2f + kBezelHeight;
  const float s0 = kCentreStoneScale;
  // Local X along +X, local Y along -Z, the table's normal up (+Y): a proper rotation.
  out.push_back(stone(1, {s0, 0, 0, 0, 0, 0, -s0, 0, 0, s0, 0, 0, 0, top, 0, 1}));
  const std::uint64_t pave = count - 1;
  if (pave == 0) return out;
  const bool two_rows = pave > 40;
  const std::uint64_t per_row = two_rows ? (pave + 1) / 2 : pave;
  const double span = 300.0 / 360.0 * 2 * std::numbers::pi;
  const double pitch = (kShankRadius + kShankDepth) * span / static_cast<double>(per_row);
  const float s = static_cast<float>(std::clamp(pitch * 0.9, 0.2, 1.5));
  for (std::uint64_t i = 0; i < pave; ++i) {
    const std::uint64_t slot = two_rows ? i / 2 : i;
    const double u = std::numbers::pi / 2 + std::numbers::pi / 6 +
                     span * (static_cast<double>(slot) + 0.5) / static_cast<double>(per_row);
    const float z =
        two_rows ? static_cast<float>((i % 2 == 0 ? 0.45 : -0.45) * kShankHalfWidth) : 0.0f;
    const float c = static_cast<float>(std::cos(u)), n = static_cast<float>(std::sin(u));
    const float at = static_cast<float>(kShankRadius + kShankDepth);
    // Local X along the shank, local Y across it, local Z (the table's normal) outward.
    out.push_back(
        stone(i + 2, {-n * s, c * s, 0, 0, 0, 0, s, 0, c * s, n * s, 0, 0, at * c, at * n, z, 1}));
  }
  return out;
}

// One letter of the inner lettering: the outline on the 0..10000 grid, `height` mm tall, its
// left edge at `left`, in the plane y = kLetteringPlane of the Block's own frame; the Block's
// frame is turned half a turn about Z, so the letter stands on the inside of the ring's bottom,
// readable from the ring's centre, and rises out of the shank towards the finger.
constexpr float kLetteringPlane = 8.30f;
constexpr float kLetteringHeight = 1.2f;
constexpr float kLetteringDepth = 0.25f;

jcd::Block letter(const char* name, std::span<const std::int32_t> counts,
                  std::span<const std::int32_t> grid, float left) {
  jcd::Block b;
  b.header = header(name, 0, 0);
  b.aux_matrix = words({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const float unit = kLetteringHeight / 10000.0f;
  for (std::size_t i = 0; i + 1 < grid.size(); i += 2)
    b.block_points.push_back({left + static_cast<float>(grid[i]) * unit, kLetteringPlane,
                              static_cast<float>(grid[i + 1]) * unit - kLetteringHeight / 2});
  for (const std::int32_t count : counts) b.segments.push_back({count, 0});  // straight edges
  b.segment_count = static_cast<std::uint32_t>(b.segments.size());
  // Outline in X and Z, swept along Y; both ends flat.
  b.block_params = {0, 2, 1, 0, 0, std::bit_cast<std::uint32_t>(kLetteringDepth), 0};
  return b;
}

// "KZ" in DejaVu Sans capitals: the lettering a geometry export removes.
std::vector<jcd::Block> lettering() {
  return {letter("lettering-K", kLetterKCounts, kLetterKPoints, -1.3f),
          letter("lettering-Z", kLetterZCounts, kLetterZPoints, 0.1f)};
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
  return 2 * ring_count(options.shank_triangles) * tube_segments(options.shank_triangles);
}

std::optional<std::string> options_problem(const SampleOptions& options) {
  if (options.stones > kMaxStones) return "--stones 须在 0..100000";
  if (options.shank_triangles < kMinShankTriangles || options.shank_triangles > kMaxShankTriangles)
    return "--shank-triangles 须在 96..20000000";
  return std::nullopt;
}

jcd::JcdDocument build_sample_ring(const SampleOptions& options) {
  std::vector<jcd::JcdEntry> entries;
  entries.push_back({shank(options.shank_triangles), jcd::kMarkerColon});
  entries.push_back({bezel(), jcd::kMarkerColon});
  for (auto& r : stones(options.stones)) entries.push_back({std::move(r), jcd::kMarkerColon});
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
