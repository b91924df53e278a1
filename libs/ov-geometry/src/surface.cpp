#include "ov-geometry/surface.hpp"

#include <cstddef>

#include "ov-core/stop.hpp"

namespace ov::geometry::surface {
namespace {

struct Pads {
  std::size_t start;
  std::size_t end;
};

Pads pads_of(std::uint32_t start_flag, std::uint32_t end_flag, std::uint32_t closed) {
  if (closed != 0) return {1, 2};
  return {start_flag == 0 ? 1u : 0u, end_flag == 0 ? 1u : 0u};
}

Point3f phantom(Point3f a, Point3f b) {
  return Point3f{(a.x + a.x) - b.x, (a.y + a.y) - b.y, (a.z + a.z) - b.z};
}

// Cosine and sine of the angles k·c0 (c0 = pi/3 rounded to f64, each product rounded to f64) for
// k = -1..5, as a sine with argument reduction by a 66-bit approximation of pi gives them. They
// are stored because the primitive grids must come out bit for bit whatever the platform's
// sine does: at k = 3 (angle 3.141592653589793) that reduction gives 2259·2^-64, not the
// correctly rounded 1.2246467991473532e-16.
constexpr double kCos[7] = {0x1.0000000000001p-1,  0x1p+0,  0x1.0000000000001p-1,
                            -0x1.ffffffffffffcp-2, -0x1p+0, -0x1.0000000000004p-1,
                            0x1.ffffffffffff4p-2};
constexpr double kSin[7] = {-0x1.bb67ae8584caap-1, 0x0p+0,      0x1.bb67ae8584caap-1,
                            0x1.bb67ae8584cabp-1,  0x1.1a6p-53, -0x1.bb67ae8584ca8p-1,
                            -0x1.bb67ae8584caep-1};

double cos_of(int k) { return kCos[k + 1]; }
double sin_of(int k) { return kSin[k + 1]; }

// The control radius (1.2) for which the closed spline over a regular hexagon passes at
// radius 1 through its knot points: 3 / (cos c0 + 2).
double control_radius() { return 3.0 / (cos_of(1) + 2.0); }

}  // namespace

std::vector<Point3f> padded_controls(std::span<const Point3f> points, std::uint32_t rows,
                                     std::uint32_t columns, std::uint32_t row_start_flag,
                                     std::uint32_t row_end_flag, std::uint32_t row_closed,
                                     std::uint32_t column_start_flag, std::uint32_t column_end_flag,
                                     std::uint32_t column_closed) {
  core::require(points.size() == static_cast<std::uint64_t>(rows) * columns,
                "padded_controls point count differs from rows x columns");
  const Pads rp = pads_of(row_start_flag, row_end_flag, row_closed);
  const Pads cp = pads_of(column_start_flag, column_end_flag, column_closed);
  core::require((rp.start + rp.end == 0 || rows >= 2) && (cp.start + cp.end == 0 || columns >= 2),
                "padded_controls needs two points in every padded direction");
  const std::size_t R = rows;
  const std::size_t C = columns;
  const std::size_t width = C + cp.start + cp.end;
  const std::size_t height = R + rp.start + rp.end;
  std::vector<Point3f> out(width * height);

  // Input rows, each padded as a curve along the column index.
  for (std::size_t r = 0; r < R; ++r) {
    const Point3f* in = points.data() + r * C;
    Point3f* row = out.data() + (r + rp.start) * width;
    for (std::size_t c = 0; c < C; ++c) row[c + cp.start] = in[c];
    if (column_closed != 0) {
      row[0] = in[C - 1];
      row[cp.start + C] = in[0];
      row[cp.start + C + 1] = in[1];
    } else {
      if (cp.start != 0) row[0] = phantom(in[0], in[1]);
      if (cp.end != 0) row[cp.start + C] = phantom(in[C - 1], in[C - 2]);
    }
  }

  // Whole padded rows, so the corners are padded too.
  const auto row_at = [&](std::size_t padded_row) { return out.data() + padded_row * width; };
  const auto copy_row = [&](std::size_t to, std::size_t from) {
    for (std::size_t c = 0; c < width; ++c) row_at(to)[c] = row_at(from)[c];
  };
  const auto phantom_row = [&](std::size_t to, std::size_t a, std::size_t b) {
    for (std::size_t c = 0; c < width; ++c) row_at(to)[c] = phantom(row_at(a)[c], row_at(b)[c]);
  };
  const std::size_t first = rp.start;
  const std::size_t last = rp.start + R - 1;
  if (row_closed != 0) {
    copy_row(0, last);
    copy_row(last + 1, first);
    copy_row(last + 2, first + 1);
  } else {
    if (rp.start != 0) phantom_row(0, first, first + 1);
    if (rp.end != 0) phantom_row(last + 1, last, last - 1);
  }
  return out;
}

PrimitiveSurface primitive_surface_controls(std::uint8_t kind) {
  const double e = control_radius();
  PrimitiveSurface result;
  SurfaceGridWords& g = result.grid;
  g.rows = 6;
  g.row_closed = 1;
  g.row_subdivision = 8;
  g.row_spare = 8;
  g.column_spare = 8;
  g.orientation = 1;

  if (kind == 2) {
    g.columns = 6;
    g.column_start_flag = 1;
    g.column_end_flag = 1;
    g.column_subdivision = 8;
    float w[6];
    float z[6];
    for (int j = 0; j < 6; ++j) {
      w[j] = static_cast<float>((sin_of(j - 1) * e) * e);
      z[j] = static_cast<float>(-(cos_of(j - 1) * e));
    }
    result.controls.reserve(36);
    for (int k = 0; k < 6; ++k) {
      for (int j = 0; j < 6; ++j) {
        if (k == 0) {
          result.controls.push_back({w[j], 0.0f, z[j]});
        } else {
          const double wj = w[j];
          result.controls.push_back(
              {static_cast<float>(cos_of(k) * wj), static_cast<float>(sin_of(k) * wj), z[j]});
        }
      }
    }
    return result;
  }

  g.columns = 2;
  g.column_subdivision = 1;
  result.controls.reserve(12);
  for (int k = 0; k < 6; ++k) {
    const float x = static_cast<float>(cos_of(k) * e);
    const float y = static_cast<float>(sin_of(k) * e);
    result.controls.push_back({x, y, -1.0f});
    result.controls.push_back(kind == 1 ? Point3f{0.0f, 0.0f, 1.0f} : Point3f{x, y, 1.0f});
  }
  return result;
}

}  // namespace ov::geometry::surface
