#include "ov-production/files/exchange_stl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "ov-production/files/committed_file.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/files/finished_triangle_key.hpp"
#include "ov-core/first_touch.hpp"
#include "ov-core/free_memory.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

// Triangles per encoded block, and blocks encoded side by side per round: a round holds about
// 6.5 MiB of records at most (enough blocks to keep every core busy, few enough that the records
// waiting for the file, two rounds while one is written and the next encoded, stay a small part
// of the export's memory), and cancellation is checked before each one.
constexpr std::size_t kEncodeBlockTriangles = 4096;
constexpr std::size_t kBlocksPerRound = 32;
// Files of at most this many triangles (about 12 MiB of records) are encoded once and kept.
constexpr std::size_t kKeptTriangles = 262144;
constexpr double kNativeTinySquared = 1e-16;
// The f32 value nearest 1e-10: below it a native normal stays unnormalised.
constexpr double kNativeNormaliseAbove = 1.000000013351432e-10;

using Corners = std::array<std::array<float, 3>, 3>;

std::array<double, 3> as_double(const std::array<float, 3>& p) {
  return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
}

std::array<double, 3> cross(const std::array<double, 3>& u, const std::array<double, 3>& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double squared(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// One corner of an evaluated record: the finished point, within the tolerance's storage budget
// of the source point when the job has one.
std::expected<std::array<float, 3>, session::SessionError> evaluated_corner(
    const std::array<double, 3>& source, std::optional<double> step,
    const ProductionPrecision::Tolerance* tolerance) {
  auto point = finished_point(source, step);
  if (!point) return std::unexpected(std::move(point.error()));
  if (tolerance) {
    const auto stored = as_double(*point);
    const std::array<double, 3> moved = {stored[0] - source[0], stored[1] - source[1],
                                         stored[2] - source[2]};
    if (std::sqrt(squared(moved)) > 0.1 * tolerance->mm)
      return std::unexpected(production_export_error("STL coordinate exceeds storage error budget"));
  }
  return *point;
}

// An evaluated record from its three finished corners: the normal is that of the stored corners.
std::expected<std::optional<StlRecord>, session::SessionError> evaluated_record_of(StlRecord record) {
  const auto a = as_double(record.corners[0]);
  const auto b = as_double(record.corners[1]);
  const auto c = as_double(record.corners[2]);
  const auto n =
      cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
  const double n2 = squared(n);
  if (n2 == 0.0) return std::nullopt;
  const double length = std::sqrt(n2);
  if (!std::isfinite(length)) return std::unexpected(production_export_error("STL 法向无效"));
  for (std::size_t i = 0; i < 3; ++i) record.normal[i] = static_cast<float>(n[i] / length);
  return record;
}

std::expected<std::optional<StlRecord>, session::SessionError> evaluated_record(
    const ProductionJob& job, const std::array<std::array<double, 3>, 3>& triangle) {
  const auto step = finished_rounding_step(job);
  const auto* tolerance = std::get_if<ProductionPrecision::Tolerance>(&job.precision.value);
  StlRecord record;
  for (std::size_t i = 0; i < 3; ++i) {
    auto corner = evaluated_corner(triangle[i], step, tolerance);
    if (!corner) return std::unexpected(std::move(corner.error()));
    record.corners[i] = *corner;
  }
  return evaluated_record_of(record);
}

// One corner of a native record: the finished point on the 0.0001 grid.
std::expected<std::array<float, 3>, session::SessionError> native_corner(const std::array<double, 3>& p) {
  auto point = finished_point(p, std::nullopt);
  if (!point) return std::unexpected(std::move(point.error()));
  for (const float c : *point)
    if (!std::isfinite(c)) return std::unexpected(production_export_error("原规格 STL 坐标非有限"));
  // Halves go up here, unlike the evaluated grid: kept as the saved tessellation expects.
  std::array<float, 3> corner;
  for (std::size_t k = 0; k < 3; ++k)
    corner[k] =
        static_cast<float>(std::floor(static_cast<double>((*point)[k]) * 10000.0 + 0.5) * 0.0001);
  return corner;
}

// A native record from its three corners already on the grid.
std::expected<std::optional<StlRecord>, session::SessionError> native_record_of(StlRecord record) {
  const auto& [a, b, c] = record.corners;
  const std::array<float, 3> e1 = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const std::array<float, 3> e2 = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  for (const auto* v : {&a, &b, &c, &e1, &e2})
    for (const float x : *v)
      if (!std::isfinite(x))
        return std::unexpected(production_export_error("原规格 STL 坐标或边溢出"));
  const auto d1 = as_double(e1);
  const auto d2 = as_double(e2);
  if (squared(d1) < kNativeTinySquared || squared(d2) < kNativeTinySquared) return std::nullopt;
  const auto wide = cross(d1, d2);
  const std::array<float, 3> n = {static_cast<float>(wide[0]), static_cast<float>(wide[1]),
                                  static_cast<float>(wide[2])};
  for (const float x : n)
    if (!std::isfinite(x)) return std::unexpected(production_export_error("原规格 STL 叉积溢出"));
  const auto dn = as_double(n);
  const double n2 = squared(dn);
  if (n2 < kNativeTinySquared) return std::nullopt;
  if (n2 > kNativeNormaliseAbove) {
    const double inverse = 1.0 / std::sqrt(n2);
    for (std::size_t i = 0; i < 3; ++i) record.normal[i] = static_cast<float>(dn[i] * inverse);
  } else {
    record.normal = n;
  }
  return record;
}

std::expected<std::optional<StlRecord>, session::SessionError> native_record(
    const std::array<std::array<double, 3>, 3>& triangle) {
  StlRecord record;
  for (std::size_t i = 0; i < 3; ++i) {
    auto corner = native_corner(triangle[i]);
    if (!corner) return std::unexpected(std::move(corner.error()));
    record.corners[i] = *corner;
  }
  return native_record_of(record);
}

// The corner of every vertex of a part (native or evaluated, as the job asks), computed once
// however many triangles share the vertex. A vertex whose corner fails is marked; a triangle
// using it takes the path of one record at a time, which gives the failure of its first failing
// corner.
struct PartCorner {
  std::array<float, 3> point;
  bool ok;
};

std::vector<PartCorner> corners_of(const ProductionJob& job, const ExchangePart& part) {
  const auto& positions = part.mesh.positions;
  const auto step = finished_rounding_step(job);
  const auto* tolerance = std::get_if<ProductionPrecision::Tolerance>(&job.precision.value);
  std::vector<PartCorner> corners;
  core::resize_touched(corners, positions.size());
  constexpr std::size_t kGrain = 16384;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), kGrain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t v = range.begin(); v != range.end(); ++v) {
                        const auto& p = positions[v];
                        auto corner = job.native ? native_corner({p.x, p.y, p.z})
                                                 : evaluated_corner({p.x, p.y, p.z}, step, tolerance);
                        corners[v] = corner ? PartCorner{*corner, true} : PartCorner{{}, false};
                      }
                    });
  return corners;
}

