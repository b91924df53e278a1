/*
 * Turns a stored bicubic surface into prepared objects: the surface itself, then a cap for each
 * open end that yields one. The payload is decoded and padded, its control points give a cheap row
 * estimate that can skip the surface or halve its subdivision, and only then is the grid sampled,
 * shaded and cut into triangles ordered by row. An empty result means there is nothing to draw,
 * while an error means that memory, cancellation or a later step stopped the work. Memory needs
 * are computed with saturating arithmetic, so an overflow reads as too large.
 */
#include "ov-raster/prepare/surface_object.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "ov-raster/geometry/surface.hpp"
#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/native_plans.hpp"
#include "ov-raster/prepare/prep_helpers.hpp"
#include "ov-raster/prepare/surface_cap.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-resources/coordinator.hpp"
#include "prepare/saturating.hpp"
#include "snapshot/le_bytes.hpp"

namespace ov::raster {
namespace {

using sat::add;
using sat::kMax;
using sat::mul;

// The comparison comes first because the unsigned subtraction would wrap when more is reserved
// than the budget holds.
std::uint64_t available_bytes() {
  const auto status = resources::resource_status();
  return status.memory_budget > status.reserved ? status.memory_budget - status.reserved : 0;
}

std::string failed() { return "surface preparation failed"; }

bool small(Point3f d) {
  return std::fabs(d.x) < 1e-4f && std::fabs(d.y) < 1e-4f && std::fabs(d.z) < 1e-4f;
}

Point3f negated(Point3f p) { return {-p.x, -p.y, -p.z}; }

// Diagnostics never change an outcome: a failed write is ignored.
void write_diagnostic(const std::string& line) {
  [[maybe_unused]] const std::size_t written = std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct GridTriangles {
  BulkVector<PreparedTriangle> triangles;
  // The range starts inverted so that the first min and max replace both ends; it stays inverted
  // when no triangle is kept.
  std::int32_t first = INT32_MAX;
  std::int32_t end = INT32_MIN;
};

// Works in two passes: small keys are collected and filtered by row, then full triangles are built
// in the sorted order. Returns nullopt when ordering fails or the work is cancelled, whereas an
// empty list is a normal result.
std::optional<GridTriangles> grid_triangles(const std::vector<Point3f>& screen, std::uint64_t U,
                                            std::uint64_t C, std::int32_t first, std::int32_t last,
                                            const core::CancelFlag* cancel) {
  std::vector<TriangleKey> keys;
  // The guard keeps U - 1 and C - 1 from wrapping when a dimension is 0.
  keys.reserve(U > 1 && C > 1 ? 2 * (U - 1) * (C - 1) : 0);
  GridTriangles out;
  for (std::uint64_t r = 0; r + 1 < U; ++r) {
    for (std::uint64_t c = 0; c + 1 < C; ++c) {
      const auto i00 = static_cast<std::uint32_t>(r * C + c);
      const auto i10 = static_cast<std::uint32_t>(i00 + C);
      // Both halves share the diagonal from i00 to i10 + 1 and wind the same way. With C = 4, the
      // cell at r = 1, c = 2 gives (6, 10, 11) and (6, 11, 7).
      const std::array<std::array<std::uint32_t, 3>, 2> cell{
          {{i00, i10, i10 + 1}, {i00, i10 + 1, i00 + 1}}};
      for (const auto& t : cell) {
        const auto s = gather_triangle(t, screen);
        const auto rot = row_rotation(s[0].y, s[1].y, s[2].y);
        TriangleKey k;
        k.vertices = {t[rot[0]], t[rot[1]], t[rot[2]]};
        k.first_row = ceil_row(s[rot[0]].y);
        k.end_row = std::max({ceil_row(s[0].y), ceil_row(s[1].y), ceil_row(s[2].y)});
        // end_row is exclusive here while last is inclusive. For rows 10 to 20, a triangle ending
        // at 10 or starting at 21 is dropped; one ending at 11 or starting at 20 stays.
        if (!(k.end_row > first) || k.first_row > last) continue;
        out.first = std::min(out.first, k.first_row);
        out.end = std::max(out.end, k.end_row);
        keys.push_back(k);
      }
    }
  }
  const auto order = order_triangles_by_row(keys, out.first, out.end);
  if (!order) return std::nullopt;
  out.triangles.reserve(keys.size());
  for (std::size_t n = 0; n < order->size(); ++n) {
    if (n % 1024 == 0 && core::is_cancelled(cancel)) return std::nullopt;
    const TriangleKey& k = keys[(*order)[n]];
    PreparedTriangle t;
    t.screen = gather_triangle(k.vertices, screen);
    t.vertices = k.vertices;
    t.first_row = k.first_row;
    t.end_row = k.end_row;
    t.facing =
        static_cast<std::int16_t>(triangle_orientation_sign(t.screen[0], t.screen[1], t.screen[2]));
    out.triangles.push_back(t);
  }
  return out;
}

}  // namespace

// Decodes little-endian header fields followed by 12-byte control points. Any size or range
// failure gives nullopt before the controls are allocated; extra bytes after the points are
// accepted.
std::optional<SurfaceHead> read_surface_head(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSurfaceHeadBytes) return std::nullopt;
  const std::uint8_t* h = payload.data();
  SurfaceHead head;
  head.rows = le::i32(h);
  head.columns = le::i32(h + 4);
  head.row_steps = le::i32(h + 8);
  head.column_steps = le::i32(h + 12);
  // These limits bound the point count to 1024 * 1024 and make the later casts to unsigned
  // harmless, since no count can be negative.
  if (head.rows < 2 || head.rows > 1024 || head.columns < 2 || head.columns > 1024 ||
      head.row_steps < 1 || head.column_steps < 1) {
    return std::nullopt;
  }
  const std::uint64_t count = std::uint64_t(head.rows) * std::uint64_t(head.columns);
  // The subtraction cannot wrap, because the header size was checked on entry.
  if (payload.size() - kSurfaceHeadBytes < 12 * count) return std::nullopt;
  head.row_start = le::u32(h + 16);
  head.column_start = le::u32(h + 20);
  head.row_end = le::u32(h + 24);
  head.column_end = le::u32(h + 28);
  head.rows_closed = le::u32(h + 32);
  head.columns_closed = le::u32(h + 36);
  head.padded_rows =
      padded_count(std::uint64_t(head.rows), head.row_start, head.row_end, head.rows_closed);
  head.padded_columns = padded_count(std::uint64_t(head.columns), head.column_start,
                                     head.column_end, head.columns_closed);
  head.controls.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    head.controls[i] = le::point(h + kSurfaceHeadBytes + 12 * i);
  }
  return head;
}

