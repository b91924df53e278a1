#pragma once
// Interns double and exact points into dense u32 ids, so later stages compare points by id.
// Two ids are equal exactly when the exact values of the interned points are equal, whichever
// way they were interned; every id keeps both its exact point and a double approximation.
//
// One thread interns at a time (no lock); several threads may read while nobody interns.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {

// Map from an exact point (by value) to an id.
using ExactPointMap = std::unordered_map<ExactPoint3, std::uint32_t, ExactPointHash>;

class PointPool {
 public:
  PointPool() = default;

  // The id of (x, y, z) (finite). Keyed by the coordinates' bit patterns with -0.0 folded
  // into +0.0, so ±0.0 share an id; a new id keeps the triple as first given (a first -0.0
  // stays -0.0 in the double point). Non-finite: InternalError
  // "robust engine: coordinate must be finite".
  std::uint32_t intern_f64(double x, double y, double z);
  // intern_f64 for loops that intern many double points before reading any exact point: a new
  // id's exact point is only computed by complete_deferred(), which must run before exact(),
  // exact_points() are read for it (release_points() runs it itself). Ids and every list are then
  // the same as with intern_f64. A non-finite coordinate goes through intern_f64 (and its error).
  std::uint32_t intern_f64_deferred(double x, double y, double z);
  // Computes the exact points of the ids interned deferred since the last call (on the
  // kernel's pool for many).
  void complete_deferred();
  // Room for `points` ids in all lists and maps, so interning that many moves no stored point
  // (an exact point is copied, not moved, when a list grows).
  void reserve(std::size_t points);
  // The id of an exact point. A point whose coordinates are all doubles shares its id with
  // the same triple interned by intern_f64; any other point is keyed by its exact value and
  // gets the coordinate-wise nearest doubles as its double point.
  std::uint32_t intern_exact(const ExactPoint3& p);

  // The exact map's lookup: the stored id of p and false, or — when p is absent — inserts a
  // copy of p under `id_if_new` and returns it with true.
  static std::pair<std::uint32_t, bool> find_exact(ExactPointMap& map, const ExactPoint3& p,
                                                   std::uint32_t id_if_new);

  std::size_t size() const { return exact_.size(); }
  const ExactPoint3& exact(std::uint32_t id) const { return exact_[id]; }
  const std::array<double, 3>& point_f64(std::uint32_t id) const { return doubles_[id]; }
  const std::vector<ExactPoint3>& exact_points() const { return exact_; }
  const std::vector<std::array<double, 3>>& f64_points() const { return doubles_; }
  // Per id: 1 when the double point is not the exact point (rounded), else 0.
  const std::vector<std::uint8_t>& rounded() const { return rounded_; }
  // Moves the point lists and rounding marks out and empties the pool (lookup maps included).
  void release_points(std::vector<ExactPoint3>& exact, std::vector<std::array<double, 3>>& doubles,
                      std::vector<std::uint8_t>& rounded) {
    complete_deferred();
    exact = std::move(exact_);
    doubles = std::move(doubles_);
    rounded = std::move(rounded_);
    *this = PointPool();
  }

 private:
  using Key = std::array<std::uint64_t, 3>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::uint32_t next_id() const;

  std::vector<ExactPoint3> exact_;
  std::vector<std::array<double, 3>> doubles_;
  std::vector<std::uint8_t> rounded_;
  ExactPointMap exact_map_;
  std::unordered_map<Key, std::uint32_t, KeyHash> double_map_;
  std::vector<std::uint32_t> deferred_;  // ids whose exact point complete_deferred() sets
};

}  // namespace ov::kernel::robust
