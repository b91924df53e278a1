/*
 * Keeps an output in a temporary sibling of its target until commit, so that it can be checked
 * first. write stores and syncs the bytes itself; after create, another writer fills the file
 * through one of the two paths, and flush then confirms the size and syncs. read_back returns what
 * the file now holds for comparison.
 */
#include "ov-3dm/verified_output.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "ov-io/bounded_read.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::threedm {

struct PendingOutput::State {
  std::filesystem::path target;
  io::TempSibling sibling;
};

PendingOutput::PendingOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingOutput::PendingOutput(PendingOutput&&) noexcept = default;
PendingOutput& PendingOutput::operator=(PendingOutput&&) noexcept = default;
// The moves and the destructor are defined here because unique_ptr can delete a State only where
// the type is complete.
PendingOutput::~PendingOutput() = default;

const std::filesystem::path& PendingOutput::temporary_path() const {
  return state_->sibling.path();
}

std::expected<PendingOutput, std::string> PendingOutput::write(const std::filesystem::path& target,
                                                               std::span<const std::byte> bytes) {
  auto sibling = io::create_temp_sibling(target);
  if (!sibling) return std::unexpected(sibling.error().text());
  auto state = std::make_unique<State>(State{target, std::move(*sibling)});
  auto written = state->sibling.write(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(written.error().text());
  if (::fsync(state->sibling.fd()) != 0)
    return std::unexpected(io::IoError::from_errno(errno).text());
  return PendingOutput(std::move(state));
}

std::expected<PendingOutput, std::string> PendingOutput::create(
    const std::filesystem::path& target) {
  auto sibling = io::create_temp_sibling(target);
  if (!sibling) return std::unexpected(sibling.error().text());
  return PendingOutput(std::make_unique<State>(State{target, std::move(*sibling)}));
}

std::filesystem::path PendingOutput::descriptor_path() const {
  // The numeric process id, unlike /proc/self, lets a child process open this same file. The path
  // works only while the descriptor is open here.
  return fmt::format("/proc/{}/fd/{}", ::getpid(), state_->sibling.fd());
}

std::expected<void, std::string> PendingOutput::flush(std::uint64_t size) const {
  struct stat info {};
  if (::fstat(state_->sibling.fd(), &info) != 0)
    return std::unexpected(io::IoError::from_errno(errno).text());
  // A writer that stopped early is caught here: 96 bytes held against 100 expected is an error,
  // and nothing is synced.
  if (static_cast<std::uint64_t>(info.st_size) != size)
    return std::unexpected(fmt::format("{} holds {} bytes of the {} written",
                                       state_->sibling.path().string(), info.st_size, size));
  if (::fsync(state_->sibling.fd()) != 0)
    return std::unexpected(io::IoError::from_errno(errno).text());
  return {};
}

std::expected<std::vector<std::byte>, std::string> PendingOutput::read_back() const {
  auto bytes = io::read_bounded(state_->sibling.path(), std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::unexpected(bytes.error().text());
  std::vector<std::byte> out(bytes->size());
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return out;
}

std::expected<void, std::string> PendingOutput::commit() && {
  // The state leaves the object whether or not the commit succeeds, so no other method may be
  // called afterwards.
  auto state = std::move(state_);
  auto done = std::move(state->sibling).commit(state->target);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

}  // namespace ov::threedm
