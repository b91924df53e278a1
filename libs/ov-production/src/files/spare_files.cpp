/*
 * Creates empty files in one folder on a background thread and gives them out by renaming.
 * reserve() queues the kinds wanted, make() turns each into a file and stores it by kind, and
 * place_lock() and take_temporary() draw from those stores. One mutex guards the queues and flags,
 * but is released while files are created or renamed, so writers do not wait on the file system
 * for each other. When no spare can be used the caller is told so and makes its own file.
 */
#include "spare_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "ov-core/thread_start.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

// Names already taken (leftovers of an earlier process with the same pid) are skipped; this many
// in a row means something else is wrong, and no more spares are made.
constexpr int kMaxNameAttempts = 64;

mode_t mode_of(SpareFiles::Kind kind) { return kind == SpareFiles::Kind::Lock ? 0644 : 0666; }

}  // namespace

// The O_PATH descriptor serves only as the base for the calls that take a name within the folder.
// If the open fails it stays negative, and reserve() then starts no thread.
SpareFiles::SpareFiles(std::filesystem::path folder)
    : folder_(std::move(folder)),
      folder_fd_(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

// The thread is joined before the stores are walked, as it may still be adding a last spare; that
// also makes the walk possible without the mutex. The descriptor is closed last because the thread
// and the unlinks both use it.
SpareFiles::~SpareFiles() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wanted_.clear();
  }
  asked_.notify_all();
  if (maker_.joinable()) maker_.join();
  for (const auto* spares : {&locks_, &temporaries_})
    for (const Spare& spare : *spares) ::unlinkat(folder_fd_, spare.name.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

// The kinds are interleaved: reserve(2, 3) queues lock, temporary, lock, temporary, temporary.
void SpareFiles::reserve(std::size_t locks, std::size_t temporaries) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    // A lock is taken before its temporary, so they are made in that order too.
    for (std::size_t i = 0; i < std::max(locks, temporaries); ++i) {
      if (i < locks) wanted_.push_back(Kind::Lock);
      if (i < temporaries) wanted_.push_back(Kind::Temporary);
    }
    if (!started_) {
      // Set before the attempt, so a thread that failed to start is not tried again by later
      // calls.
      started_ = true;
      if (folder_fd_ >= 0)
        if (auto started = core::start_system_thread([this] { make(); }))
          maker_ = std::move(*started);
    }
    // Without a maker nothing is made: the writers make their own files.
    if (!maker_.joinable()) wanted_.clear();
  }
  asked_.notify_all();
}

void SpareFiles::make() {
  const auto pid = static_cast<unsigned long long>(::getpid());
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [&] { return stop_ || !wanted_.empty(); });
    if (stop_) break;
    const Kind kind = wanted_.front();
    wanted_.pop_front();
    // Between leaving the queue and reaching its store a spare is counted nowhere else. settle()
    // needs this flag to avoid returning while the last file is still being made.
    making_ = true;
    lock.unlock();
    std::optional<Spare> made;
    bool failed = false;
    for (int attempt = 0; attempt < kMaxNameAttempts && !made && !failed; ++attempt) {
      lock.lock();
      // Each attempt uses a fresh number, also after a name clash. Process 123 with number 7 gives
      // ".ov-spare-123-0000000000000007".
      const std::uint64_t number = made_++;
      lock.unlock();
      auto name = fmt::format(".ov-spare-{}-{:016}", pid, number);
      const int fd = ::openat(folder_fd_, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_of(kind));
      if (fd < 0) {
        // Only a taken name is worth another attempt; any other error ends the loop.
        failed = errno != EEXIST;
        continue;
      }
      struct stat info {};
      // The device and inode are kept so that take_temporary() can later recognise this very file.
      const bool known = ::fstat(fd, &info) == 0;
      ::close(fd);
      if (!known) {
        ::unlinkat(folder_fd_, name.c_str(), 0);
        failed = true;
        continue;
      }
      made = Spare{std::move(name), info.st_dev, info.st_ino};
    }
    lock.lock();
    making_ = false;
    if (made)
      (kind == Kind::Lock ? locks_ : temporaries_).push_back(std::move(*made));
    else
      wanted_.clear();  // the folder refuses new files: the writers will meet that themselves
    made_one_.notify_all();
  }
  making_ = false;
  made_one_.notify_all();
}

// Does not block when the thread could not start, because reserve() has emptied the queue by then.
void SpareFiles::settle() {
  std::unique_lock lock(mutex_);
  if (!started_) return;
  made_one_.wait(lock, [&] { return stop_ || (wanted_.empty() && !making_); });
}

// Hands out the oldest spare. From then on the destructor no longer knows of the file, so the
// caller must rename it or put it back.
std::optional<SpareFiles::Spare> SpareFiles::next(Kind kind) {
  std::lock_guard lock(mutex_);
  auto& spares = kind == Kind::Lock ? locks_ : temporaries_;
  if (spares.empty()) return std::nullopt;
  Spare spare = std::move(spares.front());
  spares.pop_front();
  return spare;
}

void SpareFiles::put_back(Kind kind, Spare spare) {
  std::lock_guard lock(mutex_);
  (kind == Kind::Lock ? locks_ : temporaries_).push_front(std::move(spare));
}

std::size_t SpareFiles::ready(Kind kind) {
  std::lock_guard lock(mutex_);
  return (kind == Kind::Lock ? locks_ : temporaries_).size();
}

bool SpareFiles::place_lock(const std::filesystem::path& target) {
  const std::filesystem::path lock_file = io::write_lock_file(target);
  // The folders are compared as written, without resolving links or other spellings; a mismatch
  // only means that no spare is used.
  if (lock_file.empty() || lock_file.parent_path() != folder_) return false;
  auto spare = next(Kind::Lock);
  if (!spare) return false;
  if (::renameat2(folder_fd_, spare->name.c_str(), folder_fd_, lock_file.filename().c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  // An existing lock file is the one to lock; the spare serves the next writer.
  if (errno == EEXIST) put_back(Kind::Lock, std::move(*spare));
  return false;
}

std::optional<CommittedTemp> SpareFiles::take_temporary(const std::filesystem::path& target) {
  if (target.parent_path() != folder_) return std::nullopt;
  auto spare = next(Kind::Temporary);
  if (!spare) return std::nullopt;
  // Opened before the rename, so the checks below and the later writes concern the same file
  // whatever its name.
  const int fd = ::openat(folder_fd_, spare->name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Only the empty file this object made may become a temporary.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_dev != spare->device || info.st_ino != spare->inode ||
      !S_ISREG(info.st_mode) || info.st_size != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto pid = static_cast<std::uint64_t>(::getpid());
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto path = temp_sibling_path(target, pid, next_temp_counter());
    if (::renameat2(folder_fd_, spare->name.c_str(), folder_fd_, path.filename().c_str(),
                    RENAME_NOREPLACE) == 0)
      return CommittedTemp(fd, std::move(path));
    // A taken name leads to another counter value; other errors end the attempts, and the spare
    // goes back under its old name.
    if (errno != EEXIST) break;
  }
  ::close(fd);
  put_back(Kind::Temporary, std::move(*spare));
  return std::nullopt;
}

std::expected<CommittedTemp, session::SessionError> create_committed_temp(
    const std::filesystem::path& target, SpareFiles* spares) {
  if (spares != nullptr)
    if (auto temp = spares->take_temporary(target)) return std::move(*temp);
  return create_committed_temp(target);
}

}  // namespace ov::production
