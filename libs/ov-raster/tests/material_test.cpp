#include "ov-raster/material.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render_fixture.hpp"

namespace ov::raster {
namespace {

// The context of a 64 x 64 view (centre 32, 32, eye at depth 256) with the default light.
ShadingContext context() {
  ShadingContext c;
  c.centre_x = 32;
  c.centre_y = 32;
  c.depth_reference = 32;
  c.reflection = Mat4::identity();
  return c;
}

// Shades the centre pixel, facing the viewer, over a grey 200 pixel.
std::array<int, 3> shade(const scene::RenderMaterial& m, std::span<const texture::TextureView> textures = {},
                         Point3f normal = {0, 0, 1}) {
  const PreparedMaterial prepared = *unpack_render_material(scene::render_material_bytes(m));
  std::uint8_t pixel[3] = {200, 200, 200};
  evaluate_material_at_hit(context(), shading_material(prepared), prepared, textures, 0, 0, 32, 32,
                           0, normal, {}, {1, 0, 0}, {0, 1, 0}, pixel);
  return {pixel[0], pixel[1], pixel[2]};
}

TEST(Material, DefaultMaterialFacingTheViewer) {
  const auto m = test::default_material();
  EXPECT_EQ(shade(m), (std::array<int, 3>{64, 173, 217}));
  EXPECT_EQ(shade(m, {}, {0, 0, -1}), (std::array<int, 3>{64, 173, 217}));  // lit like -n
}

TEST(Material, TransparencyBlendsWithTheOldPixel) {
  auto m = test::default_material();
  m.ambient = {1, 1, 1};
  m.transparency = 0.25f;
  // 1.0 x 0.75 + 200 x 0.25 / 255 = 0.946 -> 241 in every channel.
  EXPECT_EQ(shade(m), (std::array<int, 3>{241, 241, 241}));
}

TEST(Material, WhiteReflectionIsOpaque) {
  auto m = test::default_material();
  m.transparency = 0.5f;
  m.reflection_ref = 1;
  const texture::TextureImage white{std::vector<std::uint8_t>(4, 255), 1, 1, 4};
  const texture::TextureView views[] = {texture::view_of(white)};
  // t' = 1.2: rgb = 0.8 (1 - diffuse) + diffuse, and nothing of the old pixel is kept.
  const auto got = shade(m, views);
  EXPECT_EQ(got[2],
            static_cast<int>(std::trunc((0.8 * (1 - double{0.85f}) + double{0.85f}) * 255 + 0.5)));
  EXPECT_EQ(got[0],
            static_cast<int>(std::trunc((0.8 * (1 - double{0.25f}) + double{0.25f}) * 255 + 0.5)));
  // A reference past the texture list is ignored: the plain lit (and transparent) colour.
  m.reflection_ref = 2;
  EXPECT_NE(shade(m, views), got);
}

TEST(Material, RoundingOfTheTwoModes) {
  // Mode 1 rounds: 0.999 x 255 = 254.745 -> 255.
  auto m = test::default_material();
  m.ambient = {0.999f, 0.999f, 0.999f};
  EXPECT_EQ(shade(m), (std::array<int, 3>{255, 255, 255}));
  // Mode 0 floors the interpolated end colour: 254.
  RowSpan span;
  span.x_a = 0;
  span.x_b = 10;
  span.first_column = 0;
  span.end_column = 10;
  const RowSpan spans[] = {span};
  const SpanEndVectors ends[] = {{Colour{0.999f, 0.999f, 0.999f}, Colour{0.999f, 0.999f, 0.999f}}};
  std::vector<PreparedMaterial> materials(1);
  ShadingContext c = context();
  c.materials.resize(1);
  c.presence.assign(1, {1, 1, 1, 1});
  std::uint8_t pixel[3] = {};
  shade_row_pixel(c, materials, {}, {spans, ends, {}}, 0, 0, 4, 0, 0, pixel, false);
  EXPECT_EQ(pixel[0], 254);
  // Both ends at one column: the left vector everywhere.
  span.x_b = 0;
  const RowSpan same[] = {span};
  const SpanEndVectors split[] = {{Colour{0.5f, 0.5f, 0.5f}, Colour{1, 1, 1}}};
  shade_row_pixel(c, materials, {}, {same, split, {}}, 0, 0, 4, 0, 0, pixel, false);
  EXPECT_EQ(pixel[0], 127);
}

TEST(Material, LightWeights) {
  ShadingContext c = context();
  struct Case {
    Vec3d n;
    float roughness;
    double diffuse, specular;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0.5f, 1, 1},         {{0, 0, -1}, 0.5f, 1, 1},
      {{0, 0.6, 0.8}, 0.999f, 0.8, 0},  // the ramp factor is 0 below 1 - r = 0.001
      {{0, 0, 1}, 0.999f, 1, 1},       {{1, 0, 0}, 0.5f, 0, 0},
  };
  for (const Case& k : cases) {
    const LightWeights w = legacy_light_weights(c, k.n, k.roughness);
    EXPECT_NEAR(w.diffuse, k.diffuse, 1e-12);
    EXPECT_NEAR(w.specular, k.specular, 1e-12);
  }
}

// Row 7's hits lit together against each hit's pixel shaded alone (over the same background):
// the number of bytes of the row that differ.
std::size_t bytes_unlike_pixels_lit_alone(const ShadingContext& c,
                                          std::span<const PreparedMaterial> materials,
                                          std::span<const RowSpan> spans,
                                          std::span<const SpanAttributes> records,
                                          std::span<const RowHit> hits, std::int32_t width) {
  std::vector<std::uint8_t> together(3 * static_cast<std::size_t>(width), 90);
  std::vector<std::uint8_t> alone = together;
  std::vector<SpanAttributes> records_together(records.begin(), records.end());
  std::vector<SpanAttributes> records_alone = records_together;
  shade_row_hits(c, materials, {}, {spans, {}, records_together}, hits, 7, 1, together.data(),
                 false);
  for (const RowHit& h : hits)
    shade_row_pixel(c, materials, {}, {spans, {}, records_alone}, h.span, h.depth, h.column, 7, 1,
                    alone.data() + 3 * static_cast<std::size_t>(h.column), false);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < together.size(); ++i) differing += together[i] != alone[i];
  return differing;
}

}  // namespace

