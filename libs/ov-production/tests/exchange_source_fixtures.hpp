// Documents and objects for the exchange source tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../ov-geometry/tests/brep_fixtures.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/session.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-geometry/brep.hpp"
#include "ov-geometry/brep_block.hpp"
#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production::test {

// A Curve of points (k, k·k, 0), k = 0..n-1.
inline jcd::Curve curve_of(std::size_t n, std::uint32_t subdivision = 0, std::uint32_t start = 0,
                           std::uint32_t end = 0, std::uint32_t closed = 0) {
  jcd::Curve c;
  c.header = session::test::header();
  for (std::size_t k = 0; k < n; ++k) {
    const auto f = static_cast<float>(k);
    c.points.push_back({f, f * f, 0, 0});
  }
  c.start_flag = start;
  c.end_flag = end;
  c.closed = closed;
  c.subdivision = subdivision;
  return c;
}

// A flat Type3 grid of u x v points, point (i, j) at (i, j, i·j / 4), stored V fastest.
inline jcd::Surface surface_of(std::uint32_t u, std::uint32_t v) {
  jcd::Surface s;
  s.header = session::test::header();
  s.rows = u;
  s.columns = v;
  for (std::uint32_t i = 0; i < u; ++i)
    for (std::uint32_t j = 0; j < v; ++j) {
      const auto x = static_cast<float>(i);
      const auto y = static_cast<float>(j);
      s.points.push_back({x, y, x * y / 4, 0});
    }
  return s;
}

// A bilinear patch over [0, 1]² with corners p0, p0 + e1, p0 + e2, p0 + e1 + e2.
inline geometry::NurbsSurface patch(geometry::Point3d p0, geometry::Point3d e1,
                                    geometry::Point3d e2) {
  return geometry::fixtures::flat_patch(p0, e1, e2);
}

// The box [0, sx] x [0, sy] x [0, sz], every face's u x v pointing out, trimmed by its corners.
inline geometry::Brep box(double sx = 2, double sy = 3, double sz = 4) {
  const std::vector<geometry::Point2d> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  geometry::Brep b{{}, 0.001};
  const auto add = [&](geometry::Point3d p0, geometry::Point3d e1, geometry::Point3d e2) {
    b.faces.push_back({patch(p0, e1, e2), square, {}, false});
  };
  add({0, 0, 0}, {0, sy, 0}, {sx, 0, 0});
  add({0, 0, sz}, {sx, 0, 0}, {0, sy, 0});
  add({0, 0, 0}, {sx, 0, 0}, {0, 0, sz});
  add({0, sy, 0}, {0, 0, sz}, {sx, 0, 0});
  add({0, 0, 0}, {0, 0, sz}, {0, sy, 0});
  add({sx, 0, 0}, {0, sy, 0}, {0, 0, sz});
  return b;
}

// The box with a point in the middle of the edge between its top face (z = sz) and its y = 0
// face, in both faces' trim loops: two faces of five points.
inline geometry::Brep box_with_fifth_point() {
  geometry::Brep b = box();
  auto& top = b.faces[1].outer_loop;  // (0, 0) -> (1, 0) runs along that edge
  top.insert(top.begin() + 1, {0.5, 0});
  auto& front = b.faces[2].outer_loop;  // (1, 1) -> (0, 1) runs along it backwards
  front.insert(front.begin() + 3, {0.5, 1});
  return b;
}

// The box [0, 2] x [0, 3] x [0, 4] with its top face split at x = 1 into two faces; the faces
// at y = 0 and y = 3 carry the split point in their loops.
inline geometry::Brep box_with_split_top() {
  geometry::Brep b = box();
  const std::vector<geometry::Point2d> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  b.faces[1] = {patch({0, 0, 4}, {1, 0, 0}, {0, 3, 0}), square, {}, false};
  b.faces.push_back({patch({1, 0, 4}, {1, 0, 0}, {0, 3, 0}), square, {}, false});
  auto& front = b.faces[2].outer_loop;
  front.insert(front.begin() + 3, {0.5, 1});
  auto& back = b.faces[3].outer_loop;  // (1, 0) -> (1, 1) runs along z = 4 from x = 0 to 2
  back.insert(back.begin() + 2, {1, 0.5});
  return b;
}

// Gives the live object at `index` a recipe holding the B-rep block with the optional frames.
inline void attach_block(session::DocumentEntry& entry, std::size_t index, std::vector<std::uint8_t> block,
                         std::optional<doc::feature::Matrix16> frame = std::nullopt,
                         std::optional<doc::feature::Matrix16> output = std::nullopt) {
  doc::feature::FeatureRecipe recipe;
  recipe.parameters = {doc::feature::FeatureParameters::BRep{std::move(block), 0.001}};
  recipe.coordinate_frame = frame;
  recipe.output_transform = output;
  std::string text;
  recipe.to_json(text);
  entry.document.objects[index].extension.assign(text.begin(), text.end());
}

inline void attach_brep(session::DocumentEntry& entry, std::size_t index, const geometry::Brep& brep,
                        std::optional<doc::feature::Matrix16> frame = std::nullopt,
                        std::optional<doc::feature::Matrix16> output = std::nullopt) {
  attach_block(entry, index, *geometry::brep::write_qbrep(brep), frame, output);
}

}  // namespace ov::production::test
