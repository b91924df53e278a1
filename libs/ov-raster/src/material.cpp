#include "ov-raster/material.hpp"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ov-core/stop.hpp"
#include "ov-raster/debug_switches.hpp"
#include "ov-raster/render/diagnostics.hpp"
#include "ov-raster/render/repeated_sum.hpp"
#include "ov-texture/texture_sampling.hpp"
#include "ov-texture/texture_uv.hpp"
#include "snapshot/le_bytes.hpp"

namespace ov::raster {
namespace {

// The single-precision 1e-10: vectors shorter than its root are left as they are.
constexpr double kNormaliseFloor = 1.0000000133514320e-10;

Vec3d normalised(Vec3d v) {
  const double q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (!(q > kNormaliseFloor)) return v;
  const double len = std::sqrt(q);
  return {v[0] / len, v[1] / len, v[2] / len};
}

Vec3d vec(Point3f p) { return {p.x, p.y, p.z}; }
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Colour read_colour(const std::uint8_t* at) {
  return {le::f32(at), le::f32(at + 4), le::f32(at + 8)};
}

// The texture of 1-based reference `r` when present and within the list.
const texture::TextureView* texture_at(std::span<const texture::TextureView> textures, std::uint32_t present,
                              std::uint32_t r) {
  if (present == 0 || r == 0 || r > textures.size()) return nullptr;
  return &textures[r - 1];
}

// The largest channel, ignoring NaN operands.
double max_channel(const std::array<double, 3>& t) {
  double m = std::nan("");
  for (const double c : t)
    if (!std::isnan(c) && (std::isnan(m) || c > m)) m = c;
  return m;
}

std::uint8_t round_byte(double c) {
  const double v = std::trunc(c * 255.0 + 0.5);
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

std::uint8_t floor_byte(float c) {
  const double v = std::floor(double{c} * 255.0);
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

// Which of the 14 attributes a presence byte governs: u v (byte 2), position (0), normal (1),
// tangents (3).
constexpr std::array<std::uint8_t, kAttributeCount> kPresenceOf = {2, 2, 0, 0, 0, 1, 1,
                                                                   1, 3, 3, 3, 3, 3, 3};

}  // namespace

ShadingMaterial shading_material(const PreparedMaterial& m) {
  const std::uint8_t* r = m.rest.data();  // record byte 40 onwards
  ShadingMaterial s;
  s.ambient = read_colour(r);
  s.diffuse = read_colour(r + 12);
  s.specular = read_colour(r + 24);
  s.roughness = le::f32(r + 36);
  s.transparency = le::f32(r + 40);
  s.mapping_mode = le::u32(r + 44);
  for (std::size_t i = 0; i < 16; ++i) s.texture_matrix[i] = le::f32(r + 48 + 4 * i);
  return s;
}

ShadingContext ShadingContext::build(const SnapshotView& view,
                                     std::span<const PreparedMaterial> materials,
                                     std::span<const PreparedObject> prepared) {
  ShadingContext c;
  const auto centre = view.view_centre();
  c.centre_x = centre[0];
  c.centre_y = centre[1];
  c.depth_reference = view.depth_reference();
  c.reflection = view.reflection_matrix();
  if (view.light_present()) c.light = view.light_direction();
  c.materials.reserve(materials.size());
  for (const PreparedMaterial& m : materials) c.materials.push_back(shading_material(m));
  c.presence.assign(materials.size(), {1, 1, 1, 1});
  std::vector<bool> seen(materials.size(), false);
  for (const PreparedObject& o : prepared) {
    if (o.material_index < materials.size() && !seen[o.material_index]) {
      seen[o.material_index] = true;
      c.presence[o.material_index] = o.attribute_flags;
    }
  }
  return c;
}

namespace {

// The normal turned towards the viewer of pixel (x, y) at `depth`, for the transparency fall-off
// and the reflection look-ups.
[[gnu::always_inline]] inline Vec3d view_adjusted(const ShadingContext& context, const Vec3d& n,
                                                  std::int32_t x, std::int32_t y, float depth) {
  const Vec3d view_dir = normalised({static_cast<float>(double{context.centre_x} - x),
                                     static_cast<float>(-(double{context.centre_y} - y)),
                                     8.0 * context.depth_reference - depth});
  Vec3d s = n;
  const double d = dot(view_dir, n);
  if (d > 0.1) {
    const double k = (d - 0.1) / d * 0.5555555555555556;
    s = normalised({n[0] - view_dir[0] * k, n[1] - view_dir[1] * k, n[2] - (view_dir[2] - 1) * k});
  }
  return s;
}

// Diffuse (or, reflective, the larger of ambient and diffuse) screened with the specular.
[[gnu::always_inline]] inline std::array<double, 3> lit_rgb(const ShadingMaterial& material,
                                                            bool reflective, const LightWeights& w,
                                                            const std::array<double, 3>& diffuse,
                                                            const std::array<double, 3>& ambient) {
  std::array<double, 3> rgb{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double base = reflective ? std::max(ambient[c], diffuse[c])
                                   : std::max(ambient[c], diffuse[c] * w.diffuse);
    const double highlight = w.specular * material.specular[c];
    rgb[c] = highlight + base - highlight * base;
  }
  return rgb;
}

// `rgb` blended over the pixel's old bytes by `tau` (when positive) and stored.
[[gnu::always_inline]] inline void blend_into(std::array<double, 3> rgb, double tau,
                                              std::uint8_t* pixel) {
  if (tau > 0) {
    const std::array<double, 3> old{static_cast<double>(pixel[2]), static_cast<double>(pixel[1]),
                                    static_cast<double>(pixel[0])};
    for (std::size_t c = 0; c < 3; ++c) {
      const double blended = rgb[c] * (1 - tau) + old[c] * tau / 255;
      rgb[c] = c == 0 ? blended : static_cast<float>(blended);
    }
  }
  pixel[0] = round_byte(rgb[2]);
  pixel[1] = round_byte(rgb[1]);
  pixel[2] = round_byte(rgb[0]);
}

// The light weights, inlined into the per-pixel shading.
[[gnu::always_inline]] inline LightWeights light_weights(const ShadingContext& context, Vec3d n,
                                                         float roughness) {
  if (n[2] < 0) n = {-n[0], -n[1], -n[2]};
  n = normalised(n);
  const Vec3d light = context.light
                          ? Vec3d{(*context.light)[0], (*context.light)[1], (*context.light)[2]}
                          : Vec3d{0, 0, 1};
  const double r = roughness;
  const double m = 1.0 - r >= 0.001 ? 1.0 / (1.0 - r) : 0.0;
  const double u = dot(n, light);
  const double v = 2.0 * n[2] * u - light[2];
  const double vf = static_cast<float>(v);
  double specular = 0;
  if (vf < 0)
    specular = 0;
  else if (vf >= 1)
    specular = 1;
  else if (vf - r >= 0)
    specular = m * (vf - r);
  specular = std::min(specular, 1.0);
  double diffuse = static_cast<float>(u) < 0 ? 0.0 : u;
  diffuse = std::min(diffuse, 1.0);
  return {diffuse, specular};
}

}  // namespace

LightWeights legacy_light_weights(const ShadingContext& context, Vec3d n, float roughness) {
  return light_weights(context, n, roughness);
}

void evaluate_material_at_hit(const ShadingContext& context, const ShadingMaterial& material,
                              const PreparedMaterial& refs, std::span<const texture::TextureView> textures,
                              float u_in, float v_in, std::int32_t x, std::int32_t y, float depth,
                              Point3f normal, Point3f position, Point3f tangent, Point3f bitangent,
                              std::uint8_t* pixel, bool probed) {
  Vec3d n = normalised(vec(normal));
  const texture::TextureCoordinates uv =
      texture::texture_coordinates(material.mapping_mode, material.texture_matrix, position, u_in, v_in);
  if (const texture::TextureView* bump = texture_at(textures, refs.has_bump, refs.bump)) {
    const auto g = texture::sample_bump_gradient(*bump, uv.u, uv.v);
    const Vec3d t = normalised(vec(tangent));
    const Vec3d b = normalised(vec(bitangent));
    std::array<float, 3> tp{};
    std::array<float, 3> bp{};
    for (std::size_t i = 0; i < 3; ++i) {
      tp[i] = static_cast<float>(t[i]) + g[0] * static_cast<float>(n[i]);
      bp[i] = static_cast<float>(b[i]) + g[1] * static_cast<float>(n[i]);
    }
    const Vec3d bd{bp[0], bp[1], bp[2]};
    const Vec3d td{tp[0], tp[1], tp[2]};
    n = normalised({bd[1] * td[2] - bd[2] * td[1], bd[2] * td[0] - bd[0] * td[2],
                    bd[0] * td[1] - bd[1] * td[0]});
  }
  const LightWeights w = light_weights(context, n, material.roughness);
  if (n[2] < 0) n = normalised({-n[0], -n[1], -n[2]});

  std::array<double, 3> diffuse{material.diffuse[0], material.diffuse[1], material.diffuse[2]};
  std::array<double, 3> ambient{material.ambient[0], material.ambient[1], material.ambient[2]};
  if (const texture::TextureView* tex = texture_at(textures, refs.has_texture, refs.texture)) {
    const auto t = texture::sample_texture_rgb(*tex, uv.u, uv.v);
    if (probed)
      write_diagnostic_line(
          fmt::format("DIFFDBG ({},{}) u={:.17} v={:.17} t=({:.17},{:.17},{:.17}) dims={}x{} dw={} "
                      "rgb_pre={}\n",
                      x, y, uv.u, uv.v, t[0], t[1], t[2], tex->width, tex->height, w.diffuse,
                      fmt::join(diffuse, ",")));
    for (std::size_t c = 0; c < 3; ++c) {
      diffuse[c] = t[c] + diffuse[c] - t[c] * diffuse[c];
      ambient[c] = ambient[c] * diffuse[c];
    }
  }
  Vec3d s = view_adjusted(context, n, x, y, depth);
  const bool reflective = refs.has_reflection != 0;
  std::array<double, 3> rgb = lit_rgb(material, reflective, w, diffuse, ambient);
  if (probed)
    write_diagnostic_line(fmt::format(
        "MATDBG ({},{}) dw={} sw={} n=[{}] rgb=[{}] x255=({},{},{})\n", x, y, w.diffuse, w.specular,
        fmt::join(n, ", "), fmt::join(rgb, ", "), rgb[0] * 255, rgb[1] * 255, rgb[2] * 255));
  double tau = material.transparency;
  const Point3f s_point{static_cast<float>(s[0]), static_cast<float>(s[1]),
                        static_cast<float>(s[2])};
  if (const texture::TextureView* tex = texture_at(textures, refs.has_reflection, refs.reflection)) {
    const Point3f p = texture::project_texture_uv(context.reflection, s_point);
    const auto t = texture::sample_texture_rgb(*tex, (double{p.x} + 1) * 0.5, (double{p.y} + 1) * 0.5);
    std::array<double, 3> tt{};
    for (std::size_t c = 0; c < 3; ++c) {
      tt[c] = static_cast<float>(double{t[c]} * 1.2);
      rgb[c] = tt[c] < 1 ? diffuse[c] * tt[c] : (tt[c] - 1) * (1 - diffuse[c]) * 4 + diffuse[c];
    }
    tau *= 1 - std::min(1.0, max_channel(tt));
  }
  if (const texture::TextureView* tex = texture_at(textures, refs.has_gloss, refs.gloss)) {
    const Point3f p = texture::project_texture_uv(context.reflection, s_point);
    const auto t = texture::sample_texture_rgb(*tex, (double{p.x} + 1) * 0.5, (double{p.y} + 1) * 0.5);
    std::array<double, 3> tt{t[0], t[1], t[2]};
    if (probed)
      write_diagnostic_line(fmt::format(
          "SPECDBG ({},{}) n_view=({:.9},{:.9},{:.9}) p=({:.9},{:.9}) ru={:.17} rv={:.17} "
          "t=({},{},{}) dims={}x{}\n",
          x, y, s[0], s[1], s[2], p.x, p.y, (double{p.x} + 1) * 0.5, (double{p.y} + 1) * 0.5, t[0],
          t[1], t[2], tex->width, tex->height));
    for (std::size_t c = 0; c < 3; ++c) rgb[c] = tt[c] + rgb[c] - tt[c] * rgb[c];
    tau *= 1 - std::min(1.0, max_channel(tt));
  }
  if (s[2] < 0) s = {-s[0], -s[1], -s[2]};
  if (s[2] < 0.25) tau *= s[2] * s[2] * 4 + 0.75;
  if (probed)
    write_diagnostic_line(fmt::format(
        "BLENDDBG ({},{}) tau={} n_view2={} out=({},{},{}) rgb=({:.17},{:.17},{:.17})\n", x, y, tau,
        s[2], pixel[2], pixel[1], pixel[0], rgb[0], rgb[1], rgb[2]));
  blend_into(rgb, tau, pixel);
}

namespace {

Colour shade_vertex_colours(const RowSpan& span, const SpanEndVectors& ends, std::int32_t column,
                            std::uint8_t* pixel) {
  const bool a_left = span.x_a <= span.x_b;
  const Colour& left = a_left ? ends[0] : ends[1];
  const Colour& right = a_left ? ends[1] : ends[0];
  const float xl = a_left ? span.x_a : span.x_b;
  const float xr = a_left ? span.x_b : span.x_a;
  Colour colour = left;
  if (xr - xl != 0) {
    const float inv = 1.0f / (xr - xl);
    Colour step{};
    for (std::size_t c = 0; c < 3; ++c) step[c] = (right[c] - left[c]) * inv;
    const std::int32_t f = span.first_column;
    for (std::size_t c = 0; c < 3; ++c)
      colour[c] = left[c] + (static_cast<float>(f) - xl) * step[c];
    if (column > f) {
      const auto columns = static_cast<std::uint64_t>(std::int64_t{column} - f);
      for (std::size_t c = 0; c < 3; ++c) colour[c] = walked_sum(colour[c], step[c], columns);
    }
  }
  pixel[0] = floor_byte(colour[2]);
  pixel[1] = floor_byte(colour[1]);
  pixel[2] = floor_byte(colour[0]);
  return colour;
}

Point3f normal_at(const AttributeArray& a) { return {a[5], a[6], a[7]}; }
std::string vector_text(Point3f p) { return shortest_vector({p.x, p.y, p.z}); }
std::string colour_text(const Colour& c) { return shortest_vector(c); }

// Moves the span's running state to `column`, starting it on the span's first pixel of the row.
void advance_state(const RowSpan& span, SpanAttributes& a,
                   const std::array<std::uint8_t, 4>& presence, std::int32_t column) {
  using Tag = SpanInterpolationState::Tag;
  SpanInterpolationState& st = a.state;
  if (st.tag == Tag::not_started) {
    st.column = std::min(column, span.first_column);
    if (span.x_a != span.x_b) {
      const bool a_left = span.x_a < span.x_b;
      const float xl = a_left ? span.x_a : span.x_b;
      const float xr = a_left ? span.x_b : span.x_a;
      const float inv = 1.0f / (xr - xl);
      const float ds = static_cast<float>(st.column) - xl;
      auto start = [&](float ql, float qr, float& value, float& step) {
        step = (qr - ql) * inv;
        value = ql + ds * step;
      };
      start(a_left ? span.depth_a : span.depth_b, a_left ? span.depth_b : span.depth_a, st.depth,
            st.depth_step);
      start(a_left ? span.y_a : span.y_b, a_left ? span.y_b : span.y_a, st.row, st.row_step);
      const AttributeArray& l = a_left ? a.attributes_a : a.attributes_b;
      const AttributeArray& r = a_left ? a.attributes_b : a.attributes_a;
      for (std::size_t i = 0; i < kAttributeCount; ++i) {
        if ((presence[kPresenceOf[i]] & 1u) != 0) {
          start(l[i], r[i], st.values[i], st.steps[i]);
        } else {
          st.values[i] = 0;
          st.steps[i] = 0;
        }
      }
      st.tag = Tag::interpolating;
    } else {
      st.depth = span.depth_b;
      st.depth_step = 0;
      st.row = span.y_b;
      st.row_step = 0;
      st.values = a.attributes_b;
      st.steps = {};
      st.tag = Tag::constant;
    }
  }
  while (st.column < column) {
    st.depth += st.depth_step;
    st.row += st.row_step;
    for (std::size_t i = 0; i < kAttributeCount; ++i) st.values[i] += st.steps[i];
    ++st.column;
  }
}

// advance_state's normal alone, for spans lit by plain_lit: every hit of such a span is shaded
// through here or start_plain_run (the material decides the path, and a span keeps its
// material), so the running state carries only the normal and nothing reads its other values.
// The state is given by its parts (the normal's three values and steps); `ends` gives the
// span's end normals when the state starts.
template <class Ends>
[[gnu::always_inline]] inline Point3f advance_normal_state(
    float x_a, float x_b, std::int32_t first_column, bool present, Ends&& ends,
    SpanInterpolationState::Tag& tag, std::int32_t& state_column, float* values, float* steps,
    std::int32_t column) {
  using Tag = SpanInterpolationState::Tag;
  if (tag == Tag::not_started) {
    const std::array<Point3f, 2> end_normals = ends();
    state_column = std::min(column, first_column);
    if (x_a != x_b) {
      const bool a_left = x_a < x_b;
      const float xl = a_left ? x_a : x_b;
      const float xr = a_left ? x_b : x_a;
      const float inv = 1.0f / (xr - xl);
      const float ds = static_cast<float>(state_column) - xl;
      const Point3f& l = a_left ? end_normals[0] : end_normals[1];
      const Point3f& r = a_left ? end_normals[1] : end_normals[0];
      for (std::size_t i = 0; i < 3; ++i) {
        if (present) {
          steps[i] = (r[i] - l[i]) * inv;
          values[i] = l[i] + ds * steps[i];
        } else {
          values[i] = 0;
          steps[i] = 0;
        }
      }
      tag = Tag::interpolating;
    } else {
      for (std::size_t i = 0; i < 3; ++i) {
        values[i] = end_normals[1][i];
        steps[i] = 0;
      }
      tag = Tag::constant;
    }
  }
  if (state_column < column) {
    const auto columns = static_cast<std::uint64_t>(std::int64_t{column} - state_column);
    if (columns <= kLoopedWalk) {
      // The three components' column-by-column additions side by side, lane by lane.
      const __m128 step = _mm_setr_ps(steps[0], steps[1], steps[2], 0.0f);
      __m128 value = _mm_setr_ps(values[0], values[1], values[2], 0.0f);
      for (std::uint64_t n = 0; n < columns; ++n) value = _mm_add_ps(value, step);
      alignas(16) std::array<float, 4> out;
      _mm_store_ps(out.data(), value);
      for (std::size_t i = 0; i < 3; ++i) values[i] = out[i];
    } else {
      for (std::size_t i = 0; i < 3; ++i) values[i] = walked_sum(values[i], steps[i], columns);
    }
    state_column = column;
  }
  return {values[0], values[1], values[2]};
}

[[gnu::always_inline]] inline Point3f advance_normal(const RowSpan& span, SpanAttributes& a,
                                                     const std::array<std::uint8_t, 4>& presence,
                                                     std::int32_t column) {
  constexpr std::size_t kNormal = 5;
  SpanInterpolationState& st = a.state;
  return advance_normal_state(
      span.x_a, span.x_b, span.first_column, (presence[kPresenceOf[kNormal]] & 1u) != 0,
      [&] { return span_normals_at_ends(a); }, st.tag, st.column, st.values.data() + kNormal,
      st.steps.data() + kNormal, column);
}

// advance_normal_state for a PlainSpan (whose state is its own) at the first hit of a run, with
// the normal and its step left in lanes (x, y, z, 0) rather than read back from the state: the
// same operations component by component (each lane's f32 subtraction, multiplication and
// addition is the scalar one). The state's tag and step are kept; its normal and column are the
// caller's to store when the run ends.
[[gnu::always_inline]] inline void start_plain_run(PlainSpan& span,
                                                   const std::array<std::uint8_t, 4>& presence,
                                                   std::int32_t column, __m128& normal,
                                                   __m128& step) {
  using Tag = SpanInterpolationState::Tag;
  constexpr std::size_t kNormal = 5;
  std::int32_t from = 0;
  if (span.tag == Tag::not_started) {
    const std::array<Point3f, 2> ends = plain_span_normals_at_ends(span);
    from = std::min(column, span.first_column);
    if (span.x_a != span.x_b) {
      // Which end is on the left falls either way at random: chosen without a branch. With
      // a_left = x_a < x_b, (a_left ? x_a : x_b) is minss(x_a, x_b) and (a_left ? x_b : x_a)
      // is maxss(x_b, x_a), NaN included.
      const __m128 x_a = _mm_set_ss(span.x_a);
      const __m128 x_b = _mm_set_ss(span.x_b);
      const float xl = _mm_cvtss_f32(_mm_min_ss(x_a, x_b));
      const float xr = _mm_cvtss_f32(_mm_max_ss(x_b, x_a));
      const float inv = 1.0f / (xr - xl);
      const float ds = static_cast<float>(from) - xl;
      if ((presence[kPresenceOf[kNormal]] & 1u) != 0) {
        const __m128 a_left = _mm_cmplt_ps(_mm_set1_ps(span.x_a), _mm_set1_ps(span.x_b));
        const __m128 end_a = _mm_setr_ps(ends[0].x, ends[0].y, ends[0].z, 0.0f);
        const __m128 end_b = _mm_setr_ps(ends[1].x, ends[1].y, ends[1].z, 0.0f);
        const __m128 left = _mm_or_ps(_mm_and_ps(a_left, end_a), _mm_andnot_ps(a_left, end_b));
        const __m128 right = _mm_or_ps(_mm_and_ps(a_left, end_b), _mm_andnot_ps(a_left, end_a));
        step = _mm_mul_ps(_mm_sub_ps(right, left), _mm_set1_ps(inv));
        normal = _mm_add_ps(left, _mm_mul_ps(_mm_set1_ps(ds), step));
      } else {
        step = _mm_setzero_ps();
        normal = _mm_setzero_ps();
      }
      span.tag = Tag::interpolating;
    } else {
      normal = _mm_setr_ps(ends[1].x, ends[1].y, ends[1].z, 0.0f);
      step = _mm_setzero_ps();
      span.tag = Tag::constant;
    }
    alignas(16) std::array<float, 4> kept;
    _mm_store_ps(kept.data(), step);
    span.normal_step = {kept[0], kept[1], kept[2]};
  } else {
    from = span.column;
    normal = _mm_setr_ps(span.normal[0], span.normal[1], span.normal[2], 0.0f);
    step = _mm_setr_ps(span.normal_step[0], span.normal_step[1], span.normal_step[2], 0.0f);
  }
  if (from < column) {
    const auto columns = static_cast<std::uint64_t>(std::int64_t{column} - from);
    normal = walked_lanes(normal, step, columns);
  }
}

}  // namespace

void shade_row_pixel(const ShadingContext& context, std::span<const PreparedMaterial> materials,
                     std::span<const texture::TextureView> textures, ShadedRow row, std::uint32_t span_index,
                     float depth, std::int32_t column, std::int32_t image_row,
                     std::uint32_t shading_mode, std::uint8_t* pixel, bool pixel_diagnostics) {
  core::require(span_index < row.spans.size(), "span index beyond the row's spans");
  const RowSpan& span = row.spans[span_index];
  core::require(
      span.material_index < materials.size() && span.material_index < context.materials.size(),
      "span material index beyond the snapshot's materials");
  const bool probed = pixel_diagnostics && probe_pixel(column, image_row);
  const ShadingMaterial& material = context.materials[span.material_index];
  if (shading_mode == 0) {
    core::require(span_index < row.end_vectors.size(), "span without its end colours");
    const SpanEndVectors& ends = row.end_vectors[span_index];
    const Colour rgb = shade_vertex_colours(span, ends, column, pixel);
    if (probed) {
      const SpanAttributes none{};
      const SpanAttributes& a =
          span_index < row.attributes.size() ? row.attributes[span_index] : none;
      const float dx = span.x_b - span.x_a;
      const float t = std::fabs(dx) < 0.001f ? 0.0f : (static_cast<float>(column) - span.x_a) / dx;
      Colour alt{};
      for (std::size_t c = 0; c < 3; ++c)
        alt[c] = a.colour_a[c] + t * (a.colour_b[c] - a.colour_a[c]);
      write_diagnostic_line(fmt::format(
          "PIX0 ({},{}) depth={} t_n={} t_f={} ncol={} fcol={} rgb={} alt_ncol={} alt_fcol={} "
          "alt={} n_norm={} f_norm={} src={} mat={} diff={} amb={}\n",
          column, image_row, shortest_float(depth), shortest_float(span.x_a),
          shortest_float(span.x_b), colour_text(ends[0]), colour_text(ends[1]), colour_text(rgb),
          colour_text(a.colour_a), colour_text(a.colour_b), colour_text(alt),
          vector_text(normal_at(a.attributes_a)), vector_text(normal_at(a.attributes_b)),
          span.source_index, span.material_index, colour_text(material.diffuse),
          colour_text(material.ambient)));
    }
    return;
  }
  core::require(span_index < row.attributes.size(), "span without its attribute record");
  SpanAttributes& a = row.attributes[span_index];
  span_attributes_at_ends(a);
  const std::array<std::uint8_t, 4>& presence = context.presence[span.material_index];
  advance_state(span, a, presence, column);
  const AttributeArray& q = a.state.values;
  const Point3f normal{q[5], q[6], q[7]};
  if (tree_dump_enabled() && tree_dump_covers(column, image_row)) {
    write_tree_dump_line(fmt::format(
        "N {} {} {} normal={} step={} start={} nx={}/{} nN={} fN={} mat={} depth={} pos={} "
        "uv={} du={} dv={}",
        column, image_row, span.source_index, vector_text(normal),
        shortest_vector({a.state.steps[5], a.state.steps[6], a.state.steps[7]}), span.first_column,
        shortest_float(span.x_a), shortest_float(span.x_b), vector_text(normal_at(a.attributes_a)),
        vector_text(normal_at(a.attributes_b)), span.material_index, shortest_float(depth),
        shortest_vector({q[2], q[3], q[4]}),
        fmt::format("[{}, {}]", shortest_float(q[0]), shortest_float(q[1])),
        shortest_vector({q[8], q[9], q[10]}), shortest_vector({q[11], q[12], q[13]})));
  }
  if (probed) {
    write_diagnostic_line(fmt::format(
        "PIXM ({},{}) mat={} depth={} normal={} nN={} fN={} nx={}/{} maskP={} maskN={} maskS={} "
        "maskU={} uv=({},{}) diff={} amb={} rough={} trans={}\n",
        column, image_row, span.material_index, shortest_float(depth), vector_text(normal),
        vector_text(normal_at(a.attributes_a)), vector_text(normal_at(a.attributes_b)),
        shortest_float(span.x_a), shortest_float(span.x_b), presence[0], presence[1], presence[2],
        presence[3], shortest_float(q[0]), shortest_float(q[1]), colour_text(material.diffuse),
        colour_text(material.ambient), shortest_float(material.roughness),
        shortest_float(material.transparency)));
  }
  evaluate_material_at_hit(context, material, materials[span.material_index], textures, q[0], q[1],
                           column, image_row, depth, normal, {q[2], q[3], q[4]},
                           {q[8], q[9], q[10]}, {q[11], q[12], q[13]}, pixel, probed);
}

namespace {

// Whether a material reads no texture map: its pixels are then lit by plain_lit.
bool untextured(const PreparedMaterial& refs, std::span<const texture::TextureView> textures) {
  return texture_at(textures, refs.has_bump, refs.bump) == nullptr &&
         texture_at(textures, refs.has_texture, refs.texture) == nullptr &&
         texture_at(textures, refs.has_reflection, refs.reflection) == nullptr &&
         texture_at(textures, refs.has_gloss, refs.gloss) == nullptr;
}

}  // namespace

bool lit_without_textures(const PreparedMaterial& references,
                          std::span<const texture::TextureView> textures) {
  return untextured(references, textures);
}

namespace {

// evaluate_material_at_hit of a material without texture maps, without diagnostics: the same
// operations in the same order.
[[gnu::always_inline]] inline void plain_lit(const ShadingContext& context,
                                             const ShadingMaterial& material, bool reflective,
                                             Point3f normal, std::int32_t x, std::int32_t y,
                                             float depth, std::uint8_t* pixel) {
  Vec3d n = normalised(vec(normal));
  const LightWeights w = light_weights(context, n, material.roughness);
  if (n[2] < 0) n = normalised({-n[0], -n[1], -n[2]});
  const std::array<double, 3> diffuse{material.diffuse[0], material.diffuse[1],
                                      material.diffuse[2]};
  const std::array<double, 3> ambient{material.ambient[0], material.ambient[1],
                                      material.ambient[2]};
  const std::array<double, 3> rgb = lit_rgb(material, reflective, w, diffuse, ambient);
  double tau = material.transparency;
  // The fall-off below scales a positive transparency by a factor in [0.75, 1): an opaque
  // material's pixel does not blend whatever the turned normal, which is then not worked out.
  if (tau > 0) {
    Vec3d s = view_adjusted(context, n, x, y, depth);
    if (s[2] < 0) s = {-s[0], -s[1], -s[2]};
    if (s[2] < 0.25) tau *= s[2] * s[2] * 4 + 0.75;
  }
  blend_into(rgb, tau, pixel);
}

// A hit of an untextured material whose span state has reached its column.
struct PlainHit {
  Point3f normal;
  float depth = 0;
  std::int32_t column = 0;
  const ShadingMaterial* material = nullptr;
  bool reflective = false;
  std::uint8_t* pixel = nullptr;
};

// Untextured hits gathered for lighting: consecutive hits of the row (any other hit is shaded
// only after those gathered are lit), so hit `i`'s depth and column are those of `hits[i]`, and
// its pixel that of its column in the row's bytes. Each gathered normal is one 16-byte store
// (x, y, z and an unread fourth lane); the lighting takes eight apart into lanes.
struct PlainHits {
  static constexpr std::size_t kCapacity = 64;
  alignas(64) std::array<std::array<float, 4>, kCapacity> normal;
  std::array<const ShadingMaterial*, kCapacity> material;
  std::array<bool, kCapacity> reflective;
  const RowHit* hits = nullptr;
  std::uint8_t* row_bytes = nullptr;
  std::size_t count = 0;

  // Hit `i` (the caller keeps the count and the row's hits).
  void put(std::size_t i, __m128 n, const ShadingMaterial* m, bool r) {
    _mm_store_ps(normal[i].data(), n);
    material[i] = m;
    reflective[i] = r;
  }
  std::int32_t column(std::size_t i) const { return hits[i].column; }
  std::uint8_t* pixel(std::size_t i) const {
    return row_bytes + 3 * static_cast<std::size_t>(column(i));
  }
  PlainHit at(std::size_t i) const {
    return {{normal[i][0], normal[i][1], normal[i][2]}, hits[i].depth, column(i), material[i],
            reflective[i], pixel(i)};
  }
};
static_assert(sizeof(RowHit) == 12 && offsetof(RowHit, depth) == 4 &&
              offsetof(RowHit, column) == 8);

// What the settled lighting of eight opaque hits reads of their shared material and of the
// light, worked out once for a run of hits of that material instead of for every eight.
struct SettledTerms {
  const ShadingMaterial* material = nullptr;
  bool reflective = false;
  std::array<double, 3> light{};
  double margin_u = 0;  // how far u and v may be from the exact ones
  double margin_v = 0;
  double roughness = 0;
  double scale = 0;        // light_weights' 1 / (1 - roughness), or 0
  double spread = 0;  // the margin of a channel's c x 255 + 0.5
  std::array<double, 3> ambient{};
  std::array<double, 3> diffuse{};
  std::array<double, 3> specular{};
};

SettledTerms settled_terms(const ShadingContext& context, const ShadingMaterial& material,
                           bool reflective) {
  SettledTerms t;
  t.material = &material;
  t.reflective = reflective;
  const std::array<float, 3> l = context.light ? *context.light : std::array<float, 3>{0, 0, 1};
  for (std::size_t c = 0; c < 3; ++c) t.light[c] = l[c];
  const double reach = 1.0 + std::fabs(double{l[0]}) + std::fabs(double{l[1]}) +
                       std::fabs(double{l[2]});
  t.margin_u = 1e-12 * reach;
  t.margin_v = 1e-12 * reach * reach;
  const double rough = material.roughness;
  t.roughness = rough;
  t.scale = 1.0 - rough >= 0.001 ? 1.0 / (1.0 - rough) : 0.0;
  // A channel moves with u by at most (1 + |specular colour|) |diffuse| |du|, and 255 times
  // that in the byte's scale.
  double size = 1.0;
  for (std::size_t c = 0; c < 3; ++c)
    size = std::max(size, 1.0 + std::fabs(double{material.diffuse[c]}) +
                              std::fabs(double{material.ambient[c]}) +
                              std::fabs(double{material.specular[c]}));
  // With 1e-12 of the largest |c x 255 + 0.5| for rounding (|c| is at most size^2).
  t.spread = 1024.0 * size * size * t.margin_u + 1e-9 + 1e-12 * (255.0 * size * size + 1.0);
  for (std::size_t c = 0; c < 3; ++c) {
    t.ambient[c] = material.ambient[c];
    t.diffuse[c] = material.diffuse[c];
    t.specular[c] = material.specular[c];
  }
  return t;
}

// plain_lit of two hits at once, one per f64 lane: every operation is the scalar one (IEEE
// add, multiply, divide, square root, f32 conversions, ordered compares), each branch a choice
// between lanes, so each pixel gets exactly its scalar bytes.
struct Lanes {
  __m128d x, y, z;
};

inline __m128d choose(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
inline __m128d pair(double a, double b) { return _mm_set_pd(b, a); }
inline __m128d through_f32(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
inline __m128d negated(__m128d v) { return _mm_xor_pd(v, _mm_set1_pd(-0.0)); }
inline Lanes negated(const Lanes& v) { return {negated(v.x), negated(v.y), negated(v.z)}; }
inline Lanes choose(__m128d mask, const Lanes& yes, const Lanes& no) {
  return {choose(mask, yes.x, no.x), choose(mask, yes.y, no.y), choose(mask, yes.z, no.z)};
}
// std::min(a, 1.0) and std::max(a, b) as the standard library defines them.
inline __m128d min_one(__m128d a) {
  const __m128d one = _mm_set1_pd(1.0);
  return choose(_mm_cmplt_pd(one, a), one, a);
}
inline __m128d larger(__m128d a, __m128d b) { return choose(_mm_cmplt_pd(a, b), b, a); }

inline Lanes normalised(const Lanes& v) {
  const __m128d q =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(v.x, v.x), _mm_mul_pd(v.y, v.y)), _mm_mul_pd(v.z, v.z));
  const __m128d ok = _mm_cmpgt_pd(q, _mm_set1_pd(kNormaliseFloor));
  const __m128d len = _mm_sqrt_pd(q);
  return choose(ok, {_mm_div_pd(v.x, len), _mm_div_pd(v.y, len), _mm_div_pd(v.z, len)}, v);
}

inline __m128d dot(const Lanes& a, const Lanes& b) {
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(a.x, b.x), _mm_mul_pd(a.y, b.y)), _mm_mul_pd(a.z, b.z));
}

void plain_lit_pair(const ShadingContext& context, const PlainHit& a, const PlainHit& b,
                    std::int32_t y) {
  const ShadingMaterial& ma = *a.material;
  const ShadingMaterial& mb = *b.material;
  const auto lanes_of = [](Point3f p, Point3f q) {
    return Lanes{pair(p.x, q.x), pair(p.y, q.y), pair(p.z, q.z)};
  };
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  Lanes n = normalised(lanes_of(a.normal, b.normal));

  // The light weights (light_weights).
  Lanes m = choose(_mm_cmplt_pd(n.z, zero), negated(n), n);
  m = normalised(m);
  const Lanes light =
      context.light ? Lanes{_mm_set1_pd((*context.light)[0]), _mm_set1_pd((*context.light)[1]),
                            _mm_set1_pd((*context.light)[2])}
                    : Lanes{zero, zero, one};
  const __m128d r = pair(ma.roughness, mb.roughness);
  const __m128d rest = _mm_sub_pd(one, r);
  const __m128d scale = choose(_mm_cmpge_pd(rest, _mm_set1_pd(0.001)), _mm_div_pd(one, rest), zero);
  const __m128d u = dot(m, light);
  const __m128d v = _mm_sub_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), m.z), u), light.z);
  const __m128d vf = through_f32(v);
  const __m128d over = _mm_sub_pd(vf, r);
  __m128d specular = choose(_mm_cmpge_pd(over, zero), _mm_mul_pd(scale, over), zero);
  specular = choose(_mm_cmpge_pd(vf, one), one, specular);
  specular = choose(_mm_cmplt_pd(vf, zero), zero, specular);
  specular = min_one(specular);
  __m128d diffuse_weight = choose(_mm_cmplt_pd(through_f32(u), zero), zero, u);
  diffuse_weight = min_one(diffuse_weight);

  // lit_rgb.
  const __m128d reflective =
      _mm_castsi128_pd(_mm_set_epi64x(b.reflective ? -1 : 0, a.reflective ? -1 : 0));
  __m128d rgb[3];
  for (std::size_t c = 0; c < 3; ++c) {
    const __m128d ambient = pair(ma.ambient[c], mb.ambient[c]);
    const __m128d diffuse = pair(ma.diffuse[c], mb.diffuse[c]);
    const __m128d base = choose(reflective, larger(ambient, diffuse),
                                larger(ambient, _mm_mul_pd(diffuse, diffuse_weight)));
    const __m128d highlight = _mm_mul_pd(specular, pair(ma.specular[c], mb.specular[c]));
    rgb[c] = _mm_sub_pd(_mm_add_pd(highlight, base), _mm_mul_pd(highlight, base));
  }
  alignas(16) double out[3][2];
  for (std::size_t c = 0; c < 3; ++c) _mm_store_pd(out[c], rgb[c]);
  // Opaque pixels blend whatever the turned normal (as in plain_lit).
  if (!(double{ma.transparency} > 0) && !(double{mb.transparency} > 0)) {
    blend_into({out[0][0], out[1][0], out[2][0]}, ma.transparency, a.pixel);
    blend_into({out[0][1], out[1][1], out[2][1]}, mb.transparency, b.pixel);
    return;
  }

  n = choose(_mm_cmplt_pd(n.z, zero), normalised(negated(n)), n);

  // The normal turned towards the viewer (view_adjusted).
  const __m128d xs = pair(a.column, b.column);
  const __m128d ys = _mm_set1_pd(y);
  const Lanes view =
      normalised({through_f32(_mm_sub_pd(_mm_set1_pd(context.centre_x), xs)),
                  through_f32(negated(_mm_sub_pd(_mm_set1_pd(context.centre_y), ys))),
                  _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(8.0), _mm_set1_pd(context.depth_reference)),
                             pair(a.depth, b.depth))});
  const __m128d d = dot(view, n);
  const __m128d k =
      _mm_mul_pd(_mm_div_pd(_mm_sub_pd(d, _mm_set1_pd(0.1)), d), _mm_set1_pd(0.5555555555555556));
  const Lanes turned =
      normalised({_mm_sub_pd(n.x, _mm_mul_pd(view.x, k)), _mm_sub_pd(n.y, _mm_mul_pd(view.y, k)),
                  _mm_sub_pd(n.z, _mm_mul_pd(_mm_sub_pd(view.z, one), k))});
  __m128d s2 = choose(_mm_cmpgt_pd(d, _mm_set1_pd(0.1)), turned.z, n.z);

  // The transparency fall-off, then each pixel's blend and bytes.
  __m128d tau = pair(ma.transparency, mb.transparency);
  s2 = choose(_mm_cmplt_pd(s2, zero), negated(s2), s2);
  const __m128d fall =
      _mm_add_pd(_mm_mul_pd(_mm_mul_pd(s2, s2), _mm_set1_pd(4.0)), _mm_set1_pd(0.75));
  tau = choose(_mm_cmplt_pd(s2, _mm_set1_pd(0.25)), _mm_mul_pd(tau, fall), tau);
  alignas(16) double taus[2];
  _mm_store_pd(taus, tau);
  blend_into({out[0][0], out[1][0], out[2][0]}, taus[0], a.pixel);
  blend_into({out[0][1], out[1][1], out[2][1]}, taus[1], b.pixel);
}

}  // namespace