// The record of a triangle whose three corners are already known.
std::expected<std::optional<StlRecord>, session::SessionError> corner_record(const ProductionJob& job,
                                                                           const StlRecord& record) {
  return job.native ? native_record_of(record) : evaluated_record_of(record);
}

std::array<std::uint8_t, kStlRecordBytes> encode(const StlRecord& record) {
  std::array<std::uint8_t, kStlRecordBytes> out{};
  std::memcpy(out.data(), record.normal.data(), 12);
  for (std::size_t i = 0; i < 3; ++i)
    std::memcpy(out.data() + 12 + 12 * i, record.corners[i].data(), 12);
  return out;
}

// The records of one run of triangles, or the error of the first failing triangle in it (the
// records before it are kept but never written: the file fails as a whole).
struct EncodedBlock {
  std::vector<std::uint8_t> bytes;
  std::uint32_t records = 0;
  std::optional<session::SessionError> error;
};

// `corners` holds the part's corners (or is empty: every record from its triangle). Without `bytes`
// the records are only counted. The block is refilled in place: its byte buffer keeps the
// capacity of an earlier round, so a streamed file encodes into the same few buffers throughout
// instead of leaving fresh ones behind in the workers' heaps round after round.
void encode_block(const ProductionJob& job, const ExchangePart& part,
                  std::span<const PartCorner> corners, std::size_t begin, std::size_t end,
                  bool bytes, EncodedBlock& block) {
  const auto& positions = part.mesh.positions;
  const auto& triangles = part.mesh.triangles;
  block.bytes.clear();
  block.records = 0;
  block.error.reset();
  if (bytes) block.bytes.reserve((end - begin) * kStlRecordBytes);
  for (std::size_t t = begin; t < end; ++t) {
    std::array<std::array<double, 3>, 3> triangle;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t index = triangles[t][i];
      if (index >= positions.size()) {
        block.error = production_export_error("交换部件的面索引超出顶点范围");
        return;
      }
      triangle[i] = {positions[index].x, positions[index].y, positions[index].z};
    }
    const auto& [i0, i1, i2] = triangles[t];
    auto record = !corners.empty() && corners[i0].ok && corners[i1].ok && corners[i2].ok
                      ? corner_record(job, StlRecord{{}, {corners[i0].point, corners[i1].point,
                                                          corners[i2].point}})
                      : exchange_stl_record(job, triangle);
    if (!record) {
      block.error = std::move(record.error());
      return;
    }
    if (!*record) continue;
    if (bytes) {
      const auto encoded = encode(**record);
      block.bytes.insert(block.bytes.end(), encoded.begin(), encoded.end());
    }
    ++block.records;
  }
}

