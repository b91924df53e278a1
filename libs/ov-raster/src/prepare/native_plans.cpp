#include "ov-raster/prepare/native_plans.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "ov-core/stop.hpp"
#include "prepare/range_work.hpp"

namespace ov::raster {
namespace {

// Both i32 rows as an i64 span, or nothing when it leaves the bucketed range.
std::optional<std::int64_t> bucket_span(std::int32_t first, std::int32_t last) {
  const std::int64_t span = std::int64_t{last} - first;
  // The subtraction is done in i32 by the renderer's rules: an overflow is out of range too.
  if (span > INT32_MAX || span < 0 || span >= kRowBucketLimit) return std::nullopt;
  return span;
}

std::int16_t facing_of(const std::array<Point3f, 3>& s) {
  const double twice = (double(s[0].x) * s[1].y - double(s[1].x) * s[0].y) +
                       (double(s[1].x) * s[2].y - double(s[2].x) * s[1].y) +
                       (double(s[2].x) * s[0].y - double(s[0].x) * s[2].y);
  return twice <= 0 ? 1 : -1;
}

}  // namespace

std::array<std::uint32_t, 3> row_rotation(float y0, float y1, float y2) {
  if (y0 <= y1) return y0 <= y2 ? std::array<std::uint32_t, 3>{0, 1, 2} : std::array{2u, 0u, 1u};
  return y1 <= y2 ? std::array<std::uint32_t, 3>{1, 2, 0} : std::array{2u, 0u, 1u};
}

std::optional<std::vector<std::uint32_t>> order_triangles_by_row(std::span<const TriangleKey> keys,
                                                                 std::int32_t first_row,
                                                                 std::int32_t end_row,
                                                                 std::uint64_t workers) {
  const std::size_t n = keys.size();
  if (n <= 1) return std::vector<std::uint32_t>(n, 0);
  const auto span = bucket_span(first_row, end_row);
  if (!span) return order_by_first_row(keys);
  try {
    const auto buckets = static_cast<std::size_t>(*span) + 1;
    // One count per range and bucket, at most kMaxCounts of them.
    constexpr std::uint64_t kMaxCounts = std::uint64_t{1} << 22;
    const std::uint64_t parts = std::max<std::uint64_t>(
        1, std::min(range_count(n, workers), kMaxCounts / buckets));
    std::vector<std::uint32_t> counts(parts * buckets, 0);
    std::atomic<bool> outside{false};
    run_parts(parts, [&](std::uint64_t part) {
      std::uint32_t* own = counts.data() + part * buckets;
      const auto [begin, end] = range_of(n, parts, part);
      for (std::uint64_t i = begin; i < end; ++i) {
        const std::int64_t bucket = std::int64_t{keys[i].first_row} - first_row;
        if (bucket < 0 || bucket > *span) {
          outside.store(true, std::memory_order_relaxed);
          return;
        }
        ++own[static_cast<std::size_t>(bucket)];
      }
    });
    if (outside.load()) return order_by_first_row(keys);
    // Each bucket lists its positions from the last to the first, descending: the later
    // ranges' entries come first, each range's own from its last position down.
    std::uint64_t total = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      for (std::uint64_t part = parts; part-- > 0;) {
        std::uint32_t& count = counts[part * buckets + b];
        const std::uint32_t c = count;
        count = static_cast<std::uint32_t>(total);  // where this range's entries start
        total += c;
      }
    }
    std::vector<std::uint32_t> order;
    size_on_workers(order, n, parts);
    run_parts(parts, [&](std::uint64_t part) {
      std::uint32_t* cursor = counts.data() + part * buckets;
      const auto [begin, end] = range_of(n, parts, part);
      for (std::uint64_t i = end; i-- > begin;) {
        const auto bucket = static_cast<std::size_t>(std::int64_t{keys[i].first_row} - first_row);
        order[cursor[bucket]++] = static_cast<std::uint32_t>(i);
      }
    });
    return order;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<RowPlan> build_row_plan(std::span<const PreparedTriangle> triangles,
                                      std::int32_t first, std::int32_t last,
                                      std::uint64_t workers) {
  RowPlan plan;
  plan.base_row = static_cast<std::uint32_t>(first);
  const auto span = bucket_span(first, last);
  if (!span || triangles.empty() || triangles.size() > UINT32_MAX) return plan;
  const std::int32_t stop = saturating_add(last, 1);
  const auto rows_of = [&](const PreparedTriangle& t) {
    return std::pair{std::max(t.first_row, first), std::min(t.end_row, stop)};
  };
  try {
    const auto rows = static_cast<std::size_t>(*span) + 1;
    // One count per range and row: a range's entries of a row follow the earlier ranges' ones,
    // so every row lists its triangles in increasing order, as one pass would.
    constexpr std::uint64_t kMaxCounts = std::uint64_t{1} << 22;
    const std::uint64_t parts = std::max<std::uint64_t>(
        1, std::min(range_count(triangles.size(), workers), kMaxCounts / rows));
    std::vector<std::uint64_t> counts(parts * rows, 0);
    run_parts(parts, [&](std::uint64_t part) {
      // Each triangle marks where its rows start and end (one past the band's last row is
      // left out: nothing reads it), then the running sum gives each row's count.
      std::uint64_t* own = counts.data() + part * rows;
      const auto [begin, end] = range_of(triangles.size(), parts, part);
      for (std::uint64_t i = begin; i < end; ++i) {
        const auto [lo, hi] = rows_of(triangles[i]);
        if (!(lo < hi)) continue;
        ++own[static_cast<std::size_t>(std::int64_t{lo} - first)];
        const auto after = static_cast<std::size_t>(std::int64_t{hi} - first);
        if (after < rows) --own[after];
      }
      std::uint64_t running = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        running += own[r];
        own[r] = running;
      }
    });
    plan.offsets.resize(rows + 1);
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::uint64_t part = 0; part < parts; ++part) {
        std::uint64_t& count = counts[part * rows + r];
        const std::uint64_t n = count;
        count = total;  // where this range's entries of the row start
        total += n;
      }
      if (total > UINT32_MAX) return RowPlan{plan.base_row, {}, {}};
      plan.offsets[r + 1] = static_cast<std::uint32_t>(total);
    }
    plan.entries.resize(total);  // every entry is written below
    run_parts(parts, [&](std::uint64_t part) {
      std::uint64_t* cursor = counts.data() + part * rows;
      const auto [begin, end] = range_of(triangles.size(), parts, part);
      for (std::uint64_t i = begin; i < end; ++i) {
        const auto [lo, hi] = rows_of(triangles[i]);
        for (std::int64_t r = lo; r < hi; ++r) {
          plan.entries[cursor[static_cast<std::size_t>(r - first)]++] =
              static_cast<std::uint32_t>(i);
        }
      }
    });
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return plan;
}

