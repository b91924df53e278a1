// The vector line file of a PDF page: the wire lines of the session's current document seen
// from one standard view fitted to its visible objects, one polyline per line of text as a JSON
// array of [x, y] points in frame fractions (0..1 across the frame, nothing clipped). Surfaces'
// polylines come first, then the other segments, then the curve segments, each segment a line
// of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "ov-export/document/vector_paths.hpp"
#include "ov-session/session.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-core/cancel.hpp"
#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::exporter {

// Appends one polyline's line ("[[x,y],...]" and LF) projected with `m` into a width × height
// frame; false (nothing appended) when a coordinate is not finite. Fewer than 2 points append
// nothing and succeed.
bool append_vector_line(std::string& out, std::span<const geometry::Point3f> points,
                        const geometry::Mat4& m, std::uint32_t width, std::uint32_t height);

// Writes the file and gives the number of segments written. Errors: "PDF 画幅尺寸无效" for a
// side of 0, "没有模型", a snapshot's text, I/O texts, "PDF 曲面线图：" and the sampler's text,
// "PDF 线图坐标无效", "已取消" (read before every line). Lines written before a failure stay.
// With `paths`, every written line is also added to it (its projected points, as written).
std::expected<std::uint64_t, std::string> write_vector_lines_file(
    const session::Session& session, views::StandardView view, std::uint32_t width, std::uint32_t height,
    const std::filesystem::path& path, const core::CancelFlag& cancel,
    VectorPathSet* paths = nullptr);

// The same lines added to `paths` only, no file written: the segment count and the errors of
// write_vector_lines_file but for its I/O texts.
std::expected<std::uint64_t, std::string> collect_vector_paths(
    const session::Session& session, views::StandardView view, std::uint32_t width, std::uint32_t height,
    const core::CancelFlag& cancel, VectorPathSet& paths);

}  // namespace ov::exporter
