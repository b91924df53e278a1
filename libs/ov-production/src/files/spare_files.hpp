// Empty files made ahead in one folder by a thread of their own, for writers that need many new
// files there one after another (the exchange package's sidecars: a lock file and a temporary
// each). On ext4 without a journal, making a file walks past every inode deleted in the last
// minutes in the folder's inode group, so each new file costs more the more files were removed
// shortly before; making them beside other work takes that walk off the writer's path. A writer
// takes a spare by renaming it to the name it would have created, never over an existing name, so
// the files it leaves are the ones it would have made itself; with no spare ready it makes its own.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "ov-production/files/committed_file.hpp"
#include "ov-production/files/face_profiles.hpp"
#include "ov-production/files/precise_mesh_file.hpp"

namespace ov::production {

class PendingCommits;

class SpareFiles {
 public:
  // What a spare becomes: a write-target lock file (mode 0644, as the lock makes its own) or the
  // temporary of a committed file (mode 0666), both before the umask.
  enum class Kind : std::uint8_t { Lock, Temporary };

  explicit SpareFiles(std::filesystem::path folder);
  SpareFiles(const SpareFiles&) = delete;
  SpareFiles& operator=(const SpareFiles&) = delete;
  // Stops making spares and removes those never taken.
  ~SpareFiles();

  // Asks for this many more spares of each kind, made in the order asked (a lock before its
  // temporary). The thread starts at the first call; a thread that cannot start makes none.
  void reserve(std::size_t locks, std::size_t temporaries);

  // Names the lock file of `target` with a spare lock, unless a file of that name exists already
  // or no spare is ready. Whether it did: either way the lock is then taken as usual.
  bool place_lock(const std::filesystem::path& target);

  // The temporary sibling of `target` made from a spare (open for reading and writing, under the
  // name create_committed_temp would give it), or nothing when no spare is ready or it is no
  // longer the file made (the caller then makes its own).
  std::optional<CommittedTemp> take_temporary(const std::filesystem::path& target);

  // Spares made and not yet taken, of each kind.
  std::size_t ready(Kind kind);

  // Waits until every spare asked for is made (or the making has stopped).
  void settle();

 private:
  struct Spare {
    std::string name;  // in the folder
    dev_t device;
    ino_t inode;
  };

  void make();
  std::optional<Spare> next(Kind kind);
  void put_back(Kind kind, Spare spare);

  std::filesystem::path folder_;
  // The folder, opened once: every spare is made, renamed and removed by its name in it.
  int folder_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable made_one_;
  // Kinds still to make, in order.
  std::deque<Kind> wanted_;
  std::deque<Spare> locks_;
  std::deque<Spare> temporaries_;
  std::uint64_t made_ = 0;
  bool stop_ = false;
  bool started_ = false;
  bool making_ = false;
  std::jthread maker_;
};

// The temporary sibling of `target`: a spare when `spares` has one ready, else a file made as
// create_committed_temp makes it.
std::expected<CommittedTemp, session::SessionError> create_committed_temp(
    const std::filesystem::path& target, SpareFiles* spares);

// The sidecar writers as their public forms, each lock file and temporary taken from `spares`
// where one is ready, and each file's flush and rename left to `pending` when given (the caller
// then commits it, before any error of its own).
std::expected<void, session::SessionError> write_precise_mesh_sidecar(
    const ProductionJob& job, const ExchangePart& part, nlohmann::json& record,
    const session::ProgressHandle& progress, const std::filesystem::path& folder,
    PreparedFaceProfiles profiles, SpareFiles* spares, PendingCommits* pending = nullptr);

std::expected<std::string, session::SessionError> write_face_appearance_sidecar(
    const std::filesystem::path& target, std::span<const std::uint64_t> keys,
    const session::ProgressHandle& progress, const ProductionJob& job, SpareFiles* spares,
    PendingCommits* pending = nullptr);

namespace face_provenance {

std::expected<void, session::SessionError> record_face_profiles(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources,
    nlohmann::json profiles, nlohmann::json& record, const session::ProgressHandle& progress,
    const std::filesystem::path& folder, SpareFiles* spares, PendingCommits* pending = nullptr);

}  // namespace face_provenance

}  // namespace ov::production
