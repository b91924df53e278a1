/*
 * Projects the wire lines of a view into fractions of the frame and passes them on polyline by
 * polyline. walk_vector_lines does this for both public entry points: it snapshots the current
 * document, sets up a camera from the visible bounds, and hands each projected polyline to a
 * callback. One caller writes the polylines to a text file and may also fill a path set; the other
 * only fills the path set. Surface wires come first, then net lines, then curve lines.
 */
#include "ov-export/document/vector_lines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "ov-export/document/view_line_pass.hpp"
#include "ov-api/picking/surface.hpp"
#include "ov-views/wireframe.hpp"
#include "ov-doc/json/number_text.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kLayerCount = 20;

// A file written through a buffer of 8 KiB; the first failure is kept as its I/O text.
class LineFile {
 public:
  // A failed open does not throw. It is kept in error(), which the caller must check before
  // appending.
  explicit LineFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) error_ = text_of(errno);
  }
  // Closes without flushing, so text still in the buffer is lost unless flush() was called before.
  ~LineFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  const std::optional<std::string>& error() const { return error_; }
  // The text is added before the size is checked, so the buffer may pass the limit: 8,000 bytes
  // plus 300 are written out as 8,300. False means that error() holds the reason.
  bool append(std::string_view text) {
    buffer_.append(text);
    return buffer_.size() < kBufferBytes || flush();
  }
  bool flush() {
    std::size_t at = 0;
    while (at < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = text_of(errno);
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
  }

 private:
  static std::string text_of(int code) {
    return platform::io_error_text(std::error_code(code, std::system_category()));
  }
  int fd_;
  std::string buffer_;
  std::optional<std::string> error_;
};

// Replaces `projected` with the points as fractions of the frame: an x of 2048 at a width of 8192
// becomes 0.25. It stops at the first value that is not finite, leaving `projected` partly filled,
// so the result must not be used after false.
bool project_vector_line(std::span<const geometry::Point3f> points, const geometry::Mat4& m,
                         std::uint32_t width, std::uint32_t height,
                         std::vector<FramePoint>& projected) {
  projected.clear();
  for (const geometry::Point3f& p : points) {
    const auto [x, y] = project_to_frame(m, p);
    const double fx = static_cast<double>(x) / width;
    const double fy = static_cast<double>(y) / height;
    if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
    projected.push_back({fx, fy});
  }
  return true;
}

// Writes one polyline as a JSON array on its own line, for example [[0.25,0.5],[0.75,0.5]].
void append_frame_line(std::string& out, std::span<const FramePoint> projected) {
  out.push_back('[');
  for (std::size_t i = 0; i < projected.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    doc::json::write_f64(out, projected[i][0]);
    out.push_back(',');
    doc::json::write_f64(out, projected[i][1]);
    out.push_back(']');
  }
  out.append("]\n");
}

}  // namespace

// Fewer than two points count as success and add nothing. The projection is finished before any
// text is written, so `out` is unchanged when this returns false.
bool append_vector_line(std::string& out, std::span<const geometry::Point3f> points,
                        const geometry::Mat4& m, std::uint32_t width, std::uint32_t height) {
  if (points.size() < 2) return true;
  std::vector<FramePoint> projected;
  if (!project_vector_line(points, m, width, height, projected)) return false;
  append_frame_line(out, projected);
  return true;
}

