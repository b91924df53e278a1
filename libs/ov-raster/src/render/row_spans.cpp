#include "ov-raster/render/row_spans.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ov-raster/render/repeated_sum.hpp"

namespace ov::raster {
namespace {

// Rows from `from` up to `to`, none when `to` is not below it.
std::uint64_t rows_between(std::int32_t from, std::int32_t to) {
  return to > from ? static_cast<std::uint64_t>(std::int64_t{to} - from) : 0;
}

// A value linear in the row along an edge, evaluated at the edge's first row and walked one row
// at a time, so it equals the row-by-row walk of the edge; an edge starting far above the image
// costs no more than one near it.
float walk(float value, float step, std::int32_t from, std::int32_t to) {
  return walked_sum(value, step, rows_between(from, to));
}

// Values interpolated in single precision along an edge (rows yp to yq): step = (bottom - top) x
// (1 / (yq - yp)), the value at the edge's first row top + (first row - yp) x step, then walked
// row by row to r. The elements are independent: a short walk takes them side by side, a long
// one each on its own.
template <std::size_t N>
std::array<float, N> walk_linear(const std::array<float, N>& top,
                                 const std::array<float, N>& bottom, float yp, float yq,
                                 std::int32_t first_row, std::int32_t r) {
  const float inv = 1.0f / (yq - yp);
  const float ds = static_cast<float>(first_row) - yp;
  std::array<float, N> step{};
  std::array<float, N> value{};
  for (std::size_t i = 0; i < N; ++i) {
    step[i] = (bottom[i] - top[i]) * inv;
    value[i] = top[i] + ds * step[i];
  }
  const std::uint64_t rows = rows_between(first_row, r);
  if (rows <= kLoopedWalk) {
    for (std::uint64_t row = 0; row < rows; ++row)
      for (std::size_t i = 0; i < N; ++i) value[i] += step[i];
  } else {
    for (std::size_t i = 0; i < N; ++i) value[i] = repeated_sum(value[i], step[i], rows);
  }
  return value;
}

struct EdgeEnds {
  std::uint32_t p;  // index into the triangle's points
  std::uint32_t q;
  std::int32_t first_row;
};

float edge_value(float vp, float vq, float yp, float yq, std::int32_t s, std::int32_t r,
                 float* step_out = nullptr) {
  const double slope = (double{vq} - double{vp}) * (1.0 / (double{yq} - double{yp}));
  const float ds = static_cast<float>(s) - yp;
  const float at_s = static_cast<float>(double{vp} + double{ds} * slope);
  if (step_out != nullptr) *step_out = static_cast<float>(slope);
  return walk(at_s, static_cast<float>(slope), s, r);
}

// walk_linear's start of the normal along an edge: the value at row r and the step, as lanes
// x, y, z (the fourth lane zero). The three components are worked out side by side (each lane
// its component's f32 operations).
[[gnu::always_inline]] inline void normal_walk_lanes(const Point3f& top, const Point3f& bottom,
                                                     float yp, float yq, std::int32_t first_row,
                                                     std::int32_t r, __m128& value, __m128& step) {
  const float inv = 1.0f / (yq - yp);
  const float ds = static_cast<float>(first_row) - yp;
  const __m128 t = _mm_setr_ps(top.x, top.y, top.z, 0.0f);
  const __m128 st =
      _mm_mul_ps(_mm_sub_ps(_mm_setr_ps(bottom.x, bottom.y, bottom.z, 0.0f), t), _mm_set1_ps(inv));
  __m128 v = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(ds), st));
  value = walked_lanes(v, st, rows_between(first_row, r));
  step = st;
}

// The three lanes x, y, z of `v` stored at p[0..2] (p[3] untouched).
[[gnu::always_inline]] inline void store_xyz(float* p, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
  _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}

// normal_walk_lanes into points.
[[gnu::always_inline]] inline void normal_walk(const Point3f& top, const Point3f& bottom, float yp,
                                               float yq, std::int32_t first_row, std::int32_t r,
                                               Point3f& value, Point3f& step) {
  __m128 v;
  __m128 st;
  normal_walk_lanes(top, bottom, yp, yq, first_row, r, v, st);
  store_xyz(&value.x, v);
  store_xyz(&step.x, st);
}

float f32_row(std::int32_t r) { return static_cast<float>(r); }

// std::ceil of an f32 below 2^23 in magnitude, as an integer: its truncation, raised by one
// below a positive remainder (both exact in f32).
[[gnu::always_inline]] inline std::int64_t whole_column_ceil(float x) {
  const auto t = static_cast<std::int32_t>(x);
  return std::int64_t{t} + (static_cast<float>(t) < x ? 1 : 0);
}

}  // namespace