// plain_lit of eight hits at once in AVX-512 f64 lanes, on processors that have it: the same
// operations as plain_lit_pair, lane by lane, so every pixel gets its scalar bytes.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
namespace {

constexpr std::size_t kWideLanes = 8;
using WideD = double __attribute__((vector_size(64)));
using WideMask = std::int64_t __attribute__((vector_size(64)));

struct WideLanes {
  WideD x, y, z;
};

inline WideD wide_all(double v) { return WideD{} + v; }
inline WideD wide_choose(WideMask mask, WideD yes, WideD no) { return mask ? yes : no; }
inline WideLanes wide_choose(WideMask mask, const WideLanes& yes, const WideLanes& no) {
  return {mask ? yes.x : no.x, mask ? yes.y : no.y, mask ? yes.z : no.z};
}
inline WideD wide_sqrt(WideD v) { return _mm512_maskz_sqrt_pd(0xFF, v); }
// The round trip through f32 (round to nearest, as a conversion is), in two instructions: the
// generic vector conversion is split into 256-bit halves.
inline WideD wide_through_f32(WideD v) {
  return _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, v));
}
inline WideLanes wide_negated(const WideLanes& v) { return {-v.x, -v.y, -v.z}; }
inline WideD wide_min_one(WideD a) {
  const WideD one = wide_all(1.0);
  return one < a ? one : a;
}
inline WideD wide_larger(WideD a, WideD b) { return a < b ? b : a; }
inline WideD wide_dot(const WideLanes& a, const WideLanes& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline WideLanes wide_normalised(const WideLanes& v) {
  const WideD q = v.x * v.x + v.y * v.y + v.z * v.z;
  const WideMask ok = q > wide_all(kNormaliseFloor);
  const WideD len = wide_sqrt(q);
  return wide_choose(ok, {v.x / len, v.y / len, v.z / len}, v);
}

inline WideD wide_load(const float* at) { return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(at)); }

