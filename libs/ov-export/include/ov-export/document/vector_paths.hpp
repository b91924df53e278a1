// The stroked paths of a vector PDF page: the page's projected segments with exact duplicates
// dropped (a segment and its reverse are one), joined end to end into polylines, and written as
// PDF path operators in page units. Stroking these paths with round caps and joins covers the
// same points as stroking every segment on its own; with anti-aliasing, lines that were stroked
// several times over (shared edges) come out lighter, as they are now stroked once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ov::exporter {

// A point in frame fractions: x across the frame, y down it (0..1 inside).
using FramePoint = std::array<double, 2>;

class VectorPathSet {
 public:
  // Adds the segments of a polyline (fewer than two points add nothing). Points compare by
  // value: -0.0 and 0.0 are one coordinate. Inside a polyline of more than two points a step
  // that stays on its point adds nothing, unless the polyline never leaves its point: then it
  // adds the segment from the point to itself.
  void add_polyline(std::span<const FramePoint> points);

  // The polylines covering every distinct segment added, each as the indices of its points into
  // `points()`. A two-point line added from a point to itself, or one for which `alone(a, b)`
  // holds (indices of its ends, lower first), is a polyline of its own; the same segment met
  // inside a longer polyline is joined with the others as well. Every other segment is in
  // exactly one polyline. The lone polylines come first; `lone_count`, when given, receives how
  // many there are. The order depends only on the segments added and their order.
  std::vector<std::vector<std::uint32_t>> polylines(
      const std::function<bool(std::uint32_t, std::uint32_t)>& alone = {},
      std::size_t* lone_count = nullptr) const;
  const std::vector<FramePoint>& points() const { return points_; }

  // The path operators of every polyline on a page of page_width × page_height units whose
  // origin is the bottom-left corner: a point (x, y) goes to (x·page_width,
  // page_height − y·page_height); each polyline is "X Y m X Y l … S" and a line feed, with
  // numbers as `append_pdf_number` writes them. A two-point line whose ends have the same X
  // or the same Y text stays a path of its own: a viewer may place a lone level or plumb line on
  // whole pixels, which it does not do inside a longer path. Lone level lines on one Y text (and
  // plumb lines on one X text) that overlap or touch are one lone line over their union. Fails
  // with "PDF 线图坐标无效" when a page coordinate is not finite.
  std::expected<std::string, std::string> page_operators(double page_width,
                                                         double page_height) const;

 private:
  std::uint32_t intern(FramePoint p);
  std::uint32_t find_or_add(const FramePoint& p);
  // The last points interned: neighbouring segments mostly share their ends.
  static constexpr std::size_t kRecent = 8;
  std::array<std::uint32_t, kRecent> recent_{};
  std::size_t recent_next_ = 0;
  std::vector<FramePoint> points_;
  std::vector<std::uint32_t> slots_;  // open addressing into points_; kEmpty when free
  // (low index << 32) | high index as added, the top bit set for a step of a longer polyline.
  std::vector<std::uint64_t> segments_;
};

}  // namespace ov::exporter
