/*
 * Puts export files in place and guards them against a source that changed in the meantime.
 * copy_file_atomically hands a work file to io::commit_file along with a temporary-name maker, the
 * cancel flag and a last check that runs ensure_source_unchanged. write_file_bytes is the plain
 * route and writes straight to its path. All three return a message on failure and nothing on
 * success.
 */
#include "ov-export/job/file_commit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ov-core/hash.hpp"
#include "ov-export/job/export_outcome.hpp"
#include "ov-export/job/io_error_text.hpp"
#include "ov-io/temp_file.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-core/unique_fd.hpp"

namespace ov::exporter {
namespace {

// Shared by the whole process and atomic, so commits on parallel threads get different temporary
// names.
std::atomic<std::uint64_t> commit_counter{0};

std::string failure_text(const io::CommitFailure& failure) {
  using Stage = io::CommitFailure::Stage;
  switch (failure.stage) {
    case Stage::Lock:
      return failure.error.message;
    case Stage::System:
      return errno_text(failure.error.os_error);
    case Stage::FolderFlush:
      // A flush failure may come without a system error number; its own message is used then.
      return failure.error.os_error != 0 ? errno_text(failure.error.os_error)
                                         : failure.error.message;
    case Stage::Cancelled:
      return std::string(kCancelledText);
    case Stage::Refused:
      return failure.refusal;
  }
  return failure.error.message;
}

}  // namespace

// For target a.stl, process 1234 and counter 0 this gives .a.stl.ov-1234-0.
std::string commit_temporary_name(const std::string& target_name, std::uint64_t counter) {
  return "." + target_name + ".ov-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
}

std::optional<std::string> ensure_source_unchanged(const std::filesystem::path& source,
                                                   const std::string& source_sha256,
                                                   const io::FileStamp* source_stamp) {
  // A settled stamp that still matches spares hashing the whole file. A stamp that differs is no
  // failure by itself: a file that was touched but holds the same bytes still passes by its
  // digest.
  if (source_stamp != nullptr && source_stamp->settled && !source_sha256.empty()) {
    const auto now = io::stamp_path(source);
    if (now && now->same_state(*source_stamp)) return std::nullopt;
  }
  const auto digest = core::hash::sha256_file(source);
  if (!digest) return platform::io_error_text(digest.error());
  // Without a recorded digest nothing shows that the source is the same, so that case is refused
  // as well.
  if (source_sha256.empty() || *digest != source_sha256) {
    return "来源 JCD 已被外部修改，本次输出未提交";
  }
  return std::nullopt;
}

std::optional<std::string> copy_file_atomically(const std::filesystem::path& work_file,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& source,
                                                const std::string& source_sha256,
                                                const core::CancelFlag& cancel,
                                                const io::FileStamp* source_stamp, WorkFile work) {
  io::CommitOptions options;
  // Named by process and counter so the run folder's clean-up can tell stale temporaries.
  options.temporary_name = [](const std::string& target_name) {
    return commit_temporary_name(target_name, commit_counter.fetch_add(1));
  };
  options.cancel = &cancel;
  options.last_check = [&] { return ensure_source_unchanged(source, source_sha256, source_stamp); };
  const io::CommitContent content = io::CommitCopy{work_file, work == WorkFile::ReplacedOnly};
  if (auto done = io::commit_file(target, content, options); !done) {
    return failure_text(done.error());
  }
  return std::nullopt;
}

std::optional<std::string> write_file_bytes(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  // Truncates on open and writes in place, so a failure part-way leaves a short file behind.
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errno_text(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write may take fewer bytes than offered, so the loop advances by what was taken. A return
    // of zero becomes EIO, as retrying it could loop forever.
    if (put <= 0) return errno_text(put < 0 ? errno : EIO);
    done += static_cast<std::size_t>(put);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (fd.close() != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace ov::exporter