// The normals of the eight gathered hits from `first` as x, y and z lanes.
inline WideLanes wide_normals(const PlainHits& hits, std::size_t first) {
  const __m512 a = _mm512_load_ps(hits.normal[first].data());
  const __m512 b = _mm512_load_ps(hits.normal[first + 4].data());
  const auto lane = [&](int c) {
    const __m512i index = _mm512_add_epi32(
        _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28),
        _mm512_set1_epi32(c));
    return _mm512_maskz_cvtps_pd(
        0xFF, _mm512_maskz_extractf32x8_ps(0xFF, _mm512_permutex2var_ps(a, index, b), 0));
  };
  return {lane(0), lane(1), lane(2)};
}

// Field `field` (1: depth, 2: column) of the eight hits of the row from `at`, as 32-bit lanes.
inline __m256i hit_field(const RowHit* at, int field) {
  const auto* words = reinterpret_cast<const std::int32_t*>(at);
  const __m512i a = _mm512_loadu_si512(words);
  const __m512i b = _mm512_maskz_loadu_epi32(0x00FF, words + 16);
  const __m512i index = _mm512_add_epi32(
      _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 0, 3, 6, 9, 12, 15, 18, 21),
      _mm512_set1_epi32(field));
  return _mm512_maskz_extracti32x8_epi32(0xFF, _mm512_permutex2var_epi32(a, index, b), 0);
}

