// Cells of one reduction candidate: coarse triangulation, the two acceptance tests and the
// passes that keep failing cells fine.
#include "reduction_candidate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "reduction_overlay.hpp"

namespace ov::geometry::surface_export_reduction::detail {
namespace {

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A block of quads whose spans count steps, not points, so both end rows and columns belong to it
// and are shared with its neighbours.
struct Cell {
  std::uint64_t first_row = 0;
  std::uint64_t first_col = 0;
  std::uint64_t span_rows = 0;
  std::uint64_t span_cols = 0;
  GridPoint tl() const { return {first_row, first_col}; }
  GridPoint bl() const { return {first_row + span_rows, first_col}; }
  GridPoint br() const { return {first_row + span_rows, first_col + span_cols}; }
  GridPoint tr() const { return {first_row, first_col + span_cols}; }
};

// Which sides of a cell keep their fine points: a side is fine when the cell across it is
// flagged fine or missing (the grid border).
struct FineSides {
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
};

// The k-th of n steps from p to q, with truncating signed division.
GridPoint side_point(GridPoint p, GridPoint q, std::int64_t k, std::int64_t n) {
  const auto pr = static_cast<std::int64_t>(p.row);
  const auto pc = static_cast<std::int64_t>(p.col);
  const auto qr = static_cast<std::int64_t>(q.row);
  const auto qc = static_cast<std::int64_t>(q.col);
  return {static_cast<std::uint64_t>(pr + (qr - pr) * k / n),
          static_cast<std::uint64_t>(pc + (qc - pc) * k / n)};
}

// Turns one pair of steps into a triangle list by repeated passes. Each cell begins coarse; those
// that fail both tests are flagged fine, which also changes the sides of their neighbours, so
// these have to be built and tested again. Flags only go from 0 to 1 and fine cells cannot fail,
// so the passes end. The flags stay set afterwards, so one object serves one run.
class CandidateRun {
 public:
  // Both steps must be nonzero and the grid must have at least one row and one column. The cell
  // counts round up: 10 rows hold 9 quad rows, and a step of 4 gives (9 + 3) / 4 = 3 cells, of 4,
  // 4 and 1 rows.
  CandidateRun(const MeshGrid& grid, std::uint64_t row_step, std::uint64_t column_step,
               const ReductionLimits& limits, Winding winding)
      : grid_(grid),
        row_step_(row_step),
        column_step_(column_step),
        cells_down_((grid.rows - 1 + row_step - 1) / row_step),
        cells_across_((grid.columns - 1 + column_step - 1) / column_step),
        limits_(limits),
        negative_(winding == Winding::Negative),
        flags_(cells_down_ * cells_across_, 0),
        offsets_(flags_.size(), 0),
        counts_(flags_.size(), 0) {}

  // The scope changes the work done, not the result: a cell depends only on its own flag and those
  // of its four side neighbours, so cells away from a failure would come out the same again.
  std::vector<IndexTriple> run(RerunScope scope) {
    const std::uint64_t cell_count = flags_.size();
    std::vector<std::uint64_t> dirty(cell_count);
    std::iota(dirty.begin(), dirty.end(), std::uint64_t{0});
    std::vector<std::uint64_t> failed;
    std::vector<std::uint8_t> marked(scope == RerunScope::failed_and_neighbours ? cell_count : 0,
                                     0);
    for (;;) {
      failed.clear();
      // With every_cell the whole pool is rebuilt. In the other scope it must be kept, since
      // untouched cells still point into it; rebuilt cells append a new list and leave the old one
      // behind unused.
      if (scope == RerunScope::every_cell) pool_.clear();
      for (std::uint64_t index : dirty) {
        if (build(index)) failed.push_back(index);
      }
      if (failed.empty()) break;
      // Flags change only after the pass is over, so all cells of a pass see the same state and
      // their order does not matter.
      for (std::uint64_t index : failed) flags_[index] = 1;
      if (scope == RerunScope::failed_and_neighbours) {
        dirty.clear();
        // A cell next to two failures would otherwise be queued, and built, twice.
        auto mark = [&](std::uint64_t index) {
          if (marked[index] == 0) {
            marked[index] = 1;
            dirty.push_back(index);
          }
        };
        for (std::uint64_t index : failed) {
          const std::uint64_t i = index / cells_across_;
          const std::uint64_t j = index % cells_across_;
          mark(index);
          // Diagonal neighbours are left out because fine_sides never looks at them.
          if (i > 0) mark(index - cells_across_);
          if (i + 1 < cells_down_) mark(index + cells_across_);
          if (j > 0) mark(index - 1);
          if (j + 1 < cells_across_) mark(index + 1);
        }
        // Later passes cost only their few cells: clear just the marks set here.
        for (std::uint64_t index : dirty) marked[index] = 0;
        std::sort(dirty.begin(), dirty.end());
      }
    }
    // Summed from the counts because the pool may also hold superseded lists.
    std::uint64_t total = 0;
    for (std::uint32_t count : counts_) total += count;
    std::vector<IndexTriple> result;
    result.reserve(total);
    // Copying by cell index gives the same triangle order however often, and in whatever order,
    // cells were rebuilt.
    for (std::uint64_t index = 0; index < cell_count; ++index) {
      const auto first = pool_.begin() + static_cast<std::ptrdiff_t>(offsets_[index]);
      result.insert(result.end(), first, first + counts_[index]);
    }
    return result;
  }