// Expects a head from read_surface_head: a negative count would turn into a huge unsigned value in
// these casts.
geometry::SurfacePlan surface_padding_plan(const SurfaceHead& head) {
  geometry::SurfacePlan plan;
  plan.rows = std::uint64_t(head.rows);
  plan.columns = std::uint64_t(head.columns);
  plan.row_steps = std::uint64_t(head.row_steps);
  plan.column_steps = std::uint64_t(head.column_steps);
  plan.row_start_flag = head.row_start;
  plan.column_start_flag = head.column_start;
  plan.row_end_flag = head.row_end;
  plan.column_end_flag = head.column_end;
  plan.row_closed = head.rows_closed;
  plan.column_closed = head.columns_closed;
  plan.padded_rows = head.padded_rows;
  plan.padded_columns = head.padded_columns;
  return plan;
}

// Estimates the screen rows from the control points alone, before any sampling is paid for. No
// points gives an inverted range and unchanged steps.
SurfaceRowRange surface_row_range(std::uint64_t row_steps, std::uint64_t column_steps,
                                  std::span<const Point3f> points, const Mat4& to_screen) {
  SurfaceRowRange out{row_steps, column_steps, INT32_MAX, INT32_MIN};
  if (points.empty()) return out;
  const auto ceiling = [](float y) {
    const std::int32_t t = row_bound(y);
    return double(y) > double(t) ? saturating_add(t, 1) : t;
  };
  const float y0 = project_point(to_screen, points[0]).y;
  std::int32_t low = row_bound(y0);
  std::int32_t high = low;
  std::int32_t smallest = ceiling(y0);
  std::int32_t largest = smallest;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const float y = project_point(to_screen, points[i]).y;
    // The comparison is made in double because a float cannot represent every 32-bit row exactly.
    if (double(y) < double(low)) {
      low = trunc_row(y);
    } else if (double(y) > double(high)) {
      high = trunc_row(y);
    }
    const std::int32_t c = ceiling(y);
    smallest = std::min(smallest, c);
    largest = std::max(largest, c);
  }
  out.first = std::min(low, smallest);
  out.last = std::max(high, largest);
  // Widened to 64 bits so that extreme rows cannot overflow the difference.
  const std::int64_t span = std::int64_t{high} - low;
  if (span <= 127) {
    // Small surfaces get half the steps, rounded up: 5 becomes 3, 4 becomes 2, and 1 stays 1, so
    // the count cannot reach zero.
    out.row_steps = row_steps - row_steps / 2;
    out.column_steps = column_steps - column_steps / 2;
  }
  return out;
}