// The rounded bytes of round_byte: trunc(c x 255 + 0.5), 0 when not above 0, 255 from 255 on.
inline __m256i wide_round_bytes(WideD c) {
  const WideD v = _mm512_maskz_roundscale_pd(0xFF, c * wide_all(255.0) + wide_all(0.5),
                                             _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const WideD clamped = wide_choose(v > WideD{}, wide_choose(v >= wide_all(255.0),
                                                             wide_all(255.0), v),
                                    WideD{});
  return _mm512_maskz_cvttpd_epi32(0xFF, clamped);
}

// Stores eight lanes' red, green and blue bytes to their hits' pixels. Hits
// on eight consecutive columns (most runs of a row) fill 24 consecutive bytes: the lanes are
// packed blue, green, red and written at once; otherwise each pixel is written on its own.
inline void store_eight_pixels(const PlainHits& hits, std::size_t first, __m256i red,
                               __m256i green, __m256i blue) {
  const __m256i columns = hit_field(hits.hits + first, 2);
  const __m256i offsets = _mm256_sub_epi32(columns, _mm256_set1_epi32(hits.column(first)));
  if (_mm256_cmpeq_epi32_mask(offsets, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)) == 0xFF) {
    const __m256i words =
        _mm256_or_si256(blue, _mm256_or_si256(_mm256_slli_epi32(green, 8),
                                              _mm256_slli_epi32(red, 16)));
    // Each half's four three-byte pixels to its first twelve bytes, then the halves joined.
    const __m256i packed = _mm256_shuffle_epi8(
        words, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const __m256i joined =
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_mask_storeu_epi8(hits.pixel(first), 0x00FFFFFFu, joined);
    return;
  }
  alignas(32) std::array<std::array<std::int32_t, kWideLanes>, 3> out;
  _mm256_store_si256(reinterpret_cast<__m256i*>(out[0].data()), red);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out[1].data()), green);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out[2].data()), blue);
  for (std::size_t lane = 0; lane < kWideLanes; ++lane) {
    std::uint8_t* pixel = hits.pixel(first + lane);
    pixel[0] = static_cast<std::uint8_t>(out[2][lane]);
    pixel[1] = static_cast<std::uint8_t>(out[1][lane]);
    pixel[2] = static_cast<std::uint8_t>(out[0][lane]);
  }
}