 private:
  Cell cell(std::uint64_t i, std::uint64_t j) const {
    Cell c;
    c.first_row = i * row_step_;
    c.first_col = j * column_step_;
    // The last cell is cut at the grid edge: with 10 rows, a step of 4 and i = 2, it starts at row
    // 8 and spans min(4, 9 - 8) = 1.
    c.span_rows = std::min(row_step_, grid_.rows - 1 - c.first_row);
    c.span_cols = std::min(column_step_, grid_.columns - 1 - c.first_col);
    return c;
  }

  FineSides fine_sides(std::uint64_t i, std::uint64_t j) const {
    auto fine = [&](std::uint64_t index) { return flags_[index] == 1; };
    const std::uint64_t index = i * cells_across_ + j;
    // The border test comes first in each pair and keeps the index from leaving the grid or
    // slipping into the next row of cells. A side next to a fine cell keeps the points that cell
    // uses, and a side between two coarse cells has only its corners in both, so no gaps open
    // between cells.
    return {i == 0 || fine(index - cells_across_),
            i + 1 == cells_down_ || fine(index + cells_across_), j == 0 || fine(index - 1),
            j + 1 == cells_across_ || fine(index + 1)};
  }

  Point3f point(GridPoint p) const { return grid_.points[p.row * grid_.columns + p.col]; }
  Vec3 position(GridPoint p) const {
    const Point3f q = point(p);
    return {q.x, q.y, q.z};
  }
  IndexTriple indices(const GridTriangle& t) const {
    return {t[0].row * grid_.columns + t[0].col, t[1].row * grid_.columns + t[1].col,
            t[2].row * grid_.columns + t[2].col};
  }

  // Builds the cell's triangle list into the pool; returns true when a coarse cell failed both
  // tests (its coarse triangles are stored all the same).
  bool build(std::uint64_t index) {
    const std::uint64_t i = index / cells_across_;
    const std::uint64_t j = index % cells_across_;
    const Cell c = cell(i, j);
    const std::size_t start = pool_.size();
    bool failed = false;
    if (flags_[index] == 1) {
      const std::uint64_t C = grid_.columns;
      for (std::uint64_t r = c.first_row; r < c.first_row + c.span_rows; ++r) {
        for (std::uint64_t col = c.first_col; col < c.first_col + c.span_cols; ++col) {
          const std::uint64_t a = r * C + col;
          // Each quad is split along the diagonal from top left to bottom right; test_b checks the
          // fine triangles with this same split.
          pool_.push_back({a, a + C, a + C + 1});
          pool_.push_back({a, a + C + 1, a + 1});
        }
      }
    } else {
      scratch_.clear();
      coarse_triangulation(c, fine_sides(i, j));
      // Either test is enough, and the second runs only when the first fails. Both read scratch_,
      // so the coarse triangles must already be there. A failed cell is flagged and built as fine
      // in the next pass, which replaces what is stored here.
      failed = !test_a() && !test_b(c);
      for (const GridTriangle& t : scratch_) pool_.push_back(indices(t));
    }
    if (negative_) {
      // Done after the tests, which expect the unswapped order, and from start onwards only, so
      // that the lists of earlier cells are not turned back.
      for (std::size_t k = start; k < pool_.size(); ++k) std::swap(pool_[k][1], pool_[k][2]);
    }
    offsets_[index] = start;
    counts_[index] = static_cast<std::uint32_t>(pool_.size() - start);
    return failed;
  }