// Lit together, a row's hits get exactly the bytes each gets lit alone, whatever the normal:
// random directions and lengths, normals across the light (u = 0) and along the reflection's
// edges, opaque and transparent, plain, specular and reflective materials, under an oblique
// light and the default one.
TEST(Material, RowHitsLightAsEachPixelAlone) {
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto unit = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<float>(static_cast<double>(seed >> 11) * 0x1.0p-53 * 2.0 - 1.0);
  };
  std::vector<scene::RenderMaterial> kinds;
  kinds.push_back(test::default_material());
  auto shiny = test::default_material();
  shiny.specular = {0.9f, 0.8f, 0.7f};
  shiny.shininess_squared = 0.3f;
  kinds.push_back(shiny);
  auto reflective = shiny;
  reflective.reflection_ref = 1;  // no textures given: lit as untextured
  kinds.push_back(reflective);
  auto glass = shiny;
  glass.transparency = 0.4f;
  kinds.push_back(glass);
  constexpr std::int32_t kWidth = 4096;
  for (const bool oblique : {false, true}) {
    for (const scene::RenderMaterial& kind : kinds) {
      const PreparedMaterial prepared =
          *unpack_render_material(scene::render_material_bytes(kind));
      const std::vector<PreparedMaterial> materials{prepared};
      ShadingContext c = context();
      c.centre_x = kWidth / 2;
      if (oblique) c.light = std::array<float, 3>{0.48f, -0.36f, 0.8f};
      c.materials = {shading_material(prepared)};
      c.presence.assign(1, {1, 1, 1, 1});
      const std::array<float, 3> l = c.light ? *c.light : std::array<float, 3>{0, 0, 1};
      std::vector<RowSpan> spans(kWidth);
      std::vector<SpanAttributes> records(kWidth);
      std::vector<RowHit> hits;
      for (std::int32_t k = 0; k < kWidth; ++k) {
        Point3f n{unit(), unit(), unit()};
        if (k % 61 == 1) {  // across the light: u = 0 up to rounding
          n = {l[1], -l[0], 0};
        } else if (k % 61 == 2) {  // tiny, huge
          n = {n.x * 1e-4f, n.y * 1e-4f, n.z * 1e-4f};
        } else if (k % 61 == 3) {
          n = {n.x * 1e6f, n.y * 1e6f, n.z * 1e6f};
        } else if (k % 61 == 4) {  // near the reflection's ramp: n_z close to the light's
          n = {l[0] + 1e-6f * n.x, l[1] + 1e-6f * n.y, l[2]};
        }
        RowSpan& s = spans[static_cast<std::size_t>(k)];
        s.x_a = s.x_b = s.x_min = s.x_max = static_cast<float>(k);
        s.first_column = k;
        s.end_column = k + 1;
        SpanAttributes& a = records[static_cast<std::size_t>(k)];
        for (AttributeArray* at : {&a.attributes_a, &a.attributes_b}) {
          (*at)[5] = n.x;
          (*at)[6] = n.y;
          (*at)[7] = n.z;
        }
        hits.push_back({static_cast<std::uint32_t>(k), 10.0f * unit(), k});
      }
      EXPECT_EQ(bytes_unlike_pixels_lit_alone(c, materials, spans, records, hits, kWidth), 0u)
          << "oblique " << oblique << " transparency " << kind.transparency
                               << " specular " << kind.specular[0];
    }
  }
}

}  // namespace ov::raster