// plain_lit_eight's bytes for eight opaque hits of one material, settled without dividing:
// false (nothing written) when any lane is not settled.
//
// The exact lighting normalises the normal twice (two square roots and six divisions). Here the
// normal is scaled once by a reciprocal square root refined to about 2^-52; the result lies
// within 1e-14 of each twice-normalised component. The light's dot product u and v = 2 n_z u -
// l_z then differ from the exact ones by far less than the margins below, so a lane is settled
// when everything that is not continuous in them is the same over the whole margin: the sign
// of u (the f32 test of the diffuse weight), the f32 rounding of v (every later step of the
// specular weight takes that f32 value, exactly), and the byte of each channel (the truncation
// of c x 255 + 0.5, which lies farther than its margin from a whole number). Everything else is
// the exact lighting's operations on those values (the channels' own roundings, within the
// byte's margin, aside), so a settled lane has the exact bytes.
//
// The lanes are worked out whole and the tests joined into one mask, tested once: the lighting of
// one eight is a long chain of dependent operations, and without a branch in it the next eight's
// chain runs alongside.
struct SettledEight {
  __m256i red, green, blue;
  __mmask8 settled;
};
// The eights are worked out side by side, each step for all of them before the next: their
// chains are independent, and with each eight's steps next to the others' the processor finds
// the independent work close together instead of behind a whole eight's chain.
template <std::size_t N>
[[gnu::always_inline]] inline std::array<SettledEight, N> plain_lit_eights_settled(
    const PlainHits& hits, std::size_t first, const SettledTerms& terms) {
  using Pack = std::array<WideD, N>;
  const WideD zero{};
  const WideD one = wide_all(1.0);
  const WideD lx = wide_all(terms.light[0]);
  const WideD ly = wide_all(terms.light[1]);
  const WideD lz = wide_all(terms.light[2]);
  std::array<__mmask8, N> settled;
  Pack x, y, z, q, r, half, turned, u, v, low, specular, diffuse_weight;
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t at = first + k * kWideLanes;
    const WideLanes normals = wide_normals(hits, at);
    x[k] = normals.x;
    y[k] = normals.y;
    z[k] = normals.z;
  }
  // The exact lighting's first square length: it leaves too short a normal as it is.
  for (std::size_t k = 0; k < N; ++k) q[k] = x[k] * x[k] + y[k] * y[k] + z[k] * z[k];
  for (std::size_t k = 0; k < N; ++k)
    settled[k] = static_cast<__mmask8>(
        _mm512_cmp_pd_mask(q[k], wide_all(kNormaliseFloor), _CMP_GT_OQ) &
        _mm512_cmp_pd_mask(q[k], wide_all(1e300), _CMP_LT_OQ));
  // Below, up to the bytes, every value is an estimate whose distance from the exact one the
  // margins bound: fused multiply-adds (one rounding instead of two) only bring the estimates
  // closer, so they are used wherever they save an instruction.
  for (std::size_t k = 0; k < N; ++k) {
    r[k] = _mm512_maskz_rsqrt14_pd(0xFF, q[k]);
    half[k] = q[k] * wide_all(0.5);
  }
  for (int step = 0; step < 2; ++step)
    for (std::size_t k = 0; k < N; ++k)
      r[k] = r[k] * _mm512_fnmadd_pd(half[k] * r[k], r[k], wide_all(1.5));
  // The normal turned to face the viewer: its z sign is that of the exact normalisations.
  for (std::size_t k = 0; k < N; ++k)
    turned[k] = r[k] * wide_choose(z[k] < zero, wide_all(-1.0), one);
  // u = (m . light) for the unit normal m, taken as (n . light) scaled once.
  for (std::size_t k = 0; k < N; ++k)
    u[k] = _mm512_fmadd_pd(x[k], lx, _mm512_fmadd_pd(y[k], ly, z[k] * lz)) * turned[k];
  for (std::size_t k = 0; k < N; ++k) v[k] = _mm512_fmsub_pd(z[k] * turned[k], u[k] + u[k], lz);
  for (std::size_t k = 0; k < N; ++k) {
    low[k] = wide_through_f32(v[k] - wide_all(terms.margin_v));
    const WideD high = wide_through_f32(v[k] + wide_all(terms.margin_v));
    settled[k] = static_cast<__mmask8>(
        settled[k] & _mm512_cmp_pd_mask(low[k], high, _CMP_EQ_OQ) &
        (_mm512_cmp_pd_mask(u[k], wide_all(terms.margin_u), _CMP_GT_OQ) |
         _mm512_cmp_pd_mask(u[k], wide_all(-terms.margin_u), _CMP_LT_OQ)));
  }

  // The light weights from the settled values, as light_weights computes them. std::min(a, 1)
  // is (1 < a ? 1 : a) and std::max(a, b) is (a < b ? b : a): vminpd(1, a) and vmaxpd(b, a)
  // choose exactly so (the second operand when the comparison fails, NaN and zeros alike).
  for (std::size_t k = 0; k < N; ++k) {
    const WideD vf = low[k];
    const WideD over = vf - wide_all(terms.roughness);
    WideD w = _mm512_maskz_mul_pd(_mm512_cmp_pd_mask(over, zero, _CMP_GE_OQ),
                                  wide_all(terms.scale), over);
    w = _mm512_mask_mov_pd(w, _mm512_cmp_pd_mask(vf, one, _CMP_GE_OQ), one);
    w = _mm512_mask_mov_pd(w, _mm512_cmp_pd_mask(vf, zero, _CMP_LT_OQ), zero);
    specular[k] = _mm512_maskz_min_pd(0xFF, one, w);
    diffuse_weight[k] = _mm512_maskz_min_pd(0xFF, one, _mm512_maskz_max_pd(0xFF, zero, u[k]));
  }

  // lit_rgb, then the bytes where each is settled: round_byte's truncation of t = c x 255 + 0.5
  // is that of the exact t when t's fraction lies farther than the spread from both whole
  // numbers (the fraction of a positive t is exact; a negative t or a NaN is not settled).
  const WideD spread = wide_all(terms.spread);
  const WideD spread_below_one = wide_all(1.0 - terms.spread);
  __m256i bytes[N][3];
  for (std::size_t c = 0; c < 3; ++c) {
    const WideD ambient = wide_all(terms.ambient[c]);
    const WideD diffuse = wide_all(terms.diffuse[c]);
    const WideD specular_colour = wide_all(terms.specular[c]);
    Pack whole;
    for (std::size_t k = 0; k < N; ++k) {
      const WideD base = _mm512_maskz_max_pd(
          0xFF, terms.reflective ? diffuse : diffuse * diffuse_weight[k], ambient);
      const WideD highlight = specular[k] * specular_colour;
      const WideD rgb = _mm512_fnmadd_pd(highlight, base, highlight + base);
      const WideD t = _mm512_fmadd_pd(rgb, wide_all(255.0), wide_all(0.5));
      whole[k] = _mm512_maskz_roundscale_pd(0xFF, t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      const WideD fraction = t - whole[k];
      settled[k] = static_cast<__mmask8>(
          settled[k] & _mm512_cmp_pd_mask(fraction, spread, _CMP_GT_OQ) &
          _mm512_cmp_pd_mask(fraction, spread_below_one, _CMP_LT_OQ));
    }
    // round_byte's 255 from 255 on (a settled t is positive, so its whole part is not below 0).
    for (std::size_t k = 0; k < N; ++k)
      bytes[k][c] =
          _mm512_maskz_cvttpd_epi32(0xFF, _mm512_maskz_min_pd(0xFF, wide_all(255.0), whole[k]));
  }
  std::array<SettledEight, N> out;
  for (std::size_t k = 0; k < N; ++k)
    out[k] = {bytes[k][0], bytes[k][1], bytes[k][2], settled[k]};
  return out;
}

