/*
 * Reads one mesh part with 64-bit vertices and turns it into a checked openNURBS mesh whose
 * vertices carry normals. read_source loads and validates the bytes; read_precise_mesh then drops
 * collapsed triangles, finds a normal for each one left, and splits vertices wherever neighbouring
 * corners must not share a normal. Corners are numbered 3 * triangle + corner throughout, counting
 * only the triangles kept. The finished arrays are compared with the source positions before
 * create_checked takes them, and a failed check ends in an exception.
 */
#include "meshwright/precise_mesh.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "binary_file.hpp"
#include "meshwright/exact_orientation.hpp"

namespace ov::meshwright {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// One side of a triangle. The vertex indices are stored in order, so two triangles sharing a side
// give equal lo and hi whichever way they wind. The side runs from `corner` to (corner + 1) % 3.
struct EdgeRecord {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint32_t triangle = 0;
  std::uint32_t corner = 0;
};

// Union-find over corners; which corner represents a group does not matter.
class CornerGroups {
 public:
  explicit CornerGroups(std::size_t n) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), std::uint32_t{0});
  }
  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) {
      // Points x at its grandparent on the way up, so later lookups walk a shorter path.
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::uint32_t> parent_;
};

// `words` is empty without a sidecar; otherwise it holds one word per triangle, in the same order.
struct Source {
  std::vector<Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::uint64_t> words;
};

Source read_source(const MeshManifestPart& part) {
  constexpr const char* k_header = "Invalid KZM64V1 header, counts or size";
  auto file = BinaryFile::open(part.path);
  if (part.offset_bytes != 0 || !file) fail(k_header);
  char magic[8];
  std::uint64_t v = 0;
  std::uint64_t f = 0;
  // The counts are checked against their limits before the size is computed from them. A vertex
  // takes 24 bytes and a face 12 after the 24-byte header, so 4 vertices and 2 faces need 24 + 96
  // + 24 = 144 bytes, with nothing trailing.
  if (!file->read(magic, 8) || !file->read(&v, 8) || !file->read(&f, 8) ||
      std::memcmp(magic, "KZM64V1\0", 8) != 0 || v < 1 || v > k_max_precise_vertices || f < 1 ||
      f > k_max_part_triangles || f != part.triangle_count || file->size() != 24 + 24 * v + 12 * f)
    fail(k_header);
  Source s;
  if (!part.sidecar_path.empty()) {
    constexpr const char* k_sidecar = "Invalid exact face appearance sidecar";
    auto sidecar = BinaryFile::open(part.sidecar_path);
    std::uint64_t n = 0;
    if (!sidecar || !sidecar->read(magic, 8) || !sidecar->read(&n, 8) ||
        std::memcmp(magic, "KZAFV1\0\0", 8) != 0 || n != f || sidecar->size() != 16 + 8 * n)
      fail(k_sidecar);
    s.words.resize(n);
    if (!sidecar->read(s.words.data(), 8 * n)) fail("Truncated exact face appearances");
  }
  s.positions.resize(v);
  if (!file->read(s.positions.data(), 24 * v)) fail("Truncated precise mesh vertices");
  for (const auto& p : s.positions)
    if (!point_is_valid(p)) fail("Invalid precise mesh vertex");
  s.triangles.resize(f);
  if (!file->read(s.triangles.data(), 12 * f)) fail("Truncated precise mesh faces");
  return s;
}

void raise(PreciseFaceCounts& c, std::uint32_t PreciseFaceCounts::*field) { ++(c.*field); }

}  // namespace

