/*
 * Recognises a mesh as a placed copy of a library stone and recovers the placement. A candidate
 * must have the same faces in the same order, which pairs its vertices with the mesh's by index.
 * Four well-spread vertices then fix an affine map, which has to reproduce the remaining vertices
 * within a tolerance. Among the candidates that pass, the one whose map is closest to a rotation
 * with uniform scale wins, and its map becomes the 4×4 matrix of the placed stone.
 */
#include "ov-schedule/mesh_cut.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ov::schedule::mesh_cut {
namespace {

using geometry::Point3f;
using stone_schedule::cancel_requested;
using stone_schedule::Mat3d;
using stone_schedule::Vec3d;

// Converts to double before subtracting, so the difference is not rounded to float.
Vec3d sub(const Point3f& a, const Point3f& b) {
  return {static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y,
          static_cast<double>(a.z) - b.z};
}
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::unexpected<session::SessionError> cancelled() {
  return std::unexpected(stone_schedule::schedule_failure(stone_schedule::kCancelledText));
}

// Compares numbering as well as shape: the same solid with its faces or corners listed in another
// order does not match. The fit depends on this, because it takes vertex j of both sides as the
// same point.
bool same_topology(const scene::FacetMesh& library, std::size_t vertex_count,
                   std::span<const std::uint32_t> face_sizes,
                   std::span<const std::uint32_t> face_indices) {
  if (library.points.size() != vertex_count || library.polygon_sizes.size() != face_sizes.size() ||
      library.polygon_indices.size() != face_indices.size()) {
    return false;
  }
  // Empty spans may have a null data pointer, which memcmp must not be given.
  if (!face_sizes.empty() &&
      std::memcmp(library.polygon_sizes.data(), face_sizes.data(), face_sizes.size_bytes()) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < face_indices.size(); ++i) {
    if (static_cast<std::int32_t>(library.polygon_indices[i]) < 0 ||
        library.polygon_indices[i] != face_indices[i]) {
      return false;
    }
  }
  return true;
}

// The first index whose score is largest (index 0 when all scores are 0 or less).
template <class Score>
std::optional<std::size_t> first_largest(std::size_t count, const session::ProgressHandle& progress,
                                         Score score) {
  std::size_t best = 0;
  double best_score = 0;
  for (std::size_t v = 0; v < count; ++v) {
    if (cancel_requested(progress)) return std::nullopt;
    const double value = score(v);
    // The strict comparison lets the first of equal scores win and passes over NaN. An empty
    // result of this function therefore stands for a cancel alone.
    if (value > best_score) {
      best = v;
      best_score = value;
    }
  }
  return best;
}

// Maps a row vector p to p · map + translation. A lower score is better, and 0 is a rotation or
// reflection with uniform scale.
struct Fit {
  Mat3d map{};
  Vec3d translation{};
  double score = 0;
};

enum class Outcome { fitted, dropped, cancelled };

// Fits one candidate's vertices onto the mesh's.
Outcome fit_candidate(std::span<const Point3f> lib, std::span<const Point3f> gem, double tol,
                      const session::ProgressHandle& progress, Fit& fit) {
  const Point3f& l0 = lib[0];
  // The anchors are picked in turn: c farthest from vertex 0, b farthest from the line through
  // both, a farthest from the plane of the three. The cross product and the dot product grow with
  // these distances, so no root or division is needed. Wide spacing keeps the determinant away
  // from zero.
  const auto c = first_largest(lib.size(), progress, [&](std::size_t v) {
    const Vec3d d = sub(lib[v], l0);
    return dot(d, d);
  });
  if (!c) return Outcome::cancelled;
  const Vec3d dc = sub(lib[*c], l0);
  const auto b = first_largest(lib.size(), progress, [&](std::size_t v) {
    const Vec3d n = cross(dc, sub(lib[v], l0));
    return dot(n, n);
  });
  if (!b) return Outcome::cancelled;
  const Vec3d db = sub(lib[*b], l0);
  const Vec3d normal = cross(dc, db);
  const auto a = first_largest(
      lib.size(), progress, [&](std::size_t v) { return std::abs(dot(sub(lib[v], l0), normal)); });
  if (!a) return Outcome::cancelled;
  const Vec3d da = sub(lib[*a], l0);
  const double det = dot(da, normal);
  // A flat or collapsed candidate has a determinant near 0 and no unique solution, so it is
  // dropped before anything is divided by it.
  if (!(std::isfinite(det) && std::abs(det) > 1e-12)) return Outcome::dropped;

  const Point3f& g0 = gem[0];
  const Vec3d gc = sub(gem[*c], g0), gb = sub(gem[*b], g0), ga = sub(gem[*a], g0);
  // Cramer's rule: the coordinates of a library offset in the anchor basis (dc, db, da).
  const Vec3d row_c = cross(db, da), row_b = cross(da, dc), row_a = normal;
  for (std::size_t j = 0; j < lib.size(); ++j) {
    if (cancel_requested(progress)) return Outcome::cancelled;
    const Vec3d w = sub(lib[j], l0);
    // For w = dc the three factors are 1, 0 and 0, so the prediction below lands on the mesh's own
    // vertex c.
    const double kc = dot(w, row_c) / det, kb = dot(w, row_b) / det, ka = dot(w, row_a) / det;
    double error = 0;
    bool finite = true;
    const Point3f& gj = gem[j];
    const double target[3] = {gj.x, gj.y, gj.z};
    const double origin[3] = {g0.x, g0.y, g0.z};
    for (std::size_t k = 0; k < 3; ++k) {
      const double predicted = origin[k] + (kc * gc[k] + kb * gb[k] + ka * ga[k]);
      finite = finite && std::isfinite(predicted);
      const double d = predicted - target[k];
      error += d * d;
    }
    // The distance is compared squared, and the negated test also drops a NaN error.
    if (!finite || !(error <= tol * tol)) return Outcome::dropped;
  }

  // The anchor offsets are passed in the order dc, db, da on both sides; the determinant belongs
  // to this order, and swapping two of them would flip its sign.
  fit.map = stone_schedule::fit_linear_map(
      stone_schedule::kIdentity3, {dc, db, da}, det,
      {gc[0], gc[1], gc[2], gb[0], gb[1], gb[2], ga[0], ga[1], ga[2]});
  double squares = 0;
  for (const double e : fit.map) squares += e * e;
  // The mean squared row length, which is the squared scale for a uniform map: scaling by 2 gives
  // 12 / 3 = 4.
  const double s = squares / 3;
  if (!(std::isfinite(s) && s > 1e-20)) return Outcome::dropped;
  fit.score = similarity_deviation(fit.map, s);
  const Vec3d l = {l0.x, l0.y, l0.z};
  for (std::size_t k = 0; k < 3; ++k) {
    const double image = l[0] * fit.map[k] + l[1] * fit.map[3 + k] + l[2] * fit.map[6 + k];
    // Chosen so that library vertex 0 lands on mesh vertex 0.
    fit.translation[k] = static_cast<double>(g0[k]) - image;
  }
  return Outcome::fitted;
}

}  // namespace