[[gnu::noinline]] void plain_lit_eight(const ShadingContext& context, const PlainHits& hits,
                                       std::size_t first, std::int32_t y) {
  WideLanes n = wide_normals(hits, first);
  const WideD columns = _mm512_maskz_cvtepi32_pd(0xFF, hit_field(hits.hits + first, 2));
  const WideD depths =
      _mm512_maskz_cvtps_pd(0xFF, _mm256_castsi256_ps(hit_field(hits.hits + first, 1)));
  WideD roughness{}, transparency{};
  WideMask reflective{};
  std::array<WideD, 3> ambient{}, diffuse{}, specular_colour{};
  const ShadingMaterial* shared = hits.material[first];
  for (std::size_t k = 1; k < kWideLanes; ++k)
    if (hits.material[first + k] != shared) shared = nullptr;
  if (shared != nullptr) {
    // One material for all eight (a span's run of pixels): its values broadcast.
    roughness = wide_all(shared->roughness);
    transparency = wide_all(shared->transparency);
    reflective = hits.reflective[first] ? WideMask{} - 1 : WideMask{};
    for (std::size_t c = 0; c < 3; ++c) {
      ambient[c] = wide_all(shared->ambient[c]);
      diffuse[c] = wide_all(shared->diffuse[c]);
      specular_colour[c] = wide_all(shared->specular[c]);
    }
  } else {
    alignas(64) std::array<std::array<double, kWideLanes>, 11> v{};
    alignas(64) std::array<std::int64_t, kWideLanes> r{};
    for (std::size_t k = 0; k < kWideLanes; ++k) {
      const ShadingMaterial& m = *hits.material[first + k];
      v[0][k] = m.roughness;
      v[1][k] = m.transparency;
      for (std::size_t c = 0; c < 3; ++c) {
        v[2 + c][k] = m.ambient[c];
        v[5 + c][k] = m.diffuse[c];
        v[8 + c][k] = m.specular[c];
      }
      r[k] = hits.reflective[first + k] ? -1 : 0;
    }
    roughness = _mm512_load_pd(v[0].data());
    transparency = _mm512_load_pd(v[1].data());
    for (std::size_t c = 0; c < 3; ++c) {
      ambient[c] = _mm512_load_pd(v[2 + c].data());
      diffuse[c] = _mm512_load_pd(v[5 + c].data());
      specular_colour[c] = _mm512_load_pd(v[8 + c].data());
    }
    reflective = reinterpret_cast<const WideMask&>(r);
  }
  const WideD zero{};
  const WideD one = wide_all(1.0);
  n = wide_normalised(n);
  // Both the light weights and the turned-round normal below normalise n or its negation; a
  // negation changes neither the squares nor the length, so normalising -n gives exactly the
  // negation of normalising n, and one normalisation serves both.
  const WideMask backwards = n.z < zero;
  const WideLanes again = wide_normalised(n);

  // The light weights (light_weights).
  const WideLanes m = wide_choose(backwards, wide_negated(again), again);
  const WideLanes light = context.light ? WideLanes{wide_all((*context.light)[0]),
                                                    wide_all((*context.light)[1]),
                                                    wide_all((*context.light)[2])}
                                        : WideLanes{zero, zero, one};
  const WideD rest = one - roughness;
  const WideD scale = shared != nullptr ? wide_all(1.0 - double{shared->roughness} >= 0.001
                                                       ? 1.0 / (1.0 - double{shared->roughness})
                                                       : 0.0)
                                        : wide_choose(rest >= wide_all(0.001), one / rest, zero);
  const WideD u = wide_dot(m, light);
  const WideD v = wide_all(2.0) * m.z * u - light.z;
  const WideD vf = wide_through_f32(v);
  const WideD over = vf - roughness;
  WideD specular = wide_choose(over >= zero, scale * over, zero);
  specular = wide_choose(vf >= one, one, specular);
  specular = wide_choose(vf < zero, zero, specular);
  specular = wide_min_one(specular);
  WideD diffuse_weight = wide_choose(wide_through_f32(u) < zero, zero, u);
  diffuse_weight = wide_min_one(diffuse_weight);

  // lit_rgb.
  std::array<WideD, 3> rgb;
  for (std::size_t c = 0; c < 3; ++c) {
    const WideD base = wide_choose(reflective, wide_larger(ambient[c], diffuse[c]),
                                   wide_larger(ambient[c], diffuse[c] * diffuse_weight));
    const WideD highlight = specular * specular_colour[c];
    rgb[c] = highlight + base - highlight * base;
  }

  // The transparency fall-off scales a material's transparency by a factor in [0.75, 1) or
  // leaves it, so a pixel blends exactly when its material's transparency is positive. Opaque
  // lanes read nothing of the turned normal, which is worked out only when some lane blends.
  WideD tau = transparency;
  if (_mm512_cmp_pd_mask(transparency, zero, _CMP_GT_OQ) != 0) {
    n = wide_choose(backwards, wide_negated(again), n);

    // The normal turned towards the viewer (view_adjusted).
    const WideLanes view = wide_normalised(
        {wide_through_f32(wide_all(context.centre_x) - columns),
         wide_through_f32(-(wide_all(context.centre_y) - wide_all(y))),
         wide_all(8.0) * wide_all(context.depth_reference) - depths});
    const WideD d = wide_dot(view, n);
    const WideD k = (d - wide_all(0.1)) / d * wide_all(0.5555555555555556);
    const WideLanes turned =
        wide_normalised({n.x - view.x * k, n.y - view.y * k, n.z - (view.z - one) * k});
    WideD s2 = wide_choose(d > wide_all(0.1), turned.z, n.z);

    // The transparency fall-off, then each pixel's blend and bytes in hit order (layers of one
    // pixel may sit side by side).
    s2 = wide_choose(s2 < zero, -s2, s2);
    const WideD fall = s2 * s2 * wide_all(4.0) + wide_all(0.75);
    tau = wide_choose(s2 < wide_all(0.25), transparency * fall, transparency);
  }
  // Opaque lanes' bytes are rounded side by side; a lane with a positive tau blends over the
  // bytes its pixel holds by then, so the lanes are stored in order.
  const __mmask8 blended = _mm512_cmp_pd_mask(tau, zero, _CMP_GT_OQ);
  if (blended == 0) {
    store_eight_pixels(hits, first, wide_round_bytes(rgb[0]), wide_round_bytes(rgb[1]),
                       wide_round_bytes(rgb[2]));
    return;
  }
  alignas(32) std::array<std::array<std::int32_t, kWideLanes>, 3> bytes;
  for (std::size_t c = 0; c < 3; ++c)
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[c].data()), wide_round_bytes(rgb[c]));
  for (std::size_t lane = 0; lane < kWideLanes; ++lane) {
    std::uint8_t* pixel = hits.pixel(first + lane);
    if ((blended >> lane) & 1u) {
      blend_into({rgb[0][lane], rgb[1][lane], rgb[2][lane]}, tau[lane], pixel);
    } else {
      pixel[0] = static_cast<std::uint8_t>(bytes[2][lane]);
      pixel[1] = static_cast<std::uint8_t>(bytes[1][lane]);
      pixel[2] = static_cast<std::uint8_t>(bytes[0][lane]);
    }
  }
}