  void coarse_triangulation(const Cell& c, const FineSides& sides) {
    // Strips cannot use the fan: with a span of 1 the centre falls at offset 1 / 2 = 0, on the
    // cell's own side, and some triangles would have no area. From a span of 2 on, the centre lies
    // strictly inside.
    if (c.span_rows == 1 || c.span_cols == 1) {
      strip(c, sides);
      return;
    }
    // Missing neighbours count as fine, so no fine side means four coarse neighbours.
    if (!sides.top && !sides.bottom && !sides.left && !sides.right) {
      scratch_.push_back({c.tl(), c.bl(), c.br()});
      scratch_.push_back({c.tl(), c.br(), c.tr()});
      return;
    }
    fan(c, sides);
  }

  // A strip of one quad row (sides A top, B bottom) or one quad column (A left, B right).
  void strip(const Cell& c, const FineSides& sides) {
    const bool row_strip = c.span_rows == 1;
    const std::uint64_t n = row_strip ? c.span_cols : c.span_rows;
    const bool a_fine = row_strip ? sides.top : sides.left;
    const bool b_fine = row_strip ? sides.bottom : sides.right;
    const std::uint64_t a_size = a_fine ? n + 1 : 2;
    const std::uint64_t b_size = b_fine ? n + 1 : 2;
    auto position = [n](bool fine, std::uint64_t k) { return fine ? k : (k == 0 ? 0 : n); };
    auto a_point = [&](std::uint64_t k) {
      const std::uint64_t p = position(a_fine, k);
      return row_strip ? GridPoint{c.first_row, c.first_col + p}
                       : GridPoint{c.first_row + p, c.first_col};
    };
    auto b_point = [&](std::uint64_t k) {
      const std::uint64_t p = position(b_fine, k);
      return row_strip ? GridPoint{c.first_row + 1, c.first_col + p}
                       : GridPoint{c.first_row + p, c.first_col + 1};
    };
    std::uint64_t ia = 0;
    std::uint64_t ib = 0;
    while (ia + 1 < a_size || ib + 1 < b_size) {
      const std::uint64_t a_next =
          ia + 1 < a_size ? position(a_fine, ia + 1) : std::numeric_limits<std::uint64_t>::max();
      if (ib + 1 < b_size && a_next > position(b_fine, ib + 1)) {
        if (row_strip) {
          scratch_.push_back({a_point(ia), b_point(ib), b_point(ib + 1)});
        } else {
          // A column strip has its sides left and right instead of top and bottom, so two vertices
          // trade places to keep the same turning direction.
          scratch_.push_back({a_point(ia), b_point(ib + 1), b_point(ib)});
        }
        ++ib;
      } else {
        if (row_strip) {
          scratch_.push_back({a_point(ia), b_point(ib), a_point(ia + 1)});
        } else {
          scratch_.push_back({a_point(ia), a_point(ia + 1), b_point(ib)});
        }
        ++ia;
      }
    }
  }