// Sums the squared differences between AᵀA / s and the identity. A stretch of (1,1,2) has s = 2, a
// diagonal of 0.5, 0.5 and 2, and a deviation of 0.25 + 0.25 + 1 = 1.5. The caller must pass a
// non-zero s.
double similarity_deviation(const Mat3d& a, double s) {
  double sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const double gram = a[i] * a[j] + a[3 + i] * a[3 + j] + a[6 + i] * a[6 + j];
      const double d = gram / s - (i == j ? 1.0 : 0.0);
      sum += d * d;
    }
  }
  return sum;
}

std::expected<std::optional<PlacedLibraryStone>, session::SessionError> match_library_stone(
    const LibraryStoneData& data, std::span<const Point3f> vertices,
    std::span<const std::uint32_t> face_sizes, std::span<const std::uint32_t> face_indices,
    const session::ProgressHandle& progress) {
  if (!data.slots || data.slots->empty()) return std::nullopt;
  std::optional<double> tol;  // from the mesh alone, computed for the first candidate
  std::optional<Fit> best;
  std::uint64_t best_index = 0;
  for (const scene::LibrarySlot& slot : *data.slots) {
    if (cancel_requested(progress)) return cancelled();
    // Four vertices are the least that can span the three anchor directions.
    if (!slot.facet_mesh || vertices.size() <= 3 ||
        !same_topology(*slot.facet_mesh, vertices.size(), face_sizes, face_indices)) {
      continue;
    }
    if (!tol) {
      double radius = 0;
      for (const Point3f& g : vertices) {
        const Vec3d d = sub(g, vertices[0]);
        radius = std::max(radius, std::sqrt(dot(d, d)));
      }
      // The tolerance grows with the stone but has a floor: a radius of 10 gives 2e-4, a radius of
      // 0.05 gives 2e-6 instead of 1e-6.
      tol = std::max(2e-5 * radius, 2e-6);
    }
    Fit fit;
    switch (fit_candidate(slot.facet_mesh->points, vertices, *tol, progress, fit)) {
      case Outcome::cancelled:
        return cancelled();
      case Outcome::dropped:
        continue;
      case Outcome::fitted:
        break;
    }
    // On equal scores the earlier slot stays.
    if (!best || fit.score < best->score) {
      best = fit;
      best_index = slot.library_index;
    }
  }
  if (!best) return std::nullopt;
  geometry::Mat4 placement{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t k = 0; k < 3; ++k)
      placement[4 * r + k] = static_cast<float>(best->map[3 * r + k]);
    // Translation goes into elements 12 to 14, to suit the row-vector form of the map; elements 3,
    // 7 and 11 stay 0.
    placement[12 + r] = static_cast<float>(best->translation[r]);
  }
  placement[15] = 1;
  return stone_schedule::placed_library_stone(data, static_cast<std::uint32_t>(best_index),
                                              placement, progress);
}

}  // namespace ov::schedule::mesh_cut