// Lights the first hits of `hits` eight at a time, those of eight opaque hits of one material
// settled without dividing when they can be (the others as plain_lit_eight): the number lit.
// While the hits share one opaque material, four eights are settled side by side, then two.
std::size_t plain_lit_eights(const ShadingContext& context, const PlainHits& hits, std::int32_t y,
                             SettledTerms& terms) {
  // Whether the `lanes` hits from `first` share one opaque material (its settled terms then
  // made ready).
  const auto opaque_alike = [&](std::size_t first, std::size_t lanes) {
    const ShadingMaterial* shared = hits.material[first];
    const __m512i same = _mm512_set1_epi64(reinterpret_cast<std::intptr_t>(shared));
    for (std::size_t k = 0; k < lanes; k += kWideLanes)
      if (_mm512_cmpeq_epi64_mask(_mm512_loadu_si512(hits.material.data() + first + k), same) !=
          0xFF)
        return false;
    if (double{shared->transparency} > 0) return false;
    if (terms.material != shared || terms.reflective != hits.reflective[first])
      terms = settled_terms(context, *shared, hits.reflective[first]);
    return true;
  };
  // The settled bytes of the eight from `first` stored, or the eight lit exactly.
  const auto finish = [&](std::size_t first, const SettledEight& e) {
    if (e.settled == 0xFF)
      store_eight_pixels(hits, first, e.red, e.green, e.blue);
    else
      plain_lit_eight(context, hits, first, y);
  };
  std::size_t first = 0;
  for (; first + 4 * kWideLanes <= hits.count; first += 4 * kWideLanes) {
    if (!opaque_alike(first, 4 * kWideLanes)) break;
    const std::array<SettledEight, 4> e = plain_lit_eights_settled<4>(hits, first, terms);
    for (std::size_t k = 0; k < 4; ++k) finish(first + k * kWideLanes, e[k]);
  }
  for (; first + 2 * kWideLanes <= hits.count; first += 2 * kWideLanes) {
    if (opaque_alike(first, 2 * kWideLanes)) {
      const std::array<SettledEight, 2> e = plain_lit_eights_settled<2>(hits, first, terms);
      finish(first, e[0]);
      finish(first + kWideLanes, e[1]);
      continue;
    }
    for (std::size_t k = first; k < first + 2 * kWideLanes; k += kWideLanes) {
      if (opaque_alike(k, kWideLanes))
        finish(k, plain_lit_eights_settled<1>(hits, k, terms)[0]);
      else
        plain_lit_eight(context, hits, k, y);
    }
  }
  for (; first + kWideLanes <= hits.count; first += kWideLanes) {
    if (opaque_alike(first, kWideLanes))
      finish(first, plain_lit_eights_settled<1>(hits, first, terms)[0]);
    else
      plain_lit_eight(context, hits, first, y);
  }
  return first;
}

}  // namespace
#pragma GCC pop_options

