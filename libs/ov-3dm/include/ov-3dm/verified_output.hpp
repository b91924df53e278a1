#pragma once
// An output file that reaches its final name only after what was written has been read back
// from disk and found right: written to an exclusive temporary sibling (O_CREAT|O_EXCL|
// O_NOFOLLOW), flushed, read back, then renamed over the target. Dropping a PendingOutput that
// was not committed deletes the sibling, so a failed run leaves the target as it was.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ov::threedm {

class PendingOutput {
 public:
  // Creates the sibling of `target`, writes `bytes` and flushes them to disk.
  static std::expected<PendingOutput, std::string> write(const std::filesystem::path& target,
                                                         std::span<const std::byte> bytes);
  // Creates the sibling of `target` empty, for another process to fill through
  // `descriptor_path()`; `flush` then checks and flushes what it wrote.
  static std::expected<PendingOutput, std::string> create(const std::filesystem::path& target);
  // A name of the sibling's open descriptor that another process of this user can open for
  // writing: it names this very file whatever becomes of the sibling's path meanwhile.
  std::filesystem::path descriptor_path() const;
  // Flushes the sibling to disk, once it is found to hold `size` bytes (an error otherwise).
  std::expected<void, std::string> flush(std::uint64_t size) const;
  PendingOutput(PendingOutput&&) noexcept;
  PendingOutput& operator=(PendingOutput&&) noexcept;
  ~PendingOutput();

  const std::filesystem::path& temporary_path() const;
  // The bytes of the sibling as they are on disk now.
  std::expected<std::vector<std::byte>, std::string> read_back() const;
  // Renames the sibling over the target and flushes the folder.
  std::expected<void, std::string> commit() &&;

 private:
  struct State;
  explicit PendingOutput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ov::threedm
