// Boundary signature of a triangle set: the edges that no oppositely wound neighbour cancels.
//
// Points are ranked by their bit patterns, so an edge is a pair of ranks and equal points share
// a rank; edges are then bucketed by their smaller rank (a counting sort), which keeps the work
// linear in the number of edges and the result ordered by key.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "boundary_ranks.hpp"
#include "ov-core/stop.hpp"
#include "ov-geometry/surface_export_reduction.hpp"

namespace ov::geometry::surface_export_reduction {
namespace {

using PointBits = BoundarySignature::PointBits;

PointBits bits_of(Point3f p) {
  return {std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
          std::bit_cast<std::uint32_t>(p.z)};
}

float normalised(float x, PointForm form, double step) {
  if (form == PointForm::Quantized)
    x = static_cast<float>(std::round(static_cast<double>(x) / step) * step);
  return x == 0.0f ? 0.0f : x;  // -0 becomes +0
}

// An edge filed under its smaller rank; sign is +1 when the triangle walks from the smaller rank
// to the larger and -1 when it walks back.
struct HalfEdge {
  std::uint32_t other = 0;  // rank of the larger point
  std::int32_t sign = 0;
};

struct SortKey {
  std::uint64_t xy;  // x bits above y bits: unsigned order is x first, then y
  std::uint32_t z;
  std::uint32_t index;
};

}  // namespace

namespace detail {

// Sorts the points by pattern and gives each distinct pattern the next rank. Order is that of
// unsigned bits, so negative coordinates come after positive ones. Points A, B, A with A below B
// get ranks 0, 1, 0 and two representatives.
RankedPoints rank_points(std::span<const Point3f> points, PointForm form, double step) {
  const std::size_t n = points.size();
  // Indices and ranks are stored in 32 bits, which this bound keeps from wrapping.
  core::require(n <= 0xFFFFFFFFu, "boundary signature takes at most 2^32 - 1 points");
  RankedPoints ranked;
  ranked.bits.resize(n);
  std::vector<SortKey> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point3f p = points[i];
    const PointBits b = bits_of(
        {normalised(p.x, form, step), normalised(p.y, form, step), normalised(p.z, form, step)});
    ranked.bits[i] = b;
    keys[i] = {(std::uint64_t{b[0]} << 32) | b[1], b[2], static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    return a.xy != b.xy ? a.xy < b.xy : a.z < b.z;
  });
  ranked.rank.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || keys[k].xy != keys[k - 1].xy || keys[k].z != keys[k - 1].z) {
      // The sort may put any of several equal points first; that does not matter, since readers
      // use only the representative's bits, which are equal.
      ranked.representative.push_back(keys[k].index);
    }
    ranked.rank[keys[k].index] = static_cast<std::uint32_t>(ranked.representative.size() - 1);
  }
  return ranked;
}

BoundarySignature signature_of(const RankedPoints& points, std::span<const IndexTriple> triangles) {
  const std::size_t n = points.bits.size();
  const auto& bits = points.bits;
  const auto& rank = points.rank;
  const auto& representative = points.representative;
  auto position = [&](std::uint64_t index) {
    // This check runs on all three corners of a triangle before for_each_edge uses the same
    // indices on rank without a check.
    core::require(index < n, "mesh triangle index out of range");
    const PointBits& b = bits[index];
    return std::array<double, 3>{std::bit_cast<float>(b[0]), std::bit_cast<float>(b[1]),
                                 std::bit_cast<float>(b[2])};
  };
  // True when the cross product of two sides is exactly zero, as for collinear corners or two
  // equal ones. It reads the normalised points, so a triangle that quantization collapses is
  // dropped too.
  auto degenerate = [&](const IndexTriple& t) {
    const auto p0 = position(t[0]);
    const auto p1 = position(t[1]);
    const auto p2 = position(t[2]);
    const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
    const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
    return uy * vz - uz * vy == 0 && uz * vx - ux * vz == 0 && ux * vy - uy * vx == 0;
  };

  // Counting sort of the half-edges by their smaller rank.
  const std::size_t ranks = representative.size();
  std::vector<std::uint64_t> start(ranks + 1, 0);
  // Runs twice, first to count and then to place. Both passes must visit the same edges, or the
  // slots counted for a bucket would not match what is written to it.
  auto for_each_edge = [&](auto&& visit) {
    for (const IndexTriple& t : triangles) {
      if (degenerate(t)) continue;
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t a = rank[t[static_cast<std::size_t>(e)]];
        const std::uint32_t b = rank[t[static_cast<std::size_t>((e + 1) % 3)]];
        if (a < b) {
          visit(a, HalfEdge{b, +1});
        } else {
          visit(b, HalfEdge{a, -1});
        }
      }
    }
  };
  // Counting one place up lets the prefix sum turn counts into bucket starts: counts 2, 0, 1
  // become 0, 2, 2, 3.
  for_each_edge([&](std::uint32_t low, HalfEdge) { ++start[low + 1]; });
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<HalfEdge> edges(start[ranks]);
  // The write positions are a copy because start must keep the bucket bounds for the loop below.
  std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
  for_each_edge([&](std::uint32_t low, HalfEdge edge) { edges[fill[low]++] = edge; });

  BoundarySignature signature;
  for (std::size_t low = 0; low < ranks; ++low) {
    const auto first = edges.begin() + static_cast<std::ptrdiff_t>(start[low]);
    const auto last = edges.begin() + static_cast<std::ptrdiff_t>(start[low + 1]);
    std::sort(first, last, [](const HalfEdge& a, const HalfEdge& b) { return a.other < b.other; });
    for (auto it = first; it != last;) {
      std::int32_t count = 0;
      const std::uint32_t other = it->other;
      // Two triangles crossing an edge in opposite directions sum to 0 and the edge vanishes; two
      // crossing it the same way leave 2 or -2.
      for (; it != last && it->other == other; ++it) count += it->sign;
      if (count != 0) {
        // Entries come out by smaller rank, then larger, so neither the numbering of the points
        // nor the order of the triangles affects the signature.
        signature.entries.push_back(
            {bits[representative[low]], bits[representative[other]], count});
      }
    }
  }
  return signature;
}

}  // namespace detail

BoundarySignature boundary_signature(std::span<const Point3f> points,
                                     std::span<const IndexTriple> triangles, PointForm form,
                                     double step) {
  return detail::signature_of(detail::rank_points(points, form, step), triangles);
}

}  // namespace ov::geometry::surface_export_reduction