void shade_row_hits(const ShadingContext& context, std::span<const PreparedMaterial> materials,
                    std::span<const texture::TextureView> textures, ShadedRow row,
                    std::span<const RowHit> hits, std::int32_t image_row,
                    std::uint32_t shading_mode, std::uint8_t* row_bytes, bool pixel_diagnostics) {
  const auto one = [&](const RowHit& h) {
    shade_row_pixel(context, materials, textures, row, h.span, h.depth, h.column, image_row,
                    shading_mode, row_bytes + 3 * static_cast<std::size_t>(h.column),
                    pixel_diagnostics);
  };
  if (shading_mode == 0 || pixel_diagnostics || tree_dump_enabled()) {
    core::require(row.plain.empty(), "untextured winners outside material shading");
    for (const RowHit& h : hits) one(h);
    return;
  }
  PlainHits plain;
  plain.row_bytes = row_bytes;
  SettledTerms terms;
  constexpr std::uint32_t kSpansAhead = 8;
  // The pixels are independent, but layers of one pixel blend in order: the untextured hits
  // gathered so far are lit (neighbours' arithmetic overlapping) before any other hit is shaded.
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  // The number of hits gathered is kept here (in a register along the loop) and handed over.
  std::size_t count = 0;
  // Lights the `gathered` hits just before `at` (given by value, so that the loop below keeps
  // its position and count in registers).
  const auto flush = [&](const RowHit* at, std::size_t gathered) {
    plain.hits = at - gathered;
    plain.count = gathered;
    std::size_t i = 0;
    if (wide) i = plain_lit_eights(context, plain, image_row, terms);
    for (; i + 1 < plain.count; i += 2)
      plain_lit_pair(context, plain.at(i), plain.at(i + 1), image_row);
    for (; i < plain.count; ++i) {
      const PlainHit p = plain.at(i);
      plain_lit(context, *p.material, p.reflective, p.normal, p.column, image_row, p.depth,
                p.pixel);
    }
  };
  // What the previous hit's span gave: consecutive hits mostly share their span.
  std::uint32_t last_span = UINT32_MAX;
  bool last_plain = false;
  std::uint32_t last_material = UINT32_MAX;
  bool material_plain = false;
  const RowSpan* span = nullptr;
  SpanAttributes* record = nullptr;
  PlainSpan* plain_span = nullptr;  // instead of span and record for a PlainSpan
  const std::array<std::uint8_t, 4>* presence = nullptr;
  const ShadingMaterial* material = nullptr;
  bool reflective = false;
  const std::size_t material_count = std::min(materials.size(), context.materials.size());
  const std::size_t plain_count = row.plain.size();
  // The material whose presence, values and reflection a PlainSpan last looked up (the row's
  // spans mostly share one), UINT32_MAX when another kind of span looked up its own since.
  std::uint32_t plain_material = UINT32_MAX;
  const RowHit* h = hits.data();
  const RowHit* const end = h + hits.size();
  while (h != end) {
    if (h->span != last_span && (h->span & kPlainSpanHit) != 0) {
      const std::uint32_t index = h->span & ~kPlainSpanHit;
      core::require(index < plain_count, "span index beyond the row's spans");
      plain_span = &row.plain[index];
      // The spans win in about the order their hits come: a later one's walk entry and kept
      // normals, read when its first hit starts its state, are fetched while these are lit.
      if (index + kSpansAhead < plain_count) {
        const PlainSpan& ahead = row.plain[index + kSpansAhead];
        const TriangleRowWalk& walk = *ahead.walk;
        if (ahead.entry < walk.current.size())
          __builtin_prefetch(&walk.current[ahead.entry].normals_row);
        if (ahead.entry < walk.current_normals.capacity)
          __builtin_prefetch(&walk.current_normals[ahead.entry]);
      }
      const std::uint32_t m = plain_span->material_index;
      if (m != plain_material) {
        core::require(m < material_count, "span material index beyond the snapshot's materials");
        plain_material = m;
        presence = &context.presence[m];
        material = &context.materials[m];
        reflective = materials[m].has_reflection != 0;
      }
      last_span = h->span;
      last_plain = true;
    } else if (h->span != last_span) {
      plain_span = nullptr;
      plain_material = UINT32_MAX;
      core::require(h->span < row.spans.size(), "span index beyond the row's spans");
      span = &row.spans[h->span];
      core::require(span->material_index < materials.size() &&
                        span->material_index < context.materials.size(),
                    "span material index beyond the snapshot's materials");
      const PreparedMaterial& refs = materials[span->material_index];
      last_span = h->span;
      // Neighbouring spans mostly share their material: whether it is untextured is kept.
      if (span->material_index != last_material) {
        last_material = span->material_index;
        material_plain = untextured(refs, textures);
      }
      last_plain = material_plain;
      if (last_plain) {
        core::require(h->span < row.attributes.size(), "span without its attribute record");
        record = &row.attributes[h->span];
        presence = &context.presence[span->material_index];
        material = &context.materials[span->material_index];
        reflective = refs.has_reflection != 0;
      }
    }
    if (!last_plain) {
      flush(h, count);
      count = 0;
      one(*h);
      ++h;
      continue;
    }
    if (count == PlainHits::kCapacity) {
      flush(h, count);
      count = 0;
    }
    // A run of the span's hits on consecutive columns: the first moves the span's state to its
    // column, the others step the normal one addition a column (advance_normal's own walk),
    // the three components side by side in lanes, and the state takes the last.
    __m128 normal;
    __m128 steps;
    std::int32_t column = h->column;
    if (plain_span != nullptr) {
      start_plain_run(*plain_span, *presence, column, normal, steps);
    } else {
      const Point3f first_normal = advance_normal(*span, *record, *presence, column);
      const SpanInterpolationState& st = record->state;
      normal = _mm_setr_ps(first_normal.x, first_normal.y, first_normal.z, 0.0f);
      steps = _mm_setr_ps(st.steps[5], st.steps[6], st.steps[7], 0.0f);
    }
    plain.put(count++, normal, material, reflective);
    ++h;
    const std::uint32_t run_span = last_span;
    const std::size_t room = PlainHits::kCapacity;
    while (h != end && h->span == run_span && h->column == column + 1 && count < room) {
      normal = _mm_add_ps(normal, steps);
      column = h->column;
      plain.put(count++, normal, material, reflective);
      ++h;
    }
    alignas(16) std::array<float, 4> last;
    _mm_store_ps(last.data(), normal);
    if (plain_span != nullptr) {
      plain_span->normal = {last[0], last[1], last[2]};
      plain_span->column = column;
    } else {
      SpanInterpolationState& st = record->state;
      st.values[5] = last[0];
      st.values[6] = last[1];
      st.values[7] = last[2];
      st.column = column;
    }
  }
  flush(h, count);
}

}  // namespace ov::raster