AttributeArray attribute_array(const VertexAttributes& a) {
  return {a.u,         a.v,           a.position.x,  a.position.y, a.position.z,
          a.normal.x,  a.normal.y,    a.normal.z,    a.tangent.x,  a.tangent.y,
          a.tangent.z, a.bitangent.x, a.bitangent.y, a.bitangent.z};
}

void RowSpanLists::clear() {
  spans.clear();
  end_vectors.clear();
  attributes.clear();
  crossings.clear();
  plain.clear();
}

Colour end_colours_at(const RowSpanLists& lists, std::size_t index, float x) {
  if (index >= lists.end_vectors.size() || index >= lists.spans.size()) return {};
  const RowSpan& s = lists.spans[index];
  const SpanEndVectors& v = lists.end_vectors[index];
  const float dx = s.x_b - s.x_a;
  const float t = std::fabs(dx) < 0.001f ? 0.0f : (x - s.x_a) / dx;
  Colour out{};
  for (std::size_t c = 0; c < 3; ++c) out[c] = v[0][c] + t * (v[1][c] - v[0][c]);
  return out;
}

Colour lit_colour(Point3f n, const Colour& colour) {
  if (n.z < -0.001f) n = {-n.x, -n.y, -n.z};
  const double s = double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z;
  double light = s > 1e-10 ? double{n.z} / std::sqrt(s) : double{n.z};
  light = std::clamp(light, 0.0, 1.0);
  Colour out;
  for (std::size_t c = 0; c < 3; ++c)
    out[c] = std::min(1.0f, static_cast<float>(double{colour[c]} * light));
  return out;
}

namespace {

Point3f normal_of(const AttributeArray& a) { return {a[5], a[6], a[7]}; }

// Candidate triangle indices of row r: the row plan's entries when the plan covers the row,
// otherwise every triangle up to the last one starting at or above r.
template <class Fn>
void for_each_candidate(const PreparedObject& object, std::int32_t r, Fn&& fn) {
  const RowPlan& plan = object.row_plan;
  const std::int64_t k = std::int64_t{r} - std::int64_t{plan.base_row};
  if (k >= 0 && static_cast<std::uint64_t>(k) + 1 < plan.offsets.size()) {
    const std::uint32_t a = plan.offsets[static_cast<std::size_t>(k)];
    const std::uint32_t b = plan.offsets[static_cast<std::size_t>(k) + 1];
    if (a <= b && b <= plan.entries.size()) {
      for (std::uint32_t i = a; i < b; ++i) fn(plan.entries[i]);
      return;
    }
  }
  const auto end = std::upper_bound(
      object.triangles.begin(), object.triangles.end(), r,
      [](std::int32_t row, const PreparedTriangle& t) { return row < t.first_row; });
  const auto count = static_cast<std::uint32_t>(end - object.triangles.begin());
  for (std::uint32_t i = 0; i < count; ++i) fn(i);
}

}  // namespace

