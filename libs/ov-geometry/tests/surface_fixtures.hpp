// Small surface grids shared by the surface export tests.
#pragma once

#include <cstdint>

#include "ov-geometry/surface_export.hpp"

namespace ov::geometry::fixtures {

// A rows x columns grid open in both directions with every end flag 0 (phantoms on all sides).
inline SurfaceGrid open_grid(std::uint64_t rows, std::uint64_t columns, std::int32_t row_sub = 1,
                             std::int32_t column_sub = 1) {
  SurfaceGrid grid;
  grid.rows = rows;
  grid.columns = columns;
  grid.row_subdivision = row_sub;
  grid.column_subdivision = column_sub;
  return grid;
}

}  // namespace ov::geometry::fixtures