Colour vertex_colour(Point3f n, const Colour& diffuse) {
  if (double(n.z) < -0.001) n = {-n.x, -n.y, -n.z};
  const double q = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
  double t = q > 1e-10 ? n.z / std::sqrt(q) : double(n.z);
  t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
  Colour c;
  for (std::size_t k = 0; k < 3; ++k) c[k] = std::min(1.0f, static_cast<float>(t) * diffuse[k]);
  return c;
}

std::expected<std::optional<PreparedObject>, std::string> build_native_plans(
    std::vector<Point3f> screen, std::vector<VertexAttributes> attributes,
    std::vector<std::array<std::uint32_t, 3>> triples, std::uint32_t material_index,
    const Colour& diffuse, std::int32_t first, std::int32_t last, std::uint64_t workers) {
  std::vector<std::vector<std::array<std::uint32_t, 3>>> parts(1);
  parts.front() = std::move(triples);
  return build_native_plans_from_parts(std::move(screen), std::move(attributes), std::move(parts),
                                       material_index, diffuse, first, last, workers);
}

std::expected<std::optional<PreparedObject>, std::string> build_native_plans_from_parts(
    std::vector<Point3f> screen, std::vector<VertexAttributes> attributes,
    std::vector<std::vector<std::array<std::uint32_t, 3>>> triple_parts,
    std::uint32_t material_index, const Colour& diffuse, std::int32_t first, std::int32_t last,
    std::uint64_t workers, bool material_only, bool normals_beside) {
  const bool beside = material_only && normals_beside;
  for_each_range(screen.size(), workers, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      Point3f& p = screen[i];
      const double y = p.y;
      const double snapped = std::floor(y + 0.001);
      if (y - snapped < 0.001) p.y = static_cast<float>(snapped);
    }
  });
  // part_starts[p]: the overall index of part p's first triple.
  std::vector<std::uint64_t> part_starts(triple_parts.size() + 1, 0);
  for (std::size_t p = 0; p < triple_parts.size(); ++p)
    part_starts[p + 1] = part_starts[p] + triple_parts[p].size();
  const std::uint64_t triangle_count = part_starts.back();
  // Every key is written below, so the keys are sized without clearing. Each range also notes
  // its rows' extent and whether a triangle lies outside the band (an object prepared for the
  // whole image mostly drops nothing).
  BulkVector<TriangleKey> keys(triangle_count);
  const std::uint64_t key_parts = range_count(triangle_count, workers);
  std::vector<std::pair<std::int32_t, std::int32_t>> extents(key_parts, {INT32_MAX, INT32_MIN});
  std::atomic<bool> drops{false};
  run_parts(key_parts, [&](std::uint64_t range) {
    const auto [begin, end] = range_of(triangle_count, key_parts, range);
    auto part = static_cast<std::size_t>(
        std::upper_bound(part_starts.begin(), part_starts.end(), begin) - part_starts.begin() - 1);
    std::int32_t lo = INT32_MAX;
    std::int32_t hi = INT32_MIN;
    bool out = false;
    for (std::uint64_t i = begin; i < end; ++i) {
      while (i >= part_starts[part + 1]) ++part;
      const auto& t = triple_parts[part][i - part_starts[part]];
      const auto s = gather_triangle(t, screen);
      const auto r = row_rotation(s[0].y, s[1].y, s[2].y);
      TriangleKey& k = keys[i];
      k.vertices = {t[r[0]], t[r[1]], t[r[2]]};
      k.first_row = ceil_row(s[r[0]].y);
      k.end_row = std::max({ceil_row(s[0].y), ceil_row(s[1].y), ceil_row(s[2].y)});
      lo = std::min(lo, k.first_row);
      hi = std::max(hi, k.end_row);
      out = out || !(k.end_row > first && k.first_row <= last);
    }
    extents[range] = {lo, hi};
    if (out) drops.store(true, std::memory_order_relaxed);
  });
  triple_parts = {};
  if (keys.empty()) return std::optional<PreparedObject>{};
  std::int32_t smallest_first = INT32_MAX;
  std::int32_t largest_end = INT32_MIN;
  for (const auto& [lo, hi] : extents) {
    smallest_first = std::min(smallest_first, lo);
    largest_end = std::max(largest_end, hi);
  }
  auto order = order_triangles_by_row(keys, smallest_first, largest_end, workers);
  if (!order) return std::unexpected(std::string("native triangle plan allocation failed"));

  PreparedObject object;
  // The triangles that reach the band, kept in plan order in the order's own storage.
  std::vector<std::uint32_t> kept = std::move(*order);
  order = std::nullopt;
  const auto outside = [&](std::uint32_t i) {
    const TriangleKey& k = keys[i];
    return !(k.end_row > first && k.first_row <= last);
  };
  if (drops.load()) std::erase_if(kept, outside);
  // Every triangle (and its normals) is written below: sized without clearing, the memory is
  // first touched by the workers that fill it.
  object.triangles.resize(kept.size());
  if (beside) object.triangle_normals.resize(kept.size());
  for_each_range(kept.size(), workers, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t n = begin; n < end; ++n) {
      const TriangleKey& k = keys[kept[n]];
      PreparedTriangle& t = object.triangles[n];
      // The padding too, as a cleared vector would hold it.
      std::memset(static_cast<void*>(&t), 0, sizeof t);
      t.screen = gather_triangle(k.vertices, screen);
      t.vertices = k.vertices;
      t.first_row = k.first_row;
      t.end_row = k.end_row;
      t.facing = facing_of(t.screen);
      if (beside)
        for (std::size_t c = 0; c < 3; ++c)
          object.triangle_normals[n][c] = attributes[k.vertices[c]].normal;
    }
  });
  // The keys, the kept list and the screen points are done with: their memory goes back before
  // the colours and the row plan take theirs.
  keys = {};
  kept = {};
  screen = {};
  if (!material_only) {
    size_on_workers(object.colours, attributes.size(), workers);
    for_each_range(attributes.size(), workers, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i)
        object.colours[i] = vertex_colour(attributes[i].normal, diffuse);
    });
  }
  object.attributes = std::move(attributes);
  auto plan = build_row_plan(object.triangles, std::max(first, smallest_first),
                             std::min(largest_end, last), workers);
  if (!plan) return std::unexpected(std::string("native row plan allocation failed"));
  object.row_plan = std::move(*plan);
  object.material_index = material_index;
  object.first_row = smallest_first;
  object.last_row = largest_end;
  object.source_index = -1;
  return std::optional<PreparedObject>(std::move(object));
}

}  // namespace ov::raster