namespace {

// The two edges of triangle `t` that row r crosses (edge A on the way to the second corner),
// or false when the row lies at or past both lower corners.
[[gnu::always_inline]] inline bool crossed_edges(const PreparedTriangle& t, float rf, EdgeEnds& ea, EdgeEnds& eb) {
  const float y1 = t.screen[1].y;
  const float y2 = t.screen[2].y;
  if (rf >= y1 && rf >= y2) return false;
  ea = {0, 1, t.first_row};
  eb = {0, 2, t.first_row};
  if (rf < y1 && rf < y2) return true;
  // Past the lower of the second and third corners: the edge between them takes over.
  const std::int32_t middle = ceil_row(y2 < y1 ? y2 : y1);
  if (y1 <= rf && rf < y2)
    ea = {2, 1, middle};
  else
    eb = {2, 1, middle};
  return true;
}

// The edge whose corners are `p` and `q` (as crossed_edges names them) and its first row.
EdgeEnds edge_of(const PreparedTriangle& t, std::uint8_t p, std::uint8_t q) {
  if (p != 2) return {p, q, t.first_row};
  const float y1 = t.screen[1].y;
  const float y2 = t.screen[2].y;
  return {p, q, ceil_row(y2 < y1 ? y2 : y1)};
}

// The row from which the edges that row r crosses (ea and eb, past their first rows) may
// change: the first row at or past the lower of the second and third corners while both upper
// edges are crossed, else the first row at or past the other one. Rows are compared with the
// corners as f32, which below 2^23 is comparing them with the corners' ceilings. Rows beyond
// that, corners beyond it or NaN, or a row not past the edges' first rows give r + 1: the next
// row looks at the triangle again.
[[gnu::always_inline]] inline std::int32_t same_edges_until(const PreparedTriangle& t, std::int32_t r, const EdgeEnds& ea,
                              const EdgeEnds& eb) {
  const float y1 = t.screen[1].y;
  const float y2 = t.screen[2].y;
  constexpr float kWhole = 8388608.0f;
  if (!(std::fabs(y1) < kWhole && std::fabs(y2) < kWhole) || r <= -8388608 || r >= 8388608 ||
      r < ea.first_row || r < eb.first_row)
    return r < INT32_MAX ? r + 1 : r;
  const float rf = f32_row(r);
  const bool upper = rf < y1 && rf < y2;
  return ceil_row(upper ? std::min(y1, y2) : std::max(y1, y2));
}

// The walks step side by side over these layouts.
static_assert(sizeof(Point3f) == 12 && sizeof(TriangleRowWalk::Normals) == 48);
static_assert(offsetof(TriangleRowWalk::Normals, normal_step) == 24);
static_assert(offsetof(TriangleRowWalk::Entry, values) == 0 &&
              offsetof(TriangleRowWalk::Entry, steps) == 16);
static_assert(offsetof(DepthSpan, x_a) == 0 && offsetof(DepthSpan, depth_a) == 4 &&
              offsetof(DepthSpan, x_b) == 8 && offsetof(DepthSpan, depth_b) == 12);

// The previous row's entries of a walk, taken once per row (the row's steps only append to the
// current entries).
struct PreviousEntries {
  const TriangleRowWalk::Entry* data;
  std::size_t size;
  explicit PreviousEntries(const TriangleRowWalk& row_walk)
      : data(row_walk.previous.data()), size(row_walk.previous.size()) {}
};

// The entry one row on from previous entry `at` (of the row before r): the next addition of
// each walk, and with `walk_normals` the normals it carries stepped on too. `here` is the index
// the entry takes among the current ones (their count so far). `lanes` is given the entry's four
// values as they are stored (reading them back from the entry just written would wait on the
// stores).
[[gnu::always_inline]] inline TriangleRowWalk::Entry& stepped_entry(
    TriangleRowWalk& row_walk, const PreviousEntries& previous, std::size_t at, std::size_t here,
    std::int32_t r, bool walk_normals, std::int32_t until, __m128& lanes) {
  const TriangleRowWalk::Entry& before = previous.data[at];
  // The four walks' additions side by side (each lane the f32 addition of its own walk).
  const __m128 values =
      _mm_add_ps(_mm_load_ps(before.values.data()), _mm_loadu_ps(before.steps.data()));
  TriangleRowWalk::Entry& entry = row_walk.current.emplace_back(before);
  _mm_store_ps(entry.values.data(), values);
  lanes = values;
  entry.same_edges_until = until;
  entry.normals_row = INT32_MIN;
  if (walk_normals && before.normals_row == r - 1) {
    const TriangleRowWalk::Normals& from = row_walk.previous_normals[at];
    TriangleRowWalk::Normals& to = row_walk.current_normals.at_new(here);
    // The twelve floats as three lanes of four: normal[0] x y z and normal[1] x with their
    // steps added as lanes, then normal[1] y and z added alone; the steps copied as they are.
    float* const sums = reinterpret_cast<float*>(&to);
    const float* const walked = reinterpret_cast<const float*>(&from);
    const __m128 head = _mm_loadu_ps(walked);
    const __m128 middle = _mm_loadu_ps(walked + 4);
    const __m128 tail = _mm_loadu_ps(walked + 8);
    const __m128 head_steps = _mm_loadu_ps(walked + 6);
    const float y = walked[4] + walked[10];
    const float z = walked[5] + walked[11];
    _mm_storeu_ps(sums, _mm_add_ps(head, head_steps));
    _mm_storeu_ps(sums + 4, middle);
    _mm_storeu_ps(sums + 8, tail);
    sums[4] = y;
    sums[5] = z;
    entry.normals_row = r;
  }
  return entry;
}

// Triangle `index`'s entry of the walk at row r: one row on from the previous row's entry when
// that is the same pair of edges, otherwise walked from the edges' first rows. `seen` is the
// caller's position in the previous row's entries (in triangle order, like the candidates).
// With `walk_normals` the normals carried by the previous entry are stepped on too. `here` as
// for stepped_entry, and so is `lanes`.
[[gnu::always_inline]] inline TriangleRowWalk::Entry& walked_entry(
    const PreparedObject& object, std::uint32_t index, const PreparedTriangle& t,
    const EdgeEnds& ea, const EdgeEnds& eb, std::int32_t r, TriangleRowWalk& row_walk,
    const PreviousEntries& previous, std::size_t here, std::size_t& seen, bool walk_normals,
    __m128& lanes) {
  const TriangleRowWalk::Points points{ea.p | ea.q << 8 | eb.p << 16 | eb.q << 24};
  const std::int32_t until = same_edges_until(t, r, ea, eb);
  while (seen < previous.size && previous.data[seen].triangle < index) ++seen;
  // The triangle's entry of the row before, if any: on the same pair of edges it is stepped
  // whole; past a corner the edge that goes on is stepped and only the new one walked.
  const TriangleRowWalk::Entry* before = nullptr;
  if (seen < previous.size && previous.data[seen].triangle == index &&
      row_walk.previous_row == r - 1)
    before = &previous.data[seen];
  if (before != nullptr && before->points == points && r > ea.first_row && r > eb.first_row)
    return stepped_entry(row_walk, previous, seen, here, r, walk_normals, until, lanes);
  auto at = [&](const EdgeEnds& e, std::size_t axis, float* step) {
    const Point3f& p = t.screen[e.p];
    const Point3f& q = t.screen[e.q];
    return edge_value(p[axis], q[axis], p.y, q.y, e.first_row, r, step);
  };
  // Edge A is in bytes 0 and 1 of the points, edge B in bytes 2 and 3; an edge past its first
  // row in the previous entry is one addition on (the walk from its first row, one row more).
  const auto goes_on = [&](const EdgeEnds& e, std::uint32_t shift) {
    return before != nullptr && r > e.first_row &&
           ((before->points.word >> shift) & 0xFFFFu) == ((points.word >> shift) & 0xFFFFu);
  };
  std::array<float, 4> steps;
  std::array<float, 4> values;
  if (goes_on(ea, 0)) {
    values[0] = before->values[0] + before->steps[0];
    values[1] = before->values[1] + before->steps[1];
    steps[0] = before->steps[0];
    steps[1] = before->steps[1];
  } else {
    values[0] = at(ea, 0, &steps[0]);
    values[1] = at(ea, 2, &steps[1]);
  }
  if (goes_on(eb, 16)) {
    values[2] = before->values[2] + before->steps[2];
    values[3] = before->values[3] + before->steps[3];
    steps[2] = before->steps[2];
    steps[3] = before->steps[3];
  } else {
    values[2] = at(eb, 0, &steps[2]);
    values[3] = at(eb, 2, &steps[3]);
  }
  if (walk_normals && object.triangle_normals.empty()) {
    // Shading reads these normals after the row's spans are made, if the span is seen: the
    // vertex records are scattered through a large mesh, so their loads start now. A
    // triangle carried on from the previous row without normals was not seen there (a far
    // side, mostly) and is left alone.
    for (const std::uint32_t v : t.vertices) __builtin_prefetch(&object.attributes[v].normal);
  }
  lanes = _mm_setr_ps(values[0], values[1], values[2], values[3]);
  return row_walk.current.emplace_back(index, points, values, steps, until);
}

// The end colours of a span in shading mode 0.
SpanEndVectors span_end_colours(const PreparedObject& object, const PreparedTriangle& t,
                                const EdgeEnds& ea, const EdgeEnds& eb, std::int32_t r) {
  SpanEndVectors v;
  for (int end = 0; end < 2; ++end) {
    const EdgeEnds& e = end == 0 ? ea : eb;
    v[static_cast<std::size_t>(end)] =
        walk_linear(object.colours[t.vertices[e.p]], object.colours[t.vertices[e.q]],
                    t.screen[e.p].y, t.screen[e.q].y, e.first_row, r);
  }
  return v;
}

// The number of candidates for_each_candidate gives row r.
std::size_t candidate_count(const PreparedObject& object, std::int32_t r) {
  const RowPlan& plan = object.row_plan;
  const std::int64_t k = std::int64_t{r} - std::int64_t{plan.base_row};
  if (k >= 0 && static_cast<std::uint64_t>(k) + 1 < plan.offsets.size()) {
    const std::uint32_t a = plan.offsets[static_cast<std::size_t>(k)];
    const std::uint32_t b = plan.offsets[static_cast<std::size_t>(k) + 1];
    if (a <= b && b <= plan.entries.size()) return b - a;
  }
  const auto end = std::upper_bound(
      object.triangles.begin(), object.triangles.end(), r,
      [](std::int32_t row, const PreparedTriangle& t) { return row < t.first_row; });
  return static_cast<std::size_t>(end - object.triangles.begin());
}

}  // namespace

