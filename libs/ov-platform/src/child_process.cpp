#include "ov-platform/child_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace ov::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A pipe whose both ends are close-on-exec; the child's end is moved onto 0, 1 or 2 by dup2,
// which clears the flag for that copy only.
std::expected<std::pair<PipeEnd, PipeEnd>, std::error_code> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  return std::pair{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

// The environment of the child: ours, with each addition replacing a variable of its name.
std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    bool replaced = false;
    for (const auto& [add_name, add_value] : spec.environment_additions)
      if (add_name == name) replaced = true;
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : spec.environment_additions) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the child needs, prepared by the parent before the child is started: between clone and
// execve nothing allocates.
struct ExecRequest {
  pid_t parent = -1;
  std::array<int, 3> stdio{-1, -1, -1};
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Written by the child when it cannot start the program (0 while it can). The child shares
  // our memory and we are suspended until it has called execve or exited, so the value is
  // settled when clone returns.
  int error = 0;
};

// Runs in the child, which shares the parent's memory (CLONE_VM) while the parent is suspended
// (CLONE_VFORK): only async-signal-safe calls until execve, and nothing here may touch the
// parent's heap except the request's error field. On any failure the errno value goes to the
// request and the child exits with 127.
int exec_child(void* arg) {
  auto& request = *static_cast<ExecRequest*>(arg);
  auto fail = [&request]() {
    request.error = errno != 0 ? errno : ECHILD;
    ::_exit(127);
  };
  // All signals arrive blocked (the parent blocked them around clone). A handler of the parent
  // must never run here, on the parent's memory: every caught signal goes back to its default
  // action before anything is unblocked (execve would reset it anyway). SIGPIPE is ignored by
  // our programs and an ignored signal stays ignored across execve, so it is set to the default
  // too; other ignored signals stay ignored, as they would after fork.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;  // not a valid signal number
    const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (caught || signal == SIGPIPE) ::sigaction(signal, &dfl, nullptr);
  }
  if (::setpgid(0, 0) != 0) fail();
  // Ends the child when the starting thread goes away; the check closes the race with a parent
  // that died before the request took effect.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != request.parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    const int fd = request.stdio[static_cast<std::size_t>(target)];
    if (fd < 0) continue;  // inherited as it is
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) fail();
    } else if (::dup2(fd, target) < 0) {
      fail();
    }
  }
  // Descriptors another part of this process opened without close-on-exec must not leak into
  // the child.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // The program starts with an empty signal mask.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(request.program, request.argv, request.envp);
  fail();
  return 127;
}

// The child's stack while it runs on our memory, up to execve.
constexpr std::size_t child_stack_size = 256 * 1024;

// Starts exec_child as a new process that shares our memory until it calls execve, so that
// starting it from a large process does not copy that process's page tables (as fork does).
// Returns the child's pid; the request's error field tells whether the program was executed.
std::expected<pid_t, std::error_code> clone_and_exec(ExecRequest& request) {
  void* stack = ::mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(last_error());
  // Blocked here so that no signal is handled in the child before its handlers are reset;
  // restored once the child has executed the program or ended.
  sigset_t all;
  ::sigfillset(&all);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  int old_cancel = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_cancel);
  const int saved_errno = errno;
  const pid_t pid = ::clone(exec_child, static_cast<char*>(stack) + child_stack_size,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
  const std::error_code clone_error = pid < 0 ? last_error() : std::error_code{};
  // The child shares our thread's errno; give back the value the caller had.
  errno = saved_errno;
  ::pthread_setcancelstate(old_cancel, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::munmap(stack, child_stack_size);
  if (pid < 0) return std::unexpected(clone_error);
  return pid;
}

}  // namespace

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void PipeEnd::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<std::size_t, std::error_code> PipeEnd::read_some(std::span<std::byte> buffer) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<bool, std::error_code> PipeEnd::read_exact(std::span<std::byte> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read_some(buffer.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return false;
    done += *n;
  }
  return true;
}

std::expected<void, std::error_code> PipeEnd::write_all(std::span<const std::byte> bytes) const {
  // A reader that has gone away must give EPIPE, not end this process, even in a program that
  // has not ignored SIGPIPE: the signal is blocked for this thread while writing, and one that
  // our write raised is taken back before the mask is restored.
  sigset_t pipe_only;
  ::sigemptyset(&pipe_only);
  ::sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  ::sigpending(&pending);
  const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  std::size_t done = 0;
  std::error_code error;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == std::errc::broken_pipe && !was_pending) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error) return std::unexpected(error);
  return {};
}

