#pragma once
// The planar B-rep description ("KZ_PLANAR_BREP_1"): one closed solid bounded by planar faces,
// each a parallelogram patch with trim loops in its parameter plane.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace ov::brepwright {

struct UvPoint {
  double u = 0.0;
  double v = 0.0;
  friend bool operator==(const UvPoint&, const UvPoint&) = default;
};

using Vec3 = std::array<double, 3>;

struct PlanarBrepFace {
  bool reversed = false;
  double umin = 0.0, umax = 0.0, vmin = 0.0, vmax = 0.0;
  // Corners: P0 at (umin, vmin), P1 at (umax, vmin), P2 at (umin, vmax), P3 at (umax, vmax).
  std::array<Vec3, 4> corners{};
  // Loop 0 is the outer boundary (counter-clockwise after reading), the others holes
  // (clockwise). A loop closes implicitly from its last point to its first.
  std::vector<std::vector<UvPoint>> loops;
};

struct PlanarBrepInput {
  double volume = 0.0;     // mm³, > 0
  double tolerance = 0.0;  // mm, 1e-6..1
  std::vector<PlanarBrepFace> faces;
};

// Limits of the description.
inline constexpr std::uint64_t k_max_input_bytes = 64ULL << 20;
inline constexpr int k_max_faces = 4096;
inline constexpr int k_max_loops = 129;
inline constexpr int k_min_points = 3;
inline constexpr int k_max_points = 8192;
inline constexpr std::uint64_t k_max_trim_points = 500'000;
inline constexpr double k_max_magnitude = 1e12;

// Parses a whole description held in memory. Throws std::runtime_error with the message of the
// first failing check. Loops come back oriented (outer counter-clockwise, holes clockwise).
PlanarBrepInput parse_planar_brep_input(std::string_view text);

// Reads and parses the file at `path`: its size is checked (at most 64 MiB) before anything is
// read; a size that cannot be determined throws std::filesystem::filesystem_error;
// a file that cannot be opened reads as empty (and so fails on its schema).
PlanarBrepInput read_planar_brep_input(const std::filesystem::path& path);

}  // namespace ov::brepwright
