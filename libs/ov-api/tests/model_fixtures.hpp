// Small Blocks and Surfaces for the modelling tests of the document API.
#pragma once

#include <bit>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::api::testing {

inline jcd::Matrix words(const geometry::Mat4& m) {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = std::bit_cast<std::uint32_t>(m[i]);
  return w;
}

inline jcd::JcdObjectHeader plain_header() {
  jcd::JcdObjectHeader h;
  h.facet_frame = words(geometry::Mat4::identity());
  h.placement = words(geometry::Mat4::identity());
  return h;
}

// A square Block: radius 0.5 round ends when `round`, else flat.
inline jcd::Block square_block(bool round, float thickness = 3,
                               const geometry::Mat4& placement = geometry::Mat4::identity()) {
  jcd::Block b;
  b.header = plain_header();
  b.aux_matrix = words(placement);
  b.block_points = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  b.segments = {{4, 4}};
  b.segment_count = 1;
  const std::uint32_t style = round ? 1 : 0;
  b.block_params = {0,
                    1,
                    2,
                    style,
                    style,
                    std::bit_cast<std::uint32_t>(thickness),
                    std::bit_cast<std::uint32_t>(round ? 0.5f : 0.0f)};
  return b;
}

// An open 3 x 4 patch in the XY plane.
inline jcd::Surface patch() {
  jcd::Surface s;
  s.header = plain_header();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      s.points.push_back({static_cast<float>(c), static_cast<float>(r), 0, 0});
    }
  }
  s.rows = 3;
  s.columns = 4;
  s.row_subdivision = 2;
  s.column_subdivision = 2;
  s.orientation = 1;
  return s;
}

}  // namespace ov::api::testing