std::expected<ChildProcess, std::error_code> ChildProcess::start(const ChildSpec& spec) {
  // Everything the child needs is prepared here: between clone and execve nothing allocates.
  std::string program = spec.program.string();
  std::vector<std::string> args;
  args.reserve(spec.arguments.size() + 1);
  args.push_back(program);
  for (const auto& a : spec.arguments) args.push_back(a);
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  ChildProcess child;
  std::array<PipeEnd, 3> child_ends;  // the child's side of each stream, closed after start
  PipeEnd null_device;
  const std::array<ChildStream, 3> modes{spec.standard_input, spec.standard_output,
                                         spec.standard_error};
  std::array<PipeEnd*, 3> parent_ends{&child.input_, &child.output_, &child.error_};
  std::array<int, 3> stdio{-1, -1, -1};
  for (std::size_t i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case ChildStream::inherit:
        break;
      case ChildStream::null_device:
        if (!null_device.is_open()) {
          null_device = PipeEnd(::open("/dev/null", O_RDWR | O_CLOEXEC));
          if (!null_device.is_open()) return std::unexpected(last_error());
        }
        stdio[i] = null_device.fd();
        break;
      case ChildStream::pipe: {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        // Input: the child reads, we write. Output and error: the child writes, we read.
        if (i == 0) {
          child_ends[i] = std::move(p->first);
          *parent_ends[i] = std::move(p->second);
        } else {
          child_ends[i] = std::move(p->second);
          *parent_ends[i] = std::move(p->first);
        }
        stdio[i] = child_ends[i].fd();
        break;
      }
    }
  }
  ExecRequest request{.parent = ::getpid(),
                      .stdio = stdio,
                      .program = program.c_str(),
                      .argv = argv.data(),
                      .envp = envp.data()};
  auto pid = clone_and_exec(request);
  if (!pid) return std::unexpected(pid.error());
  child.pid_ = *pid;
  // Also set from this side so that a kill of the group right after start reaches the child
  // (fails harmlessly once the child has called execve or set it itself).
  ::setpgid(*pid, *pid);
  for (auto& end : child_ends) end.close();
  null_device.close();

  if (request.error != 0) {
    // The child failed before or at execve and has exited.
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid_ = -1;
    return std::unexpected(std::error_code(request.error, std::system_category()));
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(std::exchange(other.exit_, std::nullopt)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    input_.close();
    if (pid_ > 0 && !exit_) {
      kill();
      [[maybe_unused]] auto ended = wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  input_.close();
  if (pid_ > 0 && !exit_) {
    kill();
    [[maybe_unused]] auto ended = wait();
  }
}

void ChildProcess::kill() noexcept {
  if (pid_ > 0 && !exit_) ::kill(-pid_, SIGKILL);
}

void ChildProcess::reap_after_exit(int status) noexcept {
  exit_ = WIFSIGNALED(status) ? ChildExit{true, WTERMSIG(status)}
                              : ChildExit{false, WEXITSTATUS(status)};
}

namespace {

// Waits for the child to end without reaping it, so that its process group id stays reserved
// while the rest of the group is killed. Returns false when it is still running (no_hang).
std::expected<bool, std::error_code> wait_ended(pid_t pid, bool no_hang) {
  for (;;) {
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (no_hang ? WNOHANG : 0);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) return info.si_pid != 0;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace

std::expected<std::optional<ChildExit>, std::error_code> ChildProcess::try_wait() {
  if (exit_) return exit_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  auto ended = wait_ended(pid_, true);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::nullopt;
  // Programs the child started and left running end with it.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  reap_after_exit(status);
  return exit_;
}

std::expected<ChildExit, std::error_code> ChildProcess::wait() {
  if (!exit_ && pid_ > 0) {
    auto ended = wait_ended(pid_, false);
    if (!ended) return std::unexpected(ended.error());
  }
  auto result = try_wait();
  if (!result) return std::unexpected(result.error());
  if (!*result) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  return **result;
}

}  // namespace ov::platform
