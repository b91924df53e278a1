/*
 * Writes one 64-bit word per face key into a new file: a signature, the key count, then the keys
 * with a flag added where the normal source is flat. The short overload passes null for both
 * shared helpers; the long one takes the lock, fills a temporary and proves it. With a
 * PendingCommits the locked temporary is handed over and renamed later, otherwise it is committed
 * before returning. Either way the result is the digest text.
 */
#include "ov-production/files/face_appearance_file.hpp"

#include <algorithm>
#include <vector>

#include "buffered_output.hpp"
#include "ov-production/files/committed_file.hpp"
#include "ov-production/errors.hpp"
#include "ov-io/write_lock.hpp"
#include "pending_commits.hpp"
#include "spare_files.hpp"

namespace ov::production {

std::expected<std::string, session::SessionError> write_face_appearance_sidecar(
    const std::filesystem::path& target, std::span<const std::uint64_t> keys,
    const session::ProgressHandle& progress, const ProductionJob& job) {
  return write_face_appearance_sidecar(target, keys, progress, job, nullptr, nullptr);
}

std::expected<std::string, session::SessionError> write_face_appearance_sidecar(
    const std::filesystem::path& target, std::span<const std::uint64_t> keys,
    const session::ProgressHandle& progress, const ProductionJob& job, SpareFiles* spares,
    PendingCommits* pending) {
  constexpr std::size_t kCheckpointEvery = 4096;
  bool lock_made = spares != nullptr && spares->place_lock(target);
  // Has to run before the lock is acquired, while it can still tell whether a lock file was
  // already there; that answer decides whether a dropped file takes its lock file along.
  if (pending != nullptr && !lock_made) lock_made = !path_is_taken(io::write_lock_file(target));
  auto lock = io::acquire_write_lock(target);
  if (!lock) return std::unexpected(session::SessionError::io(std::move(lock.error())));
  // From here a failure of this file comes after those of the files handed over before it.
  auto temp = create_committed_temp(target, spares);
  if (!temp)
    return std::unexpected(
        own_failure(pending, std::move(temp.error()), *lock, lock_made, progress));

  // 16 bytes for signature and count, then 8 per key, so three keys make 40 bytes.
  // record_face_profiles records the same sum, so a layout change must reach both.
  BufferedOutput out(*temp, 16 + 8 * keys.size());
  if (auto r = out.append(kFaceAppearanceSignature); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  if (auto r = out.append_value(static_cast<std::uint64_t>(keys.size())); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  // A block of faces at a time; the words before a face of an unknown source are written first,
  // as when they went out one by one.
  std::vector<std::uint64_t> words;
  words.reserve(std::min<std::size_t>(keys.size(), kCheckpointEvery));
  // 5000 keys pass as blocks of 4096 and 904, with one checkpoint before each. No keys means no
  // checkpoint here and a file that ends after the count.
  for (std::size_t start = 0; start < keys.size(); start += kCheckpointEvery) {
    if (auto stage = progress.set_stage(kFaceAppearanceStage); !stage)
      return std::unexpected(own_failure(pending, stage.error(), *lock, lock_made, progress));
    const std::size_t end = std::min(keys.size(), start + kCheckpointEvery);
    words.clear();
    bool known = true;
    for (std::size_t i = start; i < end; ++i) {
      // The low half indexes source_paths; the high half goes into the written word unchanged.
      const std::uint64_t source = keys[i] & 0xFFFF'FFFFu;
      if (source >= job.source_paths.size()) {
        known = false;
        break;
      }
      words.push_back(keys[i] | (job.source_paths[source].flat ? kFlatFaceBit : 0));
    }
    if (auto r = out.append_values(std::span<const std::uint64_t>(words)); !r)
      return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
    // Tested after the append, so a failure to write the good words is reported ahead of the
    // unknown source.
    if (!known)
      return std::unexpected(own_failure(pending, production_export_error("逐面法线来源不存在"),
                                         *lock, lock_made, progress));
  }
  if (auto r = out.flush(); !r)
    return std::unexpected(own_failure(pending, r.error(), *lock, lock_made, progress));
  if (pending != nullptr)
    return prove_and_hand_over(std::move(*temp), std::move(*lock), lock_made, target, progress,
                               kFaceAppearanceCommitStage, *pending);
  // The lock is still held by this function here, so the commit happens under it.
  return prove_and_commit_new(*temp, target, progress, kFaceAppearanceCommitStage,
                              CommittedTemp::FolderFlush::Later);
}

}  // namespace ov::production