namespace ov::raster {
namespace {

// A reproducible stream of values for the randomised rows below.
struct XorShift {
  std::uint64_t seed;
  std::uint64_t next() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  }
  // Uniform in [-1, 1).
  float unit() {
    return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-53 * 2.0 - 1.0);
  }
};

// An opaque matt, an opaque shiny and a transparent shiny material.
std::vector<PreparedMaterial> plain_shiny_and_transparent() {
  std::vector<scene::RenderMaterial> kinds;
  kinds.push_back(test::default_material());
  auto shiny = test::default_material();
  shiny.specular = {0.9f, 0.8f, 0.7f};
  shiny.shininess_squared = 0.3f;
  kinds.push_back(shiny);
  auto glass = shiny;
  glass.transparency = 0.4f;
  kinds.push_back(glass);
  std::vector<PreparedMaterial> materials;
  for (const scene::RenderMaterial& kind : kinds)
    materials.push_back(*unpack_render_material(scene::render_material_bytes(kind)));
  return materials;
}

// Rows whose hits skip columns here and there and whose materials change every few spans (opaque
// and transparent, plain and shiny): lit together, every pixel as when shaded alone.
TEST(Material, RowHitsWithGapsAndMixedMaterialsLightAsEachPixelAlone) {
  XorShift random{0x2545F4914F6CDD1Dull};
  const auto next = [&] { return random.next(); };
  const auto unit = [&] { return random.unit(); };
  const std::vector<PreparedMaterial> materials = plain_shiny_and_transparent();
  constexpr std::int32_t kWidth = 4096;
  for (const std::uint64_t mixing : {3u, 17u, 64u}) {
    ShadingContext c = context();
    c.centre_x = kWidth / 2;
    c.light = std::array<float, 3>{0.48f, -0.36f, 0.8f};
    for (const PreparedMaterial& m : materials) c.materials.push_back(shading_material(m));
    c.presence.assign(materials.size(), {1, 1, 1, 1});
    std::vector<RowSpan> spans;
    std::vector<SpanAttributes> records;
    std::vector<RowHit> hits;
    std::uint32_t material = 0;
    for (std::int32_t k = 0; k < kWidth;) {
      if (next() % mixing == 0) material = static_cast<std::uint32_t>(next() % materials.size());
      const auto columns = static_cast<std::int32_t>(1 + next() % 4);
      Point3f na{unit(), unit(), unit()};
      Point3f nb{unit(), unit(), unit()};
      RowSpan s;
      s.x_a = static_cast<float>(k) - 0.5f;
      s.x_b = static_cast<float>(k + columns) - 0.5f;
      s.x_min = s.x_a;
      s.x_max = s.x_b;
      s.first_column = k;
      s.end_column = k + columns;
      s.material_index = material;
      SpanAttributes a;
      a.attributes_a[5] = na.x;
      a.attributes_a[6] = na.y;
      a.attributes_a[7] = na.z;
      a.attributes_b[5] = nb.x;
      a.attributes_b[6] = nb.y;
      a.attributes_b[7] = nb.z;
      const auto index = static_cast<std::uint32_t>(spans.size());
      spans.push_back(s);
      records.push_back(a);
      for (std::int32_t col = k; col < k + columns && col < kWidth; ++col)
        if (next() % 9 != 0) hits.push_back({index, 10.0f * unit(), col});  // some columns unseen
      k += columns;
    }
    EXPECT_EQ(bytes_unlike_pixels_lit_alone(c, materials, spans, records, hits, kWidth), 0u)
        << "mixing " << mixing;
  }
}

