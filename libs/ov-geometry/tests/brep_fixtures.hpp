// Small B-rep records shared by the B-rep tests.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ov-geometry/brep.hpp"

namespace ov::geometry::fixtures {

// A degree 1 x 1 patch over [0, span]² with controls P0, P0 + e1, P0 + e2, P0 + e1 + e2.
inline NurbsSurface flat_patch(Point3d p0, Point3d e1, Point3d e2, double span = 1) {
  NurbsSurface s;
  s.u_count = s.v_count = 2;
  s.u_degree = s.v_degree = 1;
  s.u_knots = s.v_knots = {0, 0, span, span};
  s.weights = {1, 1, 1, 1};
  s.controls = {p0,
                {p0.x + e1.x, p0.y + e1.y, p0.z + e1.z},
                {p0.x + e2.x, p0.y + e2.y, p0.z + e2.z},
                {p0.x + e1.x + e2.x, p0.y + e1.y + e2.y, p0.z + e1.z + e2.z}};
  return s;
}

inline std::vector<Point2d> square(double lo, double hi) {
  return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
}

// n points counter-clockwise on a circle of radius r about (c, c).
inline std::vector<Point2d> circle(std::size_t n, double c, double r) {
  std::vector<Point2d> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * double(i) / double(n);
    out[i] = {c + r * std::cos(a), c + r * std::sin(a)};
  }
  return out;
}

inline BrepFace face(NurbsSurface s, std::vector<Point2d> outer,
                     std::vector<std::vector<Point2d>> inner = {}) {
  return BrepFace{std::move(s), std::move(outer), std::move(inner), false};
}

// One flat unit face: the smallest valid record.
inline Brep one_face() {
  return Brep{{face(flat_patch({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), square(0, 1))}, 0.001};
}

// The closed solid made of unit grid cells: each cell contributes its six faces except those
// it shares with another cell. Every face has (P1 - P0) x (P2 - P0) pointing out of the solid
// and a counter-clockwise unit-square trim loop.
inline Brep cells(const std::vector<std::array<int, 3>>& cells) {
  struct Side {
    std::array<int, 3> normal;
    Point3d p0, e1, e2;
  };
  static const Side sides[6] = {
      {{0, 0, -1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, -1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{-1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  Brep b{{}, 0.001};
  for (const auto& c : cells) {
    for (const Side& s : sides) {
      const std::array<int, 3> next{c[0] + s.normal[0], c[1] + s.normal[1], c[2] + s.normal[2]};
      bool shared = false;
      for (const auto& other : cells) shared = shared || other == next;
      if (shared) continue;
      const Point3d p0{s.p0.x + c[0], s.p0.y + c[1], s.p0.z + c[2]};
      b.faces.push_back(face(flat_patch(p0, s.e1, s.e2), square(0, 1)));
    }
  }
  return b;
}

inline Brep unit_cube() { return cells({{0, 0, 0}}); }

// Equality with every f64 compared by its bits.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool same_bits(const Brep& a, const Brep& b) {
  if (!same_bits(a.tolerance, b.tolerance) || a.faces.size() != b.faces.size()) return false;
  const auto doubles = [](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_bits(x[i], y[i])) return false;
    }
    return true;
  };
  const auto loops = [](const std::vector<Point2d>& x, const std::vector<Point2d>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_bits(x[i].u, y[i].u) || !same_bits(x[i].v, y[i].v)) return false;
    }
    return true;
  };
  for (std::size_t f = 0; f < a.faces.size(); ++f) {
    const BrepFace& x = a.faces[f];
    const BrepFace& y = b.faces[f];
    const NurbsSurface& s = x.surface;
    const NurbsSurface& t = y.surface;
    if (x.reversed != y.reversed || s.u_count != t.u_count || s.v_count != t.v_count ||
        s.u_degree != t.u_degree || s.v_degree != t.v_degree || !doubles(s.u_knots, t.u_knots) ||
        !doubles(s.v_knots, t.v_knots) || !doubles(s.weights, t.weights) ||
        s.controls.size() != t.controls.size() || !loops(x.outer_loop, y.outer_loop) ||
        x.inner_loops.size() != y.inner_loops.size()) {
      return false;
    }
    for (std::size_t i = 0; i < s.controls.size(); ++i) {
      const Point3d& p = s.controls[i];
      const Point3d& q = t.controls[i];
      if (!same_bits(p.x, q.x) || !same_bits(p.y, q.y) || !same_bits(p.z, q.z)) return false;
    }
    for (std::size_t l = 0; l < x.inner_loops.size(); ++l) {
      if (!loops(x.inner_loops[l], y.inner_loops[l])) return false;
    }
  }
  return true;
}

}  // namespace ov::geometry::fixtures
