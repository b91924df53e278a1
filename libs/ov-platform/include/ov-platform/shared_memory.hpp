#pragma once
// Named shared memory between the processes of one user: POSIX shared-memory objects that only
// their owner can open, and a process-shared robust mutex kept in one of them, so that a holder
// that dies does not wedge the others.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ov::platform {

// Why a named object could not be opened. Callers that can work without it (the resource
// coordinator falls back to a process-local ledger) treat every variant alike.
enum class SharedMemoryError {
  name_invalid,      // empty, longer than 255 bytes, or holding a '/' after the leading one
  open_failed,       // shm_open, ftruncate or fstat failed
  foreign_object,    // owned by another user, not a regular object, or group/other bits set
  size_mismatch,     // an existing object of another size
  map_failed,        // mmap failed
  not_initialised,   // the creator did not finish setting the object up in time
  mutex_init_failed  // the robust mutex could not be initialised
};

// Display text of an error, e.g. "shared memory object owned by another user or too open".
std::string_view to_string(SharedMemoryError error);

// One mapping of a named object, unmapped when destroyed. Movable, not copyable.
class SharedMemory {
 public:
  // Opens the object `name` ("/..." as for shm_open) and maps `size` bytes of it read-write.
  // A missing object is created exclusively with mode 0600 (set with fchmod, so the umask can
  // neither widen nor narrow it) and zero-filled. An existing object must be a regular object of
  // the effective user with no group or other permission bits and exactly `size` bytes; an
  // existing object of 0 bytes (its creator died before sizing it) is sized when
  // `size_empty_object` is set, which callers may only do while holding a lock that every
  // creator of the name holds.
  static std::expected<SharedMemory, SharedMemoryError> open(std::string_view name,
                                                             std::size_t size,
                                                             bool size_empty_object = false);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  // The mapped bytes (the whole object).
  std::span<std::byte> bytes() const { return {static_cast<std::byte*>(data_), size_}; }
  // True when this call created the object.
  bool created() const { return created_; }

 private:
  SharedMemory(void* data, std::size_t size, bool created)
      : data_(data), size_(size), created_(created) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool created_ = false;
};

// Removes the name of a shared-memory object (mappings stay valid). Returns false when there
// was no such object or it could not be removed.
bool unlink_shared_memory(std::string_view name);

// How a lock of a SharedRobustMutex ended.
enum class RobustLockResult {
  acquired,             // the mutex is held
  acquired_owner_dead,  // held; its previous holder died while holding it and the mutex was made
                        // consistent again: the guarded data is as that holder left it
  failed                // not held (the mutex is unrecoverable or broken)
};

// A process-shared robust mutex living in its own named object, together with a word that
// tells openers the creator finished initialising it. Kept mapped for the life of the object.
class SharedRobustMutex {
 public:
  // Opens or creates the mutex object `name` (same ownership and mode rules as SharedMemory).
  // The creator initialises the mutex and then publishes the ready word; an opener waits up to
  // about one second for that word and otherwise fails with not_initialised.
  static std::expected<SharedRobustMutex, SharedMemoryError> open(std::string_view name);

  RobustLockResult lock();
  void unlock();

  // Bytes of the object: the mutex and the ready word.
  static std::size_t object_size();

 private:
  explicit SharedRobustMutex(SharedMemory memory) : memory_(std::move(memory)) {}
  SharedMemory memory_;
};

}  // namespace ov::platform