// `counts` and `normal_seconds` are added to, not reset, so one pair can total several parts.
// `info` may be null.
BuiltMesh read_precise_mesh(const MeshManifestPart& part, threedm::MeshCalls& calls,
                            double& normal_seconds, PreciseFaceCounts& counts,
                            PreciseSourceInfo* info) {
  const Source src = read_source(part);
  // The clock starts after the files are read, so their reading is not part of normal_seconds.
  const auto started = std::chrono::steady_clock::now();
  const bool has_words = !src.words.empty();
  // Raises the total and, when `info` is given and there are words, the same field under the
  // face's appearance id.
  const auto count = [&](std::uint32_t PreciseFaceCounts::*field, std::uint64_t word) {
    raise(counts, field);
    if (info != nullptr && has_words)
      raise(info->counts_by_appearance[word & k_appearance_id_mask], field);
  };

  // Screening: drop triangles with two equal positions.
  const auto v_count = src.positions.size();
  std::vector<std::array<std::uint32_t, 3>> tris;
  std::vector<std::uint64_t> words;
  tris.reserve(src.triangles.size());
  if (has_words) words.reserve(src.triangles.size());
  for (std::size_t t = 0; t < src.triangles.size(); ++t) {
    const auto& tri = src.triangles[t];
    // read_source leaves the indices unchecked, and every later position lookup relies on this
    // test. It also covers triangles that are about to be dropped.
    for (const auto i : tri)
      if (i >= v_count) fail("Precise mesh index out of bounds");
    const auto& p0 = src.positions[tri[0]];
    const auto& p1 = src.positions[tri[1]];
    const auto& p2 = src.positions[tri[2]];
    const std::uint64_t word = has_words ? src.words[t] : 0;
    // Positions are compared, not indices, so two separate vertices at the same place also
    // collapse a triangle.
    if (p0 == p1 || p1 == p2 || p0 == p2) {
      count(&PreciseFaceCounts::collapsed_zero_area_faces_omitted, word);
      continue;
    }
    tris.push_back(tri);
    // `words` must stay parallel to `tris`: from here on, t counts kept triangles only.
    if (has_words) words.push_back(word);
  }
  if (tris.empty()) fail("Precise mesh has no face with three distinct positions");

  // Triangle normals.
  const std::size_t k = tris.size();
  std::vector<Vec3> normals(k);
  std::vector<bool> collinear(k, false);
  std::vector<EdgeRecord> edges;
  if (!part.flat) edges.reserve(3 * k);
  for (std::size_t t = 0; t < k; ++t) {
    const auto& p0 = src.positions[tris[t][0]];
    const auto& p1 = src.positions[tris[t][1]];
    const auto& p2 = src.positions[tris[t][2]];
    const std::uint64_t word = has_words ? words[t] : 0;
    Vec3 n = cross(sub(p1, p0), sub(p2, p0));
    // The cross product of a very thin or tiny triangle can be lost to rounding or underflow. The
    // exact predicate then tells a real triangle, whose normal it leaves in n, from three points
    // on a line.
    if (!unitize(n)) {
      if (exact_orientation_predicate(p0, p1, p2, n)) {
        count(&PreciseFaceCounts::normal_recovered_faces, word);
      } else {
        collinear[t] = true;
        count(&PreciseFaceCounts::collinear_faces_preserved, word);
        // A collinear face has no normal of its own, so it gets one perpendicular to its first
        // edge, which has length because p0 and p1 differ after screening.
        if (!perpendicular_to(sub(p1, p0), n) || !unitize(n))
          fail("Cannot normalize precise collinear face");
      }
    }
    normals[t] = n;
    if (!part.flat)
      for (std::uint32_t j = 0; j < 3; ++j) {
        const auto a = tris[t][j];
        const auto b = tris[t][(j + 1) % 3];
        edges.push_back({std::min(a, b), std::max(a, b), static_cast<std::uint32_t>(t), j});
      }
  }

  threedm::MeshArrays mesh;
  mesh.v.reserve(3 * v_count);
  mesh.dv.reserve(3 * v_count);
  mesh.n.reserve(3 * v_count);
  mesh.f.reserve(4 * k);
  mesh.fn.reserve(3 * k);
  // Appends to all three arrays in step, so the index is the same in each. The position is kept
  // both as doubles and rounded to floats.
  const auto add_vertex = [&mesh](const Vec3& p, const Vec3& n) {
    const auto index = static_cast<std::int32_t>(mesh.dv.size() / 3);
    for (std::size_t c = 0; c < 3; ++c) {
      mesh.dv.push_back(p[c]);
      mesh.v.push_back(static_cast<float>(p[c]));
      mesh.n.push_back(static_cast<float>(n[c]));
    }
    return index;
  };
  const auto add_face = [&mesh](const std::array<std::int32_t, 3>& c, const Vec3& n) {
    // Faces have four indices; a triangle repeats its third.
    mesh.f.insert(mesh.f.end(), {c[0], c[1], c[2], c[2]});
    for (const double x : n) mesh.fn.push_back(static_cast<float>(x));
  };
  // A flagged face keeps its own normal at all three corners: it joins no group and adds to no
  // sum.
  const auto flagged = [&](std::size_t t) {
    return has_words && (words[t] & k_flat_normal_bit) != 0;
  };

  if (part.flat) {
    for (std::size_t t = 0; t < k; ++t) {
      std::array<std::int32_t, 3> c{};
      for (std::size_t j = 0; j < 3; ++j) c[j] = add_vertex(src.positions[tris[t][j]], normals[t]);
      add_face(c, normals[t]);
    }
  } else {
    CornerGroups groups(3 * k);
    // Brings the records of one edge together. A kept triangle has three different vertices, so it
    // appears at most once in each run.
    std::sort(edges.begin(), edges.end(), [](const EdgeRecord& a, const EdgeRecord& b) {
      if (a.lo != b.lo) return a.lo < b.lo;
      if (a.hi != b.hi) return a.hi < b.hi;
      return a.triangle < b.triangle;
    });
    // Finds which corner of the triangle sits at v, an end of edge e. For triangle 4 with vertices
    // (7, 9, 2) and the side starting at corner 1, v = 2 is not at corner 1, so j = 2 and the
    // result is 14.
    const auto corner_at = [&](const EdgeRecord& e, std::uint32_t v) {
      const std::uint32_t j = tris[e.triangle][e.corner] == v ? e.corner : (e.corner + 1) % 3;
      return 3 * e.triangle + j;
    };
    for (std::size_t i = 0; i < edges.size();) {
      std::size_t end = i + 1;
      while (end < edges.size() && edges[end].lo == edges[i].lo && edges[end].hi == edges[i].hi)
        ++end;
      // Smoothing crosses only edges with exactly two triangles. At a border, or where three or
      // more meet, this edge joins nothing.
      if (end - i == 2) {
        const auto& a = edges[i];
        const auto& b = edges[i + 1];
        // The normals have unit length, so a dot product above 0.5 means they are less than 60
        // degrees apart. Collinear faces are left out because their normal is an arbitrary choice.
        if (!collinear[a.triangle] && !collinear[b.triangle] && !flagged(a.triangle) &&
            !flagged(b.triangle) && dot(normals[a.triangle], normals[b.triangle]) > 0.5)
          for (const auto v : {a.lo, a.hi}) groups.join(corner_at(a, v), corner_at(b, v));
      }
      i = end;
    }
    edges = {};
    std::vector<Vec3> sums(3 * k, Vec3{0.0, 0.0, 0.0});
    for (std::size_t t = 0; t < k; ++t) {
      if (collinear[t] || flagged(t)) continue;
      for (std::size_t j = 0; j < 3; ++j) {
        const auto& p = src.positions[tris[t][j]];
        Vec3 e1 = sub(src.positions[tris[t][(j + 1) % 3]], p);
        Vec3 e2 = sub(src.positions[tris[t][(j + 2) % 3]], p);
        if (!unitize(e1) || !unitize(e2)) fail("Collapsed precise mesh edge");
        // Weighting by the corner's angle keeps the result independent of how a flat area is cut:
        // a square corner split by a diagonal adds 45 + 45 degrees, as much as an uncut one. atan2
        // stays accurate for angles near 0 and 180 degrees.
        const double angle = std::atan2(length(cross(e1, e2)), dot(e1, e2));
        auto& sum = sums[groups.find(static_cast<std::uint32_t>(3 * t + j))];
        for (std::size_t c = 0; c < 3; ++c) sum[c] += normals[t][c] * angle;
      }
    }
    // Indexed by a group's representative corner; -1 until that group's shared vertex is made.
    std::vector<std::int32_t> group_vertex(3 * k, -1);
    for (std::size_t t = 0; t < k; ++t) {
      std::array<std::int32_t, 3> c{};
      for (std::size_t j = 0; j < 3; ++j) {
        const auto& p = src.positions[tris[t][j]];
        if (flagged(t)) {
          c[j] = add_vertex(p, normals[t]);
          continue;
        }
        const auto g = groups.find(static_cast<std::uint32_t>(3 * t + j));
        Vec3 s = sums[g];
        // Falls back to the face's own normal when the sum cancels out, is empty as for a
        // collinear face, or points away from this face. Other corners of the group can still use
        // the shared vertex.
        if (!unitize(s) || dot(s, normals[t]) <= 0.001) {
          c[j] = add_vertex(p, normals[t]);
        } else {
          if (group_vertex[g] < 0) group_vertex[g] = add_vertex(p, s);
          c[j] = group_vertex[g];
        }
      }
      add_face(c, normals[t]);
    }
  }

  // Every corner kept its exact position and a normal on the triangle's side.
  for (std::size_t t = 0; t < k; ++t)
    for (std::size_t j = 0; j < 3; ++j) {
      const auto vi = static_cast<std::size_t>(mesh.f[4 * t + j]);
      // Compares bits, so even a changed sign of zero is caught.
      if (std::memcmp(&mesh.dv[3 * vi], &src.positions[tris[t][j]], 24) != 0)
        fail("Precise source triangle changed during normal splitting");
      const Vec3 vn{mesh.n[3 * vi], mesh.n[3 * vi + 1], mesh.n[3 * vi + 2]};
      // Tests the normal as rounded to floats. The negated form also rejects NaN.
      if (!(dot(vn, normals[t]) > 0.0)) fail("Precise mesh has a backwards corner normal");
    }
  bool valid = false;
  BuiltMesh built = create_checked(calls, std::move(mesh), valid);
  if (!valid) fail("Invalid precise openNURBS mesh");
  normal_seconds += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count()) /
                    1e9;
  // The words go out for kept faces only, in the order of the mesh's faces.
  if (info != nullptr) {
    info->closed = bridge_value(calls.is_closed(built.handle), "Official mesh creation failed");
    info->face_appearance_words = std::move(words);
  }
  return built;
}

}  // namespace ov::meshwright