  // The cell's boundary polygon (corners plus the points of its fine sides) fanned from the
  // grid point nearest its centre.
  void fan(const Cell& c, const FineSides& sides) {
    polygon_.clear();
    auto add_side = [&](GridPoint p, GridPoint q, std::uint64_t steps, bool fine) {
      // Adds only the first corner; the next side adds the other one, so no corner appears twice.
      polygon_.push_back(p);
      if (!fine) return;
      const auto n = static_cast<std::int64_t>(steps);
      for (std::int64_t k = 1; k < n; ++k) polygon_.push_back(side_point(p, q, k, n));
    };
    // The sides follow one circuit, top left, bottom left, bottom right, top right, which gives
    // the fan the same turning direction as the other triangulations. A 4 by 4 cell with only its
    // left side fine has 4 + 3 = 7 polygon points and so 7 triangles.
    add_side(c.tl(), c.bl(), c.span_rows, sides.left);
    add_side(c.bl(), c.br(), c.span_cols, sides.bottom);
    add_side(c.br(), c.tr(), c.span_rows, sides.right);
    add_side(c.tr(), c.tl(), c.span_cols, sides.top);
    const GridPoint centre{c.first_row + c.span_rows / 2, c.first_col + c.span_cols / 2};
    for (std::size_t k = 0; k < polygon_.size(); ++k) {
      scratch_.push_back({centre, polygon_[k], polygon_[(k + 1) % polygon_.size()]});
    }
  }

  // Every overlay sample of every coarse triangle lies within the tolerance of the fine surface.
  bool test_a() const {
    for (const GridTriangle& t : scratch_) {
      const auto r0 = static_cast<std::int64_t>(t[0].row);
      const auto c0 = static_cast<std::int64_t>(t[0].col);
      const auto r1 = static_cast<std::int64_t>(t[1].row);
      const auto c1 = static_cast<std::int64_t>(t[1].col);
      const auto r2 = static_cast<std::int64_t>(t[2].row);
      const auto c2 = static_cast<std::int64_t>(t[2].col);
      // Twice the signed area in grid coordinates, positive for top left, bottom left, bottom
      // right. Triangles that are flat or turned over in the grid fail before any samples are
      // requested.
      if ((c2 - c0) * (r1 - r0) - (c1 - c0) * (r2 - r0) <= 0) return false;
      const std::uint64_t min_row = std::min({t[0].row, t[1].row, t[2].row});
      const std::uint64_t min_col = std::min({t[0].col, t[1].col, t[2].col});
      // Offsets from the smallest row and column make the key independent of position: (8,4),
      // (12,4), (12,8) gives 0,0, 4,0, 4,4. The sample points are shifted back by the same minimum
      // below.
      const ShapeKey key{t[0].row - min_row, t[0].col - min_col, t[1].row - min_row,
                         t[1].col - min_col, t[2].row - min_row, t[2].col - min_col};
      const OverlaySamples samples = shape_samples(key);
      const std::array<Vec3, 3> coarse{position(t[0]), position(t[1]), position(t[2])};
      for (const OverlaySample& s : *samples) {
        Vec3 fine_position;
        Vec3 coarse_position;
        for (std::size_t k = 0; k < 3; ++k) {
          const GridPoint g{min_row + s.fine[k].row, min_col + s.fine[k].col};
          fine_position = fine_position + s.fine_weights[k] * position(g);
          coarse_position = coarse_position + s.coarse_weights[k] * coarse[k];
        }
        const Vec3 d = fine_position - coarse_position;
        // Compares squares, which saves a square root per sample.
        if (dot(d, d) > limits_.tolerance_squared) return false;
      }
    }
    return true;
  }