// A row of untextured triangle spans as the plain depth buffer gives them (PlainSpans on one row
// walk), a few columns each with some columns unseen, mixed opaque, specular and transparent
// materials: lit as one row, as the same row with one other kind of span's hit after it (so the
// row takes the hit-by-hit path), and hit by hit, the bytes are the same.
TEST(Material, PlainSpanRowLightsAsHitByHit) {
  XorShift random{0x9E3779B97F4A7C15ull};
  const auto next = [&] { return random.next(); };
  const auto unit = [&] { return random.unit(); };
  const std::vector<PreparedMaterial> materials = plain_shiny_and_transparent();
  constexpr std::int32_t kWidth = 4096;
  constexpr std::int32_t kRow = 7;
  for (const std::uint64_t mixing : {1u, 5u, 1000u}) {
    for (const std::uint64_t unseen : {3u, 9u, 1000u}) {
      ShadingContext c = context();
      c.centre_x = kWidth / 2;
      c.light = std::array<float, 3>{0.48f, -0.36f, 0.8f};
      for (const PreparedMaterial& m : materials) c.materials.push_back(shading_material(m));
      c.presence.assign(materials.size(), {1, 1, 1, 1});
      TriangleRowWalk walk;
      std::vector<PlainSpan> plain;
      std::vector<RowHit> hits;
      std::uint32_t material = 0;
      // The last column is left for the other kind of span's hit.
      for (std::int32_t k = 0; k < kWidth - 1;) {
        if (next() % mixing == 0) material = static_cast<std::uint32_t>(next() % materials.size());
        const auto columns = static_cast<std::int32_t>(1 + next() % (next() % 7 == 0 ? 40 : 4));
        const auto entry = static_cast<std::uint32_t>(walk.current.size());
        const float xa = static_cast<float>(k) - 0.5f + 0.25f * unit();
        const float xb = static_cast<float>(k + columns) - 0.5f + 0.25f * unit();
        walk.current.emplace_back(entry, TriangleRowWalk::Points{0}, std::array<float, 4>{},
                                  std::array<float, 4>{}, kRow);
        walk.current.back().normals_row = kRow;
        TriangleRowWalk::Normals& n = walk.current_normals.at_new(entry);
        n.normal = {Point3f{unit(), unit(), unit()}, Point3f{unit(), unit(), unit()}};
        n.normal_step = {};
        PlainSpan s;
        s.x_a = next() % 2 == 0 ? xa : xb;  // either end on the left
        s.x_b = s.x_a == xa ? xb : xa;
        s.first_column = k;
        s.material_index = material;
        s.walk = &walk;
        s.entry = entry;
        s.row = kRow;
        plain.push_back(s);
        for (std::int32_t col = k; col < k + columns && col < kWidth - 1; ++col)
          if (next() % unseen != 0) hits.push_back({kPlainSpanHit | entry, 10.0f * unit(), col});
        k += columns;
      }
      std::vector<std::uint8_t> together(3 * kWidth, 90);
      std::vector<std::uint8_t> mixed = together;
      std::vector<std::uint8_t> alone = together;
      std::vector<PlainSpan> plain_mixed = plain;
      std::vector<PlainSpan> plain_alone = plain;
      shade_row_hits(c, materials, {}, {{}, {}, {}, plain}, hits, kRow, 1, together.data(), false);
      // One span of a full record, of the first material, on the last column.
      RowSpan other;
      other.x_a = kWidth - 1.5f;
      other.x_b = kWidth - 0.5f;
      other.x_min = other.x_a;
      other.x_max = other.x_b;
      other.first_column = kWidth - 1;
      other.end_column = kWidth;
      SpanAttributes record;
      record.attributes_a[7] = 1;
      record.attributes_b[7] = 1;
      std::vector<RowSpan> spans{other};
      std::vector<SpanAttributes> records{record};
      std::vector<RowHit> with_other = hits;
      with_other.push_back({0, 1.0f, kWidth - 1});
      shade_row_hits(c, materials, {}, {spans, {}, records, plain_mixed}, with_other, kRow, 1,
                     mixed.data(), false);
      for (const RowHit& h : hits)
        shade_row_hits(c, materials, {}, {{}, {}, {}, plain_alone}, std::span(&h, 1), kRow, 1,
                       alone.data(), false);
      std::size_t differing_mixed = 0;
      std::size_t differing_alone = 0;
      for (std::size_t i = 0; i + 3 < together.size(); ++i) {
        differing_mixed += together[i] != mixed[i];
        differing_alone += together[i] != alone[i];
      }
      EXPECT_EQ(differing_mixed, 0u) << "mixing " << mixing << " unseen " << unseen;
      EXPECT_EQ(differing_alone, 0u) << "mixing " << mixing << " unseen " << unseen;
    }
  }
}