void triangle_row_spans(const PreparedObject& object, std::int32_t r, std::uint32_t shading_mode,
                        std::int32_t last_column, std::uint8_t span_mode, RowSpanLists& out,
                        std::span<const PreparedMaterial> materials, bool pixel_diagnostics,
                        TriangleRowWalk* row_walk) {
  if (row_walk != nullptr) row_walk->begin_row(r);
  if (r < object.first_row || r > object.last_row) return;
  const Colour diffuse = materials[object.material_index].diffuse();
  const float rf = f32_row(r);
  const bool want_vectors = shading_mode == 0;
  const bool want_attributes = shading_mode != 0 || pixel_diagnostics;
  const bool drop_unseen = span_mode == kDropUnseenSpans && !pixel_diagnostics;
  const bool drop_empty = shading_mode == 0 && !pixel_diagnostics &&
                          span_mode != kKeepEmptySpans && !drop_unseen;
  const double width = static_cast<double>(last_column) + 1;
  // The normals are walked with the edges for material shading without diagnostics (with them
  // every attribute is filled at once).
  const bool walk_normals = row_walk != nullptr && shading_mode != 0 && !pixel_diagnostics;
  std::size_t seen = 0;

  for_each_candidate(object, r, [&](std::uint32_t index) {
    if (index >= object.triangles.size()) return;
    const PreparedTriangle& t = object.triangles[index];
    EdgeEnds ea{};
    EdgeEnds eb{};
    if (!crossed_edges(t, rf, ea, eb)) return;
    float xa = 0;
    float da = 0;
    float xb = 0;
    float db = 0;
    if (row_walk != nullptr) {
      __m128 lanes;
      const TriangleRowWalk::Entry& entry =
          walked_entry(object, index, t, ea, eb, r, *row_walk, PreviousEntries(*row_walk),
                       row_walk->current.size(), seen, walk_normals, lanes);
      xa = entry.values[0];
      da = entry.values[1];
      xb = entry.values[2];
      db = entry.values[3];
    } else {
      auto at = [&](const EdgeEnds& e, std::size_t axis) {
        const Point3f& p = t.screen[e.p];
        const Point3f& q = t.screen[e.q];
        return edge_value(p[axis], q[axis], p.y, q.y, e.first_row, r);
      };
      xa = at(ea, 0);
      da = at(ea, 2);
      xb = at(eb, 0);
      db = at(eb, 2);
    }

    RowSpan span;
    span.x_min = std::min(xa, xb);
    span.x_max = std::max(xa, xb);
    if (drop_unseen) {
      if (!(span.x_min <= span.x_max)) return;
      const double start = std::max(0.0, span_column_ceil(span.x_min));
      if (!(start < width)) return;
      if (!(std::min(width, span_column_ceil(span.x_max)) > start)) return;
    }
    span.source_index = object.source_index;
    span.material_index = object.material_index;
    span.depth_a = da;
    span.x_a = xa;
    span.y_a = rf;
    span.depth_b = db;
    span.x_b = xb;
    span.y_b = rf;
    span.facing = xa < xb ? 1 : -1;
    const float dl = xa < xb ? da : db;
    const float dr = xa < xb ? db : da;
    const CoveredColumns cols = covered_columns(span.x_min, span.x_max, last_column);
    if (!cols.empty()) {
      span.first_column = cols.first;
      span.end_column = cols.end;
    }
    // The running depth along the span is read by the render tree alone.
    if (!cols.empty() && !drop_unseen) {
      const float step = static_cast<float>(double{dr - dl} / double{span.x_max - span.x_min});
      span.depth_step = step;
      span.depth_first = static_cast<float>(
          double{dl} + (static_cast<double>(cols.first) - double{span.x_min}) * step);
    }
    if (drop_empty && span.first_column > span.end_column) return;
    out.spans.push_back(span);

    if (want_vectors) out.end_vectors.push_back(span_end_colours(object, t, ea, eb, r));
    if (want_attributes) {
      SpanAttributes& a = out.attributes.emplace_back(SpanAttributes::DeferredTag{});
      a.deferred.object = &object;
      a.deferred.triangle = index;
      a.deferred.points = {static_cast<std::uint8_t>(ea.p), static_cast<std::uint8_t>(ea.q),
                           static_cast<std::uint8_t>(eb.p), static_cast<std::uint8_t>(eb.q)};
      a.deferred.first_rows = {ea.first_row, eb.first_row};
      a.deferred.row = r;
      if (walk_normals) {
        a.deferred.walk = row_walk;
        a.deferred.walk_entry = static_cast<std::uint32_t>(row_walk->current.size() - 1);
      }
      if (pixel_diagnostics) {
        span_attributes_at_ends(a);
        a.colour_a = lit_colour(normal_of(a.attributes_a), diffuse);
        a.colour_b = lit_colour(normal_of(a.attributes_b), diffuse);
      }
    }
  });
}