// Triangles [begin, end) of a part encoded in blocks side by side, into `blocks` (resized to the
// round, its buffers reused). Each record depends on its own triangle only, and the blocks come
// back in triangle order, so the bytes, the skipped triangles and the first error are those of
// one pass in order, whatever the thread count.
void encode_blocks(const ProductionJob& job, const ExchangePart& part,
                   std::span<const PartCorner> corners, std::size_t begin, std::size_t end,
                   bool bytes, std::vector<EncodedBlock>& blocks) {
  const std::size_t count = (end - begin + kEncodeBlockTriangles - 1) / kEncodeBlockTriangles;
  blocks.resize(count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t b = range.begin(); b != range.end(); ++b) {
                        const std::size_t from = begin + b * kEncodeBlockTriangles;
                        encode_block(job, part, corners, from,
                                     std::min(end, from + kEncodeBlockTriangles), bytes,
                                     blocks[b]);
                      }
                    });
}

session::SessionError io_from_errno(int err) { return session::SessionError::io(io::IoError::from_errno(err)); }

}  // namespace

std::array<std::uint8_t, 80> exchange_stl_header() {
  std::array<std::uint8_t, 80> header;
  header.fill(0x20);
  std::memcpy(header.data(), "OrvaCad", 7);
  header[8] = 0x00;
  return header;
}

std::expected<void, session::SessionError> check_exchange_stl_triangles(std::uint64_t total) {
  if (total > kMaxExchangeStlTriangles)
    return std::unexpected(production_export_error("模型交换 STL 超过 1.5 亿三角面"));
  return {};
}

std::expected<std::optional<StlRecord>, session::SessionError> exchange_stl_record(
    const ProductionJob& job, const std::array<std::array<double, 3>, 3>& triangle) {
  return job.native ? native_record(triangle) : evaluated_record(job, triangle);
}