// The normal is the column derivative crossed with the row derivative, taken to view space and
// normalised. Swapping the operands would flip the lighting.
Point3f grid_normal(std::uint64_t r, std::uint64_t c, const geometry::SurfaceSamples& samples,
                    const Mat4& view) {
  const std::uint64_t C = samples.columns;
  Point3f d1 = samples.row_derivatives[r * C + c];
  Point3f d2 = samples.column_derivatives[r * C + c];
  // Where the surface pinches to a point, one derivative vanishes and the cross product with it,
  // so the neighbouring sample's derivative stands in: the previous one, or the next at index 0.
  // Just one of the two is replaced, and the borrowed value is not tested again.
  if (small(d1)) {
    const std::uint64_t cc = c == 0 ? 1 : c - 1;
    if (cc < C) d1 = samples.row_derivatives[r * C + cc];
  } else if (small(d2)) {
    const std::uint64_t rr = r == 0 ? 1 : r - 1;
    if (rr < samples.rows) d2 = samples.column_derivatives[rr * C + c];
  }
  const Point3f n{static_cast<float>(double(d2.y) * d1.z - double(d2.z) * d1.y),
                  static_cast<float>(double(d2.z) * d1.x - double(d2.x) * d1.z),
                  static_cast<float>(double(d2.x) * d1.y - double(d2.y) * d1.x)};
  return normalised_direction(view_direction(view, n));
}

// Gives both sides of a closed seam identical attributes so shading does not break there. Rows go
// first, then columns; with both closed, the far corner ends up equal to element 0.
void copy_closed_seams(std::vector<VertexAttributes>& a, std::uint64_t rows, std::uint64_t columns,
                       bool rows_closed, bool columns_closed) {
  if (rows_closed && rows >= 2) {
    std::copy_n(a.begin(), columns, a.begin() + static_cast<std::ptrdiff_t>((rows - 1) * columns));
  }
  if (columns_closed && columns >= 2) {
    for (std::uint64_t r = 0; r < rows; ++r) a[r * columns + columns - 1] = a[r * columns];
  }
}

std::uint64_t count_zero_normals(std::span<const VertexAttributes> attributes) {
  return static_cast<std::uint64_t>(
      std::count_if(attributes.begin(), attributes.end(), [](const VertexAttributes& a) {
        return a.normal.x == 0 && a.normal.y == 0 && a.normal.z == 0;
      }));
}