void triangle_row_depth_spans(const PreparedObject& object, std::uint32_t object_index,
                              std::int32_t r, std::uint32_t shading_mode, std::uint32_t width,
                              TriangleRowWalk& row_walk, DepthSpanList& out) {
  row_walk.begin_row(r);
  if (r < object.first_row || r > object.last_row) return;
  const float rf = f32_row(r);
  const auto w = static_cast<double>(width);
  const bool walk_normals = shading_mode != 0;
  std::size_t seen = 0;
  // Room for one more span than there are candidates: each is written before it is kept or not.
  std::size_t kept = out.size();
  const std::size_t candidates = candidate_count(object, r);
  out.reserve_more(candidates + 1);
  const bool carried = row_walk.previous_row == r - 1;
  const PreviousEntries previous(row_walk);
  // Every candidate adds at most one entry: the current entries never move while the row's
  // candidates are walked, and an entry's index is the count of those before it.
  row_walk.current.reserve(candidates);
  std::size_t here = 0;
  for_each_candidate(object, r, [&](std::uint32_t index) __attribute__((always_inline)) {
    const TriangleRowWalk::Entry* walked = nullptr;
    __m128 lanes;
    if (carried) {
      while (seen < previous.size && previous.data[seen].triangle < index) ++seen;
      if (seen < previous.size && previous.data[seen].triangle == index &&
          r < previous.data[seen].same_edges_until)
        walked = &stepped_entry(row_walk, previous, seen, here, r, walk_normals,
                                previous.data[seen].same_edges_until, lanes);
    }
    if (walked == nullptr) {
      if (index >= object.triangles.size()) return;
      const PreparedTriangle& t = object.triangles[index];
      EdgeEnds ea{};
      EdgeEnds eb{};
      if (!crossed_edges(t, rf, ea, eb)) return;
      walked = &walked_entry(object, index, t, ea, eb, r, row_walk, previous, here, seen,
                             walk_normals, lanes);
    }
    const auto entry_index = static_cast<std::uint32_t>(here);
    ++here;
    const float xa = _mm_cvtss_f32(lanes);
    const float xb = _mm_cvtss_f32(_mm_movehl_ps(lanes, lanes));
    const float x_min = std::min(xa, xb);
    const float x_max = std::max(xa, xb);
    // The span's columns in the depth pass: ceil(x_min) <= k < ceil(x_max) inside the image.
    // Every span is written and only those that take a column are kept (whether a span is kept
    // is as good as random, so it is not branched on).
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool keep = false;
    if (std::fabs(x_min) < 8388608.0f && std::fabs(x_max) < 8388608.0f) [[likely]] {
      // Both ends below 2^23 in magnitude (so neither NaN, and x_min <= x_max): the same
      // ceilings, column bounds and test in integers.
      const std::int64_t start = std::max<std::int64_t>(0, whole_column_ceil(x_min));
      const std::int64_t stop = std::min<std::int64_t>(width, whole_column_ceil(x_max));
      keep = (start < std::int64_t{width}) & (stop > start);
      from = keep ? start : 0;
      to = keep ? stop : 0;
    } else {
      const double start = std::max(0.0, span_column_ceil(x_min));
      const double stop = std::min(w, span_column_ceil(x_max));
      keep = (x_min <= x_max) & (start < w) & (stop > start);
      from = static_cast<std::int64_t>(keep ? start : 0.0);
      to = static_cast<std::int64_t>(keep ? stop : 0.0);
    }
    DepthSpan& s = out.data()[kept];
    // x_a, depth_a, x_b, depth_b: the entry's four values in their order.
    _mm_storeu_ps(reinterpret_cast<float*>(&s), lanes);
    s.from = static_cast<std::uint32_t>(from);
    s.to = static_cast<std::uint32_t>(to);
    s.object = object_index;
    s.entry = entry_index;
    s.winner = UINT32_MAX;
    kept += keep ? 1 : 0;
  });
  out.set_size(kept);
}

