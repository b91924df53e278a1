#include "ov-export/document/vector_paths.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string_view>

#include "ov-export/document/pdf_number.hpp"
#include "ov-core/stop.hpp"

namespace ov::exporter {
namespace {

constexpr std::uint32_t kEmpty = 0xffff'ffffu;
// Point indices stay below 2^31, so the top bit of a segment's key is free: set, the segment
// came from a polyline of more than two points.
constexpr std::uint32_t kPointLimit = 0x7fff'ffffu;
constexpr std::uint64_t kInPath = std::uint64_t{1} << 63;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint64_t hash_of(const FramePoint& p) {
  return mix(std::bit_cast<std::uint64_t>(p[0]) ^ mix(std::bit_cast<std::uint64_t>(p[1])));
}

std::uint32_t low_of(std::uint64_t segment) {
  return static_cast<std::uint32_t>((segment & ~kInPath) >> 32);
}
std::uint32_t high_of(std::uint64_t segment) { return static_cast<std::uint32_t>(segment); }

// Segments by point: incident[offsets[p] .. offsets[p + 1]) lists the segments touching p (a
// segment from p to itself twice).
struct Incidence {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> incident;
};

Incidence incidence_of(std::span<const std::uint64_t> segments, std::size_t point_count) {
  Incidence g;
  g.offsets.assign(point_count + 1, 0);
  for (const std::uint64_t s : segments) {
    ++g.offsets[low_of(s) + 1];
    ++g.offsets[high_of(s) + 1];
  }
  for (std::size_t p = 0; p < point_count; ++p) g.offsets[p + 1] += g.offsets[p];
  g.incident.resize(g.offsets[point_count]);
  std::vector<std::uint32_t> fill(g.offsets.begin(), g.offsets.end() - 1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    g.incident[fill[low_of(segments[i])]++] = static_cast<std::uint32_t>(i);
    g.incident[fill[high_of(segments[i])]++] = static_cast<std::uint32_t>(i);
  }
  return g;
}

}  // namespace

std::uint32_t VectorPathSet::intern(FramePoint p) {
  p = {p[0] + 0.0, p[1] + 0.0};  // -0.0 becomes 0.0
  for (const std::uint32_t r : recent_) {
    if (r < points_.size() && points_[r] == p) return r;
  }
  const std::uint32_t found = find_or_add(p);
  recent_[recent_next_] = found;
  recent_next_ = (recent_next_ + 1) % kRecent;
  return found;
}

std::uint32_t VectorPathSet::find_or_add(const FramePoint& p) {
  if (2 * (points_.size() + 1) > slots_.size()) {
    slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      std::size_t at = hash_of(points_[i]) & mask;
      while (slots_[at] != kEmpty) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(i);
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash_of(p) & mask;
  while (slots_[at] != kEmpty) {
    if (points_[slots_[at]] == p) return slots_[at];
    at = (at + 1) & mask;
  }
  core::require(points_.size() < kPointLimit, "vector page holds more than 2^31 - 1 points");
  slots_[at] = static_cast<std::uint32_t>(points_.size());
  points_.push_back(p);
  return slots_[at];
}

void VectorPathSet::add_polyline(std::span<const FramePoint> points) {
  if (points.size() < 2) return;
  // A step from a point to itself inside a longer polyline draws nothing of its own; a polyline
  // that never leaves its point draws that point, as a lone segment from it to itself does.
  const bool longer = points.size() > 2;
  const std::uint32_t first = intern(points[0]);
  std::uint32_t previous = first;
  bool moved = false;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const std::uint32_t next = intern(points[i]);
    if (next != previous || !longer) {
      const auto [low, high] = std::minmax(previous, next);
      segments_.push_back(std::uint64_t{low} << 32 | high | (longer ? kInPath : 0));
      moved = true;
    }
    previous = next;
  }
  if (!moved) segments_.push_back(std::uint64_t{first} << 32 | first);
}

std::vector<std::vector<std::uint32_t>> VectorPathSet::polylines(
    const std::function<bool(std::uint32_t, std::uint32_t)>& alone, std::size_t* lone_count) const {
  std::vector<std::uint64_t> keys = segments_;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // A lone two-point line that `alone` marks, or one from a point to itself, stays a path of
  // its own; the same segment inside a longer polyline is also joined with the others, as a
  // viewer may draw the two differently. Every other segment is joined, once.
  std::vector<std::vector<std::uint32_t>> lines;
  std::vector<std::uint64_t> segments;
  segments.reserve(keys.size());
  // The sorted keys of lone lines come before those of steps of longer polylines, so the
  // segments are two sorted runs: merged, they are in order.
  std::size_t first_step = 0;
  for (const std::uint64_t key : keys) {
    const std::uint32_t a = low_of(key), b = high_of(key);
    const bool marked = a == b || (alone && alone(a, b));
    if ((key & kInPath) == 0 && marked) {
      lines.push_back({a, b});
    } else {
      if ((key & kInPath) == 0) first_step = segments.size() + 1;
      segments.push_back(key & ~kInPath);
    }
  }
  std::inplace_merge(segments.begin(),
                     segments.begin() + static_cast<std::ptrdiff_t>(first_step), segments.end());
  segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
  if (lone_count != nullptr) *lone_count = lines.size();
  const Incidence g = incidence_of(segments, points_.size());
  std::vector<bool> used(segments.size(), false);
  std::vector<std::uint32_t> cursor(g.offsets.begin(), g.offsets.end() - 1);
  // Follows unused segments from `from` as far as they go, appending the points reached.
  auto walk = [&](std::uint32_t from, std::vector<std::uint32_t>& out) {
    for (std::uint32_t at = from;;) {
      std::uint32_t& c = cursor[at];
      while (c < g.offsets[at + 1] && used[g.incident[c]]) ++c;
      if (c == g.offsets[at + 1]) return;
      const std::uint32_t s = g.incident[c];
      used[s] = true;
      at = low_of(segments[s]) == at ? high_of(segments[s]) : low_of(segments[s]);
      out.push_back(at);
    }
  };
  std::vector<std::uint32_t> back;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (used[s]) continue;
    used[s] = true;
    std::vector<std::uint32_t> line;
    back.clear();
    walk(low_of(segments[s]), back);  // what lies before the segment, walked away from it
    line.assign(back.rbegin(), back.rend());
    line.push_back(low_of(segments[s]));
    line.push_back(high_of(segments[s]));
    walk(high_of(segments[s]), line);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::expected<std::string, std::string> VectorPathSet::page_operators(double page_width,
                                                                      double page_height) const {
  // Each point's text "X Y"; `middles` holds where its blank is.
  std::string texts;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> middles;
  starts.reserve(points_.size() + 1);
  middles.reserve(points_.size());
  for (const FramePoint& p : points_) {
    const double x = p[0] * page_width;
    const double y = page_height - p[1] * page_height;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      return std::unexpected(std::string("PDF 线图坐标无效"));
    }
    starts.push_back(texts.size());
    append_pdf_number(texts, x);
    middles.push_back(texts.size());
    texts.push_back(' ');
    append_pdf_number(texts, y);
  }
  starts.push_back(texts.size());
  const std::string_view all(texts);
  auto x_text = [&](std::uint32_t p) { return all.substr(starts[p], middles[p] - starts[p]); };
  auto y_text = [&](std::uint32_t p) { return all.substr(middles[p], starts[p + 1] - middles[p]); };
  auto axis_aligned = [&](std::uint32_t a, std::uint32_t b) {
    return x_text(a) == x_text(b) || y_text(a) == y_text(b);
  };
  std::size_t lone = 0;
  const auto lines = polylines(axis_aligned, &lone);
  std::string out;
  auto append_line = [&](std::span<const std::uint32_t> line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      out.append(texts, starts[line[i]], starts[line[i] + 1] - starts[line[i]]);
      out.append(i == 0 ? " m " : " l ");
    }
    out.append("S\n");
  };
  // Lone level lines by their Y text and plumb lines by their X text, each as an interval
  // along the line (page coordinates), merged where they overlap or touch.
  struct Interval {
    double low = 0, high = 0;
    std::uint32_t from = 0, to = 0;
  };
  std::map<std::string_view, std::vector<Interval>> level, plumb;
  for (std::size_t k = 0; k < lone; ++k) {
    const std::uint32_t a = lines[k][0], b = lines[k][1];
    const bool same_x = x_text(a) == x_text(b), same_y = y_text(a) == y_text(b);
    if (same_x == same_y) {  // a dot
      append_line(lines[k]);
      continue;
    }
    const int axis = same_y ? 0 : 1;
    auto along = [&](std::uint32_t p) {
      return axis == 0 ? points_[p][0] * page_width : page_height - points_[p][1] * page_height;
    };
    Interval v{along(a), along(b), a, b};
    if (v.high < v.low) v = {v.high, v.low, b, a};
    (same_y ? level[y_text(a)] : plumb[x_text(a)]).push_back(v);
  }
  for (auto* groups : {&level, &plumb}) {
    for (auto& [text, intervals] : *groups) {
      std::sort(intervals.begin(), intervals.end(), [](const Interval& l, const Interval& r) {
        return std::pair{l.low, l.high} < std::pair{r.low, r.high};
      });
      Interval run = intervals.front();
      for (std::size_t k = 1; k <= intervals.size(); ++k) {
        if (k < intervals.size() && intervals[k].low <= run.high) {
          if (intervals[k].high > run.high) {
            run.high = intervals[k].high;
            run.to = intervals[k].to;
          }
          continue;
        }
        const std::uint32_t ends[] = {run.from, run.to};
        append_line(ends);
        if (k < intervals.size()) run = intervals[k];
      }
    }
  }
  for (std::size_t k = lone; k < lines.size(); ++k) append_line(lines[k]);
  return out;
}

}  // namespace ov::exporter
