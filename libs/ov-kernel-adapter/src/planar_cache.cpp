/*
 * Checks a stored display cache against planar faces by turning positions into bit-pattern keys
 * and looking everything up through them. After refusing oversized input and bad layouts,
 * verify_display_cache rounds the trim points to f32 and sorts their keys into two tables, one run
 * per face and one list across faces. Cache vertices must match a key there, and triangles find
 * their owning face through the same tables and become face-local indices. Finally
 * planar_region::preflight decides whether each face's triangles tile it. The order matters,
 * because later stages rely on the sizes, finiteness and matches settled by earlier ones.
 */
#include "ov-kernel-adapter/planar_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "ov-core/stop.hpp"
#include "ov-exact/debug_form.hpp"
#include "ov-exact/predicates.hpp"
#include "ov-kernel-adapter/admission.hpp"

namespace ov::kernel_adapter {

namespace {

using Kind = PlanarCacheError::Kind;
using exact::ExactRational;
using exact::Interval;

constexpr std::uint64_t kMaxFaces = 4096;
constexpr std::uint64_t kMaxVertices = 1'000'000;
constexpr std::uint64_t kMaxTriangles = 200'000;
constexpr std::uint64_t kMaxTrimPoints = 1'000'000;
// Bounds the triangle-to-face search over the whole call, since one position may be shared by many
// faces. With 200,000 triangles it leaves an average of 320 candidate faces per triangle.
constexpr std::uint64_t kMaxCandidateTests = 64'000'000;
constexpr double kMinStorageError = 0.0001;
constexpr double kMaxStorageError = 0.1;
// Used for both the early layout check and the final preflight, so a face that passes the first
// cannot fail the same layout check later.
constexpr PreflightLimits kFaceLimits{128, 8192, 300'000'000};

std::unexpected<PlanarCacheError> fail(Kind kind) {
  return std::unexpected(PlanarCacheError::of(kind));
}
std::unexpected<PlanarCacheError> invalid(std::string_view message) {
  return std::unexpected(PlanarCacheError::invalid(message));
}

// A trim point's rounded position and its index in its face's UV point list.
struct KeyedPoint {
  VertexKey key;
  std::uint32_t index;
};

// A rounded position shared by the trim boundary of a face.
struct KeyedFace {
  VertexKey key;
  std::uint32_t face;
};

bool by_key_then_index(const KeyedPoint& a, const KeyedPoint& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.index < b.index;
}

// Decides the storage limit on intervals; nullopt when undecided or on any interval failure.
std::optional<bool> within_by_intervals(const WorldPoint& source, const CacheVertex& stored,
                                        double e) {
  // Squared distance is compared with the squared limit, so no square root is needed.
  const auto limit = Interval::mul({e, e}, {e, e});
  if (!limit) return std::nullopt;
  Interval sum{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double t = static_cast<double>(stored[axis]);
    const auto d = Interval::sub({source[axis], source[axis]}, {t, t});
    if (!d) return std::nullopt;
    const auto square = Interval::mul(*d, *d);
    if (!square) return std::nullopt;
    const auto next = Interval::add(sum, *square);
    if (!next) return std::nullopt;
    sum = *next;
  }
  // An infinite or NaN bound proves nothing, so the exact path has to decide.
  if (!std::isfinite(sum.lo) || !std::isfinite(sum.hi)) return std::nullopt;
  // An answer needs separated intervals: true when the smallest possible limit covers the largest
  // possible sum, false when the largest limit is below the smallest sum. Overlapping intervals
  // stay undecided.
  if (limit->lo >= sum.hi) return true;
  if (limit->hi < sum.lo) return false;
  return std::nullopt;
}

}  // namespace

VertexKey VertexKey::of(const CacheVertex& position) {
  VertexKey key;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // -0.0f equals 0.0f but has a different bit pattern (0x80000000 against 0). Without this step,
    // a trim point at -0.0 and a cache vertex at +0.0 would get different keys and never match.
    const float v = position[axis] == 0.0f ? 0.0f : position[axis];
    key.bits[axis] = std::bit_cast<std::uint32_t>(v);
  }
  return key;
}