void append_walked_span(const PreparedObject& object, TriangleRowWalk& row_walk,
                        std::uint32_t entry_index, std::int32_t r, std::uint32_t shading_mode,
                        std::int32_t last_column, RowSpanLists& out) {
  const TriangleRowWalk::Entry& entry = row_walk.current[entry_index];
  const std::array<std::uint8_t, 4> points = entry.points.bytes();
  const float rf = f32_row(r);
  const float xa = entry.values[0];
  const float da = entry.values[1];
  const float xb = entry.values[2];
  const float db = entry.values[3];
  RowSpan& span = out.spans.emplace_back();
  span.x_min = std::min(xa, xb);
  span.x_max = std::max(xa, xb);
  span.source_index = object.source_index;
  span.material_index = object.material_index;
  span.depth_a = da;
  span.x_a = xa;
  span.y_a = rf;
  span.depth_b = db;
  span.x_b = xb;
  span.y_b = rf;
  span.facing = xa < xb ? 1 : -1;
  const CoveredColumns cols = covered_columns(span.x_min, span.x_max, last_column);
  if (!cols.empty()) {
    span.first_column = cols.first;
    span.end_column = cols.end;
  }
  if (shading_mode == 0) {
    const PreparedTriangle& t = object.triangles[entry.triangle];
    out.end_vectors.push_back(span_end_colours(object, t, edge_of(t, points[0], points[1]),
                                               edge_of(t, points[2], points[3]), r));
    return;
  }
  SpanAttributes& a = out.attributes.emplace_back(SpanAttributes::DeferredTag{});
  a.deferred.object = &object;
  a.deferred.triangle = entry.triangle;
  a.deferred.points = points;
  a.deferred.first_rows_known = false;
  a.deferred.row = r;
  a.deferred.walk = &row_walk;
  a.deferred.walk_entry = entry_index;
}