  // The cell is flat within the tolerance, its sides are straight and monotone, and no fine or
  // coarse triangle turns against the cell's normal.
  bool test_b(const Cell& c) const {
    // Relies on scratch_ holding this cell's coarse triangles, since the last loop checks them.
    const double eps = limits_.eps;
    const Vec3 tl = position(c.tl());
    Vec3 n = cross(position(c.bl()) - tl, position(c.tr()) - tl);
    const double n2 = dot(n, n);
    // A zero normal means that the three corners coincide or lie on one line, so there is no plane
    // to measure against.
    if (n2 == 0) return false;
    n = (1.0 / std::sqrt(n2)) * n;
    if (std::fabs(dot(n, position(c.br()) - tl)) > eps) return false;
    double m = 0;
    for (std::uint64_t r = c.first_row; r <= c.first_row + c.span_rows; ++r) {
      for (std::uint64_t col = c.first_col; col <= c.first_col + c.span_cols; ++col) {
        m = std::max(m, std::fabs(dot(n, position({r, col}) - tl)));
      }
    }
    // Fine points lie within m of the plane, and the coarse vertices are grid points too, so along
    // the normal the two surfaces are at most 2 * m apart. With a tolerance of 0.1 and eps 0.01, m
    // may reach 0.045.
    if (2 * m + eps > limits_.tolerance) return false;
    const std::array<std::array<GridPoint, 2>, 4> sides{
        {{c.tl(), c.bl()}, {c.bl(), c.br()}, {c.br(), c.tr()}, {c.tr(), c.tl()}}};
    const std::array<std::uint64_t, 4> steps{c.span_rows, c.span_cols, c.span_rows, c.span_cols};
    for (std::size_t s = 0; s < 4; ++s) {
      const Vec3 p = position(sides[s][0]);
      const Vec3 pq = position(sides[s][1]) - p;
      const double l2 = dot(pq, pq);
      const double l = std::sqrt(l2);
      // Must precede the loop, which divides by both l2 and l.
      if (l == 0) return false;
      double previous_t = -eps;
      const auto n_steps = static_cast<std::int64_t>(steps[s]);
      // Visits every grid point of the side, even when the coarse triangles use only its corners.
      for (std::int64_t k = 0; k <= n_steps; ++k) {
        const Vec3 px = position(side_point(sides[s][0], sides[s][1], k, n_steps)) - p;
        const double t = dot(px, pq) / l2;
        Vec3 off_line = px - t * pq;
        // Removes the height above the plane, already limited through m, so that only sideways
        // deviation counts here.
        off_line = off_line - dot(off_line, n) * n;
        // t is a fraction of the side, so eps / l expresses the length eps in the same measure: on
        // a side of length 10 with eps 0.01, t may step back by 0.001.
        if (std::sqrt(dot(off_line, off_line)) > eps || t > 1 + eps / l || t < -eps / l ||
            t < previous_t - eps / l) {
          return false;
        }
        previous_t = t;
      }
    }
    auto faces_along_n = [&](GridPoint a, GridPoint b, GridPoint d) {
      const Vec3 pa = position(a);
      // Zero is accepted, so triangles without area do not fail the cell.
      return dot(cross(position(b) - pa, position(d) - pa), n) >= 0;
    };
    for (std::uint64_t r = c.first_row; r < c.first_row + c.span_rows; ++r) {
      for (std::uint64_t col = c.first_col; col < c.first_col + c.span_cols; ++col) {
        const GridPoint q_tl{r, col};
        const GridPoint q_bl{r + 1, col};
        const GridPoint q_br{r + 1, col + 1};
        const GridPoint q_tr{r, col + 1};
        if (!faces_along_n(q_tl, q_bl, q_br) || !faces_along_n(q_tl, q_br, q_tr)) return false;
      }
    }
    for (const GridTriangle& t : scratch_) {
      if (!faces_along_n(t[0], t[1], t[2])) return false;
    }
    return true;
  }

  MeshGrid grid_;
  std::uint64_t row_step_;
  std::uint64_t column_step_;
  std::uint64_t cells_down_;
  std::uint64_t cells_across_;
  ReductionLimits limits_;
  bool negative_;
  // 1 marks a fine cell, 0 a coarse one. Declared after the cell counts and before offsets_ and
  // counts_, because members are initialised in this order and each needs the sizes before it.
  std::vector<std::uint8_t> flags_;
  // Where each cell's current list starts in pool_; counts_ holds its length. build replaces both
  // together.
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> counts_;
  std::vector<IndexTriple> pool_;
  // The coarse triangles of the cell being built, as grid points in unswapped order; cleared for
  // each coarse cell.
  std::vector<GridTriangle> scratch_;
  std::vector<GridPoint> polygon_;
};

}  // namespace

// Uses a fresh run for each call, so no flags carry over from one candidate to the next.
std::vector<IndexTriple> run_candidate(const MeshGrid& grid, std::uint64_t row_step,
                                       std::uint64_t column_step, const ReductionLimits& limits,
                                       Winding winding, RerunScope scope) {
  CandidateRun run(grid, row_step, column_step, limits, winding);
  return run.run(scope);
}

}  // namespace ov::geometry::surface_export_reduction::detail
