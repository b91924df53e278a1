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