namespace {

// The first rows of a deferred record's edges, from its triangle when not yet known.
void resolve_first_rows(SpanAttributes::Deferred& d, const PreparedTriangle& t) {
  if (d.first_rows_known) return;
  d.first_rows = {edge_of(t, d.points[0], d.points[1]).first_row,
                  edge_of(t, d.points[2], d.points[3]).first_row};
  d.first_rows_known = true;
}

}  // namespace

void span_attributes_at_ends(SpanAttributes& record) {
  SpanAttributes::Deferred& d = record.deferred;
  if (d.object == nullptr) return;
  const PreparedTriangle& t = d.object->triangles[d.triangle];
  resolve_first_rows(d, t);
  for (std::size_t end = 0; end < 2; ++end) {
    const std::uint8_t p = d.points[2 * end];
    const std::uint8_t q = d.points[2 * end + 1];
    (end == 0 ? record.attributes_a : record.attributes_b) =
        walk_linear(attribute_array(d.object->attributes[t.vertices[p]]),
                    attribute_array(d.object->attributes[t.vertices[q]]), t.screen[p].y,
                    t.screen[q].y, d.first_rows[end], d.row);
  }
  d.object = nullptr;
}

std::array<Point3f, 2> span_normals_at_ends(SpanAttributes& record) {
  SpanAttributes::Deferred& d = record.deferred;
  if (d.object == nullptr) return {normal_of(record.attributes_a), normal_of(record.attributes_b)};
  if (d.walk != nullptr && d.walk->current[d.walk_entry].normals_row == d.row)
    return d.walk->current_normals[d.walk_entry].normal;
  const PreparedTriangle& t = d.object->triangles[d.triangle];
  resolve_first_rows(d, t);
  if (d.walk != nullptr) {
    TriangleRowWalk::Entry& e = d.walk->current[d.walk_entry];
    if (e.normals_row != d.row) {
      TriangleRowWalk::Normals& n = d.walk->current_normals.at_new(d.walk_entry);
      const bool beside = d.object->triangle_normals.size() == d.object->triangles.size();
      for (std::size_t end = 0; end < 2; ++end) {
        const std::uint8_t p = d.points[2 * end];
        const std::uint8_t q = d.points[2 * end + 1];
        const std::array<Point3f, 3>* normals =
            beside ? &d.object->triangle_normals[d.triangle] : nullptr;
        normal_walk(normals != nullptr ? (*normals)[p] : d.object->attributes[t.vertices[p]].normal,
                    normals != nullptr ? (*normals)[q] : d.object->attributes[t.vertices[q]].normal,
                    t.screen[p].y, t.screen[q].y, d.first_rows[end], d.row, n.normal[end],
                    n.normal_step[end]);
      }
      e.normals_row = d.row;
      return n.normal;
    }
    return d.walk->current_normals[d.walk_entry].normal;
  }
  std::array<Point3f, 2> out;
  for (std::size_t end = 0; end < 2; ++end) {
    const std::uint8_t p = d.points[2 * end];
    const std::uint8_t q = d.points[2 * end + 1];
    const Point3f& np = d.object->attributes[t.vertices[p]].normal;
    const Point3f& nq = d.object->attributes[t.vertices[q]].normal;
    const std::array<float, 3> n =
        walk_linear(std::array<float, 3>{np.x, np.y, np.z}, std::array<float, 3>{nq.x, nq.y, nq.z},
                    t.screen[p].y, t.screen[q].y, d.first_rows[end], d.row);
    out[end] = {n[0], n[1], n[2]};
  }
  return out;
}

void append_plain_span(const PreparedObject& object, TriangleRowWalk& row_walk,
                       std::uint32_t entry_index, std::int32_t r, std::int32_t last_column,
                       std::vector<PlainSpan>& out) {
  const TriangleRowWalk::Entry& entry = row_walk.current[entry_index];
  const float xa = entry.values[0];
  const float xb = entry.values[2];
  PlainSpan& span = out.emplace_back();
  span.x_a = xa;
  span.x_b = xb;
  const CoveredColumns cols = covered_columns(std::min(xa, xb), std::max(xa, xb), last_column);
  span.first_column = cols.empty() ? kNoFirstColumn : cols.first;
  span.material_index = object.material_index;
  span.object = &object;
  span.walk = &row_walk;
  span.entry = entry_index;
  span.row = r;
}