// A row of PlainSpans (either end on the left, one to forty columns seen, some with both ends
// at one column, some seen only from more than a thousand columns past their first, one
// material without normals) lit as one row, against the same spans as full records shaded
// pixel by pixel: the same bytes.
TEST(Material, PlainSpanRowLightsAsItsRecordsPixelByPixel) {
  XorShift random{0xD1B54A32D192ED03ull};
  const auto next = [&] { return random.next(); };
  const auto unit = [&] { return random.unit(); };
  std::vector<PreparedMaterial> materials = plain_shiny_and_transparent();
  materials.push_back(materials[1]);  // shiny again, lit without its normals
  constexpr std::int32_t kWidth = 4096;
  constexpr std::int32_t kRow = 7;
  ShadingContext c = context();
  c.centre_x = kWidth / 2;
  c.light = std::array<float, 3>{0.48f, -0.36f, 0.8f};
  for (const PreparedMaterial& m : materials) c.materials.push_back(shading_material(m));
  c.presence.assign(materials.size(), {1, 1, 1, 1});
  c.presence.back() = {1, 0, 1, 1};
  TriangleRowWalk walk;
  std::vector<PlainSpan> plain;
  std::vector<RowSpan> spans;
  std::vector<SpanAttributes> records;
  std::vector<RowHit> plain_hits;
  std::vector<RowHit> record_hits;
  std::uint32_t material = 0;
  for (std::int32_t k = 0; k < kWidth;) {
    if (next() % 4 == 0) material = static_cast<std::uint32_t>(next() % materials.size());
    const std::uint64_t kind = next() % 16;
    // A long span starts far to the left of the columns it is seen on.
    const auto columns = static_cast<std::int32_t>(1 + next() % (kind < 4 ? 40 : 3));
    const std::int32_t start = kind == 0 ? k - static_cast<std::int32_t>(1100 + next() % 400) : k;
    const auto entry = static_cast<std::uint32_t>(walk.current.size());
    const float xa = static_cast<float>(start) - 0.5f + 0.25f * unit();
    const float xb = kind == 1 ? xa : static_cast<float>(k + columns) - 0.5f + 0.25f * unit();
    const std::array<Point3f, 2> ends{Point3f{unit(), unit(), unit()},
                                      Point3f{unit(), unit(), unit()}};
    walk.current.emplace_back(entry, TriangleRowWalk::Points{0}, std::array<float, 4>{},
                              std::array<float, 4>{}, kRow);
    walk.current.back().normals_row = kRow;
    TriangleRowWalk::Normals& n = walk.current_normals.at_new(entry);
    n.normal = ends;
    n.normal_step = {};
    const bool swapped = next() % 2 == 0;  // either end on the left
    PlainSpan s;
    s.x_a = swapped ? xb : xa;
    s.x_b = swapped ? xa : xb;
    s.first_column = start;
    s.material_index = material;
    s.walk = &walk;
    s.entry = entry;
    s.row = kRow;
    plain.push_back(s);
    // The same span as a record: end A's normal is the walk's first.
    RowSpan r;
    r.x_a = s.x_a;
    r.x_b = s.x_b;
    r.x_min = std::min(s.x_a, s.x_b);
    r.x_max = std::max(s.x_a, s.x_b);
    r.first_column = start;
    r.end_column = k + columns;
    r.material_index = material;
    SpanAttributes a;
    for (std::size_t i = 0; i < 3; ++i) {
      a.attributes_a[5 + i] = i == 0 ? ends[0].x : i == 1 ? ends[0].y : ends[0].z;
      a.attributes_b[5 + i] = i == 0 ? ends[1].x : i == 1 ? ends[1].y : ends[1].z;
    }
    spans.push_back(r);
    records.push_back(a);
    for (std::int32_t col = k; col < k + columns && col < kWidth; ++col) {
      if (next() % 7 == 0) continue;  // some columns unseen
      const float depth = 10.0f * unit();
      plain_hits.push_back({kPlainSpanHit | entry, depth, col});
      record_hits.push_back({entry, depth, col});
    }
    k += columns;
  }
  std::vector<std::uint8_t> together(3 * kWidth, 90);
  std::vector<std::uint8_t> alone = together;
  shade_row_hits(c, materials, {}, {{}, {}, {}, plain}, plain_hits, kRow, 1, together.data(),
                 false);
  for (const RowHit& h : record_hits)
    shade_row_pixel(c, materials, {}, {spans, {}, records}, h.span, h.depth, h.column, kRow, 1,
                    alone.data() + 3 * static_cast<std::size_t>(h.column), false);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < together.size(); ++i) differing += together[i] != alone[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(plain_hits.size(), 3000u);
}

}  // namespace
}  // namespace ov::raster
