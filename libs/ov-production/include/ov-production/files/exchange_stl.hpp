// The exchange STL writer: the parts of a production evaluation written into one binary STL,
// proven before it becomes visible (size and count checked, read back and hashed, flushed) and
// then renamed onto its target under the write-target lock. Each part occupies one contiguous
// range of triangle records, in part order, so later consumers can address it in the shared file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production {

// Most triangle records one exchange STL may hold.
inline constexpr std::uint64_t kMaxExchangeStlTriangles = 150'000'000;
inline constexpr std::uint64_t kStlHeaderBytes = 84;
inline constexpr std::uint64_t kStlRecordBytes = 50;

inline constexpr std::string_view kStlWriteStage = "正在写入模型交换 STL";
inline constexpr std::string_view kIsolatedSaveStage = "正在保存隔离交换部件";

// The records of one part inside the file: they start at byte 84 + 50 first and span 50 count.
struct PartTriangleRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const PartTriangleRange&, const PartTriangleRange&) = default;
};

struct ExchangeStlSummary {
  std::string sha256;  // of the whole file as read back, 64 lowercase hexadecimal digits
  std::uint64_t triangles = 0;
  std::uint64_t bytes = 0;  // 84 + 50 triangles, the file size
  // Two flags, true in every result; callers pass them on unchanged.
  std::array<bool, 2> flags{true, true};
  std::vector<PartTriangleRange> ranges;  // one per input part, in part order
};

// The 80-byte header: "OrvaCad", a space, a zero byte, then 71 spaces.
std::array<std::uint8_t, 80> exchange_stl_header();

// The limit on the total triangle count of the parts: "生产导出：模型交换 STL 超过 1.5 亿三角面"
// above 150,000,000. Checked before the target is touched.
std::expected<void, session::SessionError> check_exchange_stl_triangles(std::uint64_t total);

// One stored triangle record: the f32 normal and corners.
struct StlRecord {
  std::array<float, 3> normal{};
  std::array<std::array<float, 3>, 3> corners{};
};

// The record of one triangle under the job's rule (native or evaluated), none when the
// triangle is skipped as degenerate, or the first failing corner's or the normal's error.
std::expected<std::optional<StlRecord>, session::SessionError> exchange_stl_record(
    const ProductionJob& job, const std::array<std::array<double, 3>, 3>& triangle);

// Writes `parts` into the binary STL `target`. `allow_empty` false refuses a file without records
// ("当前范围没有可导出的三维面"). `isolated` false commits on `progress` (the run is then
// committed); true sets the stage "正在保存隔离交换部件" on `progress` and commits on a fresh
// handle, so the caller may commit further files. A triangle index beyond its part's vertices fails
// with "生产导出：交换部件的面索引超出顶点范围". Any failure deletes the temporary file and leaves
// the target as it was.
std::expected<ExchangeStlSummary, session::SessionError> write_exchange_stl(
    const ProductionJob& job, std::span<const ExchangePart> parts,
    const std::filesystem::path& target, const session::ProgressHandle& progress, bool allow_empty,
    bool isolated);

}  // namespace ov::production