std::array<Point3f, 2> walked_plain_span_normals(const PlainSpan& span) {
  TriangleRowWalk& walk = *span.walk;
  TriangleRowWalk::Entry& e = walk.current[span.entry];
  const PreparedObject& object = *span.object;
  const PreparedTriangle& t = object.triangles[e.triangle];
  const std::array<std::uint8_t, 4> points = e.points.bytes();
  const std::array<std::int32_t, 2> first_rows{edge_of(t, points[0], points[1]).first_row,
                                               edge_of(t, points[2], points[3]).first_row};
  TriangleRowWalk::Normals& n = walk.current_normals.at_new(span.entry);
  const bool beside = object.triangle_normals.size() == object.triangles.size();
  const std::array<Point3f, 3>* normals = beside ? &object.triangle_normals[e.triangle] : nullptr;
  // Walked in registers and stored from them both into the walk and into the result (reading
  // back what was just stored piecewise would wait for the stores).
  __m128 value[2];
  __m128 step[2];
  for (std::size_t end = 0; end < 2; ++end) {
    const std::uint8_t p = points[2 * end];
    const std::uint8_t q = points[2 * end + 1];
    normal_walk_lanes(
        normals != nullptr ? (*normals)[p] : object.attributes[t.vertices[p]].normal,
        normals != nullptr ? (*normals)[q] : object.attributes[t.vertices[q]].normal,
        t.screen[p].y, t.screen[q].y, first_rows[end], span.row, value[end], step[end]);
  }
  for (std::size_t end = 0; end < 2; ++end) {
    store_xyz(&n.normal[end].x, value[end]);
    store_xyz(&n.normal_step[end].x, step[end]);
  }
  e.normals_row = span.row;
  std::array<Point3f, 2> out;
  store_xyz(&out[0].x, value[0]);
  store_xyz(&out[1].x, value[1]);
  return out;
}

void outline_row_spans(const PreparedObject& object, std::int32_t r, std::uint32_t shading_mode,
                       std::int32_t last_column, RowSpanLists& out,
                       std::span<const PreparedMaterial> materials, bool pixel_diagnostics) {
  if (r < object.first_row || r > object.last_row) return;
  const Colour diffuse = materials[object.material_index].diffuse();
  const float rf = f32_row(r);
  const bool want_attributes = shading_mode != 0 || pixel_diagnostics;
  std::vector<EdgeCrossing>& crossings = out.crossings;
  for (const PreparedPolygon& polygon : object.polygons) {
    crossings.clear();
    for (const std::uint32_t ei : polygon.edges) {
      if (ei >= object.edges.size()) continue;
      const PreparedEdge& e = object.edges[ei];
      if (!(e.top.y <= rf && rf < e.bottom.y)) continue;
      EdgeCrossing x;
      x.column = walk(e.x_at_first, e.x_step, e.first_row, r);
      x.depth = walk(e.depth_at_first, e.depth_step, e.first_row, r);
      if (want_attributes)
        x.attributes =
            walk_linear(attribute_array(e.top_attributes), attribute_array(e.bottom_attributes),
                        e.top.y, e.bottom.y, e.first_row, r);
      if (shading_mode == 0)
        x.colour = walk_linear(lit_colour(e.top_attributes.normal, diffuse),
                               lit_colour(e.bottom_attributes.normal, diffuse), e.top.y, e.bottom.y,
                               e.first_row, r);
      crossings.push_back(x);
    }
    std::stable_sort(
        crossings.begin(), crossings.end(),
        [](const EdgeCrossing& a, const EdgeCrossing& b) { return a.column < b.column; });
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      const EdgeCrossing& left = crossings[k];
      const EdgeCrossing& right = crossings[k + 1];
      RowSpan span;
      span.x_min = left.column;
      span.x_max = right.column;
      span.source_index = object.source_index;
      span.material_index = object.material_index;
      span.depth_a = left.depth;
      span.x_a = left.column;
      span.y_a = rf;
      span.depth_b = right.depth;
      span.x_b = right.column;
      span.y_b = rf;
      span.facing = polygon.orientation;
      const float width = right.column - left.column;
      const CoveredColumns cols = covered_columns(left.column, right.column, last_column);
      if (!cols.empty() && !(width < 1e-5f)) {
        span.first_column = cols.first;
        span.end_column = cols.end;
        const float step = (right.depth - left.depth) / width;
        span.depth_step = step;
        span.depth_first = (static_cast<float>(cols.first) - left.column) * step + left.depth;
      }
      out.spans.push_back(span);
      if (shading_mode == 0) out.end_vectors.push_back({left.colour, right.colour});
      if (want_attributes) {
        SpanAttributes a;
        a.attributes_a = left.attributes;
        a.attributes_b = right.attributes;
        if (pixel_diagnostics) {
          a.colour_a = lit_colour(normal_of(left.attributes), diffuse);
          a.colour_b = lit_colour(normal_of(right.attributes), diffuse);
        }
        out.attributes.push_back(a);
      }
    }
  }
}

}  // namespace ov::raster
