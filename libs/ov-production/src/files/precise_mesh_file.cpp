/*
 * Writes a part's mesh in double precision to a new file named after its record, then stores that
 * file's size, digest and counts in the record and has the faces described. The three public
 * overloads share one template, write_sidecar, and differ in how the faces are described and in
 * whether spare files and a queue of pending commits take part. The order is fixed: lock,
 * temporary, header, vertices, triangles, flush, digest, commit or hand-over, record, faces. The
 * record is touched by the mesh only after its digest is known, so a failed mesh write leaves no
 * entry behind.
 */
#include "ov-production/files/precise_mesh_file.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "buffered_output.hpp"
#include "ov-production/files/committed_file.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/files/face_profiles.hpp"
#include "ov-production/job/part_record.hpp"
#include "ov-io/write_lock.hpp"
#include "pending_commits.hpp"
#include "spare_files.hpp"

namespace ov::production {

// The fixed 24 bytes are the signature and two 64-bit counts; a vertex takes three doubles and a
// triangle three 32-bit indices. Eight vertices and twelve triangles give 24 + 192 + 144 = 360
// bytes. write_sidecar records this figure as the file's size, so it must change together with
// what is appended there.
std::uint64_t precise_mesh_file_bytes(std::uint64_t vertices, std::uint64_t triangles) {
  return 24 + 24 * vertices + 12 * triangles;
}

namespace {

// The mesh file, then the faces described by `describe` (called once the file is committed).
template <class Describe>
std::expected<void, session::SessionError> write_sidecar(const ProductionJob& job,
                                                         const ExchangePart& part,
                                                         nlohmann::json& record,
                                                         const session::ProgressHandle& progress,
                                                         const std::filesystem::path& folder,
                                                         SpareFiles* spares,
                                                         PendingCommits* pending,
                                                         Describe&& describe) {
  // Block length for both loops. The stage is set once per vertex block, so an error from it ends
  // the writing before the next 4096 vertices go out.
  constexpr std::size_t kCheckpointEvery = 4096;
  // A native job succeeds here with no file made, the record unchanged and `describe` not called.
  if (job.native) return {};
  auto id = exchange_record_id(record);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string name = *id + ".mesh64";
  const auto target = folder / name;
  // Refused before any lock or temporary exists, so this return has nothing to undo.
  if (path_is_taken(target))
    return std::unexpected(production_export_error("双精度交换目标须为新文件"));

  bool lock_made = spares != nullptr && spares->place_lock(target);
  // Asked before the lock is acquired, because acquiring it can create the file and the answer
  // would then no longer tell who made it.
  if (pending != nullptr && !lock_made) lock_made = !path_is_taken(io::write_lock_file(target));
  auto lock = io::acquire_write_lock(target);
  if (!lock) return std::unexpected(session::SessionError::io(std::move(lock.error())));
  // From here a failure of this file comes after those of the files handed over before it.
  auto temp = create_committed_temp(target, spares);
  if (!temp)
    return std::unexpected(
        own_failure(pending, std::move(temp.error()), *lock, lock_made, progress));

  const auto& positions = part.mesh.positions;
  const auto& triangles = part.mesh.triangles;
  const std::uint64_t v_count = positions.size();
  const std::uint64_t t_count = triangles.size();
  const std::uint64_t file_bytes = precise_mesh_file_bytes(v_count, t_count);
  BufferedOutput out(*temp, file_bytes);
  // A large file is read back for its digest behind the writes (the reader is stopped and joined
  // before the file is handed over or dropped).
  std::optional<TrailingDigest> trailing;
  // Only the hand-over below accepts a digest read ahead. Smaller files and direct commits leave
  // `trailing` empty.
  if (pending != nullptr && file_bytes >= kTrailingDigestFrom) {
    trailing.emplace(temp->fd());
    // Attached before the first append, so that no write goes out ahead of it.
    out.follow(&*trailing);
  }
  if (auto r = out.append(kPreciseMeshSignature); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  if (auto r = out.append_value(v_count); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  if (auto r = out.append_value(t_count); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  // A block of vertices at a time; the coordinates before a non-finite one are written first, as
  // when they went out one by one.
  std::vector<double> coordinates;
  // Room for one full block at most. clear() keeps the capacity, so the same storage serves each
  // block.
  coordinates.reserve(3 * std::min<std::size_t>(positions.size(), kCheckpointEvery));
  for (std::size_t start = 0; start < positions.size(); start += kCheckpointEvery) {
    if (auto stage = progress.set_stage(kPreciseMeshStage); !stage)
      return std::unexpected(own_failure(pending, stage.error(), *lock, lock_made, progress));
    // The last block may be short: 10000 vertices go out as 4096, 4096 and 1808.
    const std::size_t end = std::min(positions.size(), start + kCheckpointEvery);
    coordinates.clear();
    // The break below leaves only the loop over x, y and z; this flag also ends the loop over
    // vertices. If vertex 5 of the first block has a bad y, the block holds 5 * 3 + 1 = 16 values.
    bool finite = true;
    for (std::size_t i = start; i < end && finite; ++i)
      for (const double c : {positions[i].x, positions[i].y, positions[i].z}) {
        if (!std::isfinite(c)) {
          finite = false;
          break;
        }
        coordinates.push_back(c);
      }
    // Appended before the refusal below, so an output error on these values is reported ahead of
    // the bad coordinate.
    if (auto r = out.append_values(std::span<const double>(coordinates)); !r)
      return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
    if (!finite)
      return std::unexpected(own_failure(pending, production_export_error("双精度网格坐标非有限数"),
                                         *lock, lock_made, progress));
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(3 * std::min<std::size_t>(triangles.size(), kCheckpointEvery));
  for (std::size_t start = 0; start < triangles.size(); start += kCheckpointEvery) {
    const std::size_t end = std::min(triangles.size(), start + kCheckpointEvery);
    indices.clear();
    bool inside = true;
    for (std::size_t t = start; t < end && inside; ++t)
      for (const std::uint32_t index : triangles[t]) {
        // Valid indices run from 0 to v_count - 1: with 8 vertices, 7 passes and 8 is refused. A
        // mesh without vertices can therefore have no triangles.
        if (index >= v_count) {
          inside = false;
          break;
        }
        indices.push_back(index);
      }
    if (auto r = out.append_values(std::span<const std::uint32_t>(indices)); !r)
      return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
    if (!inside)
      return std::unexpected(own_failure(pending, production_export_error("双精度网格索引越界"),
                                         *lock, lock_made, progress));
  }
  // What is still buffered has to reach the file before its digest can be completed or proved.
  if (auto r = out.flush(); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  std::optional<core::hash::Digest> read_back;
  if (trailing) {
    auto taken = trailing->finish(progress);
    // The reader is joined before the file can be handed over or dropped.
    trailing.reset();
    if (!taken)
      return std::unexpected(
          own_failure(pending, std::move(taken.error()), *lock, lock_made, progress));
    read_back = *taken;
  }
  // The folder is flushed once, by the package's last commit (bundle.json, in the same folder).
  auto digest = pending != nullptr
                    ? prove_and_hand_over(std::move(*temp), std::move(*lock), lock_made, target,
                                          progress, kPreciseMeshCommitStage, *pending,
                                          read_back ? &*read_back : nullptr)
                    : prove_and_commit_new(*temp, target, progress, kPreciseMeshCommitStage,
                                           CommittedTemp::FolderFlush::Later);
  // With `pending`, the temporary and the lock have been moved away by now, so the error is
  // returned as it is and not through own_failure.
  if (!digest) return std::unexpected(std::move(digest.error()));

  record["render_mesh"] = {
      {"bytes", precise_mesh_file_bytes(v_count, t_count)},
      {"encoding", "KZM64V1"},
      {"path", name},
      {"precision", kPreciseMeshPrecision},
      {"sha256", *digest},
      {"triangles", t_count},
      {"vertices", v_count},
  };
  // The mesh file stays committed when the faces cannot be described.
  return describe(t_count);
}

}  // namespace

// Uses neither spares nor pending commits, and works out the face description only after the mesh
// is committed.
std::expected<void, session::SessionError> write_precise_mesh_sidecar(const ProductionJob& job,
                                                             const ExchangePart& part,
                                                             nlohmann::json& record,
                                                             const session::ProgressHandle& progress,
                                                             const std::filesystem::path& folder) {
  return write_sidecar(job, part, record, progress, folder, nullptr, nullptr,
                       [&](std::uint64_t t_count) {
    return face_provenance::describe_faces(job, t_count, part.provenance.face_sources, record,
                                           progress, folder);
  });
}

// Takes face profiles prepared beforehand, but still makes its own files and commits the mesh at
// once.
std::expected<void, session::SessionError> write_precise_mesh_sidecar(
    const ProductionJob& job, const ExchangePart& part, nlohmann::json& record,
    const session::ProgressHandle& progress, const std::filesystem::path& folder,
    PreparedFaceProfiles profiles) {
  return write_precise_mesh_sidecar(job, part, record, progress, folder, std::move(profiles),
                                    nullptr, nullptr);
}

// An error held in `profiles` comes out only after the mesh has been written, so a mesh error
// takes precedence over it. For a native job it is not reported at all, since write_sidecar
// returns before the callback.
std::expected<void, session::SessionError> write_precise_mesh_sidecar(
    const ProductionJob& job, const ExchangePart& part, nlohmann::json& record,
    const session::ProgressHandle& progress, const std::filesystem::path& folder,
    PreparedFaceProfiles profiles, SpareFiles* spares, PendingCommits* pending) {
  return write_sidecar(job, part, record, progress, folder, spares, pending,
                       [&](std::uint64_t t_count) -> std::expected<void, session::SessionError> {
                         if (!profiles) return std::unexpected(std::move(profiles.error()));
                         // The profiles can be moved out because write_sidecar calls this callback
                         // at most once.
                         return face_provenance::record_face_profiles(
                             job, t_count, part.provenance.face_sources, std::move(*profiles),
                             record, progress, folder, spares, pending);
                       });
}

}  // namespace ov::production
