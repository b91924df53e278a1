#pragma once
// A B-rep as the 3DM library stores it: parallel arrays of surfaces, faces, loops, trims, 2-D
// curves, edges, 3-D curves and vertices that refer to one another by index. Only the kinds a
// planar solid needs are held: NURBS surfaces and line curves.

#include <array>
#include <cstdint>
#include <vector>

namespace ov::threedm {

using Point3 = std::array<double, 3>;

struct Interval {
  double t0 = 0.0;
  double t1 = 0.0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// A non-rational or rational NURBS surface; control point (i, j) starts at
// cvs[(i * cv_count[1] + j) * cv_size()].
struct NurbsSurface {
  int dimension = 3;
  bool rational = false;
  std::array<int, 2> order{2, 2};
  std::array<int, 2> cv_count{2, 2};
  std::array<std::vector<double>, 2> knots;
  std::vector<double> cvs;

  int cv_size() const { return dimension + (rational ? 1 : 0); }
  // The parameter interval of direction `dir`: knot order-2 to knot cv_count-1.
  Interval domain(int dir) const;
  // Control point (i, j) as a homogeneous 4-D point (weight 1 when not rational).
  std::array<double, 4> cv(int i, int j) const;
  void set_cv(int i, int j, const Point3& p);
};

// A straight segment; a 2-D curve has dimension 2 and z = 0.
struct LineCurve {
  Point3 from{};
  Point3 to{};
  Interval domain{0.0, 1.0};
  int dimension = 3;

  Point3 point_at_start() const { return from; }
  Point3 point_at_end() const { return to; }
};

struct BrepVertex {
  Point3 point{};
  std::vector<int> edges;
  double tolerance = 0.0;
};

struct BrepEdge {
  int curve = -1;
  std::vector<int> trims;
  std::array<int, 2> vi{-1, -1};
  double tolerance = 0.0;
};

enum class TrimType : int {
  unknown = 0,
  boundary = 1,
  mated = 2,
  seam = 3,
  singular = 4,
  crvonsrf = 5,
  ptonsrf = 6,
  slit = 7,
};

enum class LoopType : int {
  unknown = 0,
  outer = 1,
  inner = 2,
  slit = 3,
  crvonsrf = 4,
  ptonsrf = 5
};

struct BoundingBox {
  Point3 min{1.0, 0.0, 0.0};
  Point3 max{-1.0, 0.0, 0.0};
};

struct BrepTrim {
  int curve = -1;  // index into Brep::curves2
  int edge = -1;
  std::array<int, 2> vi{-1, -1};
  bool rev3d = false;
  TrimType type = TrimType::unknown;
  int iso = 0;  // the library's iso flag (0 = not iso)
  int loop = -1;
  std::array<double, 2> tolerance{0.0, 0.0};
  BoundingBox bbox;  // of the 2-D curve, z = 0
};

struct BrepLoop {
  std::vector<int> trims;
  LoopType type = LoopType::unknown;
  int face = -1;
};

struct BrepFace {
  std::vector<int> loops;
  int surface = -1;
  bool reversed = false;
};

struct Brep {
  std::vector<LineCurve> curves2;
  std::vector<LineCurve> curves3;
  std::vector<NurbsSurface> surfaces;
  std::vector<BrepVertex> vertices;
  std::vector<BrepEdge> edges;
  std::vector<BrepTrim> trims;
  std::vector<BrepLoop> loops;
  std::vector<BrepFace> faces;
};

}  // namespace ov::threedm
