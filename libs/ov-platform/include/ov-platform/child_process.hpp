#pragma once
// Child programs: started from an argument vector (never through a shell), in a process group
// of their own that is ended as a whole, and bound to the life of the thread that started
// them.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ov::platform {

// An owned file descriptor of a pipe end; closed when destroyed. Move-only.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) noexcept : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  // Closes the descriptor now (a no-op when already closed).
  void close() noexcept;

  // Reads at most buffer.size() bytes, retrying on EINTR. Returns 0 at the end of the stream.
  std::expected<std::size_t, std::error_code> read_some(std::span<std::byte> buffer) const;
  // Reads exactly buffer.size() bytes. Returns false when the stream ends first.
  std::expected<bool, std::error_code> read_exact(std::span<std::byte> buffer) const;
  // Writes all of `bytes`, retrying on EINTR and short writes. A reader that has gone away
  // gives EPIPE (SIGPIPE is ignored by every program of ours).
  std::expected<void, std::error_code> write_all(std::span<const std::byte> bytes) const;

 private:
  int fd_ = -1;
};

// What a standard stream of the child is connected to.
enum class ChildStream {
  null_device,  // /dev/null
  pipe,         // a fresh pipe; the parent's end is handed out by ChildProcess
  inherit,      // the parent's own stream
};

// How to start one child.
struct ChildSpec {
  // The executable, run as it is (no search of PATH).
  std::filesystem::path program{};
  // argv[1..]; argv[0] is the program path.
  std::vector<std::string> arguments{};
  // Added to (or replacing in) the environment the child inherits from this process.
  std::vector<std::pair<std::string, std::string>> environment_additions{};
  ChildStream standard_input = ChildStream::null_device;
  ChildStream standard_output = ChildStream::pipe;
  ChildStream standard_error = ChildStream::pipe;
};

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  bool signalled = false;
  int code = 0;  // the exit code (0..255), or the signal number when signalled

  bool success() const noexcept { return !signalled && code == 0; }
  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

// Owns one running (or ended but not yet reaped) child. The child leads its own process group;
// ending the child ends that whole group, so programs it started go with it. The child also
// receives SIGKILL when the thread that started it ends, so a child never outlives its
// starter. Destroying a ChildProcess whose child has not been reaped kills the group and
// reaps it. Move-only; not for use by several threads at once.
class ChildProcess {
 public:
  // Starts the child. Errors: the program cannot be executed (ENOENT, EACCES, ENOEXEC, ...,
  // as reported by execve in the child) or a pipe, process-creation or /dev/null failure.
  static std::expected<ChildProcess, std::error_code> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // The parent's ends of the pipes asked for (not open for streams that are not pipes).
  // Closing the input end gives the child the end of its standard input.
  PipeEnd& input() noexcept { return input_; }
  PipeEnd& output() noexcept { return output_; }
  PipeEnd& error() noexcept { return error_; }

  // Does not block. When the child has ended, ends the rest of its process group, reaps the
  // child and returns how it ended; otherwise returns nullopt. After a result, the same result
  // is returned by every further call.
  std::expected<std::optional<ChildExit>, std::error_code> try_wait();
  // Blocks until the child ends, then as try_wait.
  std::expected<ChildExit, std::error_code> wait();
  // Sends SIGKILL to the child's whole process group (a no-op once the child is reaped).
  void kill() noexcept;

 private:
  ChildProcess() = default;
  void reap_after_exit(int status) noexcept;

  pid_t pid_ = -1;
  std::optional<ChildExit> exit_;
  PipeEnd input_;
  PipeEnd output_;
  PipeEnd error_;
};

}  // namespace ov::platform
