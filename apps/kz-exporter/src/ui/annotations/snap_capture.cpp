/*
 * Gathers the points and segments a pointer can snap to, then files them by screen position.
 * prepare_snap_capture obtains wire batches from a snapshot, and capture_wire_batches turns each
 * batch into one object holding unplaced geometry plus its instance matrices. index_snap_capture
 * later applies each matrix, projects the result through a camera and enters it in a
 * SnapViewIndex. The point, segment and instance counts run across all batches, so the limits
 * apply to the whole capture. Both stages poll the same withdrawal and end with an error once it
 * is cancelled.
 */
#include "kz-exporter/ui/annotations/snap_capture.hpp"

#include <bit>
#include <cmath>
#include <span>

#include "orvacad-jcd/model.hpp"
#include "ov-api/picking/surface.hpp"
#include "ov-views/preview_wire.hpp"

namespace ov::exporter {
namespace {

using geometry::Point3f;

constexpr std::size_t kLayerBytes = 20;
// Compared with squared distances, so 1e-12 means ends closer than 1e-6 count as joined.
constexpr double kJoinDistance2 = 1e-12;
constexpr std::string_view kPreparationCancelled = "捕捉准备已取消";
// Items projected between two looks at the request while indexing.
constexpr std::uint64_t kIndexCheckEvery = 1024;

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double distance2(Point3f a, Point3f b) {
  const double dx = double{a.x} - b.x, dy = double{a.y} - b.y, dz = double{a.z} - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Centres are deduplicated apart from other points, so a centre that coincides with an end point
// keeps its own entry.
bool is_centre(std::uint8_t kind) { return kind == 2 || kind == 5; }

// Builds one object's items; every step reads the request first.
class ObjectCapture {
 public:
  ObjectCapture(const PreviewWithdrawal& withdrawal, std::uint64_t& points, std::uint64_t& segments,
                SnapCaptureObject& out)
      : withdrawal_(withdrawal), point_counter_(points), segment_counter_(segments), out_(out) {}

  std::expected<void, std::string> check() const {
    if (snap_capture_cancelled(withdrawal_)) {
      return std::unexpected(std::string(kPreparationCancelled));
    }
    return {};
  }
  std::expected<void, std::string> point(Point3f p, std::uint8_t kind) {
    return snap_capture_intern_point(set_, point_counter_, out_.points, p, kind);
  }
  std::expected<void, std::string> segment(Point3f a, Point3f b, std::uint8_t kind) {
    return snap_capture_push_segment(segment_counter_, out_.segments, a, b, kind);
  }

  // Curve segments chained end to start: the ends of an open chain, the centre of a closed one.
  std::expected<void, std::string> curves(std::span<const views::WireSegment> curve_segments) {
    std::vector<Point3f> chain;
    for (const views::WireSegment& s : curve_segments) {
      if (auto ok = check(); !ok) return ok;
      // A start that does not meet the previous end finishes the running chain. For segments A-B,
      // B-C, D-E the chain A, B, C is closed at D and yields points A and C; D and E follow from
      // the final close_chain. The inner joint B becomes no point.
      if (chain.empty() || distance2(s.start, chain.back()) >= kJoinDistance2) {
        if (auto ok = close_chain(chain); !ok) return ok;
        chain.assign(1, s.start);
      }
      chain.push_back(s.end);
      if (auto ok = segment(s.start, s.end, 1); !ok) return ok;
    }
    return close_chain(chain);
  }

  // Unlike curves, each segment contributes both of its ends as points; joints shared by
  // neighbouring segments are merged by the point set.
  std::expected<void, std::string> edges(std::span<const views::WireSegment> edge_segments) {
    for (const views::WireSegment& s : edge_segments) {
      if (auto ok = check(); !ok) return ok;
      if (auto ok = point(s.start, 0); !ok) return ok;
      if (auto ok = point(s.end, 0); !ok) return ok;
      if (auto ok = segment(s.start, s.end, 1); !ok) return ok;
    }
    return {};
  }

  std::expected<void, std::string> surface(const jcd::Surface& surface) {
    if (auto ok = check(); !ok) return ok;
    // The frame scales and centres the surface for the wire sampler. Its error text is passed on
    // unchanged, whereas a sampler error gets the prefix from surface_capture_error.
    auto frame = snap_tool::sample_surface(surface);
    if (!frame) return std::unexpected(frame.error());
    auto wires = api::sample_surface_wires(jcd::JcdObject{surface}, *frame);
    if (!wires) return std::unexpected(surface_capture_error(wires.error().display()));
    for (const api::Polyline& wire : *wires) {
      if (auto ok = check(); !ok) return ok;
      // A wire whose ends meet has no real end, so it gives no kind 3 points, though it may still
      // give a circle centre below.
      if (!wire.empty() && distance2(wire.front(), wire.back()) >= kJoinDistance2) {
        if (auto ok = point(wire.front(), 3); !ok) return ok;
        if (auto ok = point(wire.back(), 3); !ok) return ok;
      }
      if (auto centre = snap_tool::detect_circle(wire)) {
        if (auto ok = point(*centre, 5); !ok) return ok;
      }
      for (std::size_t i = 1; i < wire.size(); ++i) {
        if (auto ok = segment(wire[i - 1], wire[i], 4); !ok) return ok;
      }
    }
    return {};
  }

 private:
  // An open chain yields its two ends. A closed one yields a centre if it passes detect_circle,
  // and otherwise no point at all, because its start is an arbitrary place on the loop.
  std::expected<void, std::string> close_chain(const std::vector<Point3f>& chain) {
    if (chain.empty()) return {};
    if (distance2(chain.front(), chain.back()) >= kJoinDistance2) {
      if (auto ok = point(chain.front(), 0); !ok) return ok;
      return point(chain.back(), 0);
    }
    if (auto centre = snap_tool::detect_circle(chain)) return point(*centre, 2);
    return {};
  }

  const PreviewWithdrawal& withdrawal_;
  std::uint64_t& point_counter_;
  std::uint64_t& segment_counter_;
  SnapCaptureObject& out_;
  SnapPointSet set_;
};

}  // namespace

// Any one of three signals cancels: a generation counter that has moved on from the request, a run
// state of CancelRequested, or the cancel token. A null generation pointer skips the first test.
bool snap_capture_cancelled(const PreviewWithdrawal& withdrawal) {
  return (withdrawal.generation &&
          withdrawal.generation->load() != withdrawal.request_generation) ||
         withdrawal.progress.run_state() == session::RunState::CancelRequested ||
         withdrawal.cancel.is_cancelled();
}

// Hashes the raw bits of the floats, so -0 and +0 would hash apart; snap_capture_intern_point
// normalises them before building a key. The centre flag changes the seed, separating a centre
// from another point at the same position.
std::size_t SnapPointKeyHash::operator()(const SnapPointKey& key) const noexcept {
  std::uint64_t h = key.centre ? 0x9e3779b97f4a7c15ull : 0;
  for (float v : key.xyz) h = (h ^ std::bit_cast<std::uint32_t>(v)) * 0x100000001b3ull;
  return static_cast<std::size_t>(h);
}

// Adds a point unless it is non-finite or already known; both cases are skipped and still report
// success. The first kind wins: a kind 0 point followed by kind 3 at the same position stays kind
// 0.
std::expected<void, std::string> snap_capture_intern_point(SnapPointSet& set,
                                                           std::uint64_t& counter,
                                                           std::vector<SnapPoint>& points,
                                                           Point3f point, std::uint8_t kind) {
  if (!finite(point)) return {};
  // -0 and +0 are one position.
  const auto positive = [](float v) { return v == 0.0f ? 0.0f : v; };
  const SnapPointKey key{{positive(point.x), positive(point.y), positive(point.z)},
                         is_centre(kind)};
  if (!set.insert(key).second) return {};
  // Duplicates have returned by now, so the counter measures distinct points per object. Exactly
  // kSnapPointLimit points fit, and the next one fails the whole capture.
  if (counter++ >= kSnapPointLimit) return std::unexpected(std::string("模型捕捉点过多"));
  points.push_back({{key.xyz[0], key.xyz[1], key.xyz[2]}, kind});
  return {};
}

std::expected<void, std::string> snap_capture_push_segment(std::uint64_t& counter,
                                                           std::vector<SnapSegment>& segments,
                                                           Point3f start, Point3f end,
                                                           std::uint8_t kind) {
  // Segments that are non-finite or shorter than 1e-6 are dropped as a success and use up none of
  // the limit.
  if (!finite(start) || !finite(end) || distance2(start, end) < 1e-12) return {};
  if (counter++ >= kSnapSegmentLimit) return std::unexpected(std::string("模型捕捉边过多"));
  segments.push_back({start, end, kind});
  return {};
}

std::string surface_capture_error(std::string_view error) {
  return "曲面捕捉采样失败：" + std::string(error);
}

std::expected<SharedSnapCapture, std::string> capture_wire_batches(
    const PreviewWithdrawal& withdrawal, std::span<const views::WireBatch> batches,
    std::uint8_t display_mode) {
  auto capture = std::make_shared<SnapCapture>();
  std::uint64_t points = 0, segments = 0, instances = 0;
  for (const views::WireBatch& batch : batches) {
    if (snap_capture_cancelled(withdrawal)) {
      return std::unexpected(std::string(kPreparationCancelled));
    }
    // The running total is tested before this batch's geometry is built, so an excessive count
    // stops the work early.
    instances += batch.instances.size();
    if (instances > kSnapInstanceLimit) {
      return std::unexpected(std::string("模型实例过多，无法准备自动捕捉"));
    }
    SnapCaptureObject object;
    ObjectCapture builder(withdrawal, points, segments, object);
    // Display mode 1 leaves out the curves; net lines and surfaces are captured in every mode.
    if (display_mode != 1) {
      if (auto ok = builder.curves(batch.lines.curve_lines); !ok)
        return std::unexpected(ok.error());
    }
    if (auto ok = builder.edges(batch.lines.net_lines); !ok) return std::unexpected(ok.error());
    for (const jcd::Surface& surface : batch.lines.surfaces) {
      if (auto ok = builder.surface(surface); !ok) return std::unexpected(ok.error());
    }
    // The builder still refers to object here, so the move below must stay the last use of both in
    // this pass.
    object.instances = batch.instances;
    capture->push_back(std::move(object));
  }
  return SharedSnapCapture(std::move(capture));
}

std::expected<SharedSnapCapture, std::string> prepare_snap_capture(
    const PreviewWithdrawal& withdrawal, const session::RenderSnapshot& snapshot) {
  if (snap_capture_cancelled(withdrawal)) {
    return std::unexpected(std::string(kPreparationCancelled));
  }
  // A snapshot without a document is a valid empty capture, not an error.
  if (!snapshot.document) return std::make_shared<const SnapCapture>();
  // first() requires layer_state to hold at least kLayerBytes entries.
  const auto layers = std::span<const std::uint8_t>(snapshot.layer_state).first(kLayerBytes);
  auto batches =
      views::preview_wire_geometry(*snapshot.document, layers, snapshot.gem_library.get(), {}, false);
  if (!batches) return std::unexpected(batches.error());
  return capture_wire_batches(withdrawal, *batches, snapshot.display_mode);
}

// Repeats each object's items for each of its instances: 1000 points under 3 matrices make 3000
// candidates. Items whose world or screen position is non-finite are skipped, while a full index
// ends the call with an error, and the partly filled index is discarded.
std::expected<SnapViewIndex, std::string> index_snap_capture(const PreviewWithdrawal& withdrawal,
                                                             const SnapCapture& capture,
                                                             const views::RenderCamera& frame) {
  // Bounds the grid before it is allocated: a side of 8192 gives 259 cells, so the largest grid
  // has 67081 cells.
  if (frame.width > 8192 || frame.height > 8192) {
    return std::unexpected(std::string("捕捉视口尺寸无效"));
  }
  SnapViewIndex index = SnapViewIndex::empty(frame.width, frame.height);
  std::uint64_t item = 0;
  const auto look = [&]() -> bool {
    // Since item restarts at 0 for each run of points or segments, the first item of a run looks
    // at the request, then items 1024, 2048 and so on.
    return item++ % kIndexCheckEvery == 0 && snap_capture_cancelled(withdrawal);
  };
  const auto cancelled = [] { return std::unexpected(std::string("捕捉索引已取消")); };
  for (const SnapCaptureObject& object : capture) {
    for (const geometry::Mat4& placement : object.instances) {
      item = 0;
      for (const SnapPoint& p : object.points) {
        if (look()) return cancelled();
        const Point3f world =
            geometry::transform::transform_point_with_perspective(placement, p.position);
        const auto screen = frame.project_point(world);
        if (!finite(world) || !std::isfinite(screen[0]) || !std::isfinite(screen[1])) continue;
        // A point is entered as a segment of zero length, with equal start and end, so clipping
        // and searching need no separate path for it.
        if (auto ok = snap_tool::clip_to_viewport(index, {world, world, screen, screen, p.kind});
            !ok) {
          return std::unexpected(ok.error());
        }
      }
      item = 0;
      for (const SnapSegment& s : object.segments) {
        if (look()) return cancelled();
        const Point3f a = geometry::transform::transform_point_with_perspective(placement, s.start);
        const Point3f b = geometry::transform::transform_point_with_perspective(placement, s.end);
        const auto sa = frame.project_point(a);
        const auto sb = frame.project_point(b);
        if (!finite(a) || !finite(b) || !std::isfinite(sa[0]) || !std::isfinite(sa[1]) ||
            !std::isfinite(sb[0]) || !std::isfinite(sb[1])) {
          continue;
        }
        if (auto ok = snap_tool::clip_to_viewport(index, {a, b, sa, sb, s.kind}); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
  }
  return index;
}

}  // namespace ov::exporter
