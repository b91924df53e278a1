/*
 * Maps named POSIX shared memory objects and builds a mutex on top that processes can share and
 * that survives the death of its holder. Opening either creates the object or joins an existing
 * one, and the outcome decides who sets up the contents. For the mutex, the creator initialises it
 * and then raises a flag in the same mapping, on which openers wait for a bounded time. Unlinking
 * a name is a separate step that closing a mapping does not perform.
 */
#include "ov-platform/shared_memory.hpp"
#include "ov-core/unique_fd.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace ov::platform {
namespace {

// The object the robust mutex lives in. `ready` turns 1 once the creator has initialised the
// mutex; openers never touch the mutex before they see it.
struct MutexBlock {
  pthread_mutex_t mutex;
  std::atomic<std::uint32_t> ready;
};
// An atomic that needed a lock could rely on one private to each process, which would not work
// across a shared mapping.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// How long an opener waits for a creator that is still setting an object up.
constexpr auto k_creator_wait = std::chrono::seconds(1);
constexpr auto k_poll_step = std::chrono::milliseconds(1);

bool name_valid(std::string_view name) {
  // The shortest valid name is a slash and one character, such as "/a". An embedded NUL is refused
  // because it would cut the name short in the C call.
  if (name.size() < 2 || name.size() > 255 || name.front() != '/') return false;
  return name.substr(1).find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// An object we may share: a regular object of ours that nobody else can open.
bool owned_and_private(const struct stat& st) {
  // The mask 077 covers all group and other permissions: mode 0600 passes, 0640 does not.
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string_view to_string(SharedMemoryError error) {
  switch (error) {
    case SharedMemoryError::name_invalid:
      return "invalid shared memory object name";
    case SharedMemoryError::open_failed:
      return "shared memory object could not be opened";
    case SharedMemoryError::foreign_object:
      return "shared memory object owned by another user or too open";
    case SharedMemoryError::size_mismatch:
      return "shared memory object has an unexpected size";
    case SharedMemoryError::map_failed:
      return "shared memory object could not be mapped";
    case SharedMemoryError::not_initialised:
      return "shared memory object was not initialised by its creator";
    case SharedMemoryError::mutex_init_failed:
      return "shared mutex could not be initialised";
  }
  return "shared memory error";
}

std::expected<SharedMemory, SharedMemoryError> SharedMemory::open(std::string_view name,
                                                                  std::size_t size,
                                                                  bool size_empty_object) {
  if (!name_valid(name) || size == 0) return std::unexpected(SharedMemoryError::name_invalid);
  const std::string path(name);
  bool created = true;
  // O_EXCL makes creation succeed for just one process, so `created` reliably tells the creator
  // from those that join.
  int raw = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0 && errno == EEXIST) {
    created = false;
    raw = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  }
  if (raw < 0) return std::unexpected(SharedMemoryError::open_failed);
  core::UniqueFd fd(raw);
  const auto wanted = static_cast<off_t>(size);
  if (created) {
    // The umask applied at creation may have narrowed the mode; the owner needs read and write.
    if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), wanted) != 0) {
      ::shm_unlink(path.c_str());
      return std::unexpected(SharedMemoryError::open_failed);
    }
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SharedMemoryError::open_failed);
  if (!owned_and_private(st)) return std::unexpected(SharedMemoryError::foreign_object);
  // Size 0 means that the object exists but has not been sized. Depending on the flag, the caller
  // either waits for the creator or sizes it here.
  if (!created && st.st_size == 0) {
    if (!size_empty_object) {
      // The creator may be between creating and sizing the object: give it a moment.
      const auto deadline = std::chrono::steady_clock::now() + k_creator_wait;
      while (st.st_size == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(k_poll_step);
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(SharedMemoryError::open_failed);
      }
    } else if (::ftruncate(fd.get(), wanted) == 0) {
      // Keep the local copy in step with the new size, or the check below would reject the object.
      st.st_size = wanted;
    }
  }
  // Also catches a wait that ran out with the size still 0. Touching pages beyond the end of a
  // smaller object would raise SIGBUS.
  if (st.st_size != wanted) return std::unexpected(SharedMemoryError::size_mismatch);
  // The mapping stays valid after its descriptor is closed, so the address and size are enough to
  // keep.
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return std::unexpected(SharedMemoryError::map_failed);
  return SharedMemory(data, size, created);
}

// Emptying the source leaves one owner of the mapping, so it is unmapped once.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      created_(other.created_) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  // Without this test a self-move would unmap the memory and then lose its address.
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    created_ = other.created_;
  }
  return *this;
}

SharedMemory::~SharedMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

// Removes only the name: existing mappings keep working, and the next open under that name creates
// a new object.
bool unlink_shared_memory(std::string_view name) {
  if (!name_valid(name)) return false;
  return ::shm_unlink(std::string(name).c_str()) == 0;
}

std::size_t SharedRobustMutex::object_size() { return sizeof(MutexBlock); }

std::expected<SharedRobustMutex, SharedMemoryError> SharedRobustMutex::open(std::string_view name) {
  auto memory = SharedMemory::open(name, sizeof(MutexBlock));
  if (!memory) return std::unexpected(memory.error());
  // The mapping is page aligned and zero-filled on creation; both members are trivially usable
  // there, the atomic word starting at 0 ("not ready").
  auto* block = reinterpret_cast<MutexBlock*>(memory->bytes().data());
  // Only the creator may initialise the mutex; doing so again while another process uses it would
  // be undefined.
  if (memory->created()) {
    pthread_mutexattr_t attr;
    bool ok = ::pthread_mutexattr_init(&attr) == 0;
    // A mutex is private to one process by default, so sharing must be requested. The robust
    // attribute makes a lock report a dead holder instead of blocking forever.
    ok = ok && ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0;
    ok = ok && ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    ok = ok && ::pthread_mutex_init(&block->mutex, &attr) == 0;
    ::pthread_mutexattr_destroy(&attr);
    if (!ok) return std::unexpected(SharedMemoryError::mutex_init_failed);
    // This release store pairs with the acquire load below: an opener that reads 1 also sees the
    // finished mutex.
    block->ready.store(1, std::memory_order_release);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + k_creator_wait;
    while (block->ready.load(std::memory_order_acquire) != 1) {
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(SharedMemoryError::not_initialised);
      std::this_thread::sleep_for(k_poll_step);
    }
  }
  // Moving the handle passes on the mapping's address, so the mutex itself stays where it was
  // initialised.
  return SharedRobustMutex(std::move(*memory));
}

RobustLockResult SharedRobustMutex::lock() {
  auto* block = reinterpret_cast<MutexBlock*>(memory_.bytes().data());
  const int rc = ::pthread_mutex_lock(&block->mutex);
  if (rc == 0) return RobustLockResult::acquired;
  // The previous holder died while holding the mutex, and this caller now owns it. It must be
  // marked consistent before being unlocked, or it becomes permanently unusable. The separate
  // result tells the caller that the protected data may be half updated.
  if (rc == EOWNERDEAD) {
    if (::pthread_mutex_consistent(&block->mutex) == 0)
      return RobustLockResult::acquired_owner_dead;
    ::pthread_mutex_unlock(&block->mutex);
  }
  return RobustLockResult::failed;
}

// To be called by the thread that holds the lock, after either of the acquired results.
void SharedRobustMutex::unlock() {
  auto* block = reinterpret_cast<MutexBlock*>(memory_.bytes().data());
  ::pthread_mutex_unlock(&block->mutex);
}

}  // namespace ov::platform
