#pragma once
// Read access to the exact points of a point list by id. A list is either dense (one stored
// exact point per id, as a PointPool keeps them) or sparse: the doubles of every id with stored
// exact points for the rounded ids only, as the intersection graph keeps them. An id whose
// doubles are its exact value needs no stored copy; most ids of a large Boolean are input
// corners of that kind, and a stored exact point costs several times its doubles.
//
// A view holds spans: the lists it was made from must outlive it. Any number of threads may
// read through one view at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {

// The exact point of one id: a reference into a stored list, or a point made from the id's
// doubles and held here. Neither copied nor moved (it may point into itself); returned as a
// temporary and read through get().
class ExactPointRef {
 public:
  explicit ExactPointRef(const ExactPoint3& stored) : point_(&stored) {}
  explicit ExactPointRef(ExactPoint3&& made) : made_(std::move(made)), point_(&*made_) {}
  ExactPointRef(const ExactPointRef&) = delete;
  ExactPointRef& operator=(const ExactPointRef&) = delete;
  const ExactPoint3& get() const { return *point_; }

 private:
  std::optional<ExactPoint3> made_;
  const ExactPoint3* point_;
};

class ExactPointsView {
 public:
  // No ids.
  ExactPointsView() = default;
  // Dense: exact point of id i is dense[i].
  ExactPointsView(std::span<const ExactPoint3> dense) : dense_(dense), size_(dense.size()) {}
  ExactPointsView(const std::vector<ExactPoint3>& dense)
      : ExactPointsView(std::span<const ExactPoint3>(dense)) {}
  // Sparse: ids 0 .. doubles.size() − 1; rounded[i] != 0 marks the ids whose doubles are not
  // (or not known to be) their exact value (empty: none), and their exact points are
  // rounded_exact[k] for the id rounded_ids[k], rounded_ids in increasing order. Every other
  // id's exact point is its doubles' exact value.
  ExactPointsView(std::span<const Point3d> doubles, std::span<const std::uint8_t> rounded,
                  std::span<const std::uint32_t> rounded_ids,
                  std::span<const ExactPoint3> rounded_exact);

  std::size_t size() const { return size_; }
  // The stored list of a dense view (every id's point); empty for a sparse one.
  std::span<const ExactPoint3> dense() const { return dense_; }
  bool is_dense() const { return !sparse(); }
  // The exact point of `id`. An id outside the list, or a rounded id without a stored point:
  // InternalError.
  ExactPointRef at(std::uint32_t id) const;
  // True when the doubles `d` of `id` are exactly its exact point. Sparse lists answer from the
  // marks (a rounded id is compared with its stored point); dense ones compare.
  bool doubles_are_exact(std::uint32_t id, const Point3d& d) const;

 private:
  bool sparse() const { return !doubles_.empty(); }
  const ExactPoint3& stored_rounded(std::uint32_t id) const;

  std::span<const ExactPoint3> dense_;
  std::span<const Point3d> doubles_;
  std::span<const std::uint8_t> rounded_;
  std::span<const std::uint32_t> rounded_ids_;
  std::span<const ExactPoint3> rounded_exact_;
  std::size_t size_ = 0;
};

}  // namespace ov::kernel::robust