std::string debug_text(const PlanarCacheError& error, exact::DebugStyle style) {
  switch (error.kind) {
    case Kind::Region:
      return exact::debug_form::tuple("Region", debug_text(error.region, style), style);
    case Kind::Invalid:
      return exact::debug_form::tuple("Invalid", exact::debug_form::quoted(error.message), style);
    case Kind::Limit:
      return "Limit";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::Admission:
      return exact::debug_form::record("Admission", "bytes", fmt::format("{}", error.bytes), style);
  }
  return {};
}

namespace planar_cache {

bool within_storage_error(const WorldPoint& source, const CacheVertex& stored,
                          double storage_error) {
  if (const auto decided = within_by_intervals(source, stored, storage_error)) return *decided;
  // Reached only when the intervals could not decide, typically when the distance is at or very
  // near the limit. Rationals carry no rounding, so a distance equal to the limit compares as 0
  // and is accepted.
  ExactRational sum;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const ExactRational s =
        core::value_or_stop(ExactRational::from_f64(source[axis]), "finite source position");
    const ExactRational t = core::value_or_stop(
        ExactRational::from_f64(static_cast<double>(stored[axis])), "finite stored position");
    const ExactRational d = ExactRational::sub(s, t);
    sum = ExactRational::add(sum, ExactRational::mul(d, d));
  }
  const ExactRational e =
      core::value_or_stop(ExactRational::from_f64(storage_error), "finite storage limit");
  return ExactRational::cmp(sum, ExactRational::mul(e, e)) <= 0;
}