std::expected<ExchangeStlSummary, session::SessionError> write_exchange_stl(
    const ProductionJob& job, std::span<const ExchangePart> parts,
    const std::filesystem::path& target, const session::ProgressHandle& progress, bool allow_empty,
    bool isolated) {
  std::uint64_t total = 0;
  for (const auto& part : parts) total += part.mesh.triangles.size();
  if (auto limit = check_exchange_stl_triangles(total); !limit)
    return std::unexpected(limit.error());

  auto lock = io::acquire_write_lock(target);
  if (!lock) return std::unexpected(session::SessionError::io(std::move(lock.error())));
  auto temp = create_committed_temp(target);
  if (!temp) return std::unexpected(std::move(temp.error()));

  const std::size_t round = kEncodeBlockTriangles * kBlocksPerRound;
  // The records are counted before any is written (and the first failing triangle found): the
  // count leads the file, so it is written in one pass with no seek back to its header. A small
  // file keeps the records of its count; a large one counts without keeping them (a fraction of
  // the encoding it then repeats) so that the records waiting for the file stay a round's worth.
  const bool keep = total <= kKeptTriangles;
  // A streamed file's corners and rounds are tens of megabytes: the mesh just built left free
  // memory behind, which is returned first rather than stacked on.
  if (!keep) core::return_free_memory();
  std::vector<std::vector<EncodedBlock>> kept;
  std::vector<EncodedBlock> counting;
  std::uint32_t expected = 0;
  // The corners are computed once per vertex, for the count, and kept for the write of a
  // streamed file.
  std::vector<std::vector<PartCorner>> part_corners(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const ExchangePart& part = parts[p];
    const std::size_t count = part.mesh.triangles.size();
    part_corners[p] = corners_of(job, part);
    const std::vector<PartCorner>& corners = part_corners[p];
    for (std::size_t start = 0; start < count; start += round) {
      if (auto stage = progress.set_stage(kStlWriteStage); !stage)
        return std::unexpected(stage.error());
      std::vector<EncodedBlock> fresh;
      std::vector<EncodedBlock>& blocks = keep ? fresh : counting;
      encode_blocks(job, part, corners, start, std::min(count, start + round), keep, blocks);
      for (auto& block : blocks) {
        if (block.error) return std::unexpected(std::move(*block.error));
        expected += block.records;
      }
      if (keep) kept.push_back(std::move(fresh));
    }
    if (keep) std::vector<PartCorner>().swap(part_corners[p]);
  }
  if (expected == 0 && !allow_empty)
    return std::unexpected(production_export_error("当前范围没有可导出的三维面"));

  // The file is read back for its digest while it is written, behind the writer.
  TrailingDigest digest_reader(temp->fd());
  std::uint64_t in_file = 0;
  const auto put = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, session::SessionError> {
    if (auto r = temp->write_all(bytes); !r) return r;
    in_file += bytes.size();
    digest_reader.written(in_file);
    return {};
  };
  const auto header = exchange_stl_header();
  std::array<std::uint8_t, kStlHeaderBytes> lead;
  std::memcpy(lead.data(), header.data(), header.size());
  std::memcpy(lead.data() + header.size(), &expected, 4);
  if (auto r = put(lead); !r) return std::unexpected(r.error());

  ExchangeStlSummary summary;
  summary.ranges.reserve(parts.size());
  std::uint32_t written = 0;
  std::size_t next_kept = 0;
  constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
  std::uint64_t written_back = 0;
  // Each round is written while the next one is encoded.
  const auto write_round = [&](std::vector<EncodedBlock>& blocks)
      -> std::expected<void, session::SessionError> {
    for (auto& block : blocks) {
      if (auto r = put(block.bytes); !r) return r;
      written += block.records;
    }
    return {};
  };
  // A streamed file alternates between two rounds of blocks, one written while the other is
  // encoded, reused across rounds and parts.
  std::array<std::vector<EncodedBlock>, 2> rounds;
  std::size_t current = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const ExchangePart& part = parts[p];
    const std::uint32_t first = written;
    const std::size_t count = part.mesh.triangles.size();
    const std::vector<PartCorner> corners = std::move(part_corners[p]);
    const auto take = [&](std::size_t start, std::vector<EncodedBlock>& into) {
      if (keep)
        into = std::move(kept[next_kept++]);
      else
        encode_blocks(job, part, corners, start, std::min(count, start + round), true, into);
    };
    if (count > 0) {
      if (auto stage = progress.set_stage(kStlWriteStage); !stage)
        return std::unexpected(stage.error());
      take(0, rounds[current]);
    }
    for (std::size_t start = 0; start < count; start += round) {
      std::vector<EncodedBlock>& blocks = rounds[current];
      std::vector<EncodedBlock>& ahead = rounds[current ^ 1];
      for (auto& block : blocks)
        if (block.error) return std::unexpected(std::move(*block.error));
      const std::size_t next = start + round;
      tbb::task_group encoding;
      if (next < count) {
        if (auto stage = progress.set_stage(kStlWriteStage); !stage)
          return std::unexpected(stage.error());
        encoding.run([&] { take(next, ahead); });
      }
      // The disk writes of what is already in the file are started beside this round's write,
      // so the flush at the end waits for the last megabytes only. Only a hint: a refusal leaves
      // the whole writeback to the flush.
      if (in_file - written_back >= kWritebackStep) {
        const auto from = static_cast<off_t>(written_back);
        const auto length = static_cast<off_t>(in_file - written_back);
        encoding.run([fd = temp->fd(), from, length] {
          (void)::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
        });
        written_back = in_file;
      }
      auto wrote = write_round(blocks);
      encoding.wait();
      if (!wrote) return std::unexpected(std::move(wrote.error()));
      // A kept round is done with once written.
      if (keep) std::vector<EncodedBlock>().swap(blocks);
      current ^= 1;
    }
    summary.ranges.push_back({first, written - first});
  }

  const std::uint64_t bytes = kStlHeaderBytes + kStlRecordBytes * written;
  struct stat info {};
  if (::fstat(temp->fd(), &info) != 0) return std::unexpected(io_from_errno(errno));
  if (written != expected || static_cast<std::uint64_t>(info.st_size) != bytes)
    return std::unexpected(production_export_error("STL 结构不完整"));

  // The digest is of the file as it reads back from the disk, not of the bytes meant for it.
  if (auto stage = progress.set_stage(kReadBackStage); !stage)
    return std::unexpected(stage.error());
  auto digest = digest_reader.finish(progress);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (auto r = temp->flush(); !r) return std::unexpected(r.error());

  summary.sha256 = core::hash::digest_hex(*digest);
  summary.triangles = written;
  summary.bytes = bytes;

  if (isolated) {
    if (auto stage = progress.set_stage(kIsolatedSaveStage); !stage)
      return std::unexpected(stage.error());
    const session::ProgressHandle own;
    if (auto r = commit_on_run(*temp, target, own); !r) return std::unexpected(r.error());
  } else {
    if (auto r = commit_on_run(*temp, target, progress); !r) return std::unexpected(r.error());
  }
  return summary;
}

}  // namespace ov::production