namespace {

// Projects the wire lines of the view and hands each polyline's frame points, in the order the
// line file lists them, to `take` (an error ends the walk with it); gives the segment count.
std::expected<std::uint64_t, std::string> walk_vector_lines(
    const session::Session& session, views::StandardView view, std::uint32_t width, std::uint32_t height,
    const core::CancelFlag& cancel,
    const std::function<std::optional<std::string>(std::span<const FramePoint>)>& take) {
  if (width == 0 || height == 0) return std::unexpected(std::string("PDF 画幅尺寸无效"));
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有模型"));
  auto snapshot = entry->render_snapshot(width, height, static_cast<std::uint8_t>(view), {}, 0);
  if (!snapshot) return std::unexpected(snapshot.error().message());
  // first() requires `layer_state` to hold at least `kLayerCount` entries. The bounds and the
  // lines both use this span and the same gem library, so the camera is fitted to the same layer
  // selection that is drawn.
  const auto layers = std::span<const std::uint8_t>(snapshot->layer_state).first(kLayerCount);
  const auto* library = snapshot->gem_library.get();
  auto bounds = views::visible_object_bounds(*snapshot->document, layers, library);
  if (!bounds) return std::unexpected(bounds.error());
  const geometry::Mat4 m =
      views::RenderCamera::for_standard_view(view, *bounds, width, height, 1.0f).view_projection();
  auto lines = views::wireframe::collect_lines(*snapshot->document, layers, library);
  if (!lines) return std::unexpected(lines.error());

  std::uint64_t segments = 0;
  std::vector<FramePoint> projected;
  // `projected` is reused from line to line, so the span given to `take` is valid only during that
  // call. Segments are counted after `take` accepts the line; a polyline of 4 points adds 3.
  auto walk_line = [&](std::span<const geometry::Point3f> points) -> std::optional<std::string> {
    if (cancel.is_cancelled()) return std::string(kCancelledText);
    if (points.size() < 2) return std::nullopt;
    if (!project_vector_line(points, m, width, height, projected)) {
      return std::string("PDF 线图坐标无效");
    }
    if (auto failed = take(projected)) return failed;
    segments += points.size() - 1;
    return std::nullopt;
  };
  for (const jcd::Surface& surface : lines->surfaces) {
    auto wires = api::sample_surface_wires(jcd::JcdObject{surface}, m);
    if (!wires) return std::unexpected("PDF 曲面线图：" + wires.error().display());
    for (const api::Polyline& wire : *wires) {
      if (auto failed = walk_line(wire)) return std::unexpected(std::move(*failed));
    }
  }
  // Each segment goes out as a two-point line of its own. The path set marks those apart from the
  // steps of longer polylines and may keep them as separate paths.
  for (const auto* list : {&lines->net_lines, &lines->curve_lines}) {
    for (const views::WireSegment& s : *list) {
      const std::array<geometry::Point3f, 2> points = {s.start, s.end};
      if (auto failed = walk_line(points)) return std::unexpected(std::move(*failed));
    }
  }
  return segments;
}

}  // namespace

std::expected<std::uint64_t, std::string> write_vector_lines_file(
    const session::Session& session, views::StandardView view, std::uint32_t width, std::uint32_t height,
    const std::filesystem::path& path, const core::CancelFlag& cancel, VectorPathSet* paths) {
  // The frame is checked before the file is made.
  if (width == 0 || height == 0) return std::unexpected(std::string("PDF 画幅尺寸无效"));
  if (session.current_document() == nullptr) return std::unexpected(std::string("没有模型"));
  LineFile file(path);
  if (file.error()) return std::unexpected(*file.error());
  std::string line;
  auto written = walk_vector_lines(
      session, view, width, height, cancel,
      [&](std::span<const FramePoint> projected) -> std::optional<std::string> {
        line.clear();
        append_frame_line(line, projected);
        if (!file.append(line)) return *file.error();
        if (paths != nullptr) paths->add_polyline(projected);
        return std::nullopt;
      });
  // flush() runs even when the walk has failed, but its error is returned only if the walk
  // succeeded, so the earlier cause is the one reported.
  if (!file.flush() && written) return std::unexpected(*file.error());
  return written;
}

// Adding to the set reports no error, so failures come from the walk alone. After an error or a
// cancel, `paths` still holds the polylines added so far and is incomplete.
std::expected<std::uint64_t, std::string> collect_vector_paths(
    const session::Session& session, views::StandardView view, std::uint32_t width, std::uint32_t height,
    const core::CancelFlag& cancel, VectorPathSet& paths) {
  return walk_vector_lines(session, view, width, height, cancel,
                           [&](std::span<const FramePoint> projected) {
                             paths.add_polyline(projected);
                             return std::optional<std::string>();
                           });
}

}  // namespace ov::exporter