std::expected<CacheCheck, PlanarCacheError> verify_display_cache(
    std::span<const CacheFace> faces, std::span<const CacheVertex> vertices,
    std::span<const TriangleIndex> triangles, double storage_error, const std::uint64_t& in_use) {
  // 1-2. Sizes and the storage error.
  if (faces.empty() || faces.size() > kMaxFaces || vertices.empty() ||
      vertices.size() > kMaxVertices || triangles.empty() || triangles.size() > kMaxTriangles)
    return fail(Kind::Limit);
  // The finiteness test is needed for NaN, which would pass both range comparisons because each of
  // them is false for it.
  if (!std::isfinite(storage_error) || storage_error < kMinStorageError ||
      storage_error > kMaxStorageError)
    return invalid("storage error");

  // 3. Layout of every face.
  std::uint64_t trim_points = 0;
  for (const CacheFace& face : faces) {
    // Step 5 indexes world_rings with UV ring and point numbers, so ring counts here and point
    // counts below must agree before any world point is read.
    if (face.uv_rings.size() != face.world_rings.size()) return invalid("UV/world ring layout");
    const auto layout = planar_region::check_ring_layout(face.uv_rings, kFaceLimits.max_rings,
                                                         kFaceLimits.max_points);
    if (!layout) return std::unexpected(PlanarCacheError::from_region(layout.error()));
    for (std::size_t r = 0; r < face.uv_rings.size(); ++r)
      if (face.uv_rings[r].size() != face.world_rings[r].size())
        return invalid("UV/world point layout");
    // The total is checked after each face, which also keeps the estimate below far from overflow:
    // with every count at its maximum it is 403,789,824 bytes.
    if (__builtin_add_overflow(trim_points, layout->points, &trim_points) ||
        trim_points > kMaxTrimPoints)
      return fail(Kind::Limit);
  }

  // 4. Admission, before any table is built.
  const std::uint64_t estimate = 320 * trim_points +
                                 64 * static_cast<std::uint64_t>(vertices.size()) +
                                 128 * static_cast<std::uint64_t>(faces.size()) +
                                 96 * static_cast<std::uint64_t>(triangles.size()) + 65'536;
  if (!admission::fits(in_use, 0, estimate))
    return std::unexpected(PlanarCacheError::admission(estimate));

  // 5. Boundary tables. Each face's vertex table is a sorted run of `face_keys` starting at
  // `face_begin[f]`, parallel to its UV point list in `uv_points`.
  std::vector<PlanarPoint> uv_points;
  std::vector<KeyedPoint> face_keys;
  std::vector<KeyedFace> key_faces;
  std::vector<std::uint64_t> face_begin;
  uv_points.reserve(trim_points);
  face_keys.reserve(trim_points);
  key_faces.reserve(trim_points);
  face_begin.reserve(faces.size() + 1);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const CacheFace& face = faces[f];
    const std::size_t begin = face_keys.size();
    face_begin.push_back(begin);
    // Points before the first displaced one enter the table. A repeated key among them comes
    // earlier in point order than the displaced point, so it is the failure to report.
    std::uint32_t position = 0;
    bool displaced = false;
    for (std::size_t r = 0; r < face.uv_rings.size() && !displaced; ++r) {
      for (std::size_t i = 0; i < face.uv_rings[r].size(); ++i, ++position) {
        const WorldPoint& source = face.world_rings[r][i];
        const CacheVertex rounded{static_cast<float>(source[0]), static_cast<float>(source[1]),
                                  static_cast<float>(source[2])};
        const bool representable = std::isfinite(source[0]) && std::isfinite(source[1]) &&
                                   std::isfinite(source[2]) && std::isfinite(rounded[0]) &&
                                   std::isfinite(rounded[1]) && std::isfinite(rounded[2]);
        // The finiteness test must come first, because within_storage_error requires finite inputs
        // and stops on others when it takes the exact path.
        if (!representable || !within_storage_error(source, rounded, storage_error)) {
          // The flag ends the ring loop as well, since break leaves only the point loop.
          displaced = true;
          break;
        }
        face_keys.push_back({VertexKey::of(rounded), position});
        uv_points.push_back(face.uv_rings[r][i]);
      }
    }
    const auto run_begin = face_keys.begin() + static_cast<std::ptrdiff_t>(begin);
    // Only the keys are sorted. uv_points stays in ring order, and the index kept beside each key
    // leads back to the UV point.
    std::sort(run_begin, face_keys.end(), by_key_then_index);
    // Sorting puts equal keys side by side, so comparing neighbours finds any repeat. The search
    // stays within this face's run: different faces may share a position, as they do along a
    // common edge, but within one face a key must name a single UV point.
    const auto repeat =
        std::adjacent_find(run_begin, face_keys.end(),
                           [](const KeyedPoint& a, const KeyedPoint& b) { return a.key == b.key; });
    if (repeat != face_keys.end())
      return invalid("quantized boundary vertex has ambiguous UV identity");
    if (displaced) return invalid("boundary exceeds storage displacement");
    for (auto it = run_begin; it != face_keys.end(); ++it)
      key_faces.push_back({it->key, static_cast<std::uint32_t>(f)});
  }
  // End marker: face f owns the range face_begin[f] to face_begin[f + 1], and this entry closes
  // the last face.
  face_begin.push_back(face_keys.size());
  // Groups the faces that share a position so that one binary search finds them all. A face
  // appears at most once per key, because repeats within a face were refused above; a triangle is
  // therefore never tested twice against the same face.
  std::sort(key_faces.begin(), key_faces.end(), [](const KeyedFace& a, const KeyedFace& b) {
    return a.key != b.key ? a.key < b.key : a.face < b.face;
  });

  // Returns the run of entries for a key, one per face touching that position, or an empty range
  // when no trim point rounds to it.
  auto faces_of = [&](const VertexKey& key) {
    const auto lo =
        std::lower_bound(key_faces.begin(), key_faces.end(), key,
                         [](const KeyedFace& e, const VertexKey& k) { return e.key < k; });
    auto hi = lo;
    while (hi != key_faces.end() && hi->key == key) ++hi;
    return std::pair{lo, hi};
  };
  // Searches only the sorted run of face f and returns the point's flattened UV index, or nullopt
  // when the face has no such trim point.
  auto index_in_face = [&](std::size_t f, const VertexKey& key) -> std::optional<std::uint32_t> {
    const auto first = face_keys.begin() + static_cast<std::ptrdiff_t>(face_begin[f]);
    const auto last = face_keys.begin() + static_cast<std::ptrdiff_t>(face_begin[f + 1]);
    const auto it = std::lower_bound(
        first, last, key, [](const KeyedPoint& e, const VertexKey& k) { return e.key < k; });
    if (it == last || it->key != key) return std::nullopt;
    return it->index;
  };

  // 6. Every cache vertex is a rounded trim point.
  std::vector<VertexKey> vertex_keys;
  vertex_keys.reserve(vertices.size());
  for (const CacheVertex& v : vertices) {
    const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    const VertexKey key = VertexKey::of(v);
    const auto [first, last] = faces_of(key);
    if (!finite || first == last)
      return invalid("cache vertex is not an authoritative rounded boundary vertex");
    // Kept parallel to the vertices, so a triangle's vertex index also selects its key.
    vertex_keys.push_back(key);
  }

  // 7. Attribution of every triangle to exactly one face.
  std::vector<std::vector<TriangleIndex>> face_triangles(faces.size());
  std::uint64_t candidate_tests = 0;
  for (const TriangleIndex& t : triangles) {
    if (t[0] >= vertices.size() || t[1] >= vertices.size() || t[2] >= vertices.size())
      return invalid("triangle index");
    const VertexKey& k0 = vertex_keys[t[0]];
    const VertexKey& k1 = vertex_keys[t[1]];
    const VertexKey& k2 = vertex_keys[t[2]];
    // An owning face must contain all three corners, so the faces touching the first corner are
    // enough as candidates.
    const auto [first, last] = faces_of(k0);
    // Step 6 has already matched every vertex key, so an empty range here would mean a broken
    // invariant rather than bad input.
    if (first == last) core::stop("no entry found for key");
    std::optional<std::pair<std::uint32_t, TriangleIndex>> owner;
    for (auto candidate = first; candidate != last; ++candidate) {
      if (++candidate_tests > kMaxCandidateTests) return fail(Kind::Limit);
      const std::uint32_t f = candidate->face;
      const auto i0 = index_in_face(f, k0), i1 = index_in_face(f, k1), i2 = index_in_face(f, k2);
      if (!i0 || !i1 || !i2) continue;
      TriangleIndex local{*i0, *i1, *i2};
      // Swapping two corners flips the turn, so a reversed face is also tested for
      // counter-clockwise order in its own UV space. The swapped order is what gets stored and
      // later tiled.
      if (faces[f].reversed) std::swap(local[1], local[2]);
      const std::size_t base = face_begin[f];
      // Local indices count from the face's first point, hence the base offset into uv_points.
      const auto turn = exact::predicates::orient2d(
          uv_points[base + local[0]], uv_points[base + local[1]], uv_points[base + local[2]]);
      if (!turn)
        return std::unexpected(PlanarCacheError::from_region(
            PlanarRegionError::of(PlanarRegionError::Kind::InvalidInput)));
      // Clockwise and degenerate triangles are skipped, including one that names the same corner
      // twice.
      if (*turn <= 0) continue;
      // The loop goes on after finding an owner precisely to catch this. Two faces with the same
      // corners and orientation would both accept the triangle, leaving its owner ambiguous.
      if (owner) return invalid("triangle has more than one positive face attribution");
      owner.emplace(f, local);
    }
    if (!owner) return invalid("triangle is not positively contained in a face's vertex set");
    const auto& [f, local] = *owner;
    // Same formula as the capacity in check_ring_layout: a square with one ring allows 4 + 2 - 4 =
    // 2 triangles. It cannot wrap, because step 3 guarantees at least one ring of three points,
    // giving at least 1.
    const std::uint64_t face_points = face_begin[f + 1] - face_begin[f];
    const std::uint64_t capacity =
        face_points + 2 * static_cast<std::uint64_t>(faces[f].uv_rings.size()) - 4;
    if (face_triangles[f].size() >= capacity) return invalid("too many face triangles");
    face_triangles[f].push_back(local);
  }

  // 8. Exact tiling of every face's trim region.
  std::uint64_t work_steps = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    // A face that received no triangles fails here, because preflight refuses an empty list. The
    // step budget applies to each face separately; only the steps used are summed.
    const auto summary = planar_region::preflight(faces[f].uv_rings, face_triangles[f], kFaceLimits,
                                                  in_use, estimate);
    if (!summary) return std::unexpected(PlanarCacheError::from_region(summary.error()));
    if (__builtin_add_overflow(work_steps, summary->work_steps, &work_steps))
      return fail(Kind::Limit);
  }
  return CacheCheck{faces.size(), triangles.size(), work_steps};
}

}  // namespace planar_cache

}  // namespace ov::kernel_adapter