// Prints the shortest text that reads back as the same float, with a decimal point forced in plain
// notation and a bare exponent in scientific: 3 gives "3.0", 2.5 gives "2.5", and 1e16 gives
// "1e16".
std::string debug_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  const float a = std::fabs(v);
  if (a != 0 && (a < 1e-4f || a >= 1e16f)) {
    const auto res =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(res.ptr - buffer));
    const std::size_t e = text.find('e');
    int exponent = 0;
    // std::from_chars rejects a leading plus, so it is stepped over, while a minus is left in.
    // Going through an integer also drops padding zeros: "1e-05" becomes "1e-5".
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    return std::string(text.substr(0, e)) + "e" + std::to_string(exponent);
  }
  auto res = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  std::string s(buffer, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string first_normals(std::span<const VertexAttributes> attributes) {
  std::string out = "[";
  for (std::size_t i = 0; i < std::min<std::size_t>(3, attributes.size()); ++i) {
    const Point3f n = attributes[i].normal;
    if (i > 0) out += ", ";
    out += fmt::format("[{}, {}, {}]", debug_float(n.x), debug_float(n.y), debug_float(n.z));
  }
  return out + "]";
}

// rows and cols report the stored control counts, while grid reports the sampled size. The line
// carries its own newline.
std::string grid_dump_line(std::uint32_t material, std::int32_t rows, std::int32_t columns,
                           std::uint64_t sampled_rows, std::uint64_t sampled_columns,
                           std::span<const VertexAttributes> attributes) {
  return fmt::format("GRIDDUMP mat={} rows={} cols={} grid={}x{} zero_normals={} first_norms={}\n",
                     material, rows, columns, sampled_rows, sampled_columns,
                     count_zero_normals(attributes), first_normals(attributes));
}

// Malformed or off-screen surfaces return an empty vector so the rest of the scene still renders.
// When the surface has triangles it is the first element, and the code after the caps relies on
// that.
std::expected<std::vector<PreparedObject>, std::string> prepare_surface_object(
    const SnapshotView& view, const ObjectRecord& record, const Colour& diffuse, std::int32_t first,
    std::int32_t last, const core::CancelFlag* cancel) {
  std::vector<PreparedObject> result;
  const Mat4 object_view = object_view_matrix(view, record);
  const Mat4 to_screen = geometry::transform::mat4_mul(object_view, view.projection_matrix());
  const auto head = read_surface_head(object_payload(view, record));
  if (!head) return result;
  const std::uint64_t pr = head->padded_rows;
  const std::uint64_t pc = head->padded_columns;
  // A grid padded to fewer than 4 rows or columns holds no bicubic patch: a surface the scene
  // accepts is then simply not drawn instead of failing everything rendered with it.
  if (pr < 4 || pc < 4) return result;
  // Sampled beyond the budget every other surface is held to (millions of subdivisions would
  // take minutes and gigabytes), the surface is malformed: not drawn, like a bad head.
  if (!surface_sampling_budget_ok(pr, pc, std::uint64_t(head->row_steps),
                                  std::uint64_t(head->column_steps))) {
    return result;
  }

  // Read once and reused for the larger check below, so both compare against the same figure.
  const std::uint64_t available = available_bytes();
  if (available < mul(12, mul(pr, pc)) || core::is_cancelled(cancel)) {
    return std::unexpected(failed());
  }
  auto padded =
      geometry::surface_sampling::try_padded_grid(surface_padding_plan(*head), head->controls);
  if (!padded) return std::unexpected(failed());

  const SurfaceRowRange range = surface_row_range(
      std::uint64_t(head->row_steps), std::uint64_t(head->column_steps), *padded, to_screen);
  // Two rows of slack on each side allow for the estimate: with last = 100, a surface starting at
  // 102 is still processed and one starting at 103 is skipped.
  if (range.first > saturating_add(last, 2) || range.last < saturating_add(first, -2)) {
    return result;
  }
  const std::uint64_t h = range.row_steps;
  const std::uint64_t l = range.column_steps;
  // Four control rows make one patch and each further row adds another, with one closing sample at
  // the end. Six padded rows at 4 steps give 3 * 4 + 1 = 13. The earlier minimum of 4 keeps pr - 3
  // from wrapping.
  const std::uint64_t U = add(mul(pr - 3, h), 1);
  const std::uint64_t C = add(mul(pc - 3, l), 1);
  if (U == kMax || C == kMax || mul(U, C) == kMax) return std::unexpected(failed());
  // Estimated bytes per sample, per padded control point and per patch. A 6 by 6 grid at 4 steps
  // each way needs 37856 + 432 + 1728 = 40016.
  const std::uint64_t needed =
      add(add(mul(224, mul(U, C)), mul(12, mul(pr, pc))), mul(192, mul(pr - 3, pc - 3)));
  if (needed > available) return std::unexpected(failed());
  const auto coefficients =
      geometry::surface_sampling::try_bicubic_coefficients(*padded, pr, pc, cancel);
  if (!coefficients) return std::unexpected(failed());
  auto samples = geometry::surface_sampling::try_evaluate(*coefficients, pr, pc, h, l, cancel);
  if (!samples) return std::unexpected(failed());

  const ControlGrid grid{*padded, pr, pc};
  const bool rows_closed = head->rows_closed != 0;
  const bool columns_closed = head->columns_closed != 0;
  // Must precede the loop below, which copies these positions into the attributes and projects
  // them to the screen.
  stitch_grid_boundaries(samples->positions, U, C, grid, h, l, rows_closed, columns_closed);
  if (core::is_cancelled(cancel)) return std::unexpected(failed());

  const bool material_shading = view.shading_mode() == 1;
  const std::uint64_t count = U * C;
  std::vector<Point3f> screen(count);
  std::vector<VertexAttributes> attributes(count);
  std::vector<Point3f> raw_normals(count);
  for (std::uint64_t r = 0; r < U; ++r) {
    if (core::is_cancelled(cancel)) return std::unexpected(failed());
    for (std::uint64_t c = 0; c < C; ++c) {
      const std::uint64_t i = r * C + c;
      const Point3f p = samples->positions[i];
      screen[i] = project_point(to_screen, p);
      const Point3f n = grid_normal(r, c, *samples, object_view);
      raw_normals[i] = n;
      VertexAttributes& a = attributes[i];
      a.position = p;
      if (material_shading) {
        // This mode stores the normal negated, the other stores it as computed. The colour loop
        // negates only in the other mode, so both are lit with the same direction.
        a.normal = negated(n);
        a.u = static_cast<float>(r) / static_cast<float>(U > 1 ? U - 1 : 1);
        a.v = static_cast<float>(c) / static_cast<float>(C > 1 ? C - 1 : 1);
        a.tangent = view_direction(object_view, samples->row_derivatives[i]);
        a.bitangent = view_direction(object_view, samples->column_derivatives[i]);
      } else {
        a.normal = n;
      }
    }
  }
  // Frees the sampled grid before the triangle lists are built; nothing below reads it.
  samples.reset();
  // Has to run before the colours are computed, or the two sides of a seam could be coloured
  // differently.
  copy_closed_seams(attributes, U, C, rows_closed, columns_closed);
  if (std::getenv("OV_KELVO_GRID_DUMP") != nullptr) {
    write_diagnostic(
        grid_dump_line(record.material_index, head->rows, head->columns, U, C, attributes));
  }
  std::vector<Colour> colours;
  colours.reserve(count);
  for (const VertexAttributes& a : attributes) {
    colours.push_back(vertex_colour(material_shading ? a.normal : negated(a.normal), diffuse));
  }
  // Pulls points within about 0.001 of a whole row onto it, so rounding noise does not decide
  // which rows a triangle covers. Both 9.9995 and 10.0004 become 10, while 10.5 stays. Only the
  // screen copy changes, and it must change before grid_triangles derives rows from it.
  for (Point3f& p : screen) {
    const double y = p.y;
    const double snapped = std::floor(y + 0.001);
    if (y - snapped < 0.001) p.y = static_cast<float>(snapped);
  }
  auto triangles = grid_triangles(screen, U, C, first, last, cancel);
  if (!triangles) return std::unexpected(failed());

  const bool any_open = !rows_closed || !columns_closed;
  std::optional<std::int32_t> bound;
  if (any_open && !triangles->triangles.empty()) bound = points_last_row(to_screen, *padded);
  // Recorded now because the list is moved into the object next and can no longer be asked whether
  // it was empty.
  const bool has_surface_record = !triangles->triangles.empty();
  if (has_surface_record) {
    PreparedObject object;
    object.triangles = std::move(triangles->triangles);
    object.attributes = std::move(attributes);
    object.colours = std::move(colours);
    object.material_index = record.material_index;
    object.first_row = triangles->first;
    object.last_row = triangles->end;
    result.push_back(std::move(object));
  }

  std::optional<std::int32_t> curve_rows;
  if (any_open) {
    CapContext cap{object_view, to_screen, record.frame_b, record.material_index, diffuse,
                   first,       last};
    // The outlines use the step counts from the header, not the possibly halved h and l of the
    // grid.
    const auto curves = surface_cap_curves(grid, static_cast<std::uint32_t>(head->row_steps),
                                           static_cast<std::uint32_t>(head->column_steps),
                                           rows_closed, columns_closed);
    for (const auto& curve : curves) {
      // A curve counts towards the row limit even when no cap can be made from it.
      if (const auto top = curve_max_row(to_screen, curve)) {
        curve_rows = std::max(curve_rows.value_or(INT32_MIN), saturating_add(*top, 1));
      }
      auto made = prepare_surface_cap(cap, curve);
      if (!made) return std::unexpected(made.error());
      if (*made) result.push_back(std::move(**made));
    }
  }
  // bound is set only when the surface has triangles, so front() is the surface and not a cap. The
  // min can only lower its last row.
  if (bound && !result.empty()) {
    const std::int32_t z = std::max(*bound, curve_rows.value_or(INT32_MIN));
    result.front().last_row = std::min(result.front().last_row, minus_one(z));
  }
  if (has_surface_record) {
    // The reference is taken after the caps are appended, since push_back may move the elements.
    // The plan is built last because it depends on the trimmed last_row; with no overlap with the
    // requested rows, it is left as constructed.
    PreparedObject& surface = result.front();
    const std::int32_t lo = std::max(surface.first_row, first);
    const std::int32_t hi = std::min(surface.last_row, last);
    if (lo <= hi) {
      auto plan = build_row_plan(surface.triangles, lo, hi);
      if (!plan) return std::unexpected(failed());
      surface.row_plan = std::move(*plan);
    }
  }
  return result;
}

}  // namespace ov::raster
