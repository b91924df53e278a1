// The snap capture of the preview: the model's snap points and edges in world space, built once
// per document and display mode by the preview worker, and the screen-space index of it that
// each viewport needs for its current camera.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kz-exporter/ui/preview/preview_request.hpp"
#include "kz-exporter/ui/annotations/snap_tool.hpp"
#include "ov-views/preview_wire.hpp"
#include "ov-session/progress.hpp"
#include "ov-session/render_snapshot.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-core/cancel.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::exporter {

// Point kinds: 0 end of an open curve chain or of an edge, 2 centre of a closed curve chain,
// 3 end of an open surface wire, 5 centre of a surface wire. Segment kinds: 1 curve segment or
// edge, 4 piece of a surface wire.
struct SnapPoint {
  geometry::Point3f position;
  std::uint8_t kind = 0;
};
struct SnapSegment {
  geometry::Point3f start;
  geometry::Point3f end;
  std::uint8_t kind = 1;
};

// One object of the wire geometry: its snap items in its own coordinates and its placements.
struct SnapCaptureObject {
  std::vector<SnapPoint> points;
  std::vector<SnapSegment> segments;
  std::vector<geometry::Mat4> instances;
};

inline constexpr std::uint64_t kSnapInstanceLimit = 50'000;
inline constexpr std::uint64_t kSnapPointLimit = 300'000;
inline constexpr std::uint64_t kSnapSegmentLimit = 300'000;

// The four values that withdraw a preview request: the shared generation counter with the
// request's generation, the request's progress and its cancel flag.
struct PreviewWithdrawal {
  PreviewGeneration generation;
  std::uint64_t request_generation = 0;
  session::ProgressHandle progress;
  core::CancelFlag cancel;
};

// True when a newer request was issued, the progress asks for cancellation or the flag is set.
bool snap_capture_cancelled(const PreviewWithdrawal& withdrawal);

// The point set of one object: coordinates (zero as +0) and whether the kind is a centre.
struct SnapPointKey {
  std::array<float, 3> xyz{};
  bool centre = false;
  bool operator==(const SnapPointKey&) const = default;
};
struct SnapPointKeyHash {
  std::size_t operator()(const SnapPointKey& key) const noexcept;
};
using SnapPointSet = std::unordered_set<SnapPointKey, SnapPointKeyHash>;

// Adds a point unless a coordinate is not finite or the object already holds it (the first kind
// stays); "模型捕捉点过多" at the 300,000th point of the capture.
std::expected<void, std::string> snap_capture_intern_point(SnapPointSet& set,
                                                           std::uint64_t& counter,
                                                           std::vector<SnapPoint>& points,
                                                           geometry::Point3f point,
                                                           std::uint8_t kind);
// Adds a segment unless an end is not finite or it is shorter than 0.000001; "模型捕捉边过多" at
// the 300,000th segment of the capture.
std::expected<void, std::string> snap_capture_push_segment(std::uint64_t& counter,
                                                           std::vector<SnapSegment>& segments,
                                                           geometry::Point3f start,
                                                           geometry::Point3f end,
                                                           std::uint8_t kind);

// "曲面捕捉采样失败：" followed by the error's text.
std::string surface_capture_error(std::string_view error);

// The capture of the snapshot's visible objects (no curve items in display mode 1), or the text
// that stops it: "捕捉准备已取消", "模型实例过多，无法准备自动捕捉", the point and edge limits, a
// surface's sampling texts or the wire geometry's failure.
std::expected<SharedSnapCapture, std::string> prepare_snap_capture(
    const PreviewWithdrawal& withdrawal, const session::RenderSnapshot& snapshot);

// The capture of wire batches as the wire geometry gives them (one object per batch).
std::expected<SharedSnapCapture, std::string> capture_wire_batches(
    const PreviewWithdrawal& withdrawal, std::span<const views::WireBatch> batches,
    std::uint8_t display_mode);

// The index of one viewport for its frame camera: every item of every placement projected and
// entered into the grid. "捕捉视口尺寸无效" for a side above 8192, "捕捉索引已取消" when withdrawn,
// or the clipping's limit texts.
std::expected<SnapViewIndex, std::string> index_snap_capture(const PreviewWithdrawal& withdrawal,
                                                             const SnapCapture& capture,
                                                             const views::RenderCamera& frame);

}  // namespace ov::exporter
